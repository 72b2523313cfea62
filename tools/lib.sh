# shellcheck shell=bash
# Shared by run.sh, demo.sh, report.sh, sweep.sh and bench/peak_memory.sh: where things are,
# how the programs are built, how a run folder is laid out, and how the two processes of a run
# are started, watched and always stopped.

tools_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd "$tools_dir/.." && pwd)
# Absolute, since the programs of a run start in the run folder.
build_dir=$(realpath -m "${BUILD_DIR:-$repo_root/build}")
# Every exchange file of a run is this prefix plus cfg, ini, var, sel, arc or sta.
prefix=ex_

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

find_binaries() {
  variator_bin=$build_dir/variator
  selector_bin=$build_dir/selector/selector
  report_bin=$build_dir/selector/front_report
  local b
  for b in "$variator_bin" "$selector_bin" "$report_bin"; do
    [ -x "$b" ] || die "no $b: build first (bash tools/demo.sh builds, or cmake --build $build_dir)"
  done
}

# Configures the build folder and builds the three programs into it. Only the test suite needs
# GoogleTest: where it is missing the folder is configured without the tests.
build_programs() {
  local log=$build_dir.configure.log configure
  echo "== building in $build_dir"
  command -v cmake >/dev/null 2>&1 || die "no cmake: bash tools/install_deps.sh running installs it"
  mkdir -p "$(dirname "$build_dir")" || die "cannot make the folder of $build_dir"
  # A folder configured before keeps its build type (a sanitizer build stays one).
  configure=(cmake -S "$repo_root" -B "$build_dir")
  [ -f "$build_dir/CMakeCache.txt" ] || configure+=(-DCMAKE_BUILD_TYPE=Release)
  if ! "${configure[@]}" >"$log" 2>&1; then
    grep -q "Could NOT find GTest" "$log" || { tail -n 20 "$log" >&2; die "cmake could not configure the build, see $log"; }
    echo "   (no GoogleTest here: building the programs without the test suite)"
    "${configure[@]}" -DVARIATOR_TESTS=OFF >"$log" 2>&1 ||
      { tail -n 20 "$log" >&2; die "cmake could not configure the build, see $log"; }
  fi
  cmake --build "$build_dir" -j "$(nproc)" --target variator selector front_report >"$build_dir.build.log" 2>&1 ||
    { tail -n 20 "$build_dir.build.log" >&2; die "the build failed, see $build_dir.build.log"; }
}

# Rewrites the value that follows a keyword at the start of a line of a parameter file.
set_value() {
  local file=$1 keyword=$2 value=$3
  grep -Eq "^${keyword}[[:space:]]" "$file" || die "$file has no line for '$keyword'"
  sed -i -E "s|^(${keyword}[[:space:]]+)[^[:space:]]+|\1$value|" "$file"
}

whole_number() {
  [[ $2 =~ ^[0-9]+$ ]] || die "$1 needs a whole number, got '$2'"
}

probability() {
  [[ $2 =~ ^(0(\.[0-9]+)?|1(\.0*)?|\.[0-9]+)$ ]] || die "$1 needs a number from 0 to 1, got '$2'"
}

# Run settings, with the defaults of the demo; options of the scripts change them.
length=64
pop=64
alpha=
algorithm=semo
seed=1
variator_seed=
maxgen=20000
variator_maxgen=1000000
mutation_type=2
recombination_type=0
mutation_probability=1.0
recombination_probability=0.0
bit_turn_probability=
stop_on_front=1
variator_poll=0.01
selector_poll=0.001
timeout=600
# Words put before the variator's command, say a program that measures it; none by default.
variator_launcher=()

