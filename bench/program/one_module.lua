-- Reports for one module (bench000), each with a message of its own.
local counter = 0

request = function()
    counter = counter + 1
    return wrk.format("GET", string.format(
        "/?deviceid=bench000&wifi=70&vdd=3.1&hsversion=1.2&devicename=Modul+0" ..
        "&message=Meldung+%d&status=2", counter))
end
