#!/usr/bin/env bash
# Builds the benchmarks (Release, with the program's own flags) and runs them. Without arguments
# every step at every size, ten repetitions each, and the table of medians and ratios at the end,
# then the reference selector's generation; arguments go to the variator's benchmark binary
# instead (say --benchmark_filter=generation/uniform), and the selector's is not run.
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
repeated=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true)
"$root/build-bench/bench/variator_bench" "${repeated[@]}"
"$root/build-bench/bench/selector_bench" "${repeated[@]}"
