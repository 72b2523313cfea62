#!/usr/bin/env bash
# Sums up a variator output file against the true front and draws it: a PNG with gnuplot
# when --png is given and gnuplot is on the PATH, a plot in the terminal otherwise.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

usage() {
  cat <<EOT
usage: tools/report.sh [--png FILE] [--length N] <variator output file>
  --png FILE   draw the front into FILE with gnuplot (falls back to a terminal plot)
  --length N   bits per individual, when the file holds none to take it from
Hypervolume reference point: (length + 1, length + 1); the whole true front scores
(length + 1)(length + 2) / 2.
EOT
  exit "${1:-0}"
}

png=
length_arg=()
output=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage ;;
    --png) [ $# -ge 2 ] || usage 1; png=$2; shift 2 ;;
    --length) [ $# -ge 2 ] || usage 1; whole_number "$1" "$2"; length_arg=(--length "$2"); shift 2 ;;
    -*) usage 1 ;;
    *) [ -z "$output" ] || usage 1; output=$1; shift ;;
  esac
done
[ -n "$output" ] || usage 1
find_binaries

"$report_bin" "${length_arg[@]}" "$output" || exit 1

# Draws with gnuplot; returns 1 when there is no gnuplot or it fails.
draw_png() {
  command -v gnuplot >/dev/null 2>&1 || return 1
  local work n
  work=$(mktemp -d) || return 1
  n=$("$report_bin" "${length_arg[@]}" --csv --points "$work/points" "$output" | tail -n 1 | cut -d, -f7)
  awk -v n="$n" 'BEGIN { for (i = 0; i <= n; i++) print n - i, i }' >"$work/front"
  gnuplot <<EOT
set terminal png size 800,700
set output '$png'
set title 'Output front against the true front, length $n'
set xlabel 'f1 = length - leading ones'
set ylabel 'f2 = length - trailing zeros'
set xrange [-0.5:$n + 0.5]
set yrange [-0.5:$n + 0.5]
set size ratio -1
set key top right
plot '$work/front' with linespoints lc rgb '#999999' pt 6 ps 1.4 title 'true front', \
     '$work/points' using 1:2 with points lc rgb '#cc2222' pt 7 ps 0.9 title 'output file'
EOT
  local status=$?
  rm -rf "$work"
  [ "$status" -eq 0 ] && [ -s "$png" ]
}

if [ -n "$png" ] && draw_png; then
  echo "plot:              $png"
else
  if [ -n "$png" ]; then echo "(no gnuplot on the PATH: plotting in the terminal instead of $png)"; fi
  echo
  "$report_bin" "${length_arg[@]}" --plot "$output" | sed -n '/^f2 = /,$p'
fi
