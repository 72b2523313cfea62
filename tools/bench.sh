#!/usr/bin/env bash
# Builds the benchmarks (Release, with the program's own flags) and runs them. Without arguments
# every step at every size, ten repetitions each, and the table of medians and ratios at the end;
# arguments go to the benchmark binary instead (say --benchmark_filter=generation/uniform).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/tools/install_deps.sh"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVARIATOR_BENCH=ON \
      -DVARIATOR_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)"

if [ $# -eq 0 ]; then
  set -- --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
fi
"$root/build-bench/bench/variator_bench" "$@"
