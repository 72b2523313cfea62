#!/usr/bin/env bash
# Many independent runs, each in a folder of its own, summed up in one CSV file with a row per
# run: in parallel on the local cores (xargs -P) or as Slurm job arrays. The sweep folder keeps
# the sweep's plan, so the same sweep started again into it runs only what has not finished.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

usage() {
  cat <<EOT
usage: bash tools/sweep.sh [--seeds LIST] [--lengths LIST] [--pops LIST] [--out DIR]
                           [--jobs N | --slurm [Slurm options]] [--no-build] [run options]
       bash tools/sweep.sh --collect DIR
  LIST is numbers and ranges joined by commas, such as 1-10 or 16,32,64.
  --seeds LIST    selector seeds; each run's variator seed is the same (default 1-4)
  --lengths LIST  bit string lengths (default 16)
  --pops LIST     mu = lambda values (default 16)
  --out DIR       sweep folder (default: runs/sweep-<date>); the CSV is DIR/sweep.csv.
                  The same sweep into the same folder again runs only the runs without a
                  finished row (status 0), each in an emptied folder; a folder that holds
                  another sweep (its stored plan differs) is refused.
  --jobs N        runs at once on this machine (default: $runs_per_core per core, $jobs)
  --no-build      use the binaries already built (default: bring the build up to date first)
Slurm: one array task per run, each in its folder in DIR. The repository, its build folder and
DIR must be on a file system that the nodes share; the programs are built once, here, before
submitting, and each task runs them there.
  --slurm              submit the runs as job arrays (sbatch) instead of running them here
  --partition P  --account A  --qos Q  --time T  --mem M  --cpus-per-task N
                       passed to sbatch (default: the cluster's own)
  --array-limit N      at most N tasks of an array at once (--array=...%N)
  --no-wait            submit, print the job ids and end; collect later with --collect
  --collect DIR        write DIR/sweep.csv from the rows there, report the runs without one
Every other option is passed to each run:
$(run_options_help | grep -v -e '--length' -e '--pop ' -e '--seed' -e '--variator-seed')
The sweep ends with status 0 when every run of the plan finished with status 0. Otherwise it
lists each failed run (its row's status, its log) and each missing run (no row: killed, by a
time or memory limit say, or never run; the log of its task) and ends with status 1.
Each run is one "bash tools/sweep.sh --task DIR INDEX" (INDEX from 0, in the order of DIR/plan),
as each local job and each Slurm task runs it.
EOT
  exit "${1:-0}"
}

# "1-3,7" gives the array expanded=(1 2 3 7); called directly, so that die ends the sweep.
expand_list() {
  local part parts
  expanded=()
  IFS=, read -ra parts <<<"$2"
  for part in "${parts[@]}"; do
    if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
      mapfile -t -O "${#expanded[@]}" expanded < <(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
    elif [[ $part =~ ^[0-9]+$ ]]; then
      expanded+=("$part")
    fi
  done
  [[ $2 =~ ^([0-9]+(-[0-9]+)?)(,[0-9]+(-[0-9]+)?)*$ ]] ||
    die "$1 needs numbers and ranges such as 1-10,12, got '$2'"
}

# The plan names every run of the sweep, in the order of the rows of its CSV, and the options
# they all get: "options <words, quoted for the shell>", then "run <seed> <length> <pop>" lines.
# A run's index is its place among the run lines, from 0.
write_plan() {
  local s l p
  echo "# tools/sweep.sh plan"
  echo "options ${forward[*]+$(printf '%q ' "${forward[@]}")}"
  for l in "${length_list[@]}"; do
    for p in "${pop_list[@]}"; do
      for s in "${seed_list[@]}"; do echo "run $s $l $p"; done
    done
  done
}

# Reads the plan of the sweep in $out: plan_runs=("seed length pop" ...) and forward=(options).
read_plan() {
  [ -f "$out/plan" ] || die "$out holds no sweep (no plan file)"
  mapfile -t plan_runs < <(sed -n 's/^run //p' "$out/plan")
  eval "forward=($(sed -n 's/^options //p' "$out/plan"))"
}

run_dir() {
  local s l p
  read -r s l p <<<"${plan_runs[$1]}"
  echo "$out/s$s-l$l-p$p"
}

# The status in the row of run $1, or nothing when it has no row.
row_status() {
  local fields dir
  dir=$(run_dir "$1")
  [ -f "$dir.row" ] || return 0
  IFS=, read -ra fields <"$dir.row"
  echo "${fields[status_column]:-?}"
}

# One run of the plan, as each local job and each Slurm task runs it: an emptied folder, the
# run, and its row put in place whole or not at all, so that collecting never reads half a row.
run_task() {
  local index=$1 dir s l p status
  read_plan
  [ -n "${plan_runs[$index]:-}" ] || die "$out/plan has no run $index"
  read -r s l p <<<"${plan_runs[$index]}"
  dir=$(run_dir "$index")
  rm -rf "$dir" "$dir.row" "$dir.log" "$dir.row.part"
  bash "$tools_dir/run.sh" "${forward[@]}" --seed "$s" --length "$l" --pop "$p" "$dir" \
    >"$dir.row.part" 2>"$dir.log"
  status=$?
  if [ -s "$dir.row.part" ]; then
    mv "$dir.row.part" "$dir.row"
    echo "   seed $s, length $l, pop $p: $(awk -F, -v c=$((status_column + 1)) '{
      printf "front at %s, %s generations, status %s", ($8 == "" ? "never" : $8), $9, $c }' "$dir.row")"
  else
    rm -f "$dir.row.part"
    echo "   seed $s, length $l, pop $p: no row, see $dir.log"
  fi
  return "$status"
}

# The log of run $1: the Slurm task's output when it has no row and a task last ran it there,
# the run's own standard error otherwise.
run_log() {
  local dir task
  dir=$(run_dir "$1")
  if [ ! -f "$dir.row" ] && [ -f "$out/slurm/tasks" ]; then
    task=$(awk -v i="$1" '$1 == i { t = $2 "_" $3 } END { print t }' "$out/slurm/tasks")
    if [ -n "$task" ]; then echo "$out/slurm/$task.out"; return; fi
  fi
  echo "$dir.log"
}

# Writes DIR/sweep.csv, the header and every row there in the order of the plan, and reports
# the runs without a finished row; returns 1 when there is any.
collect() {
  local i row status s l p failed=0 missing=0
  {
    echo "$header"
    for i in "${!plan_runs[@]}"; do
      row=$(run_dir "$i").row
      [ ! -f "$row" ] || cat "$row"
    done
  } >"$out/sweep.csv.part" && mv "$out/sweep.csv.part" "$out/sweep.csv"
  for i in "${!plan_runs[@]}"; do
    status=$(row_status "$i")
    [ "$status" = 0 ] && continue
    read -r s l p <<<"${plan_runs[$i]}"
    if [ -z "$status" ]; then
      missing=$((missing + 1))
      echo "   missing  seed $s, length $l, pop $p: no row (killed, by a time or memory limit say, or never run), log $(run_log "$i")"
    else
      failed=$((failed + 1))
      echo "   failed   seed $s, length $l, pop $p: status $status, log $(run_log "$i")"
    fi
  done
  echo "== $out/sweep.csv: $((${#plan_runs[@]} - failed - missing)) of ${#plan_runs[@]} runs finished, $failed failed, $missing missing"
  [ $((failed + missing)) -eq 0 ]
}

# Joins sorted numbers, one a line, into ranges: 0 1 2 5 7 8 gives 0-2,5,7-8.
ranges() {
  awk 'function put() { printf "%s%s", a, (a == b ? "" : "-" b) }
       NR == 1 { a = b = $1; next }
       $1 == b + 1 { b = $1; next }
       { put(); printf ","; a = b = $1 }
       END { put(); print "" }'
}

# The jobs among the comma-separated ids in $1 that are still queued or running; returns 1
# when the controller cannot be asked. squeue refuses a list of ids none of which it still
# knows: those jobs are done; and where there is no squeue, no job of the sweep runs here.
queued_jobs() {
  local listed
  command -v squeue >/dev/null 2>&1 || return 0
  listed=$(squeue -h -j "$1" -o %F 2>&1) || { grep -q "Invalid job id" <<<"$listed" && return 0; return 1; }
  sort -u <<<"$listed" | paste -sd, -
}

# The ids of the jobs submitted for the sweep in $out so far.
sweep_jobs() {
  [ -f "$out/slurm/tasks" ] && cut -d' ' -f2 "$out/slurm/tasks" | sort -un | paste -sd, -
}

# The batch script: the task runs the run of the plan at the task's index plus the array's
# first index, its one argument, with the programs built here.
write_batch_script() {
  local option
  echo "#!/bin/bash"
  echo "#SBATCH --job-name=sweep-$(basename "$out")"
  echo "#SBATCH --output=$out/slurm/%A_%a.out"
  for option in "${sbatch_options[@]}"; do echo "#SBATCH $option"; done
  echo "export BUILD_DIR=$(printf %q "$build_dir")"
  echo "exec bash $(printf %q "$tools_dir/sweep.sh") --task $(printf %q "$out") \$((SLURM_ARRAY_TASK_ID + \$1))"
}

# Submits the runs to do as job arrays. A task's index must be below the cluster's
# MaxArraySize, so a larger sweep goes in several arrays, each numbering its tasks from 0.
# Sets job_ids; DIR/slurm/tasks gets "run job task" for each run submitted.
submit() {
  local max first indices array job ids=()
  max=$(scontrol show config 2>/dev/null | awk '$1 == "MaxArraySize" { print $3 }')
  [[ $max =~ ^[1-9][0-9]*$ ]] || max=1001
  mkdir -p "$out/slurm" || die "cannot make $out/slurm"
  write_batch_script >"$out/slurm/sweep.sbatch"
  for ((first = 0; first < count; first += max)); do
    indices=$(printf '%s\n' "${todo[@]}" | awk -v f="$first" -v m="$max" '$1 >= f && $1 < f + m { print $1 - f }')
    [ -n "$indices" ] || continue
    array=$(ranges <<<"$indices")${array_limit:+%$array_limit}
    job=$(sbatch --parsable --array="$array" "$out/slurm/sweep.sbatch" "$first") ||
      die "sbatch refused the runs from $first on${ids[*]:+ (jobs ${ids[*]} were submitted and go on)}"
    job=${job%%;*}
    awk -v j="$job" -v f="$first" '{ print $1 + f, j, $1 }' <<<"$indices" >>"$out/slurm/tasks"
    ids+=("$job")
    echo "   job $job: $(wc -l <<<"$indices") of the runs from $first on (--array=$array)"
  done
  job_ids=$(IFS=,; echo "${ids[*]}")
}

# Polls squeue until the jobs have left the queue, printing how many runs have a new row;
# at first every second, less often the longer it takes, at most every 30 s.
wait_for_jobs() {
  local tenths=10 rows shown=-1 left
  trap 'echo; echo "== the jobs go on: collect later with bash tools/sweep.sh --collect $out (or scancel $job_ids)"; exit 130' INT
  while :; do
    if left=$(queued_jobs "$job_ids"); then
      [ -n "$left" ] || break
    else
      echo "   (squeue did not answer: asking again)" >&2
    fi
    rows=$(find "$out" -maxdepth 1 -name '*.row' -newer "$out/slurm/sweep.sbatch" | wc -l)
    if [ "$rows" -ne "$shown" ]; then echo "   $rows of ${#todo[@]} runs done"; shown=$rows; fi
    sleep "$((tenths / 10)).$((tenths % 10))"
    tenths=$((tenths * 5 / 4 < 300 ? tenths * 5 / 4 : 300))
  done
  trap - INT
}

header=$(bash "$tools_dir/run.sh" --help | sed -n 's/^Prints: //p')
status_column=$(tr , '\n' <<<"$header" | grep -nx status | cut -d: -f1)
status_column=$((status_column - 1))

if [ "${1:-}" = --task ]; then
  [ $# -eq 3 ] || die "--task needs the sweep folder and a run index"
  out=$2
  run_task "$3"
  exit
fi

seeds=1-4
lengths=16
pops=16
# Runs at once per core. The two programs of a run hand the turn over as soon as it is written,
# so a run keeps about one core busy; a few per core cover its starts, ends and file writes.
runs_per_core=3
jobs=$((runs_per_core * $(nproc)))
out=$repo_root/runs/sweep-$(date +%Y%m%d-%H%M%S)-$$
build=1
collect_only=0
slurm=0
wait=1
sbatch_options=()
array_limit=
forward=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage ;;
    --seeds | --lengths | --pops | --jobs | --out | --collect) [ $# -ge 2 ] || usage 1 ;;&
    --seeds) seeds=$2; shift 2 ;;
    --lengths) lengths=$2; shift 2 ;;
    --pops) pops=$2; shift 2 ;;
    --jobs) whole_number "$1" "$2"; jobs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --collect) out=$2; collect_only=1; shift 2 ;;
    --no-build) build=0; shift ;;
    --slurm) slurm=1; shift ;;
    --no-wait) wait=0; shift ;;
    --partition | --account | --qos | --time | --mem | --cpus-per-task | --array-limit)
      [ $# -ge 2 ] || usage 1 ;;&
    --partition | --account | --qos | --time | --mem) sbatch_options+=("$1=$2"); shift 2 ;;
    --cpus-per-task) whole_number "$1" "$2"; sbatch_options+=("$1=$2"); shift 2 ;;
    --array-limit) whole_number "$1" "$2"; array_limit=$2; shift 2 ;;
    --length | --pop | --seed | --variator-seed) die "$1 is set per run: use --lengths, --pops or --seeds" ;;
    -*) parse_run_option "$@" || usage 1; forward+=("${@:1:2}"); shift "$shifted" ;;
    *) usage 1 ;;
  esac
