#!/usr/bin/env bash
# The sweep's Slurm back end against a real Slurm: a one-node cluster on this machine
# (tools/slurm_local.sh) with a MaxArraySize of 4, so that eight runs go in two arrays. The
# CSV must equal a local sweep's but for wall_s, a resumed sweep must submit only the runs
# without a row, and a failing task and one killed by its time limit must be reported after
# --no-wait and --collect. Needs root, for the daemons; skipped otherwise.
# Usage: slurm_test.sh <build folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD_DIR=$1
source "$root/tests/support/checks.sh"
[ "$(id -u)" -eq 0 ] || skip_all "slurm test skipped: it starts munged, slurmctld and slurmd, which needs root"
work=$(mktemp -d)
check_output=$work/out
cluster=
cleanup() {
  if [ -n "$cluster" ]; then bash "$root/tools/slurm_local.sh" stop "$cluster"; fi
  rm -rf "$work"
}
trap cleanup EXIT
sweep=(/usr/bin/python3 "$root/tools/runs" sweep --no-build)
small=(--seeds 1-4 --lengths 6,8 --pops 4)
timeless() { cut -d, -f1-13,15- "$1"; }

started=$(date +%s)
start=$(bash "$root/tools/slurm_local.sh" start --max-array-size 4 2>"$work/out")
check "the local cluster starts" '[[ $start == "export SLURM_CONF="* ]]'
[[ $start == "export SLURM_CONF="* ]] || check_end
# The line is read as data: the folder after "export SLURM_CONF=".
export SLURM_CONF=${start#export SLURM_CONF=}
cluster=$(dirname "$SLURM_CONF")
echo "cluster up in $(($(date +%s) - started)) s"

# Submitted first, since Slurm looks at time limits only every 30 s: of four runs, the two of
# seed 99 fail at once, seed 1 at length 4 finishes, and at length 300 it runs on until its
# one minute is up.
failing_build "$work/failing-build" "$BUILD_DIR"
BUILD_DIR=$work/failing-build "${sweep[@]}" --slurm --no-wait --time 1 --seeds 1,99 --lengths 4,300 \
  --pops 4 --maxgen 0 --out "$work/limits" >"$work/out" 2>&1
check "--no-wait submits and ends" '[ $? -eq 0 ] && grep -q "== submitted jobs [0-9]" "$work/out"'
limits_job=$(sed -n 's/^== submitted jobs \([0-9]*\).*/\1/p' "$work/out")
check "the time limit goes into the batch script" 'grep -qx "#SBATCH --time=1" "$work/limits/slurm/sweep.sbatch"'
"${sweep[@]}" --slurm --partition "$(printf 'short\ntouch %s' "$work/x")" --seeds 1 --lengths 4 --pops 4 \
  --out "$work/newline" >"$work/out" 2>&1
check "a newline in a Slurm option is refused" '[ $? -ne 0 ] && grep -q "no white space or control characters" "$work/out" && [ ! -e "$work/newline/slurm" ]'

started=$(date +%s)
"${sweep[@]}" --slurm "${small[@]}" --out "$work/slurm" >"$work/out" 2>&1
check "the Slurm sweep exits 0" '[ $? -eq 0 ]'
echo "Slurm sweep of 8 runs in $(($(date +%s) - started)) s"
check "eight runs in two arrays of four" \
  '[ "$(cut -d" " -f2 "$work/slurm/slurm/tasks" | uniq -c | awk "{ print \$1 }" | tr "\n" " ")" = "4 4 " ]'
check "the second array numbers its tasks from 0" '[ "$(sed -n 5p "$work/slurm/slurm/tasks" | cut -d" " -f1,3)" = "4 0" ]'
started=$(date +%s)
"${sweep[@]}" "${small[@]}" --jobs 4 --out "$work/local" >/dev/null 2>&1
check "the local sweep exits 0" '[ $? -eq 0 ]'
echo "local sweep of 8 runs in $(($(date +%s) - started)) s"
check "the CSVs equal but for wall_s" 'timeless "$work/slurm/sweep.csv" | cmp -s - <(timeless "$work/local/sweep.csv")'
check "every run covered the front" '[ "$(awk -F, "NR > 1 && \$10 == \$11 && \$15 == 0" "$work/slurm/sweep.csv" | wc -l)" -eq 8 ]'

# Runs 2 and 5, one in each array, lose their rows; a resumed sweep submits those two only,
# one task at a time in each array (Slurm's options are no part of the plan).
rm -rf "$work/slurm/s3-l6-p4" "$work/slurm/s3-l6-p4.row" "$work/slurm/s2-l8-p4.row"
"${sweep[@]}" --slurm --array-limit 1 "${small[@]}" --out "$work/slurm" >"$work/out" 2>&1
check "the resumed Slurm sweep exits 0" '[ $? -eq 0 ]'
check "it submits the two runs without a row" 'grep -q "== 2 of 8 runs to submit" "$work/out"'
check "throttled by --array-limit" \
  'grep -q "1 of the runs from 0 on (--array=2%1)" "$work/out" && grep -q "1 of the runs from 4 on (--array=1%1)" "$work/out"'
check "one task in each array, at the runs' indices" \
  '[ "$(tail -n 2 "$work/slurm/slurm/tasks" | cut -d" " -f1,3 | tr "\n" " ")" = "2 2 5 1 " ]'
check "the resumed CSV equals the local one but for wall_s" \
  'timeless "$work/slurm/sweep.csv" | cmp -s - <(timeless "$work/local/sweep.csv")'

# A study submits each group's runs as arrays and must give the summary a local study gives.
printf 'name tiny\nlengths 4,6\npops 2\nmutation_types 1,2\nseeds 1-2\nbudget 200\n' >"$work/tiny.plan"
study=(/usr/bin/python3 "$root/tools/runs" study "$work/tiny.plan" --no-build)
"${study[@]}" --slurm --out "$work/study-slurm" >"$work/out" 2>&1
check "the Slurm study exits 0" '[ $? -eq 0 ] && grep -q "== group semo-m2-r0: 4 runs to submit" "$work/out"'
"${study[@]}" --jobs 4 --out "$work/study-local" >/dev/null 2>&1
check "its summary equals a local study's" 'cmp -s "$work/study-slurm/summary.csv" "$work/study-local/summary.csv"'

# The time limit: wait for the first job to leave the queue, at most three minutes.
for _ in $(seq 1 900); do
  [ -z "$(squeue -h -j "$limits_job" -o %i 2>/dev/null)" ] && break
  sleep 0.2
done
"${sweep[@]}" --collect "$work/limits" >"$work/out" 2>&1
check "collecting a sweep with a failed and a killed task exits 1" '[ $? -eq 1 ]'
check "the failed task is reported with its status and log" \
  'grep -q "failed   seed 99, length 4, pop 4: status 1, log $work/limits/s99-l4-p4.log" "$work/out"'
killed_log=$work/limits/slurm/${limits_job}_2.out
check "the killed task is reported missing with its Slurm log" \
  'grep -q "missing  seed 1, length 300, pop 4: no row .*, log $killed_log" "$work/out"'
# slurmstepd writes its note of the kill as the task ends, which under load can come after
# the job has left the queue.
for _ in $(seq 1 150); do
  grep -q "DUE TO TIME LIMIT" "$killed_log" 2>/dev/null && break
  sleep 0.2
done
check "its log says the time limit killed it" 'grep -q "DUE TO TIME LIMIT" "$killed_log"'
check "the CSV holds the rows of the failed and the finished runs" \
  '[ "$(cut -d, -f1,3,15 "$work/limits/sweep.csv" | tail -n +2 | tr "\n" " ")" = "1,4,0 99,4,1 99,300,1 " ]'
left=0
for pid in $(cat "$work/limits/s1-l300-p4/pids"); do kill -0 "$pid" 2>/dev/null && left=$((left + 1)); done
check "the killed task left no process behind" '[ "$left" -eq 0 ]'

check_end
