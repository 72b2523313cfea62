#!/usr/bin/env bash
# A small sweep: one folder and one CSV row per run, the rows' numbers consistent with each run's
# own files; the same sweep again runs only the runs without a finished row; failed and missing
# runs are reported; a folder that holds another sweep is refused.
# Usage: sweep_test.sh <build folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD_DIR=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/tests/selector/checks.sh"
check_output=$work/out
sweep=(/usr/bin/python3 "$root/tools/runs" sweep --no-build --jobs 4)
small=(--seeds 1-3 --lengths 6 --pops 4,6)
# A sweep's CSV without its wall_s column, the one column that differs between equal runs.
timeless() { cut -d, -f1-13,15- "$1"; }

"${sweep[@]}" "${small[@]}" --out "$work/sweep" >"$work/out" 2>&1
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
check "rows by length, pop, then seed" '[ "$(tail -n +2 "$csv" | cut -d, -f1,5 | tr "\n" " ")" = "1,4 2,4 3,4 1,6 2,6 3,6 " ]'
timeless "$csv" >"$work/first.csv"

# The last run lost its row, one failed and left a file behind; a finished run keeps its folder.
rm -rf "$work/sweep/s3-l6-p6" "$work/sweep/s3-l6-p6.row"
sed -i 's/,0$/,1/' "$work/sweep/s1-l6-p6.row"
touch "$work/sweep/s1-l6-p6/left-behind" "$work/sweep/s2-l6-p4/kept"
"${sweep[@]}" --collect "$work/sweep" >"$work/out" 2>&1
check "collecting with a failed and a missing run exits 1" '[ $? -eq 1 ]'
check "the failed run is named with its status and log" \
  'grep -q "failed   seed 1, length 6, pop 6: status 1, log $work/sweep/s1-l6-p6.log" "$work/out"'
check "the missing run is named with its log" \
  'grep -q "missing  seed 3, length 6, pop 6: no row .*, log $work/sweep/s3-l6-p6.log" "$work/out"'
check "the CSV holds the five rows there" '[ "$(wc -l <"$csv")" -eq 6 ]'
"${sweep[@]}" "${small[@]}" --out "$work/sweep" >"$work/out" 2>&1
check "resumed sweep exits 0" '[ $? -eq 0 ]'
check "only the two runs without a finished row ran" \
  'grep -q "== 2 of 6 runs to run" "$work/out" && [ "$(grep -c "^\[[12]/2, .*\] seed" "$work/out")" -eq 2 ]'
check "a failed run starts in an emptied folder" '[ ! -e "$work/sweep/s1-l6-p6/left-behind" ]'
check "a finished run is left alone" '[ -e "$work/sweep/s2-l6-p4/kept" ]'
check "the resumed CSV equals the first but for wall_s" 'timeless "$csv" | cmp -s - "$work/first.csv"'
"${sweep[@]}" "${small[@]}" --out "$work/sweep" >"$work/out" 2>&1
check "a finished sweep runs nothing again" '[ $? -eq 0 ] && grep -q "all 6 runs .* have finished" "$work/out"'

"${sweep[@]}" --seeds 1-4 --lengths 6 --pops 4,6 --out "$work/sweep" >"$work/out" 2>&1
check "other seeds into the folder are refused" '[ $? -ne 0 ] && grep -q "holds another sweep: its plan" "$work/out"'
"${sweep[@]}" "${small[@]}" --maxgen 5 --out "$work/sweep" >"$work/out" 2>&1
check "other run options into the folder are refused" '[ $? -ne 0 ] && grep -q "stored plan: options" "$work/out"'
mkdir "$work/old" && printf '# tools/sweep.sh plan\noptions \nrun 1 6 4\n' >"$work/old/plan"
"${sweep[@]}" --seeds 1 --lengths 6 --pops 4 --out "$work/old" >"$work/out" 2>&1
check "a folder of the old bash sweep is refused" '[ $? -ne 0 ] && grep -q "old bash tools" "$work/out"'
mkdir "$work/other" && touch "$work/other/file"
"${sweep[@]}" "${small[@]}" --out "$work/other" >"$work/out" 2>&1
check "a non-empty folder without a plan is refused" '[ $? -ne 0 ] && grep -q "holds no sweep" "$work/out"'

# The variator of seed 99 fails at once, and the selector must not be left waiting for it.
failing_build "$work/failing-build" "$BUILD_DIR"
BUILD_DIR=$work/failing-build "${sweep[@]}" --seeds 99,1 --lengths 4 --pops 4 --out "$work/failing" >"$work/out" 2>&1
check "a sweep with a failed run exits 1" '[ $? -eq 1 ]'
check "the failed run has a row with its status" '[ "$(cut -d, -f1,15 "$work/failing/sweep.csv" | tail -n +2 | tr "\n" " ")" = "99,1 1,0 " ]'
check "the failed run is reported" 'grep -q "failed   seed 99, length 4, pop 4: status 1, log" "$work/out"'

"${sweep[@]}" --seeds 1-x --out "$work/bad" >"$work/out" 2>&1
check "bad list refused" '[ $? -ne 0 ] && grep -q "needs numbers and ranges" "$work/out"'

check_end
