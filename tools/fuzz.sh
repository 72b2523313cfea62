#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build (default build-fuzz) from its seed corpus for a fixed
# number of inputs from a fixed seed, under the sanitizers, as many at once as there are cores.
# The same inputs every time, so a run never fails at random: libFuzzer indexes its table of
# recent comparisons by code address, so address randomisation is turned off where it can be.
# A harness that fails leaves its input in <build>/fuzz-artifacts/ and its log is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}

# Inputs per harness: about 45 seconds each on one core of the CI machine.
runs=(cfg:600000 local:350000 sel:300000 arc:70000 state:800000 var:500000 poll:3000000
      differential:6000)

# Every input rewrites the files it reads: on a memory file system that costs a tenth.
[ -z "${TMPDIR:-}" ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
work=$(mktemp -d "${TMPDIR:-/tmp}/variator-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

fixed=()
setarch "$(uname -m)" -R true 2>/dev/null && fixed=(setarch "$(uname -m)" -R)
[ ${#fixed[@]} -eq 0 ] && echo "fuzz: address randomisation stays on; the inputs may differ"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_one() {
    local name=$1 count=$2
    mkdir -p "$work/$name"
    if "${fixed[@]}" "$build/fuzz/fuzz_$name" -seed=1 -runs="$count" -reload=0 \
        -artifact_prefix="$artifacts/$name-" "$work/$name" "$root/fuzz/corpus/$name" \
        >"$work/$name.log" 2>&1; then
        echo "fuzz_$name: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$name.log" | tr -s ' \t' ' ')"
    else
        echo "fuzz_$name FAILED:"
        tail -n 60 "$work/$name.log"
        return 1
    fi
}

start=$SECONDS
failed=0
running=0
for entry in "${runs[@]}"; do
    if [ "$running" -ge "$(nproc)" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_one "${entry%%:*}" "${entry##*:}" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
echo "fuzz: ${#runs[@]} harnesses in $((SECONDS - start)) s"
exit $failed
