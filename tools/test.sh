#!/usr/bin/env bash
# Builds everything and runs every test: installs what a fresh machine lacks first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/tools/install_deps.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVARIATOR_TESTS=ON
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

# The benchmarks are built and each is run once at the smallest size, untimed, so that they
# cannot rot: a floor that stops writing what the variator writes fails here.
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVARIATOR_BENCH=ON \
      -DVARIATOR_TESTS=OFF
cmake --build "$root/build-bench" -j"$jobs"
"$root/build-bench/bench/variator_bench" --benchmark_filter='/100x100/' --benchmark_min_time=0
