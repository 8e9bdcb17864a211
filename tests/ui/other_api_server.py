"""An HTTPS server that is no operator port of this program's version, for the window's link.

Usage: other_api_server.py MODE CERT KEY. Prints its port, then the path of every request.
MODE api2: /api/v1/info says API version 2; none: every address is unknown (404);
register: API version 1, but a register the window cannot read.
"""
import http.server
import json
import ssl
import sys

mode, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print(self.path, flush=True)
        if self.path == "/api/v1/info" and mode == "api2":
            self.reply(200, {"api": 2, "version": "9.0"})
        elif self.path == "/api/v1/info" and mode == "register":
            self.reply(200, {"api": 1, "version": "1.0", "instance": "fremd",
                             "sequence": 0, "role": "bedienen"})
        elif self.path.startswith("/api/v1/register") and mode == "register":
            file = b"LKF?" + b"\x00" * 60
            self.reply(200, None, file + b'{"modules": []}',
                       {"Larkwire-Register-Length": str(len(file)),
                        "Larkwire-Sequence": "0"})
        else:
            self.reply(404, {"error": "Unbekannte Adresse"})

    do_POST = do_GET

    def reply(self, status, data, body=None, headers=None):
        body = body if body is not None else json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
