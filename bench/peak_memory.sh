#!/usr/bin/env bash
# Peak resident size of the variator in a real run against the reference selector (nsga2),
# beside the bound it is held to: 1.1 x the bits it must hold (live individuals x L x 4 bytes,
# with 2N live at the peak: the archive and the offspring) plus 16 MiB.
#
# usage: bench/peak_memory.sh [N [L [generations]]]     (defaults 10000 1000 20)
# Needs the program and the selector built in build/ (cmake --build build).
set -euo pipefail
source "$(dirname "$0")/../tools/lib.sh"
n=${1:-10000}
length=${2:-1000}
generations=${3:-20}

# Every generation recombines and mutates each pair, so the offspring are all new strings.
pop=$n alpha=$n algorithm=nsga2 maxgen=$generations stop_on_front=0 selector_poll=0.01
mutation_type=2 recombination_type=2 recombination_probability=1.0
find_binaries
work=$(mktemp -d)
trap 'stop_run; rm -rf "$work"' EXIT
prepare_run "$work/run"
variator_launcher=(/usr/bin/time -f '%M %e' -o time.txt)
start_run "$work/run"
wait_run $((timeout + 60)) || die "the run in $work/run failed"

read -r peak_kib seconds <"$work/run/time.txt"
bits_kib=$((2 * n * length * 4 / 1024))
bound_kib=$((bits_kib * 11 / 10 + 16 * 1024))
echo "N=$n L=$length generations=$(trace_last "$work/run" | cut -d, -f2) wall=${seconds}s"
echo "peak resident ${peak_kib} KiB; bits of 2N individuals ${bits_kib} KiB; bound ${bound_kib} KiB"
[ "$peak_kib" -le "$bound_kib" ] && echo "within the bound" || { echo "ABOVE the bound"; exit 1; }
