#!/usr/bin/env bash
# One whole run in a folder of its own: writes the parameter files, runs the variator and
# the selector there, and prints one CSV row (see --help). The unit of a sweep, here or
# as one task of a cluster array job.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

usage() {
  cat <<EOT
usage: tools/run.sh [options] <run folder>
$(run_options_help)
  --header             print the CSV header line first
Prints: $(row_header)
EOT
  exit "${1:-0}"
}

row_header() {
  echo "seed,variator_seed,length,alpha,mu,lambda,algorithm,front_generation,generations,front_points,front_size,hypervolume,hypervolume_max,wall_s,status"
}

header=0
dir=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage ;;
    --header) header=1; shift ;;
    -*) parse_run_option "$@" || usage 1; shift "$shifted" ;;
    *) [ -z "$dir" ] || usage 1; dir=$1; shift ;;
  esac
done
[ -n "$dir" ] || usage 1
find_binaries
prepare_run "$dir"
trap 'stop_run; exit 130' INT
trap 'stop_run; exit 143' TERM
trap stop_run EXIT
start_run "$dir"
wait_run $((timeout + 60))
status=$?
if [ "$header" -eq 1 ]; then row_header; fi
numbers=$(output_numbers "$dir" 2>/dev/null) || numbers=",,,,,,"
IFS=, read -r _ _ points size volume best _ <<<"$numbers"
generations=$(trace_last "$dir" | cut -d, -f2)
echo "$seed,$variator_seed,$length,$alpha,$pop,$pop,$algorithm,$(front_generation "$dir"),$generations,$points,$size,$volume,$best,${run_seconds:-},$status"
exit "$status"
