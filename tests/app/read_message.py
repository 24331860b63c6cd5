#!/usr/bin/python3
"""Reads a message as a reader would (Python's email package, policy.default).

Usage: read_message.py MESSAGE
Prints one item a line, in UTF-8:
  subject REPR           the decoded subject
  from REPR              the display name of the From header
  to REPR ADDRESS        the display name and address of the To header
  text CHARSET CTE REPR  each text part without a file name: charset, transfer encoding, text
  attachment REPR REPR   each part with a file name: get_filename(), and the Content-Type
                         "name" parameter decoded as RFC 2047 words
  defects N              parse defects of the message and all its parts
"""
import sys
from email import message_from_bytes, policy
from email.header import decode_header, make_header

sys.stdout.reconfigure(encoding="utf-8")
with open(sys.argv[1], "rb") as f:
    msg = message_from_bytes(f.read(), policy=policy.default)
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
