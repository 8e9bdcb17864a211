-- Module reports for 100 device ids, each with a message of its own.
local counter = 0

request = function()
    counter = counter + 1
    local id = counter % 100
    return wrk.format("GET", string.format(
        "/?deviceid=bench%03d&wifi=70&vdd=3.1&hsversion=1.2&devicename=Bench+%d" ..
        "&message=Meldung+%d&status=2", id, id, counter))
end
