#!/usr/bin/python3
"""A submission server for the TLS and login tests, with aiosmtpd.

Usage: submission_server.py MODE FOLDER CERT KEY LOGIN PASSWORD TOKEN

MODE is one of
  starttls  STARTTLS offered and required before anything but EHLO/NOOP/QUIT, AUTH only
            after TLS, AUTH required before MAIL;
  implicit  TLS from the first byte (port 465 style), AUTH required;
  plain     no TLS at all, AUTH offered and required.
CERT and KEY are the server's certificate and key (PEM; ignored for plain). LOGIN and
PASSWORD (UTF-8) are the one account PLAIN and LOGIN accept; XOAUTH2 accepts LOGIN with the
bearer TOKEN and answers anything else with the base64 JSON error challenge.

Listens on a free port of 127.0.0.1, prints "ready PORT", stores every message as
FOLDER/N.eml (the content as received) and appends "MECHANISM LOGIN ok|refused" for every
AUTH to FOLDER/auth.log. Stops when its standard input closes, or after 60 seconds.
"""
import base64
import os
import select
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Handler:
    def __init__(self, folder, login, password, token):
        self.folder = folder
        self.login = login
        self.password = password
        self.token = token
        self.count = 0

    def note(self, mechanism, login, ok):
        with open(os.path.join(self.folder, "auth.log"), "a", encoding="utf-8") as f:
            f.write(f"{mechanism} {login.decode('utf-8', 'replace')} "
                    f"{'ok' if ok else 'refused'}\n")

    def authenticate(self, server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and data.login == self.login
              and data.password == self.password)
        self.note(mechanism, data.login if isinstance(data, LoginPassword) else b"?", ok)
        return AuthResult(success=ok, handled=False, auth_data=data)

    async def auth_XOAUTH2(self, server, args):
        if len(args) != 2:
            await server.push("501 5.5.2 initial response required")
            return AuthResult(success=False, handled=True)
        try:
            blob = base64.b64decode(args[1], validate=True)
        except Exception:
            await server.push("501 5.5.2 Can't decode base64")
            return AuthResult(success=False, handled=True)
        expected = b"user=" + self.login + b"\x01auth=Bearer " + self.token + b"\x01\x01"
        if blob == expected:
            self.note("XOAUTH2", self.login, True)
            return AuthResult(success=True, auth_data=LoginPassword(self.login, b""))
        self.note("XOAUTH2", blob.split(b"\x01")[0][5:], False)
        # As the big providers do: a JSON error as a challenge, answered by an empty line.
        answer = await server.challenge_auth(
            '{"status":"401","schemes":"bearer","scope":"https://mail.example/"}')
        if answer != b"":
            await server.push("501 5.5.2 expected an empty response")
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        with open(os.path.join(self.folder, f"{self.count}.eml"), "wb") as f:
            f.write(envelope.original_content)
        return "250 OK stored"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    mode, folder, cert, key = sys.argv[1:5]
    login, password, token = (a.encode("utf-8") for a in sys.argv[5:8])
    handler = Handler(folder, login, password, token)
    kwargs = {"authenticator": handler.authenticate, "auth_required": True}
    if mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
    if mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=True, auth_require_tls=True)
    elif mode == "implicit":
        # aiosmtpd 1.4.3 neither offers nor takes AUTH on an implicit TLS channel otherwise.
        kwargs.update(ssl_context=context, auth_require_tls=False)
    else:
        kwargs.update(auth_require_tls=False)
    for attempt in range(5):
        port = free_port()
        controller = Controller(handler, hostname="127.0.0.1", port=port, **kwargs)
        try:
            controller.start()
            break
        except Exception:
            if attempt == 4:
                raise
    try:
        print(f"ready {port}", flush=True)
        select.select([sys.stdin], [], [], 60)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
