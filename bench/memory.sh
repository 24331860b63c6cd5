#!/usr/bin/env bash
# Peak memory and time of quillo sending large mails to a loopback sink that throws them away
# (bench_tls_sink), without TLS and with tls=starttls and a login:
#  - attachments of 1 MiB, 64 MiB, 1 GiB and 4 GiB, random bytes and sparse files (goal: peak
#    at most 16 MiB whatever the size);
#  - bodies of 1 MiB and 100 MiB read from a file with -f= and from a pipe with -f=- (goal:
#    at most 16 MiB for both: past a few MiB a pipe is held in a file without a name in TMPDIR;
#    the pipe's CPU time at most 1.1 times the file's);
#  - with QUILLO_BASE naming another build's quillo (a build of the previous commit), the
#    64 MiB attachment sent by both in alternating rounds: medians of wall and CPU time (goal:
#    within 10% of the other's median, CPU time not above it).
#   bench/memory.sh [ROUNDS]
# ROUNDS (default 5) is for the comparison; every other row is one send after a warm-up.
# QUILLO_MEMORY_SIZES (default "1 64 1024 4096") sets the attachment sizes in MiB. Builds
# build-bench/ (Release), or the folder QUILLO_BENCH_BUILD names. The files are made in
# TMPDIR (about 5 GiB for the default sizes). Prints a table; exits non-zero only when
# something failed to run.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
sizes=${QUILLO_MEMORY_SIZES:-1 64 1024 4096}
build=$(realpath -m "${QUILLO_BENCH_BUILD:-build-bench}")
base=${QUILLO_BASE:-}

[ -x /usr/bin/time ] || {
  echo "memory.sh: GNU time (/usr/bin/time) is missing; run scripts/bench-deps" >&2
  exit 1
}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON >/dev/null
cmake --build "$build" --target quillo bench_tls_sink -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quillo-memory.XXXXXX")
sink=
cleanup() {
  [ -z "$sink" ] || kill "$sink" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 tests/support/make_test_pki.py "$work" >/dev/null
exec 3< <("$build/bench/bench_tls_sink" "$work/server.pem" "$work/server.key")
sink=$!
read -r -u 3 _ port

settings() { # folder extra-lines
  mkdir -p "$1"
  printf '[Setup]\nhost=127.0.0.1\nuser=bench.example\naddress=bench@example.com\nname=Bench\nbcc=\nerrdlg=1\nport=%s\ntimeout=120\nmax_size=%s\n%b' \
    "$port" $((8 << 30)) "$2" >"$1/quillo.ini"
}
settings "$work/plain" ""
settings "$work/tls" "tls=starttls\ntls_ca_file=$work/ca.pem\nauth=plain\nlogin=bench\n"

# One send; prints "milliseconds peak-KiB cpu-seconds status". The body argument's "-" means
# the body file comes through a pipe.
send() { # quillo home body-argument [attachment] [body-file-for-the-pipe]
  local quillo=$1 home=$2 start end status=0
  shift 2
  start=$(date +%s%N)
  if [ "${3:-}" != "" ]; then
    cat "$3" | QUILLO_HOME=$home QUILLO_PASSWORD=bench /usr/bin/time -f '%M %U %S' -o "$work/rss" \
      "$quillo" to@example.com "Memory bench" -f=- || status=$?
  else
    QUILLO_HOME=$home QUILLO_PASSWORD=bench /usr/bin/time -f '%M %U %S' -o "$work/rss" \
      "$quillo" to@example.com "Memory bench" "$@" || status=$?
  fi
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(tail -1 "$work/rss" | awk '{ print $1, $2 + $3 }') $status"
}

row() { # label mode goal-MiB result
  local label=$1 mode=$2 goal=$3
  read -r ms kib cpu status <<<"$4"
  awk -v l="$label" -v m="$mode" -v g="$goal" -v ms="$ms" -v k="$kib" -v c="$cpu" -v s="$status" 'BEGIN {
    mib = k / 1024
    verdict = s != 0 ? "FAILED (exit " s ")" : (mib <= g ? "ok" : "OVER")
    printf "%-28s %-6s %9d %8.2f %9.1f %9.1f  %s\n", l, m, ms, c, mib, g, verdict }'
}

