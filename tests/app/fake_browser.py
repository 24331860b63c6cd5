#!/usr/bin/python3
"""A browser for the sign-in tests: opens the address it is given, trusting the test CA in
FAKE_BROWSER_CA, and follows the provider's redirect to quillo's listener, as a user's
browser does after the user agrees. With FAKE_BROWSER_PASTE=file it stops at the redirect
and writes its address to that file instead (the user copies it by hand).
"""
import os
import ssl
import sys
import urllib.request


class Stop(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        paste = os.environ.get("FAKE_BROWSER_PASTE")
        if paste:
            with open(paste + ".tmp", "w") as f:
                f.write(newurl + "\n")
            os.rename(paste + ".tmp", paste)
            return None
        return super().redirect_request(req, fp, code, msg, headers, newurl)


context = ssl.create_default_context(cafile=os.environ["FAKE_BROWSER_CA"])
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                     urllib.request.HTTPSHandler(context=context), Stop)
try:
    with opener.open(sys.argv[1], timeout=20) as page:
        page.read()
except Exception as e:
    print(e, file=sys.stderr)