# Parses one run option; returns 1 when $1 is none of them. Sets "shifted" to the
# number of words used.
parse_run_option() {
  shifted=2
  case $1 in
    --length) whole_number "$1" "$2"; length=$2 ;;
    --pop) whole_number "$1" "$2"; pop=$2 ;;
    --alpha) whole_number "$1" "$2"; alpha=$2 ;;
    --algorithm)
      [[ $2 =~ ^(semo|nsga2|deap-nsga2|deap-spea2)$ ]] ||
        die "--algorithm needs semo, nsga2, deap-nsga2 or deap-spea2, got '$2'"
      algorithm=$2 ;;
    --seed) whole_number "$1" "$2"; seed=$2 ;;
    --variator-seed) whole_number "$1" "$2"; variator_seed=$2 ;;
    --maxgen) whole_number "$1" "$2"; maxgen=$2 ;;
    --variator-maxgen) whole_number "$1" "$2"; variator_maxgen=$2 ;;
    --stop-on-front)
      [[ $2 == 0 || $2 == 1 ]] || die "--stop-on-front needs 0 or 1, got '$2'"
      stop_on_front=$2 ;;
    --timeout) whole_number "$1" "$2"; timeout=$2 ;;
    --mutation-type)
      [[ $2 =~ ^[012]$ ]] || die "--mutation-type needs 0, 1 or 2, got '$2'"
      mutation_type=$2 ;;
    --recombination-type)
      [[ $2 =~ ^[012]$ ]] || die "--recombination-type needs 0, 1 or 2, got '$2'"
      recombination_type=$2 ;;
    --mutation-probability) probability "$1" "$2"; mutation_probability=$2 ;;
    --recombination-probability) probability "$1" "$2"; recombination_probability=$2 ;;
    --bit-turn-probability) probability "$1" "$2"; bit_turn_probability=$2 ;;
    *) return 1 ;;
  esac
  [ $# -ge 2 ] || die "$1 needs a value"
}

