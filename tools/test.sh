#!/usr/bin/env bash
# Builds everything and runs every test, in stages: installs what a fresh machine lacks first
# and lints the tree. The suite runs twice, in a release build and in a clang build under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer that stops at the first report;
# between them the Python selectors' tests, the study layer's, the installed programs, the demo
# on a machine without gnuplot, a short soak against the reference selector and the sweep on a
# local Slurm cluster; then every fuzz harness runs for its fixed number of inputs under the
# same sanitizers, and each benchmark once.
#
# Every stage runs, whatever the ones before it did; a stage that needs one that did not pass is
# skipped and says why. The end is a table of the stages (passed, failed or skipped with the
# reason, and seconds) and status 1 when any failed.
#   VARIATOR_TEST_SKIP="demo-install slurm"   skips the stages named (say, while iterating)
# The stages' functions are called through stage, which shellcheck cannot follow.
# shellcheck disable=SC2317
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

declare -A result note
order=()

# Called in a stage: ends it as skipped, with the reason.
skip() {
  echo "$*" >"$logs/$current.skip"
  exit 77
}
needs() {
  local s
  for s in "$@"; do
    [ "${result[$s]:-}" = passed ] || skip "needs the $s stage to pass (it ${result[$s]:-did not run})"
  done
}

# Runs a stage's function in a subshell that stops at its first failing command, its output
# shown as it comes and kept for the table's note.
run_stage() {
  local name=$1
  shift
  current=$name
  case " ${VARIATOR_TEST_SKIP:-} " in
    *" $name "*) echo "skipped by VARIATOR_TEST_SKIP" >"$logs/$name.skip"; return 77 ;;
  esac
  (set -e; "$@") 2>&1 | tee "$logs/$name.log"
  return "${PIPESTATUS[0]}"
}

record() {
  local name=$1 status=$2 seconds=$3
  order+=("$name")
  case $status in
    0) result[$name]=passed
       note[$name]=$(grep -c '(Skipped)$' "$logs/$name.log" 2>/dev/null | sed -n 's/^[1-9][0-9]*$/tests skipped: &/p') ;;
    77) result[$name]=skipped; note[$name]=$(cat "$logs/$name.skip") ;;
    *) result[$name]=failed; note[$name]="status $status" ;;
  esac
  echo "=== $name: ${result[$name]} in $seconds s${note[$name]:+ (${note[$name]})}"
  note[$name]="$seconds ${note[$name]}"
}

stage() {
  local name=$1 started=$SECONDS status
  shift
  echo
  echo "=== stage $((${#order[@]} + 1)): $name"
  run_stage "$name" "$@"
  status=$?
  record "$name" "$status" $((SECONDS - started))
}

# A stage that runs while the next ones do; its output is shown when finish_stage waits for it.
declare -A bg_pid bg_started
background_stage() {
  local name=$1
  shift
  echo
  echo "=== stage (in the background, shown later): $name"
  bg_started[$name]=$SECONDS
  { run_stage "$name" "$@" >"$logs/$name.out" 2>&1; echo $? >"$logs/$name.status"; echo "$SECONDS" >"$logs/$name.end"; } &
  bg_pid[$name]=$!
}
finish_stage() {
  local name=$1
  wait "${bg_pid[$name]}"
  echo
  echo "=== stage $((${#order[@]} + 1)): $name (ran in the background)"
  cat "$logs/$name.out"
  record "$name" "$(cat "$logs/$name.status")" $(($(cat "$logs/$name.end") - bg_started[$name]))
}

sanitized=(-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARIATOR_SANITIZE=ON)
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

packages() { bash "$root/tools/install_deps.sh"; }

# The C++ against .clang-format, the Python through pyflakes, mypy and black, and the bash
# scripts through shellcheck; any finding fails the stage.
lint() { needs packages; /usr/bin/python3 "$root/tools/lint.py" "$root"; }

build() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVARIATOR_TESTS=ON
  cmake --build "$root/build" -j"$jobs"
}

