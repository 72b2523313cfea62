#!/usr/bin/env bash
# Builds everything and runs every test: installs what a fresh machine lacks first. The suite
# runs twice, in a release build and in a clang build under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer that stops at the first report; between them the Python selectors'
# tests, the study layer's, the demo on a machine without gnuplot, a short soak against the
# reference selector and the sweep on a local Slurm cluster; then every fuzz harness runs for its
# fixed number of inputs under the same sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/tools/install_deps.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVARIATOR_TESTS=ON
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

# The Python selectors: the protocol module against a scripted variator, the DEAP selectors
# against the variator just built. Debian's Python, which has the packages installed above.
BUILD_DIR="$root/build" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/python/tests"

# The run tools (tools/runs): settings, plans, supervision, sweeps here and on a local Slurm
# cluster, the soak, the study's statistics against hand-worked tables and a small real study
# whose page is opened in headless Chromium; the page's screenshot stays in
# build/study-artefacts.
BUILD_DIR="$root/build" STUDY_ARTEFACTS="$root/build/study-artefacts" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tools/runs"

# Alone, since it removes gnuplot, which other tests plot with: the demo in a copy of the tree
# must install it again, build and draw its PNG.
bash "$root/tests/selector/demo_install_test.sh"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
sanitized=(-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARIATOR_SANITIZE=ON)

# The sweep's Slurm back end on a one-node cluster (as root). It spends most of its time
# waiting for the cluster's time limit to end a task, so it runs while the sanitized build
# compiles.
slurm_log=$(mktemp)
bash "$root/tests/selector/slurm_test.sh" "$root/build" >"$slurm_log" 2>&1 &
slurm_pid=$!
cmake -S "$root" -B "$root/build-asan" "${sanitized[@]}" -DVARIATOR_TESTS=ON
cmake --build "$root/build-asan" -j"$jobs"
slurm_status=0
wait "$slurm_pid" || slurm_status=$?
cat "$slurm_log"
rm -f "$slurm_log"
[ "$slurm_status" -eq 0 ]
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

cmake -S "$root" -B "$root/build-fuzz" "${sanitized[@]}" -DVARIATOR_TESTS=OFF -DVARIATOR_FUZZ=ON
cmake --build "$root/build-fuzz" -j"$jobs" --target fuzzers
bash "$root/tools/fuzz.sh" "$root/build-fuzz"

# The benchmarks are built and each is run once at the smallest size, untimed, so that they
# cannot rot: a floor that stops writing what the variator writes fails here.
bash "$root/tools/bench.sh" --benchmark_filter='/100x100(/|$)' --benchmark_min_time=0