run_options_help() {
  cat <<EOT
  --length N           bits per individual (default $length)
  --pop N              parents and offspring per generation, mu = lambda (default $pop)
  --alpha N            initial population, and the archive size of nsga2
                       (default: pop for semo, 4 (length + 1) for the others)
  --algorithm A        semo, nsga2 (the reference selector), deap-nsga2 or deap-spea2
                       (DEAP's, on /usr/bin/python3) (default $algorithm)
  --seed N             selector seed (default $seed)
  --variator-seed N    variator seed (default: the selector seed)
  --maxgen N           the selector ends the run after N generations (default $maxgen)
  --variator-maxgen N  the variator ends the run after N generations (default $variator_maxgen)
  --stop-on-front 0|1  the selector ends the run once the true front is covered (default $stop_on_front)
  --timeout S          seconds the selector waits on an unchanged state (default $timeout)
  --mutation-type T    0 none, 1 one bit, 2 each bit independently (default $mutation_type)
  --recombination-type T  0 none, 1 one-point, 2 uniform (default $recombination_type)
  --mutation-probability P       chance that an offspring is mutated (default $mutation_probability)
  --recombination-probability P  chance that a pair is recombined (default $recombination_probability)
  --bit-turn-probability P       chance of each bit to flip under type 2 (default 1/length)
EOT
}

# Fills a new run folder with the example parameter files, set to the run settings.
prepare_run() {
  local dir=$1
  if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    die "$dir exists and is not empty: each run needs a folder of its own"
  fi
  mkdir -p "$dir" || die "cannot make $dir"
  # NSGA-II covers this front for certain once its population is at least 4 (length + 1);
  # the DEAP archives take the same size.
  if [ -z "$alpha" ] && [ "$algorithm" != semo ]; then alpha=$((4 * (length + 1))); fi
  if [ -z "$alpha" ]; then alpha=$pop; fi
  if [ -z "$variator_seed" ]; then variator_seed=$seed; fi
  printf 'alpha %d mu %d lambda %d dim 2\n' "$alpha" "$pop" "$pop" >"$dir/${prefix}cfg"
  cp "$repo_root/examples/variator.par" "$dir/variator.par"
  set_value "$dir/variator.par" seed "$variator_seed"
  set_value "$dir/variator.par" length "$length"
  set_value "$dir/variator.par" maxgen "$variator_maxgen"
  set_value "$dir/variator.par" mutation_type "$mutation_type"
  set_value "$dir/variator.par" recombination_type "$recombination_type"
  set_value "$dir/variator.par" mutation_probability "$mutation_probability"
  set_value "$dir/variator.par" recombination_probability "$recombination_probability"
  set_value "$dir/variator.par" bit_turn_probability \
    "${bit_turn_probability:-$(awk -v n="$length" 'BEGIN { printf "%.10g", 1 / n }')}"
  cp "$repo_root/examples/$algorithm.par" "$dir/selector.par"
  set_value "$dir/selector.par" length "$length"
  set_value "$dir/selector.par" seed "$seed"
  set_value "$dir/selector.par" maxgen "$maxgen"
  set_value "$dir/selector.par" stop_on_front "$stop_on_front"
  set_value "$dir/selector.par" timeout "$timeout"
}

# Starts both processes in the run folder, their working directory, and records their
# process ids there.
start_run() {
  local dir=$1
  run_dir=$dir
  run_started=$(date +%s.%N)
  local selector=("$selector_bin")
  # Debian's Python has python3-deap; another python3 may come first on the PATH.
  if [[ $algorithm == deap-* ]]; then
    selector=(env PYTHONPATH="$repo_root/python" /usr/bin/python3 -m "variator_selector.${algorithm/-/_}")
  fi
  (cd "$dir" && exec "${selector[@]}" selector.par "$prefix" "$selector_poll" >selector.log 2>&1) &
  selector_pid=$!
  (cd "$dir" && exec "${variator_launcher[@]}" "$variator_bin" variator.par "$prefix" \
    "$variator_poll" >variator.log 2>&1) &
  variator_pid=$!
  printf '%s\n%s\n' "$selector_pid" "$variator_pid" >"$dir/pids"
}

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

# Ends whatever of the run is still going: a polite TERM, then KILL after five seconds.
stop_run() {
  local pid i
  for pid in ${selector_pid:-} ${variator_pid:-}; do
    alive "$pid" && kill -TERM "$pid" 2>/dev/null
  done
  for ((i = 0; i < 50; i++)); do
    alive "${selector_pid:-}" || alive "${variator_pid:-}" || break
    sleep 0.1
  done
  for pid in ${selector_pid:-} ${variator_pid:-}; do
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  selector_pid='' variator_pid=''
  return 0
}

# Waits for both processes to end, at most limit seconds, calling the command in $2 (if any)
# ten times a second. One that fails never hands the turn back, so the other is stopped then
# instead of waiting for it to the end. Sets selector_status and variator_status (empty for one
# that was stopped); returns 0 when both ended with status 0.
wait_run() {
  local limit=$1 watch=${2:-} deadline
  deadline=$(($(date +%s) + limit))
  selector_status='' variator_status=''
  while [ -z "$selector_status" ] || [ -z "$variator_status" ]; do
    if [ -z "$selector_status" ] && ! alive "$selector_pid"; then
      wait "$selector_pid"; selector_status=$?
    fi
    if [ -z "$variator_status" ] && ! alive "$variator_pid"; then
      wait "$variator_pid"; variator_status=$?
    fi
    if [ "${selector_status:-0}" -ne 0 ] || [ "${variator_status:-0}" -ne 0 ]; then
      stop_run
      break
    fi
    [ -n "$watch" ] && "$watch"
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "run in $run_dir took longer than $limit s: stopping it" >&2
      stop_run
      return 124
    fi
    sleep 0.1
  done
  selector_pid='' variator_pid=''
  run_seconds=$(awk -v a="$run_started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  [ "$selector_status" = 0 ] && [ "$variator_status" = 0 ]
}

# The last line of the trace: run,generation,archive_size,front_points,hypervolume,elapsed_s
trace_last() { tail -n 1 "$1/trace.csv" 2>/dev/null | grep -v '^run' || true; }

# The first generation whose archive held the whole true front, or nothing.
front_generation() {
  awk -F, -v full=$((length + 1)) 'NR > 1 && $4 == full { print $2; exit }' "$1/trace.csv"
}

# front_report's CSV line for the run's output file:
# individuals,nondominated,front_points,front_size,hypervolume,hypervolume_max,length
output_numbers() { "$report_bin" --csv --length "$length" "$1/output.txt" | tail -n 1; }
