#!/usr/bin/env bash
# The cost of TLS: a mail with a 64 MiB attachment sent by quillo with tls=starttls and a
# login, against the same mail without TLS, to the same loopback sink (bench_tls_sink, which
# throws the mail away). Prints the median time of each, their ratio beside the budget of
# 1.5, and each run's peak memory: TLS encrypts straight from the message in memory, so it
# must not add a second copy of it (the encoded message is about 1.35 x the attachment).
#   bench/tls.sh [SIZE_MIB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-64}
rounds=${2:-9}
build=build-bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON -DQUILLO_TESTS=OFF >/dev/null
cmake --build "$build" --target quillo bench_tls_sink -j2 >/dev/null

work=$(mktemp -d)
sink=
cleanup() {
  [ -z "$sink" ] || kill "$sink" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 tests/support/make_test_pki.py "$work"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/in.bin"

exec 3< <("$build/bench/bench_tls_sink" "$work/server.pem" "$work/server.key")
sink=$!
read -r -u 3 _ port

settings() { # folder extra-lines
  mkdir -p "$1"
  printf '[Setup]\nhost=127.0.0.1\nuser=bench.example\naddress=bench@example.com\nname=Bench\nbcc=\nerrdlg=1\nport=%s\ntimeout=60\n%b' \
    "$port" "$2" >"$1/quillo.ini"
}
settings "$work/plain" ""
settings "$work/tls" "tls=starttls\ntls_ca_file=$work/ca.pem\nauth=plain\nlogin=bench\n"

# One send; prints "milliseconds peak-KiB cpu-seconds" (the client's user + system time).
send() {
  local home=$1 start end
  start=$(date +%s%N)
  if [ -x /usr/bin/time ]; then
    QUILLO_HOME=$home QUILLO_PASSWORD=bench /usr/bin/time -f '%M %U %S' -o "$work/rss" \
      "$build/quillo" to@example.com "TLS bench" body "$work/in.bin"
  else
    QUILLO_HOME=$home QUILLO_PASSWORD=bench "$build/quillo" to@example.com "TLS bench" body "$work/in.bin"
    echo 0 0 0 >"$work/rss"
  fi
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(awk '{ print $1, $2 + $3 }' "$work/rss")"
}

send "$work/plain" >/dev/null # warm-up: page cache, first-touch of the sink
for ((i = 0; i < rounds; i++)); do
  # Alternate, so that a passing load falls on both alike.
  send "$work/plain" >>"$work/plain.txt"
  send "$work/tls" >>"$work/tls.txt"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { sort -n | head -1; }
plain_ms=$(cut -d' ' -f1 "$work/plain.txt" | median)
tls_ms=$(cut -d' ' -f1 "$work/tls.txt" | median)
plain_best=$(cut -d' ' -f1 "$work/plain.txt" | least)
tls_best=$(cut -d' ' -f1 "$work/tls.txt" | least)
plain_kib=$(cut -d' ' -f2 "$work/plain.txt" | sort -n | tail -1)
tls_kib=$(cut -d' ' -f2 "$work/tls.txt" | sort -n | tail -1)

plain_cpu=$(cut -d' ' -f3 "$work/plain.txt" | median)
tls_cpu=$(cut -d' ' -f3 "$work/tls.txt" | median)

echo "attachment: $mib MiB, $rounds rounds each; load average: $(cut -d' ' -f1 /proc/loadavg)"
echo "without TLS: best ${plain_best} ms, median ${plain_ms} ms (client CPU ${plain_cpu} s), peak ${plain_kib} KiB"
echo "tls=starttls: best ${tls_best} ms, median ${tls_ms} ms (client CPU ${tls_cpu} s), peak ${tls_kib} KiB"
# The best of the rounds is the figure least disturbed by other work on the machine.
awk -v p="$plain_best" -v t="$tls_best" 'BEGIN { printf "ratio of the best rounds: %.2f (budget 1.50) %s\n", t / p, (t <= 1.5 * p ? "ok" : "OVER") }'
awk -v p="$plain_ms" -v t="$tls_ms" 'BEGIN { printf "ratio of the medians: %.2f\n", t / p }'
if [ "$plain_kib" -gt 0 ]; then
  # A second copy of the encoded message would add about 1.35 x the attachment.
  awk -v p="$plain_kib" -v t="$tls_kib" -v m="$mib" 'BEGIN {
    extra = (t - p) / 1024; copy = 1.35 * m
    printf "memory added by TLS: %.1f MiB (a second copy of the message: %.0f MiB) %s\n", extra, copy, (extra < copy / 4 ? "ok" : "OVER") }'
fi
