#!/usr/bin/env bash
# The system outbox as the package's maintainer scripts lay it out in a throwaway root, used as
# an administrator uses it, with the real quorvel and the demo gateway: root's run, retry and
# drop act as the outbox's user (every file keeps that owner, and quorvel sends with that user's
# stored settings, not root's), the user's own run then sends what root queued again, root is
# refused with advice when it cannot become the owner, and a user who may not read the outbox
# is told so in one line while send keeps working for him.
#
#   outbox_system_operations_test.sh <packaging folder> <quorvel-outbox> <quorvel>
#                                    <quorvel-demo-gateway> <example scenarios folder>
# Needs root, as it makes a throwaway system user; exits 77 (skipped) otherwise.
set -uo pipefail
packaging=$(realpath "$1")
examples=$(realpath "$5")
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: making the outbox's user and acting as others needs root"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-operations.XXXXXX")
root=$work/root
user=""
made_user=""
made_group=""
gateway_pid=""
cleanup() {
  if [ -n "$gateway_pid" ]; then
    kill -TERM "$gateway_pid" 2>/dev/null
    wait "$gateway_pid" 2>/dev/null
  fi
  [ -z "$made_user" ] || userdel "$made_user" 2>/dev/null
  [ -z "$made_group" ] || ! getent group "$made_group" >/dev/null || groupdel "$made_group"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The outbox's user must be able to reach everything below: the throwaway root and the programs,
# installed there as the package installs them (quorvel beside quorvel-outbox).
chmod 0755 "$work"
mkdir -p "$root/etc/quorvel/scenarios" "$root/usr/bin" "$work/roothome" "$work/tmp"
chmod 1777 "$work/tmp"
cp "$2" "$root/usr/bin/quorvel-outbox"
cp "$3" "$root/usr/bin/quorvel"
# This system's accounts, so that the user the maintainer script makes in the throwaway root
# gets a uid and gid that are free here too; a quorvel user this system may have is renamed in
# the copy, so that its home is never used.
sed 's/^quorvel:/quorvel-of-the-host:/' /etc/passwd >"$root/etc/passwd"
sed 's/^quorvel:/quorvel-of-the-host:/' /etc/group >"$root/etc/group"
: >"$root/etc/shadow"
: >"$root/etc/gshadow"
chmod 640 "$root/etc/shadow" "$root/etc/gshadow"
cp "$examples"/*.jss "$root/etc/quorvel/scenarios/"
if ! DPKG_ROOT=$root sh "$packaging/postinst" configure; then
  echo "FAIL: postinst configure failed"
  exit 1
fi
entry=$(awk -F: '$1 == "quorvel"' "$root/etc/passwd")
uid=$(cut -d: -f3 <<<"$entry")
gid=$(cut -d: -f4 <<<"$entry")
# The same user on this system, under a name of its own, whose home is the throwaway one.
user=qvo$$
if getent passwd "$uid" >/dev/null || getent passwd "$user" >/dev/null; then
  echo "FAIL: uid $uid or the name $user was taken while the test ran"
  exit 1
fi
if ! getent group "$gid" >/dev/null; then
  groupadd --gid "$gid" "$user" && made_group=$user
fi
useradd --system --uid "$uid" --gid "$gid" --no-create-home --home-dir "$root/var/lib/quorvel" \
  --shell /usr/sbin/nologin "$user" && made_user=$user
if [ -z "$made_user" ] || ! runuser -u "$user" -- test -x "$root/usr/bin/quorvel"; then
  echo "FAIL: the throwaway user $user cannot be made or cannot reach $root"
  exit 1
fi
spool=$root/var/spool/quorvel
scenarios=$root/etc/quorvel/scenarios

# The demo gateway; a port on which nothing listens, from a second one started and ended.
"$4" --port 0 --port-file "$work/down-port" >/dev/null 2>&1 &
down_pid=$!
for _ in $(seq 100); do
  [ -s "$work/down-port" ] && break
  sleep 0.1
done
kill -TERM "$down_pid"
wait "$down_pid" 2>/dev/null
"$4" --port 0 --port-file "$work/port" --journal "$work/journal.jsonl" >"$work/gateway.log" 2>&1 &
gateway_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
if [ ! -s "$work/port" ] || [ ! -s "$work/down-port" ]; then
  cat "$work/gateway.log"
  echo "FAIL: the demo gateway did not start"
  exit 1
fi
# scenario <name> <port>: the example GET scenario of the installed folder, for that port.
scenario() {
  sed "s|http://127.0.0.1:8765|http://127.0.0.1:$2|" "$examples/demo_get.jss" >"$scenarios/$1.jss"
}
scenario demo_get "$(cat "$work/port")"
scenario later "$(cat "$work/down-port")"

# The service's settings, stored as the README says; root's home has none, and root's working
# folder holds no scenario.
runuser -u "$user" -- env -u XDG_CONFIG_HOME "$root/usr/bin/quorvel" -Q -S "$scenarios"
[ -s "$root/var/lib/quorvel/.config/quorvel/settings.reg" ] ||
  fail "runuser -u $user -- quorvel -Q -S stored no settings in the user's home"
clean_env=(env -u XDG_CONFIG_HOME -u QUORVEL_OUTBOX -u QUORVEL_PROGRAM -u QUORVEL_UI -u DISPLAY
  -u WAYLAND_DISPLAY TMPDIR="$work/tmp")
as_root() {
  (cd "$work" && "${clean_env[@]}" HOME="$work/roothome" "$root/usr/bin/quorvel-outbox" \
    --outbox "$spool" "$@")
}
as_user() {
  (cd / && runuser -u "$1" -- "${clean_env[@]}" "$root/usr/bin/quorvel-outbox" --outbox "$spool" \
    "${@:2}")
}
sent_texts() { grep -o '"text":"[^"]*"' "$work/journal.jsonl" 2>/dev/null; }
# id_of <output of send>: the message's id.
id_of() { head -n1 <<<"$1" | cut -d' ' -f1; }
# expect_owned: nothing in the outbox's private part belongs to anyone but its user.
expect_owned() {
  local others
  others=$(find "$spool" -path "$spool/incoming/*" -prune -o ! -user "$uid" -printf '%u %p\n')
  [ -z "$others" ] || fail "$1 left files the outbox's user does not own: $others"
}

# Root's run: sent through the service's scenario folder, the files the service's.
run_id=$(id_of "$(as_root send -J demo_get 79001234567 'Root runs it as the service')")
out=$(as_root run 2>&1) || fail "root's run ended with $?: $out"
sent_texts | grep -q 'Root runs it as the service' ||
  fail "root's run did not send with the service's settings: $out"
[ -f "$spool/sent/$run_id" ] || fail "root's run left $run_id unsent: $(ls -R "$spool")"
expect_owned "root's run"

# Root's retry: a message that failed while its gateway was down is queued again, and the
# user's own run sends it.
retry_id=$(id_of "$(as_root send -J later 79001234568 'Queued again by root')")
drop_id=$(id_of "$(as_user "$user" send -J nowhere 79001234569 'Dropped by root')")
as_user "$user" run >"$work/failing-run.out" 2>&1
for id in "$retry_id" "$drop_id"; do
  [ -f "$spool/queued/$id" ] || [ -f "$spool/failed/$id" ] ||
    fail "$id did not wait or fail: $(cat "$work/failing-run.out")"
done
scenario later "$(cat "$work/port")"
out=$(as_root retry "$retry_id" 2>&1) || fail "root's retry ended with $?: $out"
grep -q "retry asked by root" "$spool/queued/$retry_id" 2>/dev/null ||
  fail "the history does not name root as the one who asked: $(cat "$spool/queued/$retry_id")"
out=$(as_root drop "$drop_id" 2>&1) || fail "root's drop ended with $?: $out"
[ -z "$(find "$spool" -name "$drop_id*")" ] || fail "root's drop left $(find "$spool" -name "$drop_id*")"
expect_owned "root's retry and drop"
out=$(as_user "$user" run 2>&1) || fail "the user's run ended with $?: $out"
sent_texts | grep -q 'Queued again by root' ||
  fail "the message root queued again was not sent by the outbox's user: $out"
expect_owned "the user's run"

# Root that cannot become the owner changes nothing and says how to run the command.
cp "$spool/sent/$run_id" "$work/before"
out=$(setpriv --bounding-set=-setuid,-setgid -- "$root/usr/bin/quorvel-outbox" --outbox "$spool" \
  retry "$run_id" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "a retry that cannot act as the owner ended with $status: $out"
[[ "$out" == "quorvel-outbox: cannot act as $user, the owner of the outbox $spool: "*"; run it as that user: runuser -u $user -- quorvel-outbox retry $run_id --outbox $spool" ]] ||
  fail "a retry that cannot act as the owner said: $out"
cmp -s "$work/before" "$spool/sent/$run_id" || fail "the refused retry changed $run_id"
expect_owned "a refused retry"
# An outbox whose owner the password database does not know.
orphan=$work/orphan
mkdir -p "$orphan/failed"
cp "$spool/sent/$run_id" "$orphan/failed/$run_id"
chown -R 65533:65533 "$orphan"
out=$("${clean_env[@]}" "$root/usr/bin/quorvel-outbox" --outbox "$orphan" retry "$run_id" 2>&1)
status=$?
if [ "$status" -ne 1 ] || [[ "$out" != *"belongs to uid 65533, which the password database does not know"* ]]; then
  fail "a retry on an outbox of an unknown owner ended with $status: $out"
fi
[ -z "$(find "$orphan" ! -user 65533)" ] || fail "the refused retry wrote into $orphan"

# A user who may not read the outbox: one line and a failure for list and show; send works.
for command in list "show $run_id"; do
  # shellcheck disable=SC2086
  as_user nobody $command >"$work/nobody.out" 2>"$work/nobody.err"
  status=$?
  [ "$status" -ne 0 ] || fail "$command as nobody ended with 0"
  [ ! -s "$work/nobody.out" ] || fail "$command as nobody printed: $(cat "$work/nobody.out")"
  [ "$(cat "$work/nobody.err")" = "quorvel-outbox: cannot read the outbox $spool: Permission denied" ] ||
    fail "$command as nobody said: $(cat "$work/nobody.err")"
done
as_user nobody send -J demo_get 79001234560 'From nobody' >"$work/nobody.out" 2>&1 ||
  fail "send as nobody failed: $(cat "$work/nobody.out")"

# A hostile local user, who may write into the drop folder and nowhere else: a script of its own
# there, named by a "../" path, never runs as the service, whether through send or through a
# file written by hand; and the log names the writer by the file's record only when the owner
# agrees.
sed "s|http://127.0.0.1:8765|http://127.0.0.1:$(cat "$work/port")|" "$examples/demo_get.jss" |
  runuser -u nobody -- tee "$spool/incoming/.x.jss" >/dev/null ||
  fail "nobody cannot write into the drop folder"
up="../../../../../..$spool/incoming/.x"
out=$(as_user nobody send -J "$up" 79001234561 'Stolen through send' 2>&1)
status=$?
if [ "$status" -ne 2 ] || [[ "$out" != *"not a scenario name: \"$up\" (it holds a \"/\")"* ]]; then
  fail "send -J $up as nobody ended with $status: $out"
fi
hand_id=20261213T154501-0123456789abcdef
lie_id=20261213T154501-fedcba9876543210
printf 'Id: %s\nPhone: 79001234562\nScenario: %s\nCreated: 2026-12-13T15:45:01Z\nText:\nStolen by hand' \
  "$hand_id" "$up" | runuser -u nobody -- tee "$spool/incoming/$hand_id" >/dev/null
printf 'Id: %s\nPhone: 79001234563\nScenario: demo_get\nQueued-By-Uid: 0\nCreated: 2026-12-13T15:45:01Z\nText:\nA lie about its writer' \
  "$lie_id" | runuser -u nobody -- tee "$spool/incoming/$lie_id" >/dev/null
out=$(as_user "$user" run 2>&1) || fail "the user's run ended with $?: $out"
! sent_texts | grep -q 'Stolen' || fail "a script from the drop folder ran as the service: $out"
if [ ! -f "$spool/damaged/$hand_id" ] ||
  ! grep -q 'not a scenario name' "$spool/damaged/$hand_id.reason"; then
  fail "the message for $up was not set aside: $out"
fi
[[ "$out" == *"$lie_id 79001234563: queued by root as the file says, whose owner is nobody: the writer cannot be known"* ]] ||
  fail "the log took the file's word for its writer: $out"
[[ "$out" == *": queued by nobody"$'\n'* ]] || fail "nobody's own message was not logged as nobody's: $out"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the system outbox's operations passed"
