#!/usr/bin/env bash
# A small sweep: one folder and one CSV row per run, the rows' numbers consistent with
# each run's own files.
# Usage: sweep_test.sh <build folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD_DIR=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {
  if eval "$2"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; cat "$work/out"; fi
}

bash "$root/tools/sweep.sh" --seeds 1-3 --lengths 6 --pops 4,6 --jobs 4 --out "$work/sweep" >"$work/out" 2>&1
check "sweep exits 0" '[ $? -eq 0 ]'
csv=$work/sweep/sweep.csv
check "header and six rows" '[ "$(wc -l <"$csv")" -eq 7 ]'
check "six run folders" '[ "$(find "$work/sweep" -mindepth 1 -maxdepth 1 -type d | wc -l)" -eq 6 ]'
# Each run stops once the front is covered: 7 of 7 points, hypervolume 28.
check "every run covered the front" '[ "$(awk -F, "NR > 1 && \$8 == \$9 && \$10 == 7 && \$12 == 28 && \$15 == 0" "$csv" | wc -l)" -eq 6 ]'
check "rows match their traces" '
  ok=1
  while IFS=, read -r s _ l _ p _ _ front _ _ _ _ _ _ _; do
    got=$(awk -F, "NR > 1 && \$4 == 7 { print \$2; exit }" "$work/sweep/s$s-l$l-p$p/trace.csv")
    [ "$got" = "$front" ] || ok=0
  done < <(tail -n +2 "$csv")
  [ "$ok" -eq 1 ]'
bash "$root/tools/sweep.sh" --seeds 1-x --out "$work/bad" >"$work/out" 2>&1
check "bad list refused" '[ $? -ne 0 ] && grep -q "needs numbers and ranges" "$work/out"'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
