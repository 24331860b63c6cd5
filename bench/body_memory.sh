#!/usr/bin/env bash
# Peak memory of quillo with a large -f= body, beside the body's size.
#   bench/body_memory.sh [MiB] [build-dir]     default 100 MiB, build/
# The mail is assembled as for sending and written to /dev/null (QUILLO_DRY_RUN=1), so no
# server is needed; the goal is a peak of at most 16 MiB whatever the body's size (the file is
# read as it is written out, never held whole).
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-100}
build=${2:-build}
quillo=$PWD/$build/quillo
[ -x "$quillo" ] || { echo "no $quillo: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Setup]\r\nhost=127.0.0.1\r\nuser=bench\r\naddress=bench@example.com\r\n' >"$work/quillo.ini"
# Lines of 20 to 120 ASCII characters, as a long log or report would have them.
python3 - "$work/body.txt" "$mib" <<'PY'
import random, sys
path, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(11)
words = [w * k for w in "alpha beta gamma delta epsilon".split() for k in (1, 2)]
target = mib << 20
with open(path, "w") as f:
    n = 0
    while n < target:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 14)))
        f.write(line + "\n")
        n += len(line) + 1
PY
size=$(stat -c %s "$work/body.txt")
for run in 1 2 3; do
  QUILLO_HOME=$work QUILLO_DRY_RUN=1 LC_ALL=C.UTF-8 /usr/bin/time -f %M -o "$work/rss.$run" \
    "$quillo" to@example.com subject "-f=$work/body.txt" >/dev/null
done
python3 - "$work" "$size" <<'PY'
import sys
work, size = sys.argv[1], int(sys.argv[2])
peak = max(int(open(f"{work}/rss.{r}").read().split()[-1]) for r in (1, 2, 3)) * 1024
MiB = 1 << 20
print(f"body {size / MiB:.1f} MiB, peak {peak / MiB:.1f} MiB "
      f"({'within' if peak <= 16 * MiB else 'over'} the goal of 16 MiB)")
PY
