#!/usr/bin/env bash
# Round trips: a small mail to 1 and to 100 recipients over a link with a 50 ms round trip (a
# loopback proxy holding each byte 25 ms each way), sent by quillo, msmtp, swaks --pipeline
# and s-nail in turn. Plain: Postfix's smtp-sink (which offers PIPELINING) behind the proxy;
# STARTTLS and login: bench_tls_sink behind it. Prints each client's median wall time of
# ROUNDS sends, and the goals: quillo at most the fastest peer on every row, 100 recipients
# within one round trip of 1.
#   bench/pipelining.sh [ROUNDS]       (scripts/bench-deps installs the peers)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
build=${QUILLO_BENCH_BUILD:-build-bench}
delay=25

if [ -z "${QUILLO_BENCH_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON -DQUILLO_TESTS=OFF >/dev/null
  cmake --build "$build" --target quillo bench_tls_sink -j2 >/dev/null
fi
for tool in smtp-sink msmtp swaks s-nail; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "no $tool: run scripts/bench-deps" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 tests/support/make_test_pki.py "$work" >/dev/null
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
sink_port=$(free_port)
sink_user=()
[ "$(id -u)" -ne 0 ] || sink_user=(-u nobody)
/usr/sbin/smtp-sink "${sink_user[@]}" "127.0.0.1:$sink_port" 64 &
pids+=($!)
exec 3< <(exec "$build/bench/bench_tls_sink" "$work/server.pem" "$work/server.key")
pids+=($!)
read -r -u 3 _ tls_port
exec 4< <(exec /usr/bin/python3 bench/delay_proxy.py "$sink_port" "$delay")
pids+=($!)
read -r -u 4 _ plain_proxy
exec 5< <(exec /usr/bin/python3 bench/delay_proxy.py "$tls_port" "$delay")
pids+=($!)
read -r -u 5 _ tls_proxy

printf 'Subject: bench\r\nFrom: bench@example.com\r\n\r\nhello\r\n' >"$work/mail.txt"
printf 'hello\n' >"$work/body.txt"

settings() { # folder port extra-lines
  mkdir -p "$1"
  printf '[Setup]\nhost=127.0.0.1\nuser=bench.example\naddress=bench@example.com\nname=Bench\nbcc=\nerrdlg=1\nport=%s\ntimeout=60\n%b' \
    "$2" "$3" >"$1/quillo.ini"
}
settings "$work/plain" "$plain_proxy" "greeting=ehlo\n"
settings "$work/helo" "$plain_proxy" ""
settings "$work/tls" "$tls_proxy" "tls=starttls\ntls_ca_file=$work/ca.pem\nauth=plain\nlogin=bench\n"

# One send by Client in Mode to N recipients.
send() { # client mode n
  local client=$1 mode=$2 n=$3 port=$plain_proxy i
  [ "$mode" = plain ] || port=$tls_proxy
  local list=() comma=""
  for ((i = 1; i <= n; i++)); do list+=("r$i@example.com"); done
  comma=$(IFS=,; echo "${list[*]}")
  case $client in
    quillo | quillo-helo)
      local home=$work/$mode
      [ "$client" = quillo ] || home=$work/helo
      QUILLO_HOME=$home QUILLO_PASSWORD=bench "$build/quillo" "${comma//,/, }" bench "-f=$work/body.txt" ;;
    msmtp)
      local tls=(--tls=off --auth=off)
      [ "$mode" = plain ] || tls=(--tls=on --tls-starttls=on "--tls-trust-file=$work/ca.pem"
        --auth=plain --user=bench "--passwordeval=echo bench")
      msmtp -C /dev/null --host=127.0.0.1 "--port=$port" --from=bench@example.com \
        --domain=bench.example "${tls[@]}" -- "${list[@]}" <"$work/mail.txt" ;;
    swaks)
      local tls=()
      [ "$mode" = plain ] || tls=(--tls --auth PLAIN --auth-user bench --auth-password bench)
      swaks --silent 2 --server 127.0.0.1 --port "$port" --helo bench.example \
        --from bench@example.com --to "$comma" --pipeline --body hello "${tls[@]}" ;;
    s-nail)
      local mta=(-S "mta=smtp://127.0.0.1:$port" -S smtp-auth=none)
      # s-nail matches the certificate by DNS name only.
      [ "$mode" = plain ] || mta=(-S "mta=smtp://bench:bench@localhost:$port" -S smtp-use-starttls
        -S smtp-auth=plain -S "tls-ca-file=$work/ca.pem")
      s-nail -:/ -S v15-compat -S sendwait -S hostname=bench.example -S ttycharset=utf-8 \
        "${mta[@]}" -r bench@example.com -s bench "${list[@]}" <"$work/body.txt" ;;
  esac
}

# Median wall milliseconds of ROUNDS sends; "failed" when a send did not succeed.
time_sends() {
  local times=() i start end
  send "$@" >/dev/null 2>"$work/err" || { echo failed; cat "$work/err" >&2; return; }
  for ((i = 0; i < rounds; i++)); do
    start=$(date +%s%N)
    send "$@" >/dev/null 2>"$work/err" || { echo failed; cat "$work/err" >&2; return; }
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

echo "round trip $((2 * delay)) ms, $rounds sends each, median wall ms; load average $(cut -d' ' -f1 /proc/loadavg)"
printf '%-22s %8s %8s %8s %8s %12s  %s\n' row quillo msmtp swaks s-nail quillo-helo goal
declare -A got
for mode in plain tls; do
  for n in 1 100; do
    row="$mode, $n recipient$([ "$n" = 1 ] || echo s)"
    line=()
    best=
    for client in quillo msmtp swaks s-nail; do
      t=$(time_sends "$client" "$mode" "$n")
      got[$client.$mode.$n]=$t
      line+=("$t")
      [ "$client" = quillo ] || [ "$t" = failed ] || { [ -n "$best" ] && [ "$best" -le "$t" ]; } || best=$t
    done
    helo=-
    [ "$mode" = tls ] || helo=$(time_sends quillo-helo "$mode" "$n")
    verdict="ok"
    [ "${got[quillo.$mode.$n]}" != failed ] && { [ -z "$best" ] || [ "${got[quillo.$mode.$n]}" -le "$best" ]; } ||
      verdict="over the fastest peer ($best)"
    printf '%-22s %8s %8s %8s %8s %12s  %s\n' "$row" "${line[@]}" "$helo" "$verdict"
  done
  one=${got[quillo.$mode.1]} hundred=${got[quillo.$mode.100]}
  if [ "$one" != failed ] && [ "$hundred" != failed ]; then
    echo "  $mode: 100 recipients $((hundred - one)) ms over 1 (goal: within one round trip, $((2 * delay)) ms)" \
      "$([ $((hundred - one)) -le $((2 * delay)) ] && echo ok || echo over)"
  fi
done
