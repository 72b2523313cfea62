#!/usr/bin/env bash
# A runtime study from a plan file to a report page: one sweep per group of the plan (an
# algorithm with its operator settings), then the statistics, the figures and index.html,
# all in one study folder. A rerun into the same folder makes only the missing runs.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

python=/usr/bin/python3
study_py=$tools_dir/study/main.py

usage() {
  cat <<EOT
usage: bash tools/study.sh PLAN [--out DIR] [--report] [sweep options]
  PLAN        the plan file (see examples/study.plan)
  --out DIR   study folder (default runs/study-<plan name>); a rerun into it makes only
              the runs still missing, and a folder of another plan is refused
  --report    make no runs: the tables, figures and page from the runs finished so far
Every other option (--jobs N, --slurm and its options, ...) goes to each sweep.
EOT
  exit "${1:-0}"
}

case ${1:-} in
  -h | --help) usage ;;
  "" | -*) usage 1 ;;
esac
plan_file=$1
shift
out=
report_only=0
forward=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage ;;
    --out) [ $# -ge 2 ] || usage 1; out=$2; shift 2 ;;
    --report) report_only=1; shift ;;
    *) forward+=("$1"); shift ;;
  esac
done
# A fresh clone on a fresh machine needs only this one command: what is missing is installed
# first, and each sweep brings the build up to date.
if ! "$python" -c 'import numpy, scipy, statsmodels, matplotlib' 2>/dev/null ||
   ! command -v cmake >/dev/null; then
  bash "$tools_dir/install_deps.sh" running testing || die "cannot install what the study needs"
fi
listing=$("$python" "$study_py" groups "$plan_file") || exit 1
IFS=$'\t' read -r name planned <<<"$(head -n 1 <<<"$listing")"
[ -n "$out" ] || out=$repo_root/runs/study-$name
mkdir -p "$out/runs" || die "cannot make $out"
if [ -e "$out/plan.txt" ]; then
  cmp -s "$plan_file" "$out/plan.txt" ||
    die "$out holds the study of another plan ($out/plan.txt): give another --out"
else
  cp "$plan_file" "$out/plan.txt" || die "cannot copy the plan into $out"
fi

# Runs whose row says status 0; the sweeps run every other one again.
finished_runs() { cat "$out"/runs/*/*.row 2>/dev/null | awk -F, '$NF == 0' | wc -l; }

# Numbers the lines that the sweeps print for each finished run and adds an estimate of
# the time left, from the pace of this group's runs so far.
progress() {
  local line done=0 before left eta jobs='' started=$SECONDS
  before=$(finished_runs)
  while IFS= read -r line; do
    if [[ $line =~ ^\ *seed\ [0-9]+, ]]; then
      done=$((done + 1))
      left=$((planned - before - done))
      eta=$((left > 0 ? (SECONDS - started) * left / done : 0))
      printf '[%d/%d, about %dm%02ds left] %s\n' $((before + done)) "$planned" \
        $((eta / 60)) $((eta % 60)) "${line#"${line%%[! ]*}"}"
    else
      # The runs start after the build: the pace counts from here.
      [[ $line =~ ([0-9]+)\ at\ a\ time ]] && jobs=${BASH_REMATCH[1]} started=$SECONDS
      echo "$line"
    fi
  done
  echo "$done ${jobs:-0}" >"$out/.progress"
}

status=0
if [ "$report_only" -eq 0 ]; then
  echo "== study '$name': $planned runs planned, $(finished_runs) finished, in $out"
  SECONDS=0
  while IFS=$'\t' read -r -a words; do
    group=${words[0]}
    echo "== group $group"
    bash "$tools_dir/sweep.sh" "${words[@]:1}" "${forward[@]}" --out "$out/runs/$group" \
      </dev/null 2>&1 | progress
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
    read -r made jobs <"$out/.progress" || { made=0; jobs=0; }
    if [ "$made" -gt 0 ]; then
      # nproc counts the cores of this process's CPU affinity, which the runs inherit.
      [ -e "$out/timing.csv" ] || echo "group,seconds,runs,jobs,cores" >"$out/timing.csv"
      echo "$group,$SECONDS,$made,$jobs,$(nproc)" >>"$out/timing.csv"
    fi
    SECONDS=0
  done < <(tail -n +2 <<<"$listing")
  rm -f "$out/.progress"
fi
"$python" "$study_py" report "$out/plan.txt" "$out" || status=1
exit "$status"
