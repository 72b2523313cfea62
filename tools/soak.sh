#!/usr/bin/env bash
# A long run of the variator against the reference selector, reset and restarted every few
# hundred generations: reports the variator's resident memory in each cycle and fails when it
# grows from one cycle to the next, when the error log holds anything, when either program
# ends other than normally, or when an output file does not list exactly the archive that the
# selector handed over for it (the selector keeps a copy of each: <prefix>archive<k>).
#
#   bash tools/soak.sh                        # 40 cycles of 300 generations: 12,300 in all
#   bash tools/soak.sh --cycles 4 --every 100 # the short version that CI runs
set -uo pipefail
source "$(dirname "$0")/lib.sh"

usage() {
  cat <<EOT
usage: bash tools/soak.sh [--cycles N] [--every G] [--dir DIR]
  --cycles N   resets (each followed by a restart) before the final run (default 40)
  --every G    generations of each run before its reset (default 300)
  --dir DIR    the run folder (default: a new folder under runs/)
The binaries come from \$BUILD_DIR (default build/); build them first.
EOT
  exit "${1:-0}"
}

cycles=40
every=300
dir=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage ;;
    --cycles) [ $# -ge 2 ] || usage 1; whole_number "$1" "$2"; cycles=$2; shift 2 ;;
    --every) [ $# -ge 2 ] || usage 1; whole_number "$1" "$2"; every=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage 1; dir=$2; shift 2 ;;
    *) usage 1 ;;
  esac
done
[ "$every" -ge 2 ] && [ "$cycles" -ge 1 ] || die "needs --every 2 or more and --cycles 1 or more"

find_binaries
dir=${dir:-$repo_root/runs/soak-$(date +%Y%m%d-%H%M%S)-$$}
# The selector ends each run after "every" generations: a reset while resets remain, else the
# stop. The variator's own limit stays out of the way.
maxgen=$every
stop_on_front=0
prepare_run "$dir"
set_value "$dir/selector.par" reset_after "$every"
set_value "$dir/selector.par" resets "$cycles"
mkdir -p "$dir/soak"

cycle=1
peak_kb=0
pending=
seen=
# Ten times a second: the variator's resident memory, and each new output file, copied once
# it has stayed the same for a tenth of a second (the next reset is seconds away).
watch_cycle() {
  local rss sum
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$variator_pid/status" 2>/dev/null)
  [ -n "$rss" ] && [ "$rss" -gt "$peak_kb" ] && peak_kb=$rss
  [ -f "$dir/output.txt" ] || return 0
  sum=$(cksum <"$dir/output.txt")
  if [ "$sum" = "$seen" ]; then
    return 0
  fi
  if [ "$sum" = "$pending" ]; then
    cp "$dir/output.txt" "$dir/soak/output$cycle"
    echo "$cycle $peak_kb" >>"$dir/soak/rss"
    seen=$sum
    cycle=$((cycle + 1))
    peak_kb=0
  else
    pending=$sum
  fi
}

trap 'stop_run' EXIT
start_run "$dir"
wait_run $((cycles * every + 600)) watch_cycle
status=$?
trap - EXIT
cp "$dir/output.txt" "$dir/soak/output-end" 2>/dev/null

failed=0
fail() {
  echo "soak: $*" >&2
  failed=1
}

[ "$status" -eq 0 ] || fail "selector status ${selector_status:-?}, variator status ${variator_status:-?}; see $dir/*.log"
[ -s "$dir/vadrun_error.log" ] && fail "the error log holds: $(head -c 400 "$dir/vadrun_error.log")"
[ -s "$dir/variator.log" ] && fail "the variator printed: $(head -c 400 "$dir/variator.log")"

# An output line is "id leading-ones trailing-zeros bits"; a saved archive line "id f1 f2".
same_archive() {
  awk -v n="$length" '
    FNR == 1 { file++ }
    file == 1 { f1[$1] = $2; f2[$1] = $3; kept++; next }
    {
      lead = match($4, /0/) ? RSTART - 1 : length($4)
      trail = match($4, /1[0]*$/) ? length($4) - RSTART : length($4)
      if (!($1 in f1) || $2 != n - f1[$1] || $3 != n - f2[$1] || length($4) != n ||
          lead != $2 || trail != $3 || ($1 in listed)) bad++
      listed[$1] = 1; lines++
    }
    END { exit (bad > 0 || lines != kept) }' "$1" "$2"
}
for ((k = 1; k <= cycles; k++)); do
  [ -f "$dir/soak/output$k" ] || { fail "no output file was seen for reset $k"; break; }
  same_archive "$dir/${prefix}archive$k" "$dir/soak/output$k" ||
    fail "the output file of reset $k does not list its archive"
done
same_archive "$dir/${prefix}archive" "$dir/soak/output-end" ||
  fail "the output file of the end does not list its archive"

generations=$(grep -vc '^run' "$dir/trace.csv")
echo "soak: $generations generations in $cycles resets and restarts, ${run_seconds:-?} s, in $dir"
echo "soak: the variator's resident memory, peak of each cycle (KiB):"
awk '{ printf "  cycle %3d  %6d\n", $1, $2 }' "$dir/soak/rss"
# The first cycle grows the C library's heap to its working size. After it the heap may still
# settle by a page or two once (the buffers of files read grow to the largest file seen), so
# growth is a cycle more than 64 KiB above the one before: a run's worth of leaked individuals
# or a table per reset is far more.
awk 'NR > 2 && $2 > last + 64 { print "soak: cycle " $1 " holds " $2 " KiB, the one before " last; bad = 1 }
     NR > 1 { last = $2 } END { exit bad }' "$dir/soak/rss" || fail "resident memory grew"
[ "$failed" -eq 0 ] && echo "soak: passed"
exit "$failed"
