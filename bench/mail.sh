#!/usr/bin/env bash
# Quillo end to end against Postfix's smtp-sink on loopback, from one run on the same files:
#  - the attachment encoder beside coreutils' base64 -w 60 (goal: at least as fast);
#  - one mail with a 64 MiB attachment: quillo beside curl and s-nail sending the same file,
#    and beside the sink's ceiling, the same size of prebuilt message written in one go by a
#    tiny client (goals: 4 times faster than the faster peer, within 1.5 times the ceiling);
#  - a tiny mail without attachment, quillo beside curl (goal: at most half curl's time, and
#    no run held up 40 ms by a delayed acknowledgement);
#  - quillo's peak memory with the attachment (goal: at most 16 MiB, whatever its size).
# Before timing, each sender mails the attachment once to a second sink that keeps what it
# receives, and the attachment is decoded from it and compared with the file, so every
# figure is for the same, complete mail.
#   bench/mail.sh [SIZE_MIB]
# SIZE_MIB defaults to 64; QUILLO_BENCH_RUNS (default 5) and QUILLO_BENCH_TINY_RUNS (default
# 50) set the rounds. Needs what scripts/bench-deps installs; builds build-bench/ (Release), or
# the folder QUILLO_BENCH_BUILD names.
# Prints the figures and each goal as met or MISSED; exits non-zero only when something
# failed to run.
# On a virtual machine that hands freed memory back to its host, quillo's first run after a
# few idle seconds pays 50 to 90 ms more to get the 88 MiB of its message back (the ceiling,
# which sends from the page cache, does not): the rounds keep the machine busy, and the
# medians are what counts.
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-64}
runs=${QUILLO_BENCH_RUNS:-5}
tiny_runs=${QUILLO_BENCH_TINY_RUNS:-50}
build=$(realpath -m "${QUILLO_BENCH_BUILD:-build-bench}")
export PATH=$PATH:/usr/sbin:/sbin

for tool in smtp-sink hyperfine curl s-nail base64 python3 timeout cmake ninja; do
  command -v "$tool" >/dev/null || {
    echo "mail.sh: $tool is missing; scripts/bench-deps installs what the benchmarks need" >&2
    exit 1
  }
done
[ -x /usr/bin/time ] || {
  echo "mail.sh: GNU time (/usr/bin/time) is missing; run scripts/bench-deps" >&2
  exit 1
}

