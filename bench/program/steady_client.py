"""A steady load for bench/program/steady.sh: module reports at a fixed rate, spread over the
modules bench000..bench<N-1> as bench/intake/reports.lua sends them, over a few keep-alive
connections, each on a fixed schedule of its own (a late answer delays that connection's next
report, it does not bring on a burst). Every second the totals go to the status file as
"<seconds> <sent> <answered 200> <failed>"; every minute a line with that minute's p50 and p99
goes to standard output.

Usage: steady_client.py port rate seconds modules connections status-file
"""
import http.client
import os
import sys
import threading
import time

port, rate, seconds, modules, connections = (int(v) for v in sys.argv[1:6])
status_file = sys.argv[6]

lock = threading.Lock()
sent = answered = failed = 0
latencies = []  # this minute's, in ms
counter = 0
start = time.monotonic()
end = start + seconds


def next_path():
    global counter
    with lock:
        counter += 1
        n = counter
    module = n % modules
    return ("/?deviceid=bench%03d&wifi=70&vdd=3.1&hsversion=1.2&devicename=Bench+%d"
            "&message=Meldung+%d&status=2" % (module, module, n))


def worker(index):
    global sent, answered, failed
    interval = connections / rate
    due = start + index * interval / connections
    connection = None
    while True:
        now = time.monotonic()
        if due >= end:
            break
        if due > now:
            time.sleep(due - now)
        # Behind schedule by more than a second: skip ahead rather than burst.
        due = max(due + interval, time.monotonic() - 1.0)
        path = next_path()
        began = time.monotonic()
        ok = False
        try:
            if connection is None:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            connection.request("GET", path)
            response = connection.getresponse()
            response.read()
            ok = response.status == 200
            if response.will_close:
                connection.close()
                connection = None
        except (OSError, http.client.HTTPException):
            if connection is not None:
                connection.close()
            connection = None
        took = (time.monotonic() - began) * 1000
        with lock:
            sent += 1
            if ok:
                answered += 1
                latencies.append(took)
            else:
                failed += 1


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def report():
    global latencies
    minute = 0
    while True:
        time.sleep(1)
        elapsed = time.monotonic() - start
        with lock:
            totals = (sent, answered, failed)
            done = elapsed >= seconds
            take = int(elapsed) // 60 > minute or done
            if take:
                spell, latencies = latencies, []
        with open(status_file + ".tmp", "w") as f:
            f.write("%d %d %d %d\n" % (int(elapsed), *totals))
        os.replace(status_file + ".tmp", status_file)
        if take:
            minute += 1
            print("minute %d: sent %d answered %d failed %d p50 %.2f ms p99 %.2f ms" %
                  (minute, *totals, percentile(spell, 0.5), percentile(spell, 0.99)), flush=True)
        if done:
            return


threads = [threading.Thread(target=worker, args=(i,), daemon=True) for i in range(connections)]
for t in threads:
    t.start()
reporter = threading.Thread(target=report)
reporter.start()
for t in threads:
    t.join()
reporter.join()
