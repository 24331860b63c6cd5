#!/usr/bin/python3
"""Prints what Python's email package (policy.default) reads from a stored message, one item
a line, as an independent reader of what quillo sends.

Usage: read_mail.py [--headers] MESSAGE [FILE...]
       read_mail.py --names MESSAGE

  from NAME <ADDRESS>            display name and address of the From header
  to ADDRESS,...                 addresses of the To header, when there is one ("cc" likewise)
  subject TEXT                   when there is one
  headers NAME,...               the header field names in order (with --headers)
  defects N                      parse defects of the message, its parts and address headers
  multipart TYPE                 a container part
  text TYPE CHARSET TEXT         a text part without file name, CR LF read as LF
  attachment TYPE NAME SIZE SHA  a part with a file name, decoded
  file SIZE SHA                  for each FILE given

With --names it prints instead, with Python's repr of each text:

  subject REPR                   the decoded subject
  from REPR                      the display name of the From header
  to REPR ADDRESS                the display name and address of the To header
  text CHARSET CTE REPR          each text part without a file name: charset, transfer
                                 encoding, text
  attachment REPR REPR           each part with a file name: get_filename(), and the
                                 Content-Type "name" parameter decoded as RFC 2047 words
  defects N                      parse defects of the message and all its parts

Texts are printed in UTF-8 with backslash, CR, LF and tab written as \\\\, \\r, \\n and \\t, so
that every item stays on one line.
"""
import email
import hashlib
import sys
from email import policy
from email.header import decode_header, make_header


def visible(text):
    return (str(text).replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")
            .replace("\t", "\\t"))


def addresses(header):
    return ",".join(a.addr_spec for a in header.addresses)


def names(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy.default)
    print(f"subject {str(msg['Subject'])!r}")
    print(f"from {msg['From'].addresses[0].display_name!r}")
    to = msg["To"].addresses[0]
    print(f"to {to.display_name!r} {to.addr_spec}")
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name is None:
            text = part.get_content().replace("\r\n", "\n")
            print(f"text {part.get_content_charset()} {part['Content-Transfer-Encoding']} {text!r}")
        else:
            raw = part.get_param("name", header="content-type")
            print(f"attachment {name!r} {str(make_header(decode_header(str(raw))))!r}")
    print(f"defects {sum(len(p.defects) for p in msg.walk())}")


def main():
    args = sys.argv[1:]
    if args[:1] == ["--names"]:
        sys.stdout.reconfigure(encoding="utf-8")
        names(args[1])
        return
    headers = args[:1] == ["--headers"]
    if headers:
        args = args[1:]
    sys.stdout.reconfigure(encoding="utf-8")
    with open(args[0], "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy.default)
    sender = msg["From"].addresses[0]
    print(f"from {visible(sender.display_name)} <{sender.addr_spec}>")
    for name in ("To", "Cc"):
        if msg[name]:
            print(f"{name.lower()} {addresses(msg[name])}")
    if msg["Subject"] is not None:
        print(f"subject {visible(msg['Subject'])}")
    if headers:
        print(f"headers {','.join(msg.keys())}")
    defects = sum(len(p.defects) for p in msg.walk())
    defects += sum(len(msg[h].defects) for h in ("From", "To", "Cc", "Subject") if msg[h])
    print(f"defects {defects}")
    for part in msg.walk():
        if part.is_multipart():
            print(f"multipart {part.get_content_type()}")
            continue
        payload = part.get_payload(decode=True)
        name = part.get_filename()
        if name is None:
            text = payload.decode(part.get_content_charset() or "ascii").replace("\r\n", "\n")
            print(f"text {part.get_content_type()} {part.get_content_charset()} {visible(text)}")
        else:
            digest = hashlib.sha256(payload).hexdigest()
            print(f"attachment {part.get_content_type()} {name} {len(payload)} {digest}")
    for path in args[1:]:
        with open(path, "rb") as f:
            data = f.read()
        print(f"file {len(data)} {hashlib.sha256(data).hexdigest()}")


if __name__ == "__main__":
    main()
