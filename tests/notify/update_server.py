"""Stand-in for the update server: serves the files of --root, records each request path in
--out, and answers by the first path segment:
  /status/<code>/<file>   the file with that status code
  /drop/<file>            closes the connection without any answer
  /<file>                 the file with 200, or 404 when it is missing

Prints "PORT <n>" once it listens, then serves until stdin closes.
"""

import argparse
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        with open(self.server.out, "a", encoding="utf-8") as out:
            out.write(self.path + "\n")
        parts = [p for p in self.path.split("/") if p]
        status = 200
        if parts and parts[0] == "drop":
            self.close_connection = True
            return
        if len(parts) >= 2 and parts[0] == "status":
            status = int(parts[1])
            parts = parts[2:]
        path = os.path.join(self.server.root, *parts) if parts else ""
        if not path or not os.path.isfile(path):
            status, body = 404, b"not found"
        else:
            with open(path, "rb") as f:
                body = f.read()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.out = args.out
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT", server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
