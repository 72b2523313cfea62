#!/usr/bin/env bash
# The one-command demo: installs what it needs and the machine lacks, then hands over to the
# run tools (tools/runs demo), which build the variator, the selector and the report tool, run
# a whole optimisation in a fresh run folder with the shipped example parameter files, show its
# progress, sum it up and draw the final front against the true front.
set -uo pipefail
tools_dir=$(cd "$(dirname "$0")" && pwd)

# What the demo needs and the machine lacks is installed first (tools/install_deps.sh, the
# running set, which brings Python too). Without the build tools there is no demo; without
# gnuplot the front is drawn in the terminal.
lacking() {
  local tool
  missing=()
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  [ -x /usr/bin/python3 ] || missing+=(python3)
  [ ${#missing[@]} -gt 0 ]
}

build=1
for arg in "$@"; do
  case $arg in
    --no-build) build=0 ;;
    -h | --help) build=0 ;;
  esac
done
if [ "$build" -eq 1 ] && lacking cmake make g++ gnuplot; then
  echo "== installing what the demo needs and this machine lacks (${missing[*]})"
  bash "$tools_dir/install_deps.sh" running
  if lacking cmake make g++; then
    echo "demo.sh: cannot build without ${missing[*]}: install them (Debian: as root, bash tools/install_deps.sh running)" >&2
    exit 1
  fi
  lacking gnuplot || true
  if [[ " ${missing[*]} " == *" gnuplot "* ]]; then echo "   (no gnuplot: the front will be drawn in the terminal)"; fi
fi
[ -x /usr/bin/python3 ] || { echo "demo.sh: no /usr/bin/python3: bash tools/install_deps.sh running installs it" >&2; exit 1; }
exec /usr/bin/python3 "$tools_dir/runs" demo "$@"
