#!/usr/bin/env bash
# The demo command as a user runs it, at a small size: the PNG with gnuplot, the terminal
# plot without it, and no process left behind after an interrupt.
# Usage: demo_test.sh <build folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD_DIR=$1
work=$(mktemp -d)
demo_pid=
cleanup() {
  if [ -n "$demo_pid" ]; then kill -KILL "$demo_pid" 2>/dev/null; fi
  local pid
  for pid in $(cat "$work"/runs*/demo-*/pids 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$root/tests/support/checks.sh"
check_output=$work/out
small=(--no-build --length 8 --pop 8)

# With gnuplot: a finished run, its summary and a PNG. CI installs gnuplot, so there the
# PNG must come; elsewhere the case is skipped when gnuplot is missing.
if command -v gnuplot >/dev/null 2>&1; then
  bash "$root/tools/demo.sh" "${small[@]}" --runs-dir "$work/runs" >"$work/out" 2>&1
  check "demo exits 0" '[ $? -eq 0 ]'
  check "whole front covered" 'grep -q "front coverage    9 of 9 true front points" "$work/out"'
  check "hypervolume of the whole front" 'grep -q "hypervolume       45 of 45, reference point (9, 9)" "$work/out"'
  png=$(ls "$work"/runs/demo-*/front.png 2>/dev/null | head -n 1)
  check "PNG made" '[ -n "$png" ] && [ "$(head -c 4 "$png" | tail -c 3)" = PNG ]'
  check "PNG path printed" 'grep -q "^plot: .*front.png" "$work/out"'
elif [ "${CI:-}" = true ]; then
  check "gnuplot installed in CI" false
fi

# Without gnuplot on the PATH: the same run, plotted in the terminal.
nognuplot=$work/bin
path_without "$nognuplot" gnuplot
PATH=$nognuplot bash "$root/tools/demo.sh" "${small[@]}" --runs-dir "$work/runs-plain" >"$work/out" 2>&1
check "demo without gnuplot exits 0" '[ $? -eq 0 ]'
check "falls back to the terminal" 'grep -q "no gnuplot on the PATH" "$work/out"'
check "terminal plot drawn" 'grep -q "^f2 = 8" "$work/out" && grep -q "^  +--------- f1 = 0 ... 8" "$work/out"'
check "no PNG without gnuplot" '! ls "$work"/runs-plain/demo-*/front.png >/dev/null 2>&1'

# An interrupt: a long run, SIGINT to the demo, and neither process may survive it.
# Job control gives the demo its own process group, so that SIGINT is not ignored.
set -m
bash "$root/tools/demo.sh" --no-build --length 200 --pop 2 --runs-dir "$work/runs-int" >"$work/out" 2>&1 &
demo_pid=$!
set +m
for _ in $(seq 1 300); do
  trace=$(ls "$work"/runs-int/demo-*/trace.csv 2>/dev/null | head -n 1)
  [ -n "$trace" ] && [ "$(wc -l <"$trace")" -ge 3 ] && break
  sleep 0.1
done
pids=$(cat "$work"/runs-int/demo-*/pids 2>/dev/null)
check "run started" '[ -n "$pids" ]'
running=0
for pid in $pids; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
check "both processes running before the interrupt" '[ "$running" -eq 2 ]'
kill -INT "$demo_pid"
for _ in $(seq 1 200); do
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$demo_pid"
demo_status=$?
demo_pid=
check "demo ends with 130 on SIGINT" '[ "$demo_status" -eq 130 ]'
check "interrupt reported" 'grep -q "interrupted: both processes stopped" "$work/out"'
left=0
for pid in $pids; do kill -0 "$pid" 2>/dev/null && left=$((left + 1)); done
check "no process left after SIGINT" '[ "$left" -eq 0 ]'

check_end
