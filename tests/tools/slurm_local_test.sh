#!/usr/bin/env bash
# The local cluster beside others: with Slurm's own ports held (as a Slurm of the machine would
# hold them) two clusters start at once on ports of their own, each runs its jobs, and stopping
# one leaves the other running. A start that fails (here a slurmd that ends at once) says which
# daemon ended and leaves no daemon of its own behind. Needs root; skipped otherwise.
# Usage: slurm_local_test.sh
# The checks are strings that check evaluates: the variables they use are used there.
# shellcheck disable=SC2016,SC2034,SC2317
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/checks.sh"
[ "$(id -u)" -eq 0 ] || skip_all "slurm_local test skipped: it starts munged, slurmctld and slurmd, which needs root"
work=$(mktemp -d)
check_output=$work/out
# The clusters' folders go under the work folder, so that every process of theirs names it;
# munged, which runs as munge, must reach them.
chmod 755 "$work"
export TMPDIR=$work
local_cluster=(bash "$root/tools/slurm_local.sh")
holder=
clusters=()
cleanup() {
  local c
  for c in "${clusters[@]}"; do [ -d "$c" ] && "${local_cluster[@]}" stop "$c"; done
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/tools/install_deps.sh" cluster

# The processes whose command line names the work folder.
ours() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -qF "$work/" && echo "${p#/proc/}"
  done
}
port_of() { sed -n "s/^$2=//p" "$1/slurm.conf"; }

# Slurm's ports held, where nothing holds them yet; a Slurm of the machine may hold them itself.
/usr/bin/python3 -c '
import socket, time
held = []
for port in (6817, 6818):
    s = socket.socket()
    try:
        s.bind(("", port)); s.listen(); held.append(s)
    except OSError:
        pass
time.sleep(600)' &
holder=$!

starting=()
for name in a b; do
  "${local_cluster[@]}" start >"$work/$name.start" 2>"$work/$name.out" &
  starting+=($!)
done
wait "${starting[@]}"
cat "$work/a.out" "$work/b.out" >"$work/out"
for name in a b; do
  start=$(cat "$work/$name.start")
  check "cluster $name starts beside Slurm's ports" '[[ $start == "export SLURM_CONF="* ]]'
  [[ $start == "export SLURM_CONF="* ]] || check_end
  clusters+=("$(dirname "${start#export SLURM_CONF=}")")
done
a=${clusters[0]} b=${clusters[1]}
check "each on ports of its own" \
  '[ "$(printf "%s\n" "$(port_of "$a" SlurmctldPort)" "$(port_of "$a" SlurmdPort)" "$(port_of "$b" SlurmctldPort)" "$(port_of "$b" SlurmdPort)" 6817 6818 | sort -u | wc -l)" -eq 6 ]'
for c in "$a" "$b"; do
  check "a job runs on $(basename "$c")" \
    'SLURM_CONF=$c/slurm.conf sbatch --wait -o /dev/null --wrap true >"$work/out" 2>&1'
done

# Running, not ended (an ended process has no program left, only its entry until reaped).
alive() { local p; for p in "$@"; do readlink "/proc/$p/exe" >/dev/null 2>&1 && return 0; done; return 1; }
read -ra a_daemons <<<"$(cut -d" " -f1 "$a/pids" | tr "\n" " ")"
"${local_cluster[@]}" stop "$a" >"$work/out" 2>&1
check "stop ends" '[ $? -eq 0 ]'
check "stop ends its three daemons and removes its folder" \
  '[ ${#a_daemons[@]} -eq 3 ] && ! alive "${a_daemons[@]}" && [ ! -e "$a" ]'
check "the other cluster still runs its jobs" \
  'SLURM_CONF=$b/slurm.conf sbatch --wait -o /dev/null --wrap true >"$work/out" 2>&1'
"${local_cluster[@]}" stop "$b" >"$work/out" 2>&1
check "no daemon of either is left" '[ -z "$(ours)" ]'

# A slurmd that ends at once, but for the node line that slurmd -C prints.
mkdir "$work/bin"
cat >"$work/bin/slurmd" <<EOT
#!/bin/sh
[ "\$1" = -C ] && exec $(command -v slurmd) -C
echo "slurmd: error: a failure made on purpose" >&2
exit 1
EOT
chmod +x "$work/bin/slurmd"
started=$(date +%s)
PATH=$work/bin:$PATH "${local_cluster[@]}" start >"$work/start" 2>"$work/out"
check "a failed start exits 1" '[ $? -eq 1 ] && [ ! -s "$work/start" ]'
check "in a few seconds, not at the 30 s limit" '[ $(($(date +%s) - started)) -lt 20 ]'
check "naming the daemon that ended" 'grep -q "slurmd ended before the node became idle" "$work/out"'
check "with the end of its log" 'grep -q "a failure made on purpose" "$work/out"'
check "and stops munged and slurmctld" '[ -z "$(ours)" ] && [ -z "$(ls "$work" | grep slurm-local)" ]'

check_end
