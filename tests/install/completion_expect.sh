# The check of a bash completion as bash runs it, for the completion tests to source: COMP_WORDS
# and COMP_CWORD set, the completion function called, COMPREPLY compared with what a user must
# be offered. The test sets completed_program (the command's name) and completion_function
# first, and sources the completion script itself.
#
#   expect <words before the cursor and the word at it, one argument each> -- <expected...>
#   finish_completion_test   # the summary and the exit status

failures=0
expect() {
  local words=() expected=()
  while [[ $1 != -- ]]; do
    words+=("$1")
    shift
  done
  shift
  expected=("$@")
  COMP_WORDS=("$completed_program" "${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$completion_function" "$completed_program" "${COMP_WORDS[COMP_CWORD]}" \
    "${COMP_WORDS[COMP_CWORD - 1]}"
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  want=$(printf '%s\n' "${expected[@]}" | sort)
  if [[ $got != "$want" ]]; then
    echo "FAIL: $completed_program ${words[*]}<TAB>"
    echo "  expected: ${expected[*]:-(nothing)}"
    echo "  got:      ${COMPREPLY[*]:-(nothing)}"
    failures=$((failures + 1))
  fi
}

finish_completion_test() {
  if ((failures > 0)); then
    echo "$failures completion case(s) of $completed_program failed"
    exit 1
  fi
  echo "all completion cases of $completed_program passed"
}
