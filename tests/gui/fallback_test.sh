#!/usr/bin/env bash
# Without a usable display, or without a usable window module, the program neither aborts
# nor waits: it says so in one line, prints the console notice, saves the settings and exits
# as it does with no display at all.
set -euo pipefail
quillo=$1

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
echo ok
