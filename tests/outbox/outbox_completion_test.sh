#!/usr/bin/env bash
# Runs the bash completion of quorvel-outbox as bash does and compares COMPREPLY with what a
# user must be offered.
#
#   outbox_completion_test.sh <completion script>
set -uo pipefail
script=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-outbox-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cwd/box/queued" "$work/cwd/box/failed" "$work/cwd/box/sent" "$work/cwd/conf.d"
touch "$work/cwd/box/queued/20261213T154501-0123456789abcdef" \
  "$work/cwd/box/failed/20261213T160000-fedcba9876543210" \
  "$work/cwd/box/queued/.tmp-20261213T154501-aa-1" "$work/cwd/demo_post.jss" \
  "$work/cwd/demo_get.jss" "$work/cwd/listen.conf"
cd "$work/cwd"
unset QUORVEL_OUTBOX
# shellcheck source=/dev/null
source "$script"

completed_program=quorvel-outbox
completion_function=_quorvel_outbox
# shellcheck source=tests/install/completion_expect.sh
source "$here/../install/completion_expect.sh"

expect "" -- send run serve list show retry drop listen --outbox --help --version
expect s -- send serve show
expect --outbox box r -- run retry
expect --outbox b -- box
expect send - -- --outbox -J -T -B --max-pieces
expect send -J "" -- demo_post demo_get
expect send -J demo_p -- demo_post
# After the phone come message words.
expect send -J demo_post 79001234567 "" --
expect send 79001234567 - --
expect list --state f -- failed
expect serve --r -- --rate
expect send --max-pieces 3 - -- --outbox -J -T -B --max-pieces
expect serve --k -- --keep-damaged
# Message ids from the outbox on the line; hidden temporary files left out.
expect show --outbox box "" -- 20261213T154501-0123456789abcdef 20261213T160000-fedcba9876543210
expect --outbox box retry 20261213T16 -- 20261213T160000-fedcba9876543210
expect drop --outbox box 20261213T154501-0123456789abcdef "" --
expect listen --config l -- listen.conf

finish_completion_test
