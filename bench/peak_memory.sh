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
variator=$root/build/variator
selector=$root/build/selector/selector
for b in "$variator" "$selector"; do
  [ -x "$b" ] || { echo "no $b: build first (cmake --build build)" >&2; exit 1; }
done

dir=$(mktemp -d)
selector_pid=
cleanup() {
  if [ -n "$selector_pid" ] && kill -0 "$selector_pid" 2>/dev/null; then
    kill "$selector_pid" 2>/dev/null
    wait "$selector_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

printf 'alpha %d\nmu %d\nlambda %d\ndim 2\n' "$n" "$n" "$n" >"$dir/x_cfg"
bit_turn=$(awk -v l="$length" 'BEGIN { printf "%.17g", 1 / l }')
cat >"$dir/variator.par" <<EOF
seed 1
length $length
maxgen 1000000
outputfile output.txt
mutation_type 2
recombination_type 2
mutation_probability 1.0
recombination_probability 1.0
bit_turn_probability $bit_turn
EOF
cat >"$dir/selector.par" <<EOF
length $length
algorithm nsga2
seed 1
maxgen $generations
timeout 600
trace trace.csv
EOF

(cd "$dir" && exec "$selector" selector.par x_ 0.01 >selector.log 2>&1) &
selector_pid=$!
(cd "$dir" && /usr/bin/time -f '%M %e' -o time.txt "$variator" variator.par x_ 0.01 >variator.log 2>&1)
wait "$selector_pid"
selector_pid=

read -r peak_kib seconds <"$dir/time.txt"
bits_kib=$((2 * n * length * 4 / 1024))
bound_kib=$((bits_kib * 11 / 10 + 16 * 1024))
generations_run=$(tail -n 1 "$dir/trace.csv" | cut -d, -f2)
echo "N=$n L=$length generations=$generations_run wall=${seconds}s"
echo "peak resident ${peak_kib} KiB; bits of 2N individuals ${bits_kib} KiB; bound ${bound_kib} KiB"
[ "$peak_kib" -le "$bound_kib" ] && echo "within the bound" || { echo "ABOVE the bound"; exit 1; }
