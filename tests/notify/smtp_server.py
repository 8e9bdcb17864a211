"""SMTP server with implicit TLS for the notification tests.

Prints "PORT <n>" once it listens, then serves until stdin closes. Every accepted message
is appended to --out as one JSON line: envelope, raw bytes and the decoded parts the tests
compare.

With --refuse-first N the first N messages are refused at the end of DATA with the reply
given by --refuse-answer; the messages after them are accepted.

With --stall the server takes every message in and then stops answering: the answer to DATA
is held back (each held message adds a line to <out>.held) until the line "resume" arrives on
stdin; "stall" holds the answers again.

With --plain the server speaks SMTP without TLS, as mail servers do on ports 25 and 587.

With --echo-login every login is refused with a reply that repeats it: the AUTH PLAIN
argument, the login and the password each in Base64, and both in the clear.
"""

import argparse
import asyncio
import base64
import email
import email.header
import email.policy
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def decoded(value):
    if value is None:
        return None
    return str(email.header.make_header(email.header.decode_header(value)))


class Recorder:
    def __init__(self, out, refuse_rcpt, refuse_data, answering, refuse_first=0,
                 refuse_answer="451 4.3.0 Try again later"):
        self.out = out
        self.refuse_rcpt = {address.lower() for address in refuse_rcpt}
        self.refuse_data = refuse_data
        self.answering = answering
        self.refuse_first = refuse_first
        self.refuse_answer = refuse_answer

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refuse_rcpt:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if not self.answering.is_set():
            with open(self.out + ".held", "a", encoding="utf-8") as held:
                held.write("held\n")
            await self.answering.wait()
        if self.refuse_data:
            return "554 5.6.0 Message refused"
        if self.refuse_first > 0:
            self.refuse_first -= 1
            return self.refuse_answer
        raw = envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "raw": base64.b64encode(raw).decode("ascii"),
            "headers": [[name, value] for name, value in message.items()],
            "subject": decoded(message["Subject"]),
            "from": decoded(message["From"]),
            "body": base64.b64encode(message.get_payload(decode=True) or b"").decode("ascii"),
            "authenticated": bool(session.authenticated),
        }
        with open(self.out, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")
        return "250 Message accepted"


def authenticator_for(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        # handled=False: the server itself answers a failure with 535.
        return AuthResult(success=ok, handled=False, auth_data=user if ok else None)
    return authenticate


def echoing_authenticator():
    def authenticate(server, session, envelope, mechanism, auth_data):
        login = auth_data.login if isinstance(auth_data, LoginPassword) else b"?"
        password = auth_data.password if isinstance(auth_data, LoginPassword) else b"?"

        def b64(data):
            return base64.b64encode(data).decode("ascii")
        message = "535 5.7.8 Abgelehnt: AUTH %s %s %s %s fuer %s mit %s" % (
            mechanism, b64(b"\0" + login + b"\0" + password), b64(login), b64(password),
            login.decode("utf-8", "replace"), password.decode("utf-8", "replace"))
        return AuthResult(success=False, handled=False, message=message)
    return authenticate


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--refuse-rcpt", action="append", default=[])
    parser.add_argument("--refuse-data", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--refuse-first", type=int, default=0)
    parser.add_argument("--refuse-answer", default="451 4.3.0 Try again later")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--echo-login", action="store_true")
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    loop = asyncio.get_running_loop()
    answering = asyncio.Event()
    if not args.stall:
        answering.set()
    handler = Recorder(args.out, args.refuse_rcpt, args.refuse_data, answering,
                       args.refuse_first, args.refuse_answer)

    def factory():
        options = dict(hostname="larkwire-test", loop=loop)
        if args.user:
            # The whole session is encrypted (implicit TLS), so AUTH needs no STARTTLS.
            options.update(authenticator=echoing_authenticator() if args.echo_login
                           else authenticator_for(args.user, args.password),
                           auth_require_tls=False)
        return SMTP(handler, **options)

    server = await loop.create_server(factory, args.host, args.port,
                                      ssl=None if args.plain else context,
                                      reuse_address=True)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        if line.strip() == "resume":
            answering.set()
        elif line.strip() == "stall":
            answering.clear()
    answering.set()  # lets held conversations end
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
