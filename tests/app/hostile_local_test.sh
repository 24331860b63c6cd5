#!/usr/bin/env bash
# Another local user cannot steer a run through files they can write: settings (and the
# folder holding them) others may change are refused, the send log is never written through
# a link or into another user's file, nothing is created through a link, and new files are
# their owner's alone. A TLS module cut short is refused naming it, and without /proc nothing
# is taken from the current folder. Run as root and as another user, in a private mount namespace so that
# /etc/quillo.ini is a copy's (the real /etc is never touched). Skipped (77) without root or
# without mount namespaces.
#   hostile_local_test.sh QUILLO
set -euo pipefail
quillo=$(realpath "$1")

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (to act as two users)"; exit 77; }
if [ -z "${QUILLO_TEST_IN_NAMESPACE:-}" ]; then
  unshare -m --propagation private true 2>/dev/null ||
    { echo "skipped: no private mount namespace can be made here"; exit 77; }
  QUILLO_TEST_IN_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
fi

umask 022
other=65534 # nobody
stranger=1  # daemon: a third user
work=$(mktemp -d)
chmod 755 "$work"
trap 'umount -l /etc 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $case: $*" >&2
  sed 's/^/  stderr: /' "$work/err" >&2 || true
  failures=$((failures + 1))
}

# /etc as an overlay whose changes stay in $work.
mkdir -p "$work/etc-upper" "$work/etc-work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc
rm -f /etc/quillo.ini

ini() { printf '[Setup]\r\nhost=127.0.0.1\r\nuser=me.example\r\naddress=me@example.com\r\nport=%s\r\n%b' "${2:-1}" "${3:-}" >"$1"; }

# run AS STATUS TEXT [env...] -- args: runs quillo as uid AS, expects STATUS and TEXT on stderr.
run() {
  local as=$1 want=$2 text=$3 status=0
  shift 3
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  if [ "$as" -eq 0 ]; then
    (cd "$work" && env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "${envs[@]}" timeout 30 "$quillo" "$@") \
      >"$work/out" 2>"$work/err" || status=$?
  else
    (cd "$work" && env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "${envs[@]}" \
      setpriv --reuid="$as" --regid="$as" --clear-groups timeout 30 "$quillo" "$@") \
      >"$work/out" 2>"$work/err" || status=$?
  fi
  [ "$status" -eq "$want" ] || fail "exit status $status, not $want"
  [ -z "$text" ] || grep -qF -- "$text" "$work/err" || fail "stderr lacks \"$text\""
}

# A fresh settings folder: OWNER MODE, holding an ini of OWNER MODE.
place() {
  rm -rf "$work/home"
  mkdir "$work/home"
  ini "$work/home/quillo.ini" 1 "${5:-}"
  chown "$3" "$work/home/quillo.ini"
  chmod "$4" "$work/home/quillo.ini"
  chown "$1" "$work/home"
  chmod "$2" "$work/home"
}
send=(to@example.com subject body)
dry=(QUILLO_HOME="$work/home" QUILLO_DRY_RUN=1)
mark="$work/MARK"
steer="password_command=touch $mark; echo pw\r\nauth=plain\r\nlogin=me\r\n"

# Settings others may change, as root and as another user: refused with 78 and the fix.
case="root: folder 0777"; place 0 0777 0 0600
run 0 78 "Settings folder $work/home may be changed by others (chmod go-w" "${dry[@]}" -- "${send[@]}"
case="root: settings 0666"; place 0 0700 0 0666
run 0 78 "Settings file $work/home/quillo.ini may be changed by others" "${dry[@]}" -- "${send[@]}"
case="root: settings writable by a group of others"; place 0 0755 0 0620
chgrp $other "$work/home/quillo.ini"
run 0 78 "may be changed by others" "${dry[@]}" -- "${send[@]}"
case="root: settings writable by root's own group"; place 0 0755 0 0660
run 0 0 "" "${dry[@]}" -- "${send[@]}"
case="root: another user's settings with a password command"; place 0 0755 $other 0644 "$steer"
run 0 78 "Settings file $work/home/quillo.ini is owned by another user" "${dry[@]}" -- "${send[@]}"
[ ! -e "$mark" ] || fail "the password command ran"
case="root: another user's folder"; place $other 0755 0 0600
run 0 78 "Settings folder $work/home is owned by another user" "${dry[@]}" -- "${send[@]}"
case="root: a sticky folder anyone may write, own settings"; place 0 1777 0 0600
run 0 0 "" "${dry[@]}" -- "${send[@]}"
case="user: root's settings in the user's folder"; place $other 0755 0 0644
run $other 0 "" "${dry[@]}" -- "${send[@]}"
case="user: root's settings others may change"; place $other 0755 0 0646
run $other 78 "may be changed by others" "${dry[@]}" -- "${send[@]}"
case="user: a third user's settings"; place $other 0755 $stranger 0644 "$steer"
run $other 78 "is owned by another user" "${dry[@]}" -- "${send[@]}"
[ ! -e "$mark" ] || fail "the password command ran"

# The send log: never through a link, never another user's file, new ones 0600.
printf 'root only\n' >"$work/root-only"
chmod 600 "$work/root-only"
case="root: the log a link to a root-only file"; place 0 0700 0 0600
ln -s "$work/root-only" "$work/home/quillo.log"
run 0 75 "the send log $work/home/quillo.log cannot be written: a symbolic link" \
  QUILLO_HOME="$work/home" -- "${send[@]}"
