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

# Draws with gnuplot; returns 1 when there is no gnuplot or it fails. The true front is drawn
# as large hollow circles under the output's small filled dots, so that both stay visible when
# every point is found, and the ranges leave a margin around the end points. No point lies
# below the true front (f1 + f2 is never below the length), so the key goes there.
draw_png() {
  command -v gnuplot >/dev/null 2>&1 || return 1
  local work n found size margin terminal=png
  work=$(mktemp -d) || return 1
  IFS=, read -r _ _ found size _ _ n <<<"$("$report_bin" "${length_arg[@]}" --csv --points "$work/points" "$output" | tail -n 1)"
  awk -v n="$n" 'BEGIN { for (i = 0; i <= n; i++) print n - i, i }' >"$work/front"
  margin=$(awk -v n="$n" 'BEGIN { m = n / 20; print (m < 0.6 ? 0.6 : m) }')
  # Cairo draws the point shapes asked for; libgd's png terminal, the fallback, does not.
  gnuplot -e 'set terminal pngcairo' </dev/null >/dev/null 2>&1 && terminal=pngcairo
  gnuplot <<EOT
set terminal $terminal size 800,760 font ',11'
set output '$png'
set title 'Output file against the true front, length $n: $found of $size true front points found'
set xlabel 'f1 = length - leading ones'
set ylabel 'f2 = length - trailing zeros'
set xrange [-$margin:$n + $margin]
set yrange [-$margin:$n + $margin]
set size ratio -1
set key bottom left box opaque
plot '$work/front' with points lc rgb '#777777' lw 1.5 pt 6 ps 2.2 title 'true front', \
     '$work/points' using 1:(\$3 == 1 ? \$2 : 1/0) with points lc rgb '#cc2222' pt 7 ps 1.0 title 'output, on the true front', \
     '$work/points' using 1:(\$3 == 1 ? 1/0 : \$2) with points lc rgb '#2255cc' pt 9 ps 1.2 title 'output, off the true front'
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
