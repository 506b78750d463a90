#!/usr/bin/env bash
# Runs the package's maintainer scripts against a throwaway root (DPKG_ROOT, as dpkg does for
# an installation into another root) and checks what they make for quorvel-outbox: the system
# user, the spool and the scenario folder with their modes and owners, again the same on a
# second run, and the purge.
#
#   outbox_maintainer_scripts_test.sh <packaging folder>
# Needs root for the owners; exits 77 (skipped) otherwise.
set -uo pipefail
packaging=$(realpath "$1")
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the owners of the spool can only be set by root"
  exit 77
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-root.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A root with only the account files.
mkdir -p "$root/etc"
echo 'root:x:0:0:root:/root:/bin/bash' >"$root/etc/passwd"
echo 'root:x:0:' >"$root/etc/group"
echo 'root:*:19000:0:99999:7:::' >"$root/etc/shadow"
echo 'root:*::' >"$root/etc/gshadow"
chmod 640 "$root/etc/shadow" "$root/etc/gshadow"

# expect_folder <path> <mode> [<owner uid>]: exists, owned by quorvel (or the uid given) and
# the group quorvel, with that mode.
expect_folder() {
  local path=$root$1 owner=${3:-$uid}
  if [ ! -d "$path" ]; then
    fail "$1 is missing"
    return
  fi
  local got
  got=$(stat -c '%a %u:%g' "$path")
  [ "$got" = "$2 $owner:$gid" ] || fail "$1 is '$got', not '$2 $owner:$gid'"
}

check_install() {
  [ "$(grep -c '^quorvel:' "$root/etc/passwd")" -eq 1 ] || fail "not exactly one quorvel user"
  local entry
  entry=$(grep '^quorvel:' "$root/etc/passwd")
  uid=$(cut -d: -f3 <<<"$entry")
  gid=$(cut -d: -f4 <<<"$entry")
  [ "$uid" -lt 1000 ] || fail "quorvel is not a system user (uid $uid)"
  [ "$(cut -d: -f6 <<<"$entry")" = /var/lib/quorvel ] || fail "home is not /var/lib/quorvel: $entry"
  [ "$(cut -d: -f7 <<<"$entry")" = /usr/sbin/nologin ] || fail "quorvel can log in: $entry"
  grep -q "^quorvel:x:$gid:" "$root/etc/group" || fail "no group quorvel with gid $gid"
  expect_folder /var/lib/quorvel 750
  expect_folder /var/spool/quorvel 755
  expect_folder /var/spool/quorvel/incoming 1733
  for part in queued sending sent failed damaged locks; do
    expect_folder /var/spool/quorvel/$part 700
  done
  # The scenarios the service's settings name: root's to change, the service's to read.
  expect_folder /etc/quorvel/scenarios 750 0
}

DPKG_ROOT=$root sh "$packaging/postinst" configure || fail "postinst configure failed"
check_install
# Again, after someone loosened a folder and left a message: the same, and the message kept.
chmod 0777 "$root/var/spool/quorvel/incoming" "$root/etc/quorvel/scenarios"
echo kept >"$root/var/spool/quorvel/queued/message"
DPKG_ROOT=$root sh "$packaging/postinst" configure || fail "the second postinst failed"
check_install
[ -f "$root/var/spool/quorvel/queued/message" ] || fail "a second configure lost a message"
# Arguments that are not a configuration change nothing.
rm -rf "$root/var/lib/quorvel"
DPKG_ROOT=$root sh "$packaging/postinst" abort-upgrade || fail "postinst abort-upgrade failed"
[ ! -e "$root/var/lib/quorvel" ] || fail "postinst abort-upgrade made folders"
DPKG_ROOT=$root sh "$packaging/postinst" configure >/dev/null

DPKG_ROOT=$root sh "$packaging/prerm" remove || fail "prerm failed"
DPKG_ROOT=$root sh "$packaging/postrm" remove || fail "postrm remove failed"
[ -d "$root/var/spool/quorvel/queued" ] || fail "a remove (not a purge) took the spool"
DPKG_ROOT=$root sh "$packaging/postrm" purge || fail "postrm purge failed"
[ ! -e "$root/var/spool/quorvel" ] || fail "a purge left the spool"
[ ! -e "$root/var/lib/quorvel" ] || fail "a purge left the home"

# The scripts leave the services to debhelper's helpers and the accounts to the name service
# switch, as Debian's policy asks (lintian checks the package too, when it is installed).
grep -n '^[^#]*systemctl' "$packaging"/postinst "$packaging"/prerm "$packaging"/postrm |
  grep -v daemon-reload && fail "a maintainer script calls systemctl for more than daemon-reload"
grep -n '^[^#]*grep.*/etc/\(passwd\|group\)' "$packaging"/postinst "$packaging"/postrm &&
  fail "a maintainer script reads the account files with grep"

# The units: the sending one must let the browser's JIT run; neither starts by itself.
grep -q '^MemoryDenyWriteExecute' "$packaging/quorvel-outbox.service" &&
  fail "quorvel-outbox.service denies writable executable memory, which the browser needs"
grep -q 'systemctl enable\|deb-systemd-helper enable' "$packaging/postinst" &&
  fail "postinst enables a unit"
if command -v systemd-analyze >/dev/null; then
  for unit in quorvel-outbox.service quorvel-outbox-listen.service; do
    # verify wants the programs the unit runs; only the unit's own syntax is checked here.
    out=$(systemd-analyze verify --man=no "$packaging/$unit" 2>&1 | grep -v -e 'is not executable' \
      -e 'Command .* is not executable' -e 'No such file or directory' -e 'man:' || true)
    [ -z "$out" ] || fail "systemd-analyze verify $unit: $out"
  done
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the maintainer scripts passed"
