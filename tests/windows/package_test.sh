#!/usr/bin/env bash
# scripts/package-windows: the zip holds quillo.exe, a sample quillo.ini and the README in one
# folder, the texts with CR LF line ends; the program imports only system libraries, and the
# unpacked program takes the quillo.ini beside it (a dry run under Wine, no QUILLO_HOME).
#   tests/windows/package_test.sh   (from scripts/test-windows: Wine and its server set up)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

scripts/package-windows "$work" >/dev/null
version=$(sed -n 's/^project(quillo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$work/quillo-$version-win64.zip
[ -f "$zip" ] || fail "no $zip"
python3 - "$zip" "quillo-$version-win64" "$work" <<'PY' || fail "zip contents"
import sys, zipfile
zip, top, out = sys.argv[1:]
with zipfile.ZipFile(zip) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    want = sorted(f"{top}/{n}" for n in ("quillo.exe", "quillo.ini", "README.txt"))
    assert names == want, names
    for n in ("quillo.ini", "README.txt"):
        text = z.read(f"{top}/{n}")
        lines = text.split(b"\n")
        assert lines[-1] == b"" and all(l.endswith(b"\r") for l in lines[:-1]), f"{n}: not CR LF"
    readme = z.read(f"{top}/README.txt")
    assert readme.startswith(b"\xef\xbb\xbf"), "README.txt: no byte-order mark"
    readme = readme.decode("utf-8-sig")
    assert "quillo.exe 宛先 件名" in readme and "quillo.exe recipient subject" in readme
    z.extractall(out)
PY

exe=$work/quillo-$version-win64/quillo.exe
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
for dll in $dlls; do
  case $dll in
    kernel32.dll | msvcrt.dll | ws2_32.dll | advapi32.dll | bcrypt.dll | shell32.dll) ;;
    # HTTPS for the OAuth2 sign-in: the system's WinHTTP.
    winhttp.dll) ;;
    # TLS: the system's SChannel and certificate functions.
    secur32.dll | crypt32.dll) ;;
    # The window: the system's own user interface libraries.
    user32.dll | gdi32.dll | comctl32.dll) ;;
    *) fail "quillo.exe needs $dll, which Windows does not have" ;;
  esac
done

status=0
(cd "$work" && env -u QUILLO_HOME QUILLO_DRY_RUN=1 timeout 120 wine "$exe" to@example.com Hello Body \
  >"$work/out" 2>"$work/err") || status=$?
[ "$status" -eq 0 ] || { cat "$work/err" >&2; fail "dry run of the packed program: status $status"; }
grep -q '^MAIL FROM:<taro@example.jp>' "$work/out" || { cat "$work/out" >&2; fail "sample settings not taken"; }
grep -q '^From: Taro Yamada<taro@example.jp>' "$work/out" || fail "sender name not taken"
echo "package: $(basename "$zip") ($(stat -c %s "$zip") bytes), imports: $dlls"
