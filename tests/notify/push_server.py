"""Stand-in for the push service: records each request path (as sent, still encoded) in
--out and answers according to the key segment of /send/<key>/<title>/<message>. The key
"hang" is never answered: the request is recorded and then held until the server ends. A key
"fail<N>" is refused ({"status":"ERROR"}) for its first N requests and then succeeds.

Prints "PORT <n>" once it listens, then serves until stdin closes.
"""

import argparse
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ANSWERS = {
    "newline": (200, b'{"status":"OK"}\n'),
    "blank": (200, b'{"status": "OK"}'),
    "e500": (500, b'{"status":"OK"}'),
    "error": (200, b'{"status":"ERROR"}'),
}
SUCCESS = (200, b'{"status":"OK"}')


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        with open(self.server.out, "a", encoding="utf-8") as out:
            out.write(self.path + "\n")
        parts = self.path.split("/")
        key = parts[2] if len(parts) > 2 and parts[1] == "send" else ""
        if key == "hang":
            self.server.ending.wait()
            return
        status, body = ANSWERS.get(key, SUCCESS)
        if key.startswith("fail") and key[4:].isdigit():
            with self.server.lock:
                seen = self.server.seen.get(key, 0)
                self.server.seen[key] = seen + 1
            if seen < int(key[4:]):
                status, body = ANSWERS["error"]
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.out = args.out
    server.ending = threading.Event()
    server.lock = threading.Lock()
    server.seen = {}
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT", server.server_address[1], flush=True)
    sys.stdin.read()
    server.ending.set()
    server.shutdown()


if __name__ == "__main__":
    main()
