#!/usr/bin/python3
"""A scripted OAuth2 identity provider for the sign-in tests, over HTTPS on loopback.

Usage: fake_idp.py FOLDER CERT KEY ACCESS_TOKEN

Endpoints: POST /device (device authorization), GET /authorize (redirects to the client's
redirect_uri), POST /token (device_code, authorization_code with PKCE S256, refresh_token).
The script is FOLDER/script.json, read at every request, with these keys (all optional):
  device:   granted | pending2 (pending twice, then granted) | slow_down (once, then granted)
            | denied | expired
  browser:  granted | wrong_state | denied | wrong_verifier
  refresh:  rotate (a new refresh token each time) | keep (none in the answer)
            | invalid_grant | error500 | hang (no answer for 60 s)
  expires_in: the access token's lifetime (default 3600)
  interval:   the device flow's polling interval (default 1)
Every access token is ACCESS_TOKEN; refresh tokens are refresh-1, refresh-2, ...
Each request is noted in FOLDER/idp.log as one line: the path, the grant type, and the
refresh token presented, if any. A device poll that comes before its interval has passed
is answered with the error "too_soon". Listens on a free port of 127.0.0.1, prints
"ready PORT", and stops when its standard input closes, or after 120 seconds.
"""
import base64
import hashlib
import json
import os
import select
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER, CERT, KEY, ACCESS = sys.argv[1:5]
lock = threading.Lock()
state = {"refresh": 0, "polls": 0, "last_poll": 0.0, "interval": 1, "codes": {}}


def script():
    try:
        with open(os.path.join(FOLDER, "script.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def note(line):
    with open(os.path.join(FOLDER, "idp.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


def new_refresh():
    state["refresh"] += 1
    return f"refresh-{state['refresh']}"


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def grant(self, s, refresh=True):
        body = {"access_token": ACCESS, "token_type": "Bearer",
                "expires_in": s.get("expires_in", 3600)}
        if refresh:
            body["refresh_token"] = new_refresh()
        self.answer(200, body)

    def do_GET(self):
        s = script()
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        note(f"GET {url.path} {q.get('code_challenge_method', '')} {q.get('login_hint', '')}")
        if url.path != "/authorize" or q.get("response_type") != "code":
            return self.answer(404, {"error": "not_found"})
        mode = s.get("browser", "granted")
        target = q["redirect_uri"]
        if mode == "denied":
            params = {"error": "access_denied", "state": q.get("state", "")}
        else:
            code = f"code-{len(state['codes']) + 1}"
            challenge = q.get("code_challenge", "")
            if mode == "wrong_verifier":
                challenge = "A" * 43
            state["codes"][code] = (challenge, target)
            params = {"code": code,
                      "state": "forged" if mode == "wrong_state" else q.get("state", "")}
        self.answer(302, None, [("Location", target + "?" + urllib.parse.urlencode(params))])

    def do_POST(self):
        s = script()
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
        grant = form.get("grant_type", "")
        note(f"POST {self.path} {grant} {form.get('refresh_token', '')}".rstrip())
        with lock:
            if self.path == "/device":
                state["polls"] = 0
                state["interval"] = s.get("interval", 1)
                state["last_poll"] = time.monotonic()
                return self.answer(200, {
                    "device_code": "device-1", "user_code": "ABCD-EFGH",
                    "verification_uri": "https://127.0.0.1/devicelogin",
                    "expires_in": 900, "interval": state["interval"]})
            if self.path != "/token":
                return self.answer(404, {"error": "not_found"})
            if grant == "urn:ietf:params:oauth:grant-type:device_code":
                now = time.monotonic()
                if now - state["last_poll"] < state["interval"] - 0.2:
                    return self.answer(400, {"error": "too_soon"})
                state["last_poll"] = now
                state["polls"] += 1
                mode = s.get("device", "granted")
                if mode == "pending2" and state["polls"] <= 2:
                    return self.answer(400, {"error": "authorization_pending"})
                if mode == "slow_down" and state["polls"] == 1:
                    state["interval"] += 5
                    return self.answer(400, {"error": "slow_down"})
                if mode == "denied":
                    return self.answer(400, {"error": "access_denied"})
                if mode == "expired":
                    return self.answer(400, {"error": "expired_token"})
                return self.grant(s)
            if grant == "authorization_code":
                challenge, target = state["codes"].pop(form.get("code", ""), (None, None))
                verifier = form.get("code_verifier", "")
                digest = base64.urlsafe_b64encode(
                    hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
                if challenge is None or digest != challenge or \
                        form.get("redirect_uri") != target:
                    return self.answer(400, {"error": "invalid_grant",
                                             "error_description": "PKCE check failed"})
                return self.grant(s)
            if grant == "refresh_token":
                mode = s.get("refresh", "rotate")
                if mode == "invalid_grant":
                    return self.answer(400, {"error": "invalid_grant"})
                if mode == "error500":
                    return self.answer(500, None)
                if mode == "hang":
                    time.sleep(60)
                    return self.answer(500, None)
                return self.grant(s, refresh=(mode == "rotate"))
            return self.answer(400, {"error": "unsupported_grant_type"})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"ready {server.server_address[1]}", flush=True)
    select.select([sys.stdin], [], [], 120)


if __name__ == "__main__":
    main()
