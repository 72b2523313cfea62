#!/usr/bin/env bash
# Peak resident size of the variator in a real run against the reference selector (nsga2),
# beside the bound it is held to: 1.1 x the bits it must hold (live individuals x L x 4 bytes,
# with 2N live at the peak: the archive and the offspring) plus 16 MiB.
#
# usage: bench/peak_memory.sh [N [L [generations]]]     (defaults 10000 1000 20)
# Needs the program and the selector built in build/ (cmake --build build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-10000}
length=${2:-1000}
generations=${3:-20}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every generation recombines and mutates each pair, so the offspring are all new strings.
/usr/bin/python3 "$root/tools/runs" run --no-build --peak-memory --length "$length" --pop "$n" --alpha "$n" \
  --algorithm nsga2 --maxgen "$generations" --stop-on-front 0 --mutation-type 2 \
  --recombination-type 2 --recombination-probability 1.0 "$work/run" >"$work/row" 2>"$work/err" ||
  { cat "$work/err" >&2; echo "peak_memory.sh: the run in $work/run failed" >&2; exit 1; }

peak_kib=$(sed -n 's/^variator peak resident \([0-9]*\) KiB$/\1/p' "$work/err")
IFS=, read -r _ _ _ _ _ _ _ _ done_generations _ _ _ _ seconds _ < <(tail -n 1 "$work/row")
bits_kib=$((2 * n * length * 4 / 1024))
bound_kib=$((bits_kib * 11 / 10 + 16 * 1024))
echo "N=$n L=$length generations=$done_generations wall=${seconds}s"
echo "peak resident ${peak_kib} KiB; bits of 2N individuals ${bits_kib} KiB; bound ${bound_kib} KiB"
if [ "$peak_kib" -gt "$bound_kib" ]; then
  echo "ABOVE the bound"
  exit 1
fi
echo "within the bound"
