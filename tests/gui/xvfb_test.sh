#!/usr/bin/env bash
# The real program on a virtual X server: the setup window appears with its title and size,
# typing and Enter save the settings, the About dialog edits the port, and a send start that
# cannot send ends without a window.
#   xvfb_test.sh path/to/quillo     (starts its own Xvfb through xvfb-run)
set -euo pipefail
quillo=$1

# Without the tools the test is skipped, unless QUILLO_REQUIRE_XVFB is set (CI).
skip() {
  [ -z "${QUILLO_REQUIRE_XVFB:-}" ] || { echo "FAIL: $1" >&2; exit 1; }
  echo "$1: skipped"
  exit 77
}
for tool in xvfb-run xdotool xwininfo; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
if [ -z "${QUILLO_IN_XVFB:-}" ]; then
  # Once on a loaded machine the session started without a display reaching the script
  # (xdotool: "Can't open display: (null)"); a second run on a fresh server tells such a
  # start-up failure from a fault of the window, which fails both runs.
  status=0
  for attempt in 1 2; do
    status=0
    QUILLO_IN_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@" || status=$?
    [ "$status" -eq 0 ] && exit 0
    echo "gui_xvfb: run $attempt ended with $status" >&2
  done
  exit "$status"
fi
[ -n "${DISPLAY:-}" ] || { echo "FAIL: xvfb-run gave no DISPLAY" >&2; exit 1; }
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

home=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
export QUILLO_HOME=$home
fail() { echo "FAIL: $*" >&2; cat "$home/stderr" >&2 || true; exit 1; }

# The first window whose title is exactly $1, within 20 seconds.
find_window() {
  timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -1
}
check_size() {
  local info
  info=$(xwininfo -id "$1")
  grep -q "Width: $2\$" <<<"$info" || fail "width: $info"
  grep -q "Height: $3\$" <<<"$info" || fail "height: $info"
}
# Waits up to 20 seconds for the program to end and gives its status.
wait_exit() {
  local i
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "quillo did not exit"
  local status=0
  wait "$pid" || status=$?
  pid=
  return "$status"
}

# 1. Type a host and a user name; Enter saves and ends the program.
"$quillo" 2>"$home/stderr" &
pid=$!
win=$(find_window Quillo) || fail "no setup window"
[ "$(xdotool getwindowname "$win")" = Quillo ] || fail "title"
check_size "$win" 345 154
xdotool windowfocus --sync "$win"
xdotool type --delay 10 smtp.example.com
xdotool key Tab
xdotool type --delay 10 client.example
xdotool key Return
wait_exit || fail "exit status $?"
grep -q '^host=smtp.example.com' "$home/quillo.ini" || fail "host not saved"
grep -q '^user=client.example' "$home/quillo.ini" || fail "user not saved"

# 2. A click on the picture opens the About dialog; a new port and Enter store it, and the
# setup window saves it when it closes.
"$quillo" 2>"$home/stderr" &
pid=$!
win=$(find_window Quillo) || fail "no setup window"
xdotool mousemove --window "$win" 306 80 click 1
about=$(find_window 'Quillo について') || fail "no About dialog"
check_size "$about" 312 186
xdotool windowfocus --sync "$about"
xdotool key Tab ctrl+a
xdotool type --delay 10 587
xdotool key Return
for ((i = 0; i < 100; i++)); do
  xdotool search --onlyvisible --name '^Quillo について$' >/dev/null || break
  sleep 0.1
done
xdotool windowfocus --sync "$win"
xdotool key Return
wait_exit || fail "exit status $?"
grep -q '^port=587' "$home/quillo.ini" || fail "port not saved"
grep -q '^host=smtp.example.com' "$home/quillo.ini" || fail "host lost"

# 3. Sizes are in device-independent pixels: at twice the scale the window is twice as big.
QT_SCALE_FACTOR=2 "$quillo" 2>"$home/stderr" &
pid=$!
win=$(find_window Quillo) || fail "no setup window at scale 2"
check_size "$win" 690 308
xdotool windowfocus --sync "$win"
xdotool key Return
wait_exit || fail "exit status $?"

# 4. A send start without a host never waits for a person, display or not: no window, 78.
sed -i 's/^host=.*/host=/' "$home/quillo.ini"
"$quillo" to@example.com subject body 2>"$home/stderr" &
pid=$!
status=0
wait_exit || status=$?
[ "$status" -eq 78 ] || fail "a send start without host ended with $status"
grep -q "host is not set in $home/quillo.ini" "$home/stderr" || fail "no reason"
xdotool search --onlyvisible --name '^Quillo$' >/dev/null && fail "a window is open"
echo ok
