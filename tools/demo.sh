#!/usr/bin/env bash
# The one-command demo: installs what it needs and the machine lacks, builds the variator, the
# selector and the report tool, runs a whole optimisation in a fresh run folder with the shipped
# example parameter files, shows its progress, sums it up and draws the final front against the
# true front.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

usage() {
  cat <<EOT
usage: bash tools/demo.sh [options]
$(run_options_help)
  --runs-dir DIR       where the run folder is made (default: runs/ in the repository)
  --no-build           install and build nothing: use the binaries already in the build folder
  --limit S            stop the demo after S seconds of running (default 900)
EOT
  exit "${1:-0}"
}

runs_dir=$repo_root/runs
build=1
limit=900
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage ;;
    --runs-dir) [ $# -ge 2 ] || usage 1; runs_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --limit) [ $# -ge 2 ] || usage 1; whole_number "$1" "$2"; limit=$2; shift 2 ;;
    -*) parse_run_option "$@" || usage 1; shift "$shifted" ;;
    *) usage 1 ;;
  esac
done

# What the demo needs and the machine lacks is installed first (tools/install_deps.sh, the
# running set). Without the build tools there is no demo; without gnuplot the front is drawn in
# the terminal.
lacking() {
  local tool
  missing=()
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  [ ${#missing[@]} -gt 0 ]
}
install_missing() {
  lacking cmake make g++ gnuplot || return 0
  echo "== installing what the demo needs and this machine lacks (${missing[*]})"
  bash "$tools_dir/install_deps.sh" running
  ! lacking cmake make g++ ||
    die "cannot build without ${missing[*]}: install them (Debian: as root, bash tools/install_deps.sh running)"
  lacking gnuplot && echo "   (no gnuplot: the front will be drawn in the terminal)"
  return 0
}

if [ "$build" -eq 1 ]; then
  install_missing
  build_programs
fi
find_binaries
run=$runs_dir/demo-$(date +%Y%m%d-%H%M%S)-$$
prepare_run "$run"

if [ -t 1 ]; then interactive=1; else interactive=0; fi
last_shown=0
# Ten times a second on a terminal, every five seconds into a log; always when given "final".
show_progress() {
  local line now
  line=$(trace_last "$run")
  [ -n "$line" ] || return 0
  IFS=, read -r _ generation archive points _ elapsed <<<"$line"
  now=$(date +%s)
  if [ "$interactive" -eq 1 ]; then
    printf '\r   generation %6d   archive %5d   front points %4d of %d   %7.1f s ' \
      "$generation" "$archive" "$points" $((length + 1)) "$elapsed"
  elif [ $((now - last_shown)) -ge 5 ] || [ "${1:-}" = final ]; then
    printf '   generation %6d   archive %5d   front points %4d of %d   %7.1f s\n' \
      "$generation" "$archive" "$points" $((length + 1)) "$elapsed"
    last_shown=$now
  fi
}

trap 'stop_run; echo; echo "interrupted: both processes stopped; the run folder is $run"; exit 130' INT
trap 'stop_run; exit 143' TERM
trap stop_run EXIT

echo "== run folder $run"
echo "   length $length, mu = lambda = $pop, alpha $alpha, selector $algorithm, seeds $seed and $variator_seed"
start_run "$run"
wait_run "$limit" show_progress
status=$?
show_progress final
if [ "$interactive" -eq 1 ]; then echo; fi
if [ "$status" -ne 0 ]; then
  echo "the run failed (selector ${selector_status:-stopped}, variator ${variator_status:-stopped}); see:" >&2
  tail -n 5 "$run/selector.log" "$run/variator.log" "$run/vadrun_error.log" 2>/dev/null >&2
  exit 1
fi

IFS=, read -r _ generations _ _ _ _ <<<"$(trace_last "$run")"
IFS=, read -r individuals _ points size volume best _ <<<"$(output_numbers "$run")"
covered=$(front_generation "$run")
echo "== summary"
echo "   generations       $generations (whole front first covered at ${covered:-never})"
echo "   wall time         $run_seconds s"
echo "   front coverage    $points of $size true front points ($individuals individuals in the output file)"
echo "   hypervolume       $volume of $best, reference point ($((length + 1)), $((length + 1)))"
if [ "$algorithm" = semo ]; then
  # GSEMO needs about e n^3 / 4 to e n^3 / 2 evaluations to spread over this front (a
  # shrinking chance of picking an end of the archive and flipping its one right bit);
  # lambda independent offspring a generation divide that while lambda stays small.
  awk -v n="$length" -v l="$pop" 'BEGIN {
    e = exp(1); printf "   expected          about %.0f to %.0f generations (e n^3 / (4 lambda) to e n^3 / (2 lambda), from the runtime analysis of GSEMO)\n", e * n^3 / (4 * l), e * n^3 / (2 * l) }'
fi
echo "   files             $run"
echo "                     output.txt (final archive with bits), trace.csv (one line per generation),"
echo "                     selector.log, variator.log, vadrun_error.log (if the variator logged anything)"
echo "== final front"
bash "$tools_dir/report.sh" --length "$length" --png "$run/front.png" "$run/output.txt" | sed -n '/^plot:\|^(no gnuplot\|^f2 = /,$p'
