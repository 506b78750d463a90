#!/usr/bin/env bash
# The outbox's recipes as a reader copies them: the manual page's set-up and monitoring
# examples appear word for word in the README, the monitoring commands send every piece of a
# long alert (-B), and the README's commands are ones a fresh Debian 12 has (no sudo there).
#
#   outbox_recipes_test.sh <README.md> <quorvel-outbox.1.scd>
set -uo pipefail
readme=$1
manual=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The lines of the manual's code blocks in its sections THE SYSTEM SERVICE and EXAMPLES.
recipes=$(awk '
  /^# / { section = $0 }
  /^```/ { inside = !inside; next }
  inside && (section == "# THE SYSTEM SERVICE" || section == "# EXAMPLES") && NF { print }
' "$manual")
[ -n "$recipes" ] || fail "no recipes found in $manual"
# The README indents its code by four blanks; blanks at the ends do not count.
stripped_readme=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' "$readme")
while IFS= read -r line; do
  line=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<<"$line")
  grep -qxF -- "$line" <<<"$stripped_readme" || fail "the README lacks the manual's line: $line"
  case "$line" in
    *"quorvel-outbox send"* | *'"quorvel-outbox", "send"'*)
      case "$line" in
        *" -B "* | *'"-B"'*) ;;
        *) fail "a monitoring recipe without -B: $line" ;;
      esac
      ;;
  esac
done <<<"$recipes"
for command in 'quorvel-outbox send -J mygateway -B' 'runuser -u quorvel -- quorvel -Q -S /etc/quorvel/scenarios'; do
  grep -qF -- "$command" <<<"$recipes" || fail "the manual has no recipe with: $command"
done
# sudo is not installed on a fresh Debian 12; runuser (util-linux) is.
if grep -nE '(^|[[:space:]`])sudo[[:space:]]' "$readme" "$manual"; then
  fail "a recipe uses sudo"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the outbox's recipes passed"
