#!/usr/bin/env bash
# The variator's CPU time per generation in a real run, beside the benchmark's figure for the
# same generation, in alternating rounds so that a busy spell of the machine falls on both. The
# run: a scripted selector that does no selection (it takes the offspring of the var file as
# the parents and as the archive, in their order, as the benchmark's selector does) plays
# against the variator of build/ (or BUILD_DIR), uniform crossover and bit-flip mutation,
# files in /dev/shm, the variator pinned to one core. Its CPU time is read from
# /proc/<pid>/schedstat before and after each generation after the warm-up ones, so process
# start and the first generations stay out of the figure. The benchmark is
# generation_cold/uniform/NxL/variator of build-bench/ (tools/bench.sh builds it), one generation
# with its data out of the caches as a run meets it, on the same core.
#   bash bench/whole_run.sh N L [ROUNDS] [GENERATIONS] [WARMUP] [CORE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:?N}
length=${2:?L}
rounds=${3:-5}
generations=${4:-100}
warmup=${5:-10}
core=${6:-3}
variator="${BUILD_DIR:-$root/build}/variator"
bench="$root/build-bench/bench/variator_bench"
dir=$(mktemp -d /dev/shm/whole_run_XXXXXX)
trap 'rm -rf "$dir"' EXIT

printf 'alpha %d\nmu %d\nlambda %d\ndim 2\n' "$n" "$n" "$n" >"$dir/x_cfg"
bit_turn=$(/usr/bin/python3 -c "print(repr(1.0 / $length))")
printf 'seed 12345\nlength %d\nmaxgen %d\noutputfile %s\nmutation_type 2\nrecombination_type 2\nmutation_probability 1.0\nrecombination_probability 1.0\nbit_turn_probability %s\n' \
  "$length" $((generations + warmup + 1)) "$dir/out.txt" "$bit_turn" >"$dir/params"

whole_run() {
  rm -f "$dir/x_sta" "$dir/out.txt"
  taskset -c "$core" "$variator" "$dir/params" "$dir/x_" 0.01 &
  local pid=$!
  /usr/bin/python3 "$root/bench/whole_run_selector.py" "$dir/x_" "$pid" "$generations" "$warmup"
  wait "$pid"
}

# The benchmark's median of three repetitions, in milliseconds.
benchmark_run() {
  taskset -c "$core" "$bench" --benchmark_filter="^generation_cold/uniform/${n}x${length}/variator/" \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '$1 ~ /_median$/ { print $2 }'
}

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

printf 'round  whole run (ms CPU per generation)  benchmark (ms)\n'
whole=()
benched=()
for ((r = 1; r <= rounds; ++r)); do
  w=$(whole_run)
  b=$(benchmark_run)
  whole+=("$w")
  benched+=("$b")
  printf '%5d  %33s  %14s\n' "$r" "$w" "$b"
done
mw=$(median "${whole[@]}")
mb=$(median "${benched[@]}")
printf 'median %32s  %14s  whole run / benchmark %s\n' "$mw" "$mb" \
  "$(awk -v w="$mw" -v b="$mb" 'BEGIN { printf "%.2f", w / b }')"
