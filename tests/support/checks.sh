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

# Makes folder $1 a PATH of links to every command on the PATH but those named after it (and
# their variants, such as gnuplot-nox for gnuplot).
path_without() {
  local dir=$1 d f name skip path_dirs
  shift
  mkdir -p "$dir"
  IFS=: read -ra path_dirs <<<"$PATH"
  for d in "${path_dirs[@]}"; do
    for f in "$d"/*; do
      name=$(basename "$f")
      for skip in "$@"; do
        case $name in "$skip" | "$skip"-*) continue 2 ;; esac
      done
      [ -x "$f" ] && [ ! -e "$dir/$name" ] && ln -s "$f" "$dir/$name"
    done
  done
  return 0
}

# Makes folder $1 a build folder of the programs in $2 whose variator fails at once, with
# status 1, in a run of seed 99, and runs as itself in every other run.
failing_build() {
  local dir=$1 build=$2
  mkdir -p "$dir/selector"
  ln -s "$build/selector/selector" "$dir/selector/selector"
  ln -s "$build/selector/front_report" "$dir/selector/front_report"
  # shellcheck disable=SC2016 # the script's own "$1" and "$@"
  printf '#!/bin/sh\ngrep -qx "seed 99" "$1" && exit 1\nexec %q "$@"\n' "$build/variator" >"$dir/variator"
  chmod +x "$dir/variator"
}

# Skips the whole test with the reason, before any check.
skip_all() {
  echo "$1"
  echo "0 passed, 0 failed, 1 skipped"
  exit 0
}
