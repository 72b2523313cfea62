#!/usr/bin/env bash
# Builds the benchmarks (Release, with the program's own flags) and runs them. Without arguments
# every step at every size and the reference selector's generation, ten repetitions each, and the
# table of medians and ratios at the end; arguments go to the benchmark binary instead (say
# --benchmark_filter=generation/uniform).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/tools/install_deps.sh"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVARIATOR_BENCH=ON \
      -DVARIATOR_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)"

if [ $# -gt 0 ]; then
  exec "$root/build-bench/bench/variator_bench" "$@"
fi
# The repetitions of all benchmarks run in random order, so that a slow spell of the machine
# falls on the variator and its floors alike instead of on one of them.
exec "$root/build-bench/bench/variator_bench" --benchmark_repetitions=10 \
     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
