#!/usr/bin/env bash
# Many independent runs, each in a folder of its own, in parallel on the local cores
# (xargs -P), summed up in one CSV file with a row per run.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

usage() {
  cat <<EOT
usage: bash tools/sweep.sh [--seeds LIST] [--lengths LIST] [--pops LIST] [--jobs N]
                           [--out DIR] [run options]
  LIST is numbers and ranges joined by commas, such as 1-10 or 16,32,64.
  --seeds LIST    selector seeds; each run's variator seed is the same (default 1-4)
  --lengths LIST  bit string lengths (default 16)
  --pops LIST     mu = lambda values (default 16)
  --jobs N        runs at once (default: 12 per core, $((12 * $(nproc))))
  --out DIR       sweep folder (default: runs/sweep-<date>); the CSV is DIR/sweep.csv
Every other option is passed to each run:
$(run_options_help | grep -v -e '--length' -e '--pop ' -e '--seed' -e '--variator-seed')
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
      expanded+=($(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"))
    elif [[ $part =~ ^[0-9]+$ ]]; then
      expanded+=("$part")
    fi
  done
  [[ $2 =~ ^([0-9]+(-[0-9]+)?)(,[0-9]+(-[0-9]+)?)*$ ]] ||
    die "$1 needs numbers and ranges such as 1-10,12, got '$2'"
}

seeds=1-4
lengths=16
pops=16
# A run with a small population spends most of its time asleep in its polling waits, so it
# takes many runs per core to keep the cores busy.
jobs=$((12 * $(nproc)))
out=$repo_root/runs/sweep-$(date +%Y%m%d-%H%M%S)-$$
forward=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage ;;
    --seeds | --lengths | --pops | --jobs | --out) [ $# -ge 2 ] || usage 1 ;;&
    --seeds) seeds=$2; shift 2 ;;
    --lengths) lengths=$2; shift 2 ;;
    --pops) pops=$2; shift 2 ;;
    --jobs) whole_number "$1" "$2"; jobs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --length | --pop | --seed | --variator-seed) die "$1 is set per run: use --lengths, --pops or --seeds" ;;
    -*) parse_run_option "$@" || usage 1; forward+=("${@:1:2}"); shift "$shifted" ;;
    *) usage 1 ;;
  esac
done
expand_list --seeds "$seeds"
seed_list=("${expanded[@]}")
expand_list --lengths "$lengths"
length_list=("${expanded[@]}")
expand_list --pops "$pops"
pop_list=("${expanded[@]}")
find_binaries
mkdir -p "$out" || die "cannot make $out"
[ -z "$(ls -A "$out")" ] || die "$out is not empty: each sweep needs a folder of its own"

for s in "${seed_list[@]}"; do
  for l in "${length_list[@]}"; do
    for p in "${pop_list[@]}"; do
      echo "$s $l $p"
    done
  done
done >"$out/jobs"
count=$(wc -l <"$out/jobs")
echo "== $count runs, $jobs at a time, in $out"

# One run of the sweep; its row goes next to its folder.
run_job() {
  local dir="$out/s$1-l$2-p$3"
  bash "$tools_dir/run.sh" "${forward[@]}" --seed "$1" --length "$2" --pop "$3" "$dir" \
    >"$dir.row" 2>"$dir.err"
  echo "   seed $1, length $2, pop $3: $(cut -d, -f8,9,15 "$dir.row" |
    awk -F, '{ printf "front at %s, %s generations, status %s", ($1 == "" ? "never" : $1), $2, $3 }')"
}
export -f run_job
export out tools_dir
export BUILD_DIR=$build_dir
# Arrays do not pass through the environment, so the options go as one quoted word.
export forward_words
forward_words=$(printf '%q ' "${forward[@]}")
started=$(date +%s)
xargs -r -P "$jobs" -n 3 bash -c 'eval "forward=($forward_words)"; run_job "$@"' run_job <"$out/jobs"

{
  bash "$tools_dir/run.sh" --help | sed -n 's/^Prints: //p'
  sort -t, -k3,3n -k5,5n -k1,1n "$out"/*.row
} >"$out/sweep.csv"
failed=$(awk -F, 'NR > 1 && $15 != 0' "$out/sweep.csv" | wc -l)
echo "== done in $(($(date +%s) - started)) s: $out/sweep.csv ($failed of $count runs failed)"
[ "$failed" -eq 0 ]
