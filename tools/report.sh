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

# Draws with gnuplot (tools/front.gnuplot); returns 1 when there is no gnuplot or it fails.
draw_png() {
  command -v gnuplot >/dev/null 2>&1 || return 1
  local work n found size
  # The paths go into gnuplot's strings between single quotes: one that holds a quote cannot.
  work=$(mktemp -d) || return 1
  [[ $png$work != *"'"* && $png$work != *$'\n'* ]] || { rm -rf "$work"; return 1; }
  IFS=, read -r _ _ found size _ _ n <<<"$("$report_bin" "${length_arg[@]}" --csv \
    --points "$work/points" "$output" | tail -n 1)"
  gnuplot -e "png='$png'; points='$work/points'; n=$n; found=$found; size=$size" \
    "$tools_dir/front.gnuplot"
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
