#!/usr/bin/env python3
"""The client side of connections.sh, against a running program on 127.0.0.1:PORT.

  connections.py idle PORT PID COUNT
      opens COUNT connections that never send a byte and prints the program's threads and
      resident memory (from /proc/PID/status) before, with them held, and after they closed.
  connections.py drip PORT ADDRESSES PER_ADDRESS REPORTS
      keeps PER_ADDRESS connections from each of ADDRESSES loopback addresses (127.0.0.2 on)
      sending a request one byte a second (a new one whenever the program cuts one), while a
      module on 127.0.1.1 sends REPORTS reports, one a second; prints how many were answered
      200 within 2 s, and their median and longest answer time.
"""
import resource
import socket
import statistics
import sys
import threading
import time


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0]) // 1024


def established(port):
    """Connections the program holds on PORT (its own ends, from /proc/net/tcp)."""
    count = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                count += 1
    return count


def raise_files(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 256
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(wanted, hard), max(wanted, hard)))


def idle(port, pid, count):
    raise_files(count)
    threads, rss = status(pid)
    print(f"before: {threads} threads, {rss} MiB resident")
    # Opened as fast as they go: the program closes a connection that stays silent for 5 s.
    sockets = []
    start = time.monotonic()
    for _ in range(count):
        sockets.append(socket.create_connection(("127.0.0.1", port)))
    opened = time.monotonic() - start
    time.sleep(0.5)
    threads, rss = status(pid)
    print(f"{established(port)} of {count} idle connections held (opened in {opened:.1f} s): "
          f"{threads} threads, {rss} MiB resident")
    # One module report while they are held.
    answer = report(port, "127.0.1.1", "modul", 0)
    print(f"a report meanwhile: {answer[0]} in {answer[1] * 1000:.1f} ms")
    for s in sockets:
        s.close()
    time.sleep(3)
    threads, rss = status(pid)
    print(f"after they closed: {threads} threads, {rss} MiB resident")


def report(port, source, device, number):
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
        s.sendall(f"GET /?deviceid={device}&message={number} HTTP/1.1\r\nHost: x\r\n"
                  "Connection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        code = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    except OSError:
        code = 0
    return code, time.monotonic() - start


def drip(port, addresses, per_address, reports):
    raise_files(addresses * per_address)
    sources = [f"127.0.{(2 + a) // 256}.{(2 + a) % 256}" for a in range(addresses)]
    drips = [[source, None] for source in sources for _ in range(per_address)]
    stop = threading.Event()
    reconnects = [0]

    def flood():
        while not stop.is_set():
            for d in drips:
                try:
                    if d[1] is None:
                        raise OSError
                    d[1].send(b"x")
                except OSError:
                    if d[1] is not None:
                        d[1].close()
                    try:
                        d[1] = socket.create_connection(("127.0.0.1", port), timeout=2,
                                                        source_address=(d[0], 0))
                        d[1].setblocking(False)
                        d[1].send(b"GET /?deviceid=langsam")
                        reconnects[0] += 1
                    except OSError:
                        d[1] = None
            stop.wait(1)

    thread = threading.Thread(target=flood)
    thread.start()
    time.sleep(5)  # the drips are in place
    answers = []
    for i in range(reports):
        sent = time.monotonic()
        answers.append(report(port, "127.0.1.1", "modul", i))
        time.sleep(max(0, sent + 1 - time.monotonic()))
    stop.set()
    thread.join()
    times = [t for code, t in answers if code == 200]
    within = sum(1 for code, t in answers if code == 200 and t < 2)
    print(f"{addresses} addresses x {per_address} slow-drip connections "
          f"({reconnects[0]} connections opened): {within} of {reports} reports answered 200 "
          f"within 2 s; median {statistics.median(times) * 1000 if times else 0:.1f} ms, "
          f"longest {max(times) * 1000 if times else 0:.1f} ms")


if __name__ == "__main__":
    if sys.argv[1] == "idle":
        idle(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        drip(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