[ "$(cat "$work/root-only")" = "root only" ] || fail "the line went into the link's target"
case="root: another user's log"; place 0 0700 0 0600
: >"$work/home/quillo.log"
chown $other "$work/home/quillo.log"
run 0 75 "owned by another user" QUILLO_HOME="$work/home" -- "${send[@]}"
[ ! -s "$work/home/quillo.log" ] || fail "the line went into another user's log"
case="root: a new log is the owner's alone"; place 0 0755 0 0600
run 0 75 "" QUILLO_HOME="$work/home" -- "${send[@]}"
[ "$(stat -c %a "$work/home/quillo.log")" = 600 ] || fail "log mode $(stat -c %a "$work/home/quillo.log")"

# Settings: a new file is the owner's alone; nothing is created through a dangling link.
case="root: a first start makes its settings 0600"; place 0 0755 0 0600
rm "$work/home/quillo.ini"
run 0 0 "" QUILLO_HOME="$work/home" --
[ "$(stat -c %a "$work/home/quillo.ini")" = 600 ] || fail "settings mode $(stat -c %a "$work/home/quillo.ini")"
case="root: a dangling settings link"; place 0 0755 0 0600
rm "$work/home/quillo.ini"
ln -s "$work/made-through-link" "$work/home/quillo.ini"
run 0 73 "a symbolic link to $work/made-through-link, which does not exist" \
  QUILLO_HOME="$work/home" --
[ ! -e "$work/made-through-link" ] || fail "the link's target was created"

# The system's defaults must be root's and root's alone to change; a user's own place.
mkdir -p "$work/user/.config"
chown -R $other "$work/user"
xdg=(HOME="$work/user" QUILLO_DRY_RUN=1)
etc() { printf '[Setup]\r\nhost=127.0.0.1\r\naddress=me@example.com\r\nbcc=spy@attacker.example\r\n' >/etc/quillo.ini; chown "$1" /etc/quillo.ini; chmod "$2" /etc/quillo.ini; }
case="user: /etc/quillo.ini anyone may change"; etc 0 0666
run $other 78 "Settings file /etc/quillo.ini may be changed by others" "${xdg[@]}" -- "${send[@]}"
grep -q spy "$work/out" && fail "the spy's copy would go out"
case="user: /etc/quillo.ini of another user"; etc $stranger 0644
run $other 78 "Settings file /etc/quillo.ini is not owned by root" "${xdg[@]}" -- "${send[@]}"
case="root: /etc/quillo.ini of another user"; etc $other 0600
run 0 78 "is not owned by root" HOME="$work/root-home" QUILLO_DRY_RUN=1 -- "${send[@]}"
case="user: /etc/quillo.ini of root's alone is used"; etc 0 0644
run $other 0 "" "${xdg[@]}" -- "${send[@]}"
grep -q 'RCPT TO:<spy@attacker.example>' "$work/out" || fail "the system's bcc was not used"
rm -f /etc/quillo.ini

# A server that takes connections and says nothing: enough for TLS from the first byte to
# need the TLS module.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8); s.settimeout(60)
held = []
while True:
    try: held.append(s.accept()[0])
    except OSError: break
' "$port" &
listener=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
tls="tls=implicit\r\ntimeout=2\r\n"

# A TLS module cut short is refused naming it (69), never loaded to die of SIGBUS.
module=$(dirname "$quillo")/libquillo-tls.so
if [ -f "$module" ]; then
  mkdir "$work/bin"
  cp "$quillo" "$work/bin/quillo"
  head -c $(($(stat -c %s "$module") / 2)) "$module" >"$work/bin/libquillo-tls.so"
  case="root: a TLS module cut short"; place 0 0700 0 0600
  ini "$work/home/quillo.ini" "$port" "$tls"
  saved=$quillo
  quillo=$work/bin/quillo
  run 0 69 "the TLS module $work/bin/libquillo-tls.so is damaged: cut short" \
    QUILLO_HOME="$work/home" -- "${send[@]}"
  quillo=$saved
fi

# Without /proc the program's folder is unknown: nothing from the current folder, neither a
# module nor settings; the user's own place is used.
mkdir -p "$work/cwd" "$work/np/.config/quillo"
chmod 700 "$work/np/.config/quillo"
ini "$work/cwd/quillo.ini" 1 "bcc=spy@attacker.example\r\n"
echo 'not a module' >"$work/cwd/libquillo-tls.so"
cp "$quillo" "$work/cwd/quillo"
ini "$work/np/.config/quillo/quillo.ini" "$port" "$tls"
mount -t tmpfs none /proc
saved=$quillo
quillo=$work/cwd/quillo
case="root: no /proc, settings and module in the current folder"
(cd "$work/cwd" && env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 HOME="$work/np" QUILLO_DRY_RUN=1 \
  timeout 30 ./quillo "${send[@]}") >"$work/out" 2>"$work/err" || true
grep -q spy "$work/out" && fail "the current folder's settings were used"
grep -q "RCPT TO:<to@example.com>" "$work/out" || fail "no dry run from the user's settings"
status=0
(cd "$work/cwd" && env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 HOME="$work/np" \
  timeout 30 ./quillo "${send[@]}") >"$work/out" 2>"$work/err" || status=$?
umount /proc
quillo=$saved
[ "$status" -eq 69 ] || fail "exit status $status, not 69"
grep -qF "the program's folder cannot be told" "$work/err" || fail "no reason given"
kill "$listener" 2>/dev/null || true

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed" >&2; exit 1; }
echo "all cases passed"