ctest_release() { needs build; ctest --test-dir "$root/build" --output-on-failure -j"$jobs"; }

# The protocol module against a scripted variator, the DEAP selectors against the variator just
# built. Debian's Python, which has the packages installed above.
python_tests() {
  needs build
  BUILD_DIR="$root/build" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/python"
}

# The run tools (tools/runs): settings, plans, supervision, sweeps and studies, the study's
# statistics against hand-worked tables and a small real study whose page is opened in headless
# Chromium; the page's screenshot stays in build/study-artefacts.
study_tests() {
  needs build
  BUILD_DIR="$root/build" STUDY_ARTEFACTS="$root/build/study-artefacts" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/tools"
}

# cmake --install, the Debian package and pip, each run from where it installed; then the
# README's installing lines as they stand.
install_test() {
  needs build
  bash "$root/tests/packaging/install_test.sh" "$root/build"
  bash "$root/tests/packaging/readme_install_test.sh"
}

# Alone, since it removes gnuplot, which other tests plot with: the demo in a copy of the tree
# must install it again, build and draw its PNG.
demo_install() {
  [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null ||
    skip "removing and installing gnuplot-nox needs root or sudo -n"
  bash "$root/tests/packaging/demo_install_test.sh"
}

# A few resets and restarts against the reference selector; it reports the variator's resident
# memory and fails on growth from one cycle to the next.
soak() {
  needs build
  local dir
  dir=$(mktemp -d)
  BUILD_DIR="$root/build" /usr/bin/python3 "$root/tools/runs" soak --no-build --cycles 4 --every 1000 \
    --dir "$dir/run"
  rm -rf "$dir"
}

# Two local clusters side by side, then the sweep's Slurm back end on one. The sweep's test
# spends most of its time waiting for the cluster's time limit to end a task, so the stage runs
# while the sanitized build compiles.
slurm() {
  needs build
  [ "$(id -u)" -eq 0 ] || skip "it starts munged, slurmctld and slurmd, which needs root"
  bash "$root/tests/tools/slurm_local_test.sh"
  BUILD_DIR="$root/build" VARIATOR_SLURM_TEST=1 /usr/bin/python3 -m pytest -q -s -p no:cacheprovider \
    "$root/tests/tools/test_slurm_cluster.py"
}

asan_build() {
  cmake -S "$root" -B "$root/build-asan" "${sanitized[@]}" -DVARIATOR_TESTS=ON
  cmake --build "$root/build-asan" -j"$jobs"
}

asan_ctest() {
  needs asan-build
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
  BUILD_DIR="$root/build-asan" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/python/test_contract.py" "$root/tests/python/test_parse_differential.py" -k "reference or alike"
}

fuzz() {
  cmake -S "$root" -B "$root/build-fuzz" "${sanitized[@]}" -DVARIATOR_TESTS=OFF -DVARIATOR_FUZZ=ON
  cmake --build "$root/build-fuzz" -j"$jobs" --target fuzzers
  bash "$root/tools/fuzz.sh" "$root/build-fuzz"
}

# Each benchmark once at the smallest size, untimed, so that none can rot: a floor that stops
# writing what the variator writes fails here.
bench_smoke() { bash "$root/tools/bench.sh" --benchmark_filter='/100x100(/|$)' --benchmark_min_time=0; }

stage packages packages
stage lint lint
stage build build
stage ctest ctest_release
stage python python_tests
stage study study_tests
stage install install_test
stage demo-install demo_install
stage soak soak
background_stage slurm slurm
stage asan-build asan_build
finish_stage slurm
stage asan-ctest asan_ctest
stage fuzz fuzz
stage bench bench_smoke

echo
echo "=== stages, $SECONDS s in all"
printf '%-14s %-8s %7s  %s\n' stage result seconds note
failed=0
for name in "${order[@]}"; do
  read -r seconds text <<<"${note[$name]}"
  printf '%-14s %-8s %7s  %s\n' "$name" "${result[$name]}" "$seconds" "$text"
  [ "${result[$name]}" != failed ] || failed=1
done
exit "$failed"
