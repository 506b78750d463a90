#!/usr/bin/env bash
# Figures of quorvel-outbox, measured from outside as whole processes:
#   1. send of one message (wall time per run, median of RUNS runs);
#   2. list of 1,000 messages, plain and --json (median of 10 runs);
#   3. serve idle: processor time used over IDLE seconds with nothing to do, and its memory.
#   4. a drop folder full of leftovers (LEFTOVER_FOLDERS folders that cannot be moved and
#      LEFTOVER_FILES junk files): one good message, then a second one, timed through serve
#      from send to sent, and the lines serve logged.
# The outbox lies on the disk of TMPDIR (an ordinary disk, not a tmpfs, for the send's fsyncs).
#
#   bench/outbox/outbox_bench.sh <quorvel-outbox binary> [RUNS] [IDLE]
set -euo pipefail
outbox_program=$(realpath "$1")
runs=${2:-50}
idle=${3:-10}
work=$(mktemp -d "${TMPDIR:-/var/tmp}/quorvel-outbox-bench.XXXXXX")
serve_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
echo "outbox in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }'))"

# A stand-in for quorvel that takes every message at once: status 200 is a send, with or
# without a result record.
cat >"$work/accept" <<'SCRIPT'
#!/bin/sh
cat >/dev/null
exit 200
SCRIPT
chmod +x "$work/accept"
export QUORVEL_PROGRAM=$work/accept

now_ns() { date +%s%N; }
# median <numbers...>
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# time_ms <command...>: runs it, prints its wall time in milliseconds with two decimals.
time_ms() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null
  end=$(now_ns)
  echo "$(((end - start) / 10000))" | sed 's/..$/.&/'
}

box=$work/send
"$outbox_program" send --outbox "$box" -J bench 79001234567 warm-up >/dev/null
times=()
for ((i = 0; i < runs; i++)); do
  times+=("$(time_ms "$outbox_program" send --outbox "$box" -J bench 79001234567 "Disk full on db$i")")
done
echo "send of one message: median $(median "${times[@]}") ms over $runs runs" \
  "(min $(printf '%s\n' "${times[@]}" | sort -n | head -1) ms)"

box=$work/list
phones=$(seq -f '7900%07g' 1 1000 | paste -sd,)
"$outbox_program" send --outbox "$box" -J bench "$phones" "one of a thousand" >/dev/null
# A third queued, a third sent, a third failed, as after an alert storm.
"$outbox_program" run --outbox "$box" 2>/dev/null
for id in $(ls "$box/sent" | head -333); do
  sed -i 's/^State: sent$/State: queued/' "$box/sent/$id" && mv "$box/sent/$id" "$box/queued/"
done
for id in $(ls "$box/sent" | head -333); do
  sed -i 's/^State: sent$/State: failed/' "$box/sent/$id" && mv "$box/sent/$id" "$box/failed/"
done
[ "$("$outbox_program" list --outbox "$box" | wc -l)" -eq 1001 ] || { echo "list lost messages"; exit 1; }
for format in "" --json; do
  times=()
  for ((i = 0; i < 10; i++)); do
    times+=("$(time_ms "$outbox_program" list --outbox "$box" $format)")
  done
  echo "list ${format:-(plain)} of 1,000 messages: median $(median "${times[@]}") ms over 10 runs"
done

box=$work/serve
"$outbox_program" send --outbox "$box" -J bench 79001234567 "one before the wait" >/dev/null
"$outbox_program" serve --outbox "$box" 2>"$work/serve.log" &
serve_pid=$!
while [ "$(ls "$box/sent" 2>/dev/null | wc -l)" -lt 1 ]; do sleep 0.05; done
ticks() { awk '{ print $14 + $15 }' "/proc/$serve_pid/stat"; }
before=$(ticks)
sleep "$idle"
after=$(ticks)
echo "serve idle for $idle s: $((after - before)) clock ticks of processor time" \
  "($(getconf CLK_TCK) a second); $(grep -E 'VmRSS|VmHWM' "/proc/$serve_pid/status" | tr -s ' \n' ' ')"
"$outbox_program" send --outbox "$box" -J bench 79001234568 "one after the wait" >/dev/null
while [ "$(ls "$box/sent" | wc -l)" -lt 2 ]; do sleep 0.05; done
echo "serve woke for a new message: $(grep -c ': sent' "$work/serve.log") sent"

# Leftovers in the drop folder, as a hostile user leaves them. Folders of another user cannot be
# moved out of the drop folder by the outbox's user; as root the same happens when "damaged"
# already holds a folder of the name that is not empty.
folders=${LEFTOVER_FOLDERS:-10000}
files=${LEFTOVER_FILES:-2000}
kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
box=$work/leftovers
mkdir -p "$box"
"$outbox_program" run --outbox "$box" 2>/dev/null
(cd "$box/damaged" && seq -f 'd%g' 1 "$folders" | xargs mkdir && seq -f 'd%g/x' 1 "$folders" | xargs mkdir)
"$outbox_program" serve --outbox "$box" 2>"$work/leftovers.log" &
serve_pid=$!
while ! grep -q serving "$work/leftovers.log"; do sleep 0.05; done
(cd "$box/incoming" && seq -f 'd%g' 1 "$folders" | xargs mkdir && seq -f 'junk%g' 1 "$files" | xargs touch)
# time_to_sent <count> <phone>: sends one message, waits until <count> are sent.
time_to_sent() {
  local start end
  start=$(now_ns)
  "$outbox_program" send --outbox "$box" -J bench "$2" "behind the leftovers" >/dev/null
  while [ "$(ls "$box/sent" | wc -l)" -lt "$1" ]; do sleep 0.01; done
  end=$(now_ns)
  echo "$(((end - start) / 1000000))"
}
first=$(time_to_sent 1 79001234561)
lines_first=$(wc -l <"$work/leftovers.log")
second=$(time_to_sent 2 79001234562)
lines_second=$(wc -l <"$work/leftovers.log")
echo "$folders folders that cannot be moved and $files junk files in incoming:" \
  "a good message sent in $first ms, the next in $second ms;" \
  "serve logged $lines_first lines, $((lines_second - lines_first)) more for the second"
