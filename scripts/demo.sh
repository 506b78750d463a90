#!/usr/bin/env bash
# Installs what is missing to build and run the programs, builds the programs (no tests,
# benchmarks or fuzz targets, in build-demo/, apart from the full build in build/), and runs
# the main job: one real send through the bundled demo gateway with an example scenario. Its
# last lines say where to go next. scripts/test.sh is the full build and test suite.
#
#   scripts/demo.sh [form|get|post] [phone] [message]
#
# The gateway runs on 127.0.0.1 on a port the system chooses; the program runs with a temporary
# HOME, so the settings it stores (-U, -P, -LF) never touch the user's own. The exit status is 0
# when the program reports the message as sent (its exit status 200), 1 otherwise.
#
# QUORVEL_BUILD_DIR=<folder> uses a program already built there and skips installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

kind=${1:-form}
phone=${2:-+79001234567}
# "\n" (a backslash and n) is how a line break is written in a message on the command line.
message=${3:-'Привет из quorvel!\nДемонстрационное сообщение.'}
case "$kind" in
  get | post | form) scenario="demo_$kind" ;;
  *)
    echo "usage: scripts/demo.sh [form|get|post] [phone] [message]" >&2
    exit 2
    ;;
esac

if [ -n "${QUORVEL_BUILD_DIR:-}" ]; then
  build=$(cd "$QUORVEL_BUILD_DIR" && pwd)
else
  scripts/install-deps.sh --build-only
  # Release without debug information: the demo's build is a tenth cheaper, and the full build
  # (scripts/build.sh) keeps the debug information for anyone who debugs.
  QUORVEL_BUILD_DIR=build-demo scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DQUORVEL_BENCHMARKS=OFF -DQUORVEL_FUZZ=OFF
  build="$root/build-demo"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-demo.XXXXXX")
gateway_pid=""
cleanup() {
  if [ -n "$gateway_pid" ] && kill -0 "$gateway_pid" 2>/dev/null; then
    kill -TERM "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The gateway: the login and password below are the ones the form scenario sends.
"$build/examples/quorvel-demo-gateway" --port 0 --port-file "$work/port" \
  --journal "$work/journal.jsonl" --login demo --password demo-pass >"$work/gateway.log" 2>&1 &
gateway_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  if ! kill -0 "$gateway_pid" 2>/dev/null; then
    echo "demo: the gateway did not start:" >&2
    cat "$work/gateway.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "demo: the gateway did not report its port" >&2
  exit 1
fi
port=$(cat "$work/port")
gateway="http://127.0.0.1:$port"

# Scenarios have no file or network access of their own, so they carry the gateway's address;
# copies with the port of this gateway go into the folder the program runs in.
mkdir "$work/scenarios" "$work/home"
for file in examples/scenarios/*.jss; do
  sed "s|http://127.0.0.1:8765|$gateway|" "$file" >"$work/scenarios/$(basename "$file")"
done

echo "== demo gateway listening on $gateway"
echo "== sending with scenario $scenario to $phone (transliterated): $message"
echo "   quorvel -U demo -P demo-pass -D -L -LF quorvel.log -J $scenario $phone \"$message\""
set +e
(
  cd "$work/scenarios"
  env -u XDG_CONFIG_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" QUORVEL_UI=console \
    timeout --kill-after=10 600 "$build/app/quorvel" -U demo -P demo-pass -D -L \
    -LF "$work/quorvel.log" -J "$scenario" "$phone" "$message"
) >"$work/program.out" 2>&1
status=$?
set -e

echo
echo "== the program ended with exit status $status ($([ "$status" -eq 200 ] && echo "200: sent" || echo "not sent"))"
echo "== what the program said:"
if [ -s "$work/program.out" ]; then sed 's/^/   /' "$work/program.out"; else echo "   (nothing)"; fi
echo "== its run log (debug mode):"
if [ -s "$work/quorvel.log" ]; then
  # The run log is Windows-1251, like every text the program keeps.
  iconv -f WINDOWS-1251 -t UTF-8 "$work/quorvel.log" | sed 's/^/   /'
else
  echo "   (empty)"
fi
echo "== the requests the gateway answered:"
grep -v -e 'listening on' -e 'stopped$' "$work/gateway.log" | sed 's/^quorvel-demo-gateway: /   /' || echo "   (none)"
echo "== what the gateway accepted (one JSON object per message):"
if [ -s "$work/journal.jsonl" ]; then sed 's/^/   /' "$work/journal.jsonl"; else echo "   (nothing)"; fi

echo
echo "== where to go next:"
echo "   the package:   scripts/package.sh builds quorvel_<version>_amd64.deb with the programs,"
echo "                  their manual pages and the outbox's service units (README.md, \"Installing\")"
echo "   the manual:    man $build/doc/quorvel.1 (and quorvel-check.1, quorvel-outbox.1,"
echo "                  quorvel-demo-gateway.1 beside it)"
echo "   the scenarios: examples/scenarios/demo_*.jss are the ones this gateway takes; the others"
echo "                  are for real gateways (README.md, \"Trying it: the demo gateway\" and"
echo "                  \"Scenarios for SMS gateways\")"

[ "$status" -eq 200 ]
