#!/usr/bin/python3
"""A real SMTP server for tests (aiosmtpd) on a free loopback port.

Modes: "plain" (no TLS offered), "starttls" (STARTTLS offered and required
before MAIL), "tls" (implicit TLS from the first byte). With --user and
--password-file every MAIL needs a successful AUTH with exactly those.
--reject-recipient refuses RCPT for that address with 550.

Prints the port on the first line of stdout once it listens. Each connection
appends a line to OUT/connections.jsonl; each accepted message appends to
OUT/messages.jsonl the envelope and the message as Python's e-mail parser reads
it, written before the server answers 250, so a client that got its answer can
read it at once. The password is never written anywhere.
"""

import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def append(path, record):
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(record, ensure_ascii=False) + "\n")
        out.flush()
        os.fsync(out.fileno())


def tree(part):
    node = {
        "content_type": part.get_content_type(),
        "content_id": part.get("Content-ID"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "charset": part.get_content_charset(),
        "transfer_encoding": part.get("Content-Transfer-Encoding"),
    }
    if part.is_multipart():
        node["parts"] = [tree(p) for p in part.iter_parts()]
    elif part.get_content_maintype() == "text":
        node["text"] = part.get_content()
    else:
        node["data_base64"] = base64.b64encode(part.get_content()).decode("ascii")
    return node


class Handler:
    def __init__(self, out, reject):
        self.out = out
        self.reject = reject

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.reject and address.lower() == self.reject.lower():
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        append(os.path.join(self.out, "messages.jsonl"), {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data.decode("utf-8") if session.authenticated else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "headers": {k: str(v) for k, v in message.items()},
            "raw_base64": base64.b64encode(raw).decode("ascii"),
            "tree": tree(message),
        })
        return "250 OK"


class Authenticator:
    def __init__(self, user, password):
        self.user = user
        self.password = password

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and self.user is not None
              and auth_data.login == self.user.encode("utf-8")
              and auth_data.password == self.password.encode("utf-8"))
        return AuthResult(success=ok, handled=False, auth_data=self.user.encode("utf-8") if ok else None)


class RecordingSMTP(SMTP):
    out = None

    def connection_made(self, transport):
        if self._original_transport is None and self.out:
            append(os.path.join(self.out, "connections.jsonl"),
                   {"peer": list(transport.get_extra_info("peername") or [])})
        super().connection_made(transport)


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password-file")
    parser.add_argument("--reject-recipient")
    args = parser.parse_args()

    password = None
    if args.password_file:
        with open(args.password_file, encoding="utf-8") as f:
            password = f.read()
    context = server_context(args.cert, args.key) if args.mode != "plain" else None
    authenticator = Authenticator(args.user, password) if args.user else None
    handler = Handler(args.out, args.reject_recipient)
    RecordingSMTP.out = args.out

    def factory():
        return RecordingSMTP(
            handler,
            hostname="localhost",
            tls_context=context if args.mode == "starttls" else None,
            require_starttls=args.mode == "starttls",
            # Implicit TLS is invisible to aiosmtpd, so it must not ask for STARTTLS first.
            auth_require_tls=args.mode == "starttls",
            auth_required=authenticator is not None,
            authenticator=authenticator,
        )

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        factory, sock=sock, ssl=context if args.mode == "tls" else None)
    print(sock.getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
