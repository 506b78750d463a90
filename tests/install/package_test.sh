#!/usr/bin/env bash
# Builds the Debian package from this build tree with CPack, checks its control data and
# contents (and lintian's verdict when lintian is installed), unpacks it with dpkg-deb -x into
# a temporary folder and runs the unpacked programs: quorvel with no arguments shows its usage
# text, and a send through the unpacked demo gateway with an unpacked example scenario works.
#
#   package_test.sh <build folder>
set -uo pipefail
build=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-package.XXXXXX")
gateway_pid=""
cleanup() {
  if [ -n "$gateway_pid" ]; then
    kill -TERM "$gateway_pid" 2>/dev/null
    wait "$gateway_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The package; its own folder keeps it apart from one a user builds in this tree.
if ! (cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not build the package"
  exit 1
fi
debs=("$work"/cpack/quorvel_*_amd64.deb)
if [ ! -f "${debs[0]}" ]; then
  echo "FAIL: no quorvel_<version>_amd64.deb in $work/cpack:"
  ls "$work/cpack"
  exit 1
fi
deb=${debs[0]}

# Control data.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case ", $depends," in
  *", chromium-headless-shell | chromium,"*) ;;
  *) fail "Depends lacks 'chromium-headless-shell | chromium'" ;;
esac
# The libraries come from the program's own links, with versions.
for library in 'libqt6core6 (>=' 'libqt6qml6 (>=' 'libqt6widgets6 (>=' 'libpcre2-8-0 (>=' 'libc6 (>=' 'libstdc++6 (>='; do
  case "$depends" in
    *"$library"*) ;;
    *) fail "Depends lacks $library" ;;
  esac
done
for field in Package Version Architecture Maintainer Description Section Priority; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "control field $field is missing"
done
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "unexpected Architecture"
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "quorvel_${version}_$(dpkg-deb -f "$deb" Architecture).deb" ] ||
  fail "file name $(basename "$deb") does not follow quorvel_<version>_<arch>.deb"

# Contents.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/quorvel /usr/bin/quorvel-check /usr/bin/quorvel-record /usr/bin/quorvel-demo-gateway \
  /usr/share/man/man1/quorvel.1.gz /usr/share/man/man1/quorvel-check.1.gz \
  /usr/share/man/man1/quorvel-record.1.gz \
  /usr/share/man/man1/quorvel-demo-gateway.1.gz \
  /usr/share/bash-completion/completions/quorvel \
  /usr/share/doc/quorvel/copyright /usr/share/doc/quorvel/changelog.gz \
  /usr/share/doc/quorvel/README.md \
  /usr/share/doc/quorvel/examples/demo_form.jss /usr/share/doc/quorvel/examples/demo_get.jss \
  /usr/share/doc/quorvel/examples/demo_post.jss \
  /usr/bin/quorvel-outbox /usr/libexec/quorvel/quorvel-outbox-listen \
  /usr/share/man/man1/quorvel-outbox.1.gz \
  /usr/share/bash-completion/completions/quorvel-outbox \
  /usr/lib/systemd/system/quorvel-outbox.service \
  /usr/lib/systemd/system/quorvel-outbox-listen.service \
  /usr/share/doc/quorvel/examples/outbox-listen.conf; do
  grep -qx "$path" "$work/contents" || fail "the package lacks $path"
done
# The service's scenario folder: every example scenario, each a conffile, so that dpkg keeps an
# administrator's changes; the example receiver configuration names one of them.
dpkg-deb -e "$deb" "$work/control" || fail "dpkg-deb -e failed"
scenario_count=0
for scenario in "$(dirname "$0")"/../../examples/scenarios/*.jss; do
  path=/etc/quorvel/scenarios/$(basename "$scenario")
  scenario_count=$((scenario_count + 1))
  grep -qx "$path" "$work/contents" || fail "the package lacks $path"
  grep -qx "$path" "$work/control/conffiles" 2>/dev/null || fail "$path is not a conffile"
done
[ "$scenario_count" -gt 0 ] || fail "no example scenarios found beside the test"
[ "$(grep -c . "$work/control/conffiles" 2>/dev/null)" = "$scenario_count" ] ||
  fail "the conffiles are not the scenarios: $(cat "$work/control/conffiles" 2>/dev/null)"
listen_scenario=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quorvel/examples/outbox-listen.conf |
  sed -n 's/^scenario *= *//p' | head -n1)
if [ -z "$listen_scenario" ] || ! grep -qx "/etc/quorvel/scenarios/$listen_scenario.jss" "$work/contents"; then
  fail "outbox-listen.conf names the scenario '$listen_scenario', which the package does not install"
fi

# Nothing of the developer's build: no tests, benchmarks or test libraries.
if grep -E '_test$|_bench$|_fuzzer$|gtest|/include/|\.a$' "$work/contents"; then
  fail "the package carries files of the developer's build"
fi
# The changelog's newest entry is this version.
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quorvel/changelog.gz |
  gzip -dc | sed -n '1s/^quorvel (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's newest entry is '$changelog_version', the package is '$version'"

