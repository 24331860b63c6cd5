#!/usr/bin/python3
"""A submission server that resets the connection in the middle of the message.

Usage: tls_reset_server.py CERT KEY

Prints "ready PORT", takes one client through STARTTLS, a login and DATA, reads a little of
the message and then closes with the rest unread (a reset), so that the client's writes fail. Ends after
that client, or after 30 seconds.
"""
import socket
import ssl
import sys


def main():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print(f"ready {listener.getsockname()[1]}", flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    f = conn.makefile("rb")
    conn.sendall(b"220 reset.example ESMTP\r\n")
    f.readline()  # EHLO
    conn.sendall(b"250-reset.example\r\n250 STARTTLS\r\n")
    f.readline()  # STARTTLS
    conn.sendall(b"220 go ahead\r\n")
    raw = conn
    conn = context.wrap_socket(raw, server_side=True)
    f = conn.makefile("rb")
    replies = [b"250-reset.example\r\n250 AUTH PLAIN\r\n", b"235 ok\r\n", b"250 ok\r\n",
               b"250 ok\r\n", b"250 ok\r\n", b"354 go ahead\r\n"]
    for reply in replies:  # EHLO, AUTH, RSET, MAIL, RCPT, DATA
        f.readline()
        conn.sendall(reply)
    conn.recv(65536)
    # Closed with the rest of the message unread, which resets the connection.
    conn.close()
    raw.close()


if __name__ == "__main__":
    main()
