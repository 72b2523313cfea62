# shellcheck shell=bash
# The checks of the shell tests. check NAME CONDITION evaluates the condition and counts it; a
# failure prints its name and the file named in check_output (what the command under test
# printed), when there is one. check_end prints the closing line and ends with the tests' status.
passed=0
failed=0
check_output=
check() {
  if eval "$2"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
    if [ -n "$check_output" ] && [ -f "$check_output" ]; then
      echo "--- output:"
      cat "$check_output"
    fi
  fi
}
check_end() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