# Every program is linked with full RELRO: relocations resolved at start ("now"), then read-only.
dpkg-deb -x "$deb" "$work/programs" || fail "dpkg-deb -x failed"
for program in "$work"/programs/usr/bin/* "$work"/programs/usr/libexec/quorvel/*; do
  dynamic=$(readelf -d "$program" 2>/dev/null)
  grep -q 'GNU_RELRO' <<<"$(readelf -l "$program" 2>/dev/null)" || fail "$(basename "$program") has no RELRO"
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$(basename "$program") is not linked with -z now"
done

# lintian's own verdict, its pedantic tags included; its informational ones are shown (a package
# built from a developer's tree lacks Debian's fortify flags, which scripts/package.sh adds).
if command -v lintian >/dev/null; then
  if ! lintian --pedantic --display-info --fail-on error,warning,pedantic "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian reports errors, warnings or pedantic tags"
  elif [ -s "$work/lintian.log" ]; then
    echo "lintian (informational tags only):"
    cat "$work/lintian.log"
  fi
else
  echo "lintian is not installed; its check is left out"
fi

# The maintainer scripts of the package, run as dpkg runs them for an installation into another
# root: the outbox's system user, spool and scenario folder appear there, and a purge removes
# the spool.
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "the package has no executable $script"
done
if [ "$(id -u)" -eq 0 ] && [ -x "$work/control/postinst" ]; then
  target=$work/target
  mkdir -p "$target/etc"
  echo 'root:x:0:0:root:/root:/bin/bash' >"$target/etc/passwd"
  echo 'root:x:0:' >"$target/etc/group"
  : >"$target/etc/shadow"
  : >"$target/etc/gshadow"
  DPKG_ROOT=$target "$work/control/postinst" configure || fail "postinst configure failed"
  grep -q '^quorvel:' "$target/etc/passwd" || fail "postinst made no quorvel user"
  [ "$(stat -c %a "$target/var/spool/quorvel/incoming" 2>/dev/null)" = 1733 ] ||
    fail "postinst made no drop folder of mode 1733"
  quorvel_gid=$(awk -F: '$1 == "quorvel" { print $4 }' "$target/etc/passwd")
  [ "$(stat -c '%a %u:%g' "$target/etc/quorvel/scenarios" 2>/dev/null)" = "750 0:$quorvel_gid" ] ||
    fail "postinst did not give /etc/quorvel/scenarios to root and the group quorvel (0750)"
  DPKG_ROOT=$target "$work/control/postrm" purge || fail "postrm purge failed"
  [ ! -e "$target/var/spool/quorvel" ] || fail "postrm purge left the spool"
else
  echo "not root: the maintainer scripts are not run"
fi

# The unpacked programs.
root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x failed"; exit 1; }
mkdir -p "$work/home" "$work/tmp"
# The runs get a TMPDIR of their own, so that a browser profile a run leaves behind shows here
# rather than among everything else in /tmp.
run_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$work/home"
  TMPDIR="$work/tmp" QUORVEL_UI=console)

"${run_env[@]}" "$root/usr/bin/quorvel" >"$work/usage.out" 2>"$work/usage.err"
status=$?
[ "$status" -eq 0 ] || fail "quorvel with no arguments ended with $status, not 0"
grep -q 'QUORVEL.EXE \[-Q\] \[-V\]' "$work/usage.err" || {
  cat "$work/usage.err"
  fail "quorvel with no arguments did not show the usage text"
}

# The scenario check on an installed example: complete, and no browser needed.
(cd "$root/usr/share/doc/quorvel/examples" &&
  "${run_env[@]}" "$root/usr/bin/quorvel-check" demo_form +79001234567 Privet) >"$work/check.out" 2>&1
status=$?
if [ "$status" -ne 0 ] || ! grep -q 'Complete for FORM requests' "$work/check.out"; then
  cat "$work/check.out"
  fail "quorvel-check on the installed demo_form ended with $status"
fi

"$root/usr/bin/quorvel-demo-gateway" --port 0 --port-file "$work/port" \
  --journal "$work/journal.jsonl" >"$work/gateway.log" 2>&1 &
gateway_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  cat "$work/gateway.log"
  fail "the unpacked gateway did not start"
else
  # The example scenario, as installed, with the address of this gateway.
  mkdir "$work/scenarios"
  sed "s|http://127.0.0.1:8765|http://127.0.0.1:$(cat "$work/port")|" \
    "$root/usr/share/doc/quorvel/examples/demo_get.jss" >"$work/scenarios/demo_get.jss"
  (cd "$work/scenarios" &&
    "${run_env[@]}" timeout 300 "$root/usr/bin/quorvel" -J demo_get +79001234567 'Privet iz paketa') \
    >"$work/send.out" 2>&1
  status=$?
  if [ "$status" -ne 200 ] || ! grep -q '"text":"Privet iz paketa"' "$work/journal.jsonl" 2>/dev/null; then
    cat "$work/send.out" "$work/gateway.log"
    fail "the send through the unpacked gateway ended with $status"
  fi
  # The outbox runs the quorvel installed beside it, which finds its scenarios only in the
  # folder stored with -S.
  "${run_env[@]}" "$root/usr/bin/quorvel" -Q -S "$work/scenarios" >"$work/store.out" 2>&1
  (cd "$work/scenarios" &&
    "${run_env[@]}" "$root/usr/bin/quorvel-outbox" send --outbox "$work/outbox" -J demo_get \
      +79001234567 'Privet iz ocheredi' &&
    "${run_env[@]}" timeout 300 "$root/usr/bin/quorvel-outbox" run --outbox "$work/outbox") \
    >"$work/outbox.out" 2>&1
  if ! grep -q '"text":"Privet iz ocheredi"' "$work/journal.jsonl" 2>/dev/null; then
    cat "$work/outbox.out"
    fail "the unpacked quorvel-outbox did not send through the unpacked gateway"
  fi
fi

# Every browser the sends started has ended and taken its profile with it.
if [ -n "$(ls -A "$work/tmp")" ]; then
  ls -la "$work/tmp"
  fail "the runs left files in their TMPDIR"
fi
if pgrep -f -- "$work/tmp" >/dev/null; then
  pgrep -af -- "$work/tmp"
  fail "a browser the runs started is still running"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "the package $(basename "$deb") passed"
