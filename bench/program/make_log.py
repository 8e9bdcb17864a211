"""An event log as the program would have left it after `lines` lines of module reports, for
bench/program/loglines.sh: "Larkwire.log" newest first in the program's format
("dd.MM.yyyy HH:mm:ss: text" with CR LF), and, once it passed `max-bytes`, the archives the
program would have made: at each line that would take the log past the size, the log keeps
its newest half (cut at a line) and the rest goes into "Larkwire.<yyyy-MM-dd_HH-mm-ss>.log",
stamped with that moment, newest first as well. Two lines a report, as the program writes
them, ten reports a second, ending a day before now.

Usage: make_log.py folder lines [max-bytes (16 MiB)]
"""
import collections
import datetime
import os
import sys

folder = sys.argv[1]
count = int(sys.argv[2])
limit = int(sys.argv[3]) if len(sys.argv) > 3 else 16 * 1024 * 1024

end = datetime.datetime.now().replace(microsecond=0) - datetime.timedelta(days=1)
start = end - datetime.timedelta(seconds=count // 20 + 1)


def line(n):
    moment = start + datetime.timedelta(seconds=n // 20)
    report = n // 2
    module = report % 100
    if n % 2 == 0:
        text = 'Geräteeintrag "Bench %d", neue Meldung empfangen' % module
    else:
        text = 'Neue Nachricht von "Bench %d": Nachrichtentext: Meldung %d' % (module, report)
    return moment, ("%s: %s\r\n" % (moment.strftime("%d.%m.%Y %H:%M:%S"), text)).encode()


log = collections.deque()  # oldest first
size = 0
archives = 0
stamps = set()
for n in range(count):
    moment, text = line(n)
    if size + len(text) > limit:
        # The log keeps its newest half; the older lines go into an archive.
        kept = len(text)
        keep = collections.deque()
        while log and kept + len(log[-1]) <= limit // 2:
            kept += len(log[-1])
            keep.appendleft(log.pop())
        stamp = moment.strftime("%Y-%m-%d_%H-%M-%S")
        name = "Larkwire.%s.log" % stamp
        number = 1
        while name in stamps:
            number += 1
            name = "Larkwire.%s_%d.log" % (stamp, number)
        stamps.add(name)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"".join(reversed(log)))
        archives += 1
        log = keep
        size = kept - len(text)
    log.append(text)
    size += len(text)

with open(os.path.join(folder, "Larkwire.log"), "wb") as f:
    f.write(b"".join(reversed(log)))
print("%d lines: Larkwire.log %d bytes (%d lines), %d archives" % (count, size, len(log), archives))