printf '%-28s %-6s %9s %8s %9s %9s\n' "mail" "mode" "wall ms" "cpu s" "peak MiB" "goal MiB"
for mib in $sizes; do
  head -c $((mib << 20)) /dev/urandom >"$work/random.bin"
  truncate -s $((mib << 20)) "$work/sparse.bin"
  for kind in random sparse; do
    for mode in plain tls; do
      send "$build/quillo" "$work/$mode" body "$work/$kind.bin" >/dev/null # warm-up
      row "attachment $mib MiB $kind" "$mode" 16 "$(send "$build/quillo" "$work/$mode" body "$work/$kind.bin")"
    done
  done
  rm -f "$work/random.bin" "$work/sparse.bin"
done

# Text bodies: mostly ASCII lines with some Japanese, as people write them.
for mib in 1 100; do
  /usr/bin/python3 - "$work/body.txt" "$mib" <<'PY'
import sys
out, size = sys.argv[1], int(sys.argv[2]) << 20
with open(out, "w", encoding="utf-8") as f:
    n = i = 0
    while n < size:
        line = f"{i:08d} the quick brown fox jumps over the lazy dog 日本語の行です。\n"
        f.write(line)
        n += len(line.encode())
        i += 1
PY
  for mode in plain tls; do
    send "$build/quillo" "$work/$mode" "-f=$work/body.txt" >/dev/null
    file=$(send "$build/quillo" "$work/$mode" "-f=$work/body.txt")
    pipe=$(send "$build/quillo" "$work/$mode" - "" "$work/body.txt")
    row "body $mib MiB from a file" "$mode" 16 "$file"
    row "body $mib MiB from a pipe" "$mode" 16 "$pipe"
    echo "$file $pipe" | awk -v m="$mib" '{ printf "    pipe CPU %.2f s, file CPU %.2f s: %.2f of the file (goal at most 1.10)\n", $7, $3, ($3 > 0 ? $7 / $3 : 0) }'
  done
done

if [ -n "$base" ]; then
  head -c $((64 << 20)) /dev/urandom >"$work/in.bin"
  : >"$work/new.txt"
  : >"$work/base.txt"
  send "$build/quillo" "$work/plain" body "$work/in.bin" >/dev/null
  send "$base" "$work/plain" body "$work/in.bin" >/dev/null
  for ((i = 0; i < rounds; i++)); do
    # Alternate, so that a passing load falls on both alike.
    send "$build/quillo" "$work/plain" body "$work/in.bin" >>"$work/new.txt"
    send "$base" "$work/plain" body "$work/in.bin" >>"$work/base.txt"
  done
  median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  new_ms=$(cut -d' ' -f1 "$work/new.txt" | median)
  base_ms=$(cut -d' ' -f1 "$work/base.txt" | median)
  new_cpu=$(cut -d' ' -f3 "$work/new.txt" | median)
  base_cpu=$(cut -d' ' -f3 "$work/base.txt" | median)
  new_kib=$(cut -d' ' -f2 "$work/new.txt" | median)
  base_kib=$(cut -d' ' -f2 "$work/base.txt" | median)
  echo
  echo "64 MiB attachment, $rounds alternating rounds; load average $(cut -d' ' -f1 /proc/loadavg)"
  awk -v n="$new_ms" -v b="$base_ms" -v nc="$new_cpu" -v bc="$base_cpu" -v nk="$new_kib" -v bk="$base_kib" 'BEGIN {
    printf "this build: median %d ms, CPU %.2f s, peak %.1f MiB\n", n, nc, nk / 1024
    printf "QUILLO_BASE: median %d ms, CPU %.2f s, peak %.1f MiB\n", b, bc, bk / 1024
    printf "time %.2f of the base (goal at most 1.10) %s; CPU %s\n", n / b, (n <= 1.1 * b ? "ok" : "OVER"),
      (nc <= bc ? "ok" : "ABOVE") }'
fi
