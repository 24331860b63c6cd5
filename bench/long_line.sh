#!/usr/bin/env bash
# CPU time of quillo with a -f= body that is one long line, beside the same bytes folded into
# lines of 76: the walk over a body file must stay linear, so the long line may cost at most
# twice the folded text.
#   bench/long_line.sh [MiB] [build-dir]     default 100 MiB, build/
# The mail is assembled as for sending and written to /dev/null (QUILLO_DRY_RUN=1).
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-100}
build=${2:-build}
quillo=$PWD/$build/quillo
[ -x "$quillo" ] || { echo "no $quillo: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Setup]\r\nhost=127.0.0.1\r\nuser=bench\r\naddress=bench@example.com\r\nmax_size=%s\r\n' \
  $(((mib + 16) << 20)) >"$work/quillo.ini"
python3 - "$work" "$mib" <<'PY'
import sys
work, mib = sys.argv[1], int(sys.argv[2])
size = mib << 20
text = (b"abcdefghijklmnopqrstuvwxyz0123456789" * (size // 36 + 1))[:size]
open(f"{work}/long.txt", "wb").write(text + b"\n")
with open(f"{work}/folded.txt", "wb") as f:
    for at in range(0, size, 76):
        f.write(text[at:at + 76] + b"\n")
PY
best() { # the least CPU seconds of three runs
  local b=
  for run in 1 2 3; do
    QUILLO_HOME=$work QUILLO_DRY_RUN=1 LC_ALL=C.UTF-8 /usr/bin/time -f '%U %S' -o "$work/t" \
      "$quillo" to@example.com subject "-f=$work/$1" >/dev/null
    local t
    t=$(awk '{print $1 + $2}' "$work/t")
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
long=$(best long.txt)
folded=$(best folded.txt)
awk -v l="$long" -v f="$folded" -v m="$mib" 'BEGIN {
  r = f > 0 ? l / f : 0
  printf "%d MiB: one line %.2f s CPU, folded %.2f s CPU, ratio %.2f (%s the goal of 2)\n",
         m, l, f, r, r <= 2 ? "within" : "over"
}'
