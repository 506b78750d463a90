#!/usr/bin/env bash
# Runs the bash completion of quorvel as bash does: COMP_WORDS and COMP_CWORD set, the
# completion function called, COMPREPLY compared with what a user must be offered.
#
#   completion_test.sh <completion script>
set -uo pipefail
script=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A home whose stored scenario folder holds two scenarios, and a current folder with one of
# its own, a subfolder, and a message file.
export HOME=$work/home
unset XDG_CONFIG_HOME
mkdir -p "$HOME/.config/quorvel" "$work/stored" "$work/other" "$work/cwd/sub dir" "$work/cwd/logs"
touch "$work/stored/megafon.jss" "$work/stored/mts.jss" "$work/stored/notes.txt"
touch "$work/other/beeline.jss"
touch "$work/cwd/local.jss" "$work/cwd/mts.jss" "$work/cwd/message.txt" "$work/cwd/logs/run.log"
hex=$(printf '%s' "$work/stored" | od -An -tx1 -v | tr -s ' \n' ',,' | sed 's/^,//; s/,$//')
# The stored value is written the way the program writes it: the text, a zero byte, filler.
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Halvik\\QUORVEL]\r\n"LOGIN"=hex(1):64,65,6d,6f,00\r\n"PATH"=hex(1):%s,00,7a,7a\r\n"WAIT"=dword:000000b4\r\n\r\n' \
  "$hex" >"$HOME/.config/quorvel/settings.reg"
cd "$work/cwd"

# shellcheck source=/dev/null
source "$script"

completed_program=quorvel
completion_function=_quorvel
# shellcheck source=tests/install/completion_expect.sh
source "$here/completion_expect.sh"

# Switches, in the form they were begun with.
expect - -- -Q -V -D -DM -T -B -H -HU -L -M -J -S -LF -W -U -P -F -UP -PP
expect -H -- -H -HU
expect /P -- /P /PP
expect /l -- /l /lf
expect -d -- -d -dm
expect -Q -J mts -D -- -D -DM
# After the phone come message words: no switches, no files.
expect -Q 79001234567 - --
expect 79001234567 Hello -- 
expect 79001234567 "" --
# Scenario names after -J: the current folder and the stored folder, without .jss, once each.
expect -J "" -- local mts megafon
expect -j m -- mts megafon
expect -Q /J lo -- local
# A -S earlier on the line is the folder the program will look in.
expect -S "$work/other" -J "" -- local mts beeline
expect -S "$work/other/" -J b -- beeline
# An argument is taken as typed: after -U the next word is a login, not a switch.
expect -U - --
expect -U -J -- 
expect -U -J -J "" -- local mts megafon
# Folders after -S, files after -LF and after "=".
expect -S "" -- "sub dir" logs
expect -S s -- "sub dir"
expect /lf lo -- local.jss logs
expect -LF logs/ -- logs/run.log
expect 79001234567 = m -- message.txt mts.jss
expect -Q 79001234567 = "" -- "sub dir" logs local.jss message.txt mts.jss
# A lone "-" or an unknown short switch takes no argument: the switches go on.
expect - -x -L -- -L -LF

# Without stored settings only the current folder counts.
rm "$HOME/.config/quorvel/settings.reg"
expect -J "" -- local mts

# The script is also what bash-completion loads on demand: it must register itself.
if ! complete -p quorvel 2>/dev/null | grep -q -- '-F _quorvel'; then
  echo "FAIL: the script does not register _quorvel for quorvel"
  failures=$((failures + 1))
fi

finish_completion_test