echo "building quillo and the benchmark drivers in $build (Release)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_BENCH=ON -DQUILLO_TESTS=OFF >/dev/null
cmake --build "$build" --target quillo bench_encoder bench_sink_client -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quillo-bench.XXXXXX")
chmod 755 "$work" # the sink drops to nobody and writes its dumps below here
shm=
sinks=()
cleanup() {
  local pid
  for pid in "${sinks[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  [ -z "$shm" ] || rm -f "$shm"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_sink LOG [OPTION...]: starts smtp-sink on a free loopback port; sets sink_port and
# sink_pid. A port someone else takes first only costs another try.
start_sink() {
  local log=$1 attempt port pid user=()
  shift
  [ "$(id -u)" -ne 0 ] || user=(-u nobody)
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    smtp-sink -c "${user[@]}" "$@" "127.0.0.1:$port" 256 >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break # it could not take the port
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        sink_port=$port
        sink_pid=$pid
        sinks+=("$pid")
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "mail.sh: could not start smtp-sink on a free port" >&2
  cat "$log" >&2
  return 1
}

# stop_sink PID: ends a sink this script started, and forgets it.
stop_sink() {
  local pid rest=()
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for pid in "${sinks[@]}"; do [ "$pid" = "$1" ] || rest+=("$pid"); done
  sinks=("${rest[@]}")
}

# write_ini PORT: quillo's settings for a sink on PORT (60 s per network wait, never forever).
write_ini() {
  cat >"$work/home/quillo.ini" <<EOF
[Setup]
host=127.0.0.1
user=bench.invalid
address=sender@bench.invalid
name=Bench
bcc=
errdlg=1
port=$1
timeout=60
EOF
}

# The senders' command lines for a sink on PORT, in the arrays quillo_big, curl_big,
# snail_big, ceiling, quillo_tiny and curl_tiny.
commands_for() {
  local url=smtp://127.0.0.1:$1
  quillo_big=("$build/quillo" recipient@bench.invalid Benchmark "Attached." "$work/att.bin")
  curl_big=(curl -q -sS --max-time 300 --url "$url" --mail-from sender@bench.invalid
    --mail-rcpt recipient@bench.invalid -H "Subject: Benchmark"
    -F "=Attached.;type=text/plain" -F "=@$work/att.bin;encoder=base64")
  # -:/ reads no resource file, nosave writes no dead.letter, sendwait waits for the server.
  snail_big=(s-nail -:/ -S v15-compat -S "mta=$url" -S smtp-auth=none -S sendwait -S nosave
    -S from=sender@bench.invalid -s Benchmark -a "$work/att.bin" recipient@bench.invalid)
  ceiling=("$build/bench/bench_sink_client" "$1" "$work/ceiling.eml")
  quillo_tiny=("$build/quillo" recipient@bench.invalid Tiny "Hello.")
  curl_tiny=(curl -q -sS --max-time 30 --url "$url" --mail-from sender@bench.invalid
    --mail-rcpt recipient@bench.invalid -T "$work/tiny.eml")
}

# One string for hyperfine -N, which splits it like a shell.
quoted() { printf '%q ' "$@"; }

# --- Input files -------------------------------------------------------------------------
echo "making a ${mib} MiB attachment and the prebuilt messages in $work"
mkdir "$work/home" "$work/dump"
chmod 1777 "$work/dump"
export QUILLO_HOME=$work/home
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/att.bin"
printf 'From: sender@bench.invalid\r\nTo: recipient@bench.invalid\r\nSubject: Tiny\r\n\r\nHello.\r\n' \
  >"$work/tiny.eml"
# The ceiling's message: quillo's layout, base64 in lines of 60, ending with the end-of-data
# line, so that the tiny client writes it all in one go.
boundary="====================54535aavfgq===="
{
  printf 'From: Bench<sender@bench.invalid>\r\nTo: recipient@bench.invalid\r\nSubject: Benchmark\r\n'
  printf 'Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="%s"\r\n\r\n\r\n' "$boundary"
  printf -- '--%s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nAttached.\r\n' "$boundary"
  printf -- '--%s\r\nContent-Type: application/octet-stream; name="att.bin"\r\n' "$boundary"
  printf 'Content-Transfer-Encoding: base64\r\n'
  printf 'Content-Disposition: attachment; filename="att.bin"\r\n\r\n'
  base64 -w 60 "$work/att.bin" | sed 's/$/\r/'
  printf -- '--%s--\r\n.\r\n' "$boundary"
} >"$work/ceiling.eml"

# --- Every sender's mail arrives whole ---------------------------------------------------
echo "checking that every sender delivers the whole attachment"
start_sink "$work/dump-sink.log" -d "$work/dump/mail."
commands_for "$sink_port"
write_ini "$sink_port"
check_one() {
  local name=$1
  shift
  rm -f "$work"/dump/*
  if ! timeout -k 5 300 "$@" </dev/null >"$work/check-$name.log" 2>&1; then
    echo "mail.sh: $name failed:" >&2
    cat "$work/check-$name.log" >&2
    exit 1
  fi
  # The sink writes its dump when the session ends; wait for it, briefly.
  for _ in $(seq 1 100); do
    compgen -G "$work/dump/mail.*" >/dev/null && break
    sleep 0.05
  done
  sleep 0.2
  python3 - "$name" "$work/att.bin" "$work"/dump/mail.* <<'EOF' >>"$work/check.txt"
import email, hashlib, sys
name, attachment, dumps = sys.argv[1], sys.argv[2], sys.argv[3:]
if len(dumps) != 1:
    sys.exit(f"{name}: expected one mail at the sink, found {len(dumps)}")
raw = open(dumps[0], "rb").read()
want = hashlib.sha256(open(attachment, "rb").read()).digest()
message = email.message_from_bytes(raw)
parts = [p for p in message.walk() if p.get_filename() == "att.bin"]
got = parts[0].get_payload(decode=True) if len(parts) == 1 else b""
if hashlib.sha256(got).digest() != want:
    sys.exit(f"{name}: the attachment did not arrive intact")
# The dump has LF line ends and the sink's own header lines; count the wire's CR LF.
lines = raw.count(b"\n")
print(f"wire {name} {len(raw) + lines}")
EOF
}
: >"$work/check.txt"
check_one quillo "${quillo_big[@]}"
check_one curl "${curl_big[@]}"
check_one s-nail "${snail_big[@]}"
check_one ceiling "${ceiling[@]}"
stop_sink "$sink_pid"
rm -f "$work"/dump/*

# --- Timing against a sink that keeps nothing --------------------------------------------
start_sink "$work/sink.log"
commands_for "$sink_port"
write_ini "$sink_port"

echo "encoder: bench_encoder and base64 -w 60 on the same file"
"$build/bench/bench_encoder" "$work/att.bin" "$runs" >"$work/encoder.txt"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp /dev/shm/quillo-bench.XXXXXX)
else
  shm=$work/base64.out
fi
timeout -k 5 600 hyperfine -N --style none --warmup 1 --runs "$runs" \
  --export-json "$work/base64-null.json" \
  -n "base64 -w 60 > /dev/null" "$(quoted base64 -w 60 "$work/att.bin")" >/dev/null
# Into a file in memory, as the encoder writes into memory; hyperfine subtracts the shell.
timeout -k 5 600 hyperfine --style none --warmup 1 --runs "$runs" \
  --export-json "$work/base64-file.json" --prepare "rm -f $(quoted "$shm")" \
  -n "base64 -w 60 > file in memory" "base64 -w 60 $(quoted "$work/att.bin")> $(quoted "$shm")" \
  >/dev/null
rm -f "$shm"

# Rounds rather than one command after another, so that a passing load on the machine
# falls on every sender alike; the first round warms the caches and is not counted.
echo "end to end with the attachment: $runs rounds of the four senders (curl and s-nail take seconds)"
for round in $(seq 0 "$runs"); do
  timeout -k 5 600 hyperfine -N --style none --runs 1 \
    --export-json "$work/big-$round.json" \
    -n quillo "$(quoted "${quillo_big[@]}")" \
    -n curl "$(quoted "${curl_big[@]}")" \
    -n s-nail "$(quoted "${snail_big[@]}")" \
    -n ceiling "$(quoted "${ceiling[@]}")" >/dev/null
done
rm -f "$work/big-0.json"

echo "peak memory of quillo with the attachment: 3 runs under GNU time"
: >"$work/memory.txt"
for _ in 1 2 3; do
  timeout -k 5 300 /usr/bin/time -v -o "$work/time.txt" "${quillo_big[@]}"
  sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt" >>"$work/memory.txt"
done

echo "tiny mail: $tiny_runs rounds each"
timeout -k 5 600 hyperfine -N --style none --warmup 5 --runs "$tiny_runs" \
  --export-json "$work/tiny.json" \
  -n quillo "$(quoted "${quillo_tiny[@]}")" \
  -n curl "$(quoted "${curl_tiny[@]}")" >/dev/null

# The sink counts a mail at each end of data: every timed send must have reached it.
sleep 0.2
expected=$((4 * (runs + 1) + 3 + 2 * (tiny_runs + 5)))
counted=$(tr '\r' '\n' <"$work/sink.log" | sed -n 's/.*mesg=\([0-9]*\).*/\1/p' | tail -1)

echo
python3 - "$work" "$mib" "${counted:-0}" "$expected" <<'EOF'
import glob, json, statistics, sys

work, mib, counted, expected = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
size = mib * 1024 * 1024
MiB = 1024 * 1024

def load(name):
    return {r["command"]: r for r in json.load(open(f"{work}/{name}.json"))["results"]}

def load_rounds(prefix):
    times = {}
    for path in sorted(glob.glob(f"{work}/{prefix}-*.json")):
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
    return times

def verdict(ok):
    return "met" if ok else "MISSED"

print(f"Attachment: {mib} MiB of random bytes; times are wall-clock.")
wire = {}
for line in open(f"{work}/check.txt"):
    _, name, n = line.split()
    wire[name] = int(n)
print("Delivered intact by every sender (decoded at the sink); message sizes on the wire:")
print("  " + ", ".join(f"{k} {v / MiB:.1f} MiB" for k, v in wire.items()))

print("\nEncoder (best of the rounds; throughput of the input):")
best = {}
for line in open(f"{work}/encoder.txt"):
    what, rest = line.split(":", 1)
    seconds = float(rest.split(":")[1].split("s,")[0])
    best[what] = seconds
    print(f"  {what:<48} {seconds:7.3f} s  {size / seconds / MiB:6.0f} MiB/s")
for name, r in (load("base64-null") | load("base64-file")).items():
    seconds = min(r["times"])
    best[name] = seconds
    print(f"  {name:<48} {seconds:7.3f} s  {size / seconds / MiB:6.0f} MiB/s")
ours = next(v for k, v in best.items() if k.startswith("encoder, fresh"))
theirs = best["base64 -w 60 > file in memory"]
print(f"  goal, encoder (fresh memory) at least as fast as base64 -w 60 into memory: "
      f"{theirs / ours:.2f} times its speed: {verdict(ours <= theirs)}")

print("\nEnd to end, one mail with the attachment (median of the rounds, min to max):")
big = load_rounds("big")
med = {k: statistics.median(t) for k, t in big.items()}
for k, t in big.items():
    print(f"  {k:<8} {med[k]:7.3f} s  ({min(t):.3f} to {max(t):.3f})"
          f"  {size / med[k] / MiB:6.1f} MiB/s of attachment")
peer = min(("curl", "s-nail"), key=lambda k: med[k])
speedup = med[peer] / med["quillo"]
print(f"  goal, quillo at least 4 times faster than the faster peer ({peer}): "
      f"{speedup:.1f} times: {verdict(speedup >= 4)}")
over = med["quillo"] / med["ceiling"]
print(f"  goal, quillo within 1.5 times the sink's ceiling: {over:.2f} times: {verdict(over <= 1.5)}")

print("\nPeak memory of quillo with the attachment (GNU time, highest of 3 runs):")
peak = max(int(x) for x in open(f"{work}/memory.txt").read().split()) * 1024
lines = -(-size // 45)
encoded = 4 * -(-size // 3) + 2 * lines
limit = 16 * MiB
print(f"  {peak / MiB:.1f} MiB for an encoded attachment of {encoded / MiB:.1f} MiB; "
      f"the limit is 16 MiB whatever the size: {verdict(peak <= limit)}")

print("\nTiny mail without attachment (mean of the rounds):")
tiny = load("tiny")
for k, r in tiny.items():
    slow = sum(t >= 0.040 for t in r["times"])
    print(f"  {k:<8} {r['mean'] * 1e3:7.2f} ms +- {r['stddev'] * 1e3:.2f}  "
          f"(median {r['median'] * 1e3:.2f}, max {r['max'] * 1e3:.2f} ms; "
          f"{slow} of {len(r['times'])} runs took 40 ms or more)")
ratio = tiny["quillo"]["mean"] / tiny["curl"]["mean"]
stalls = sum(t >= 0.040 for t in tiny["quillo"]["times"])
print(f"  goal, quillo at most half curl's time: {ratio:.2f} of it: {verdict(ratio <= 0.5)}")
print(f"  goal, no 40 ms stall: {stalls} quillo runs of 40 ms or more: {verdict(stalls == 0)}")

note = "" if counted == expected else "  (MISMATCH: a send went missing)"
print(f"\nThe timing sink counted {counted} mails, {expected} expected.{note}")
EOF
