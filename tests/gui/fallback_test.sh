#!/usr/bin/env bash
# Without a usable display, or without a usable window module, the program neither aborts
# nor waits: it says so in one line, prints the console notice, saves the settings and exits
# as it does with no display at all.
set -euo pipefail
quillo=$1
module=$2
stamp_header=$3

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export QUILLO_HOME=$home
fail() { echo "FAIL: $*" >&2; cat "$home/stderr" >&2 || true; exit 1; }

# Runs quillo with no arguments and the environment given; checks the headless ending.
headless() {
  rm -f "$home/quillo.ini"
  local status=0
  env "$@" timeout 60 "${run:-$quillo}" 2>"$home/stderr" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status with $*"
  grep -q 'no setup window can be shown' "$home/stderr" || fail "no console notice with $*"
  [ -f "$home/quillo.ini" ] || fail "settings not written with $*"
}

headless -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:987
grep -q 'cannot connect to the X display ":987"' "$home/stderr" || fail "no reason given"
[ "$(grep -c . "$home/stderr")" -le 5 ] || fail "more than the notice"

headless -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=quillo-none XDG_RUNTIME_DIR="$home"
headless -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform
grep -q 'no Qt platform plugin no-such-platform' "$home/stderr" || fail "plugin reason"

# A window module that cannot be loaded (as when Qt's libraries are missing).
mkdir "$home/bin"
cp "$quillo" "$home/bin/quillo"
echo 'not a library' >"$home/bin/libquillo-gui.so"
run=$home/bin/quillo headless -u WAYLAND_DISPLAY DISPLAY=:0 QT_QPA_PLATFORM=offscreen
grep -q 'no window module' "$home/stderr" || fail "no module notice"

# A window module from another build (its build stamp differs) is refused before it runs.
python3 - "$module" "$stamp_header" "$home/bin/libquillo-gui.so" <<'PY'
import re, sys
stamp = re.search(rb'"([0-9a-f]{64})"', open(sys.argv[2], 'rb').read()).group(1)
data = open(sys.argv[1], 'rb').read()
assert stamp in data, "no build stamp in the module"
other = b'0' * 64 if stamp != b'0' * 64 else b'1' * 64
open(sys.argv[3], 'wb').write(data.replace(stamp, other))
PY
run=$home/bin/quillo headless -u WAYLAND_DISPLAY DISPLAY=:0 QT_QPA_PLATFORM=offscreen
grep -q 'is from another build of quillo' "$home/stderr" || fail "a module of another build was taken"
[ "$(grep -c . "$home/stderr")" -le 5 ] || fail "more than the notice"

# A send run that succeeds only beeps, and a beep never loads the module: with a display
# that does not exist, the module would say so.
# Debian's python3 with python3-aiosmtpd (scripts/install-deps).
python=/usr/bin/python3
"$python" -c 'import aiosmtpd' || fail "python3-aiosmtpd is needed"
{
  port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$python" -m aiosmtpd -n -l "127.0.0.1:$port" >/dev/null 2>&1 &
  server=$!
  trap 'kill $server 2>/dev/null; rm -rf "$home"' EXIT
  printf '[Setup]\nhost=127.0.0.1\nuser=client.example\naddress=taro@example.com\nerrdlg=1\nport=%s\n' \
    "$port" >"$home/quillo.ini"
  for ((i = 0; i < 100; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  status=0
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:987 timeout 60 "$quillo" to@example.com subject body \
    2>"$home/stderr" || status=$?
  [ "$status" -eq 0 ] || fail "send run exit status $status"
  ! grep -q 'window' "$home/stderr" || fail "a send run tried the window module"
  [ ! -e "$home/quillo.log" ] || fail "send run logged a failure: $(cat "$home/quillo.log")"
}
echo ok