done

if [ "$slurm" -eq 0 ] && { [ ${#sbatch_options[@]} -gt 0 ] || [ -n "$array_limit" ] || [ "$wait" -eq 0 ]; }; then
  die "--partition, --account, --qos, --time, --mem, --cpus-per-task, --array-limit and --no-wait go with --slurm"
fi
if [ "$collect_only" -eq 1 ]; then
  read_plan
  jobs_left=$(sweep_jobs) && jobs_left=$(queued_jobs "$jobs_left") && [ -n "$jobs_left" ] &&
    echo "== jobs $jobs_left of this sweep are still queued or running: their runs show as missing"
  collect
  exit
fi

expand_list --seeds "$seeds"
seed_list=("${expanded[@]}")
expand_list --lengths "$lengths"
length_list=("${expanded[@]}")
expand_list --pops "$pops"
pop_list=("${expanded[@]}")
mkdir -p "$out" || die "cannot make $out"
out=$(cd "$out" && pwd)
[ "$slurm" -eq 0 ] || [[ ! $out =~ [[:space:]] ]] || die "a Slurm sweep's folder cannot hold white space (#SBATCH lines): $out"
if [ -f "$out/plan" ]; then
  diff <(write_plan) "$out/plan" >/dev/null ||
    die "$out holds another sweep: its plan ($out/plan) differs from this one; use another --out folder
$(diff <(write_plan) "$out/plan" | sed -n 's/^< /   this sweep:  /p; s/^> /   stored plan: /p' | head -n 6)"
elif [ -n "$(ls -A "$out")" ]; then
  die "$out is not empty and holds no sweep: each sweep needs a folder of its own"
else
  write_plan >"$out/plan"
fi
# Two sweeps at once in one folder would run the same runs into the same folders.
exec 9>"$out/lock"
flock -n 9 || die "another sweep is running in $out"
if jobs_left=$(sweep_jobs) && [ -n "$jobs_left" ]; then
  jobs_left=$(queued_jobs "$jobs_left") || die "squeue cannot tell whether the jobs $jobs_left of this sweep have ended"
  [ -z "$jobs_left" ] ||
    die "jobs $jobs_left of this sweep are still queued or running: let them end (then collect) or scancel them first"
fi
read_plan

todo=()
for i in "${!plan_runs[@]}"; do
  [ "$(row_status "$i")" = 0 ] || todo+=("$i")
done
count=${#plan_runs[@]}
if [ ${#todo[@]} -eq 0 ]; then
  echo "== all $count runs of $out have finished"
  collect
  exit
fi
if [ "$build" -eq 1 ]; then build_programs; fi
find_binaries
export BUILD_DIR=$build_dir

started=$(date +%s)
if [ "$slurm" -eq 1 ]; then
  echo "== ${#todo[@]} of $count runs to submit, from $out"
  submit
  if [ "$wait" -eq 0 ]; then
    echo "== submitted jobs $job_ids; once they have ended: bash tools/sweep.sh --collect $out"
    exit 0
  fi
  wait_for_jobs
else
  echo "== ${#todo[@]} of $count runs to run, $jobs at a time, in $out"
  printf '%s\n' "${todo[@]}" | xargs -r -P "$jobs" -n 1 bash "$tools_dir/sweep.sh" --task "$out"
fi
echo "== done in $(($(date +%s) - started)) s"
collect
