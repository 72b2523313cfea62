#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for trying a sweep's Slurm recipe before a site
# cluster and for testing the sweep's Slurm back end: Debian's munge and Slurm (installed when
# missing) run without systemd, every file of theirs in one temporary folder, on ports that
# nothing else on the machine holds, and are stopped by the process ids they were started with,
# so that several such clusters, and another Slurm, can run side by side. Needs root: the
# daemons run as root and munge.
set -euo pipefail
tools_dir=$(cd "$(dirname "$0")" && pwd)

usage() {
  cat <<EOT
usage: eval "\$(bash tools/slurm_local.sh start [--max-array-size N])"
       bash tools/slurm_local.sh stop [FOLDER]
  start   installs slurm-wlm and munge when missing, starts munged, slurmctld and slurmd with
          their state in a new folder under \$TMPDIR (default /tmp; munge must reach it) and
          on two free ports, waits until the node is idle and prints
          "export SLURM_CONF=FOLDER/slurm.conf" for sbatch, squeue and the rest to find it
          --max-array-size N   the cluster's MaxArraySize (default Slurm's, 1001)
  stop    cancels the cluster's jobs, stops its daemons and removes FOLDER (default: the
          folder of \$SLURM_CONF)
EOT
  exit "${1:-0}"
}

die() {
  echo "slurm_local.sh: $*" >&2
  exit 1
}

# The pids file holds "pid program" lines in the order of starting; a pid is signalled only
# while it is still that program, so a number the system has handed on is left alone.
still_ours() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$(command -v "$2")")" ]; }

stop_daemons() {
  local state=$1 pid program i
  [ -f "$state/pids" ] || return 0
  tac "$state/pids" | while read -r pid program; do
    still_ours "$pid" "$program" || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for ((i = 0; i < 100; i++)); do
      still_ours "$pid" "$program" || break
      sleep 0.1
    done
    if still_ours "$pid" "$program"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
}

# Starts a daemon in the foreground of a session of its own (no terminal signal reaches it),
# output into its log, and records its pid.
start_daemon() {
  local state=$1 program=$2
  shift 2
  setsid "$@" </dev/null >>"$state/log/$program.out" 2>&1 &
  echo "$! $program" >>"$state/pids"
}

# Waits up to $1 tenths of a second for the command in the other arguments to succeed.
await() {
  local tenths=$1 i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Two ports that nothing on this machine holds (no line of the kernel's socket tables names
# them), from below its range of ephemeral ports so that no outgoing connection takes one
# before the daemons do. Slurm's own 6817 and 6818 stay to a Slurm of the machine.
free_ports() {
  local found=() port
  while [ ${#found[@]} -lt 2 ]; do
    port=$((20000 + RANDOM % 12000))
    grep -qs ":$(printf %04X "$port") " /proc/net/tcp /proc/net/tcp6 && continue
    [ "${found[*]:-}" = "$port" ] && continue
    found+=("$port")
  done
  echo "${found[@]}"
}

write_conf() {
  local state=$1 max_array=$2 ctld_port=$3 d_port=$4 node
  # slurmd -C prints the node line for this machine's own CPUs, sockets and memory.
  node=$(slurmd -C | head -n 1)
  cat <<EOT
ClusterName=local
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$d_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$state/munge/munge.socket
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/log/slurmctld.log
SlurmdLogFile=$state/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MailProg=/bin/true
EnforcePartLimits=ALL
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
KillWait=2
${max_array:+MaxArraySize=$max_array}
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=local Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOT
}

node_idle() { [ "$(sinfo -h -o %t 2>/dev/null)" = idle ]; }

# Waits up to 30 s for the node to be idle; fails at once, naming it and showing the end of its
# logs, when a daemon has ended on the way (a port taken after all, a bad configuration).
await_idle() {
  local state=$1 i pid program
  for ((i = 0; i < 300; i++)); do
    node_idle && return 0
    # A second's grace: until its exec a daemon's process is still the shell that started it.
    [ "$i" -lt 10 ] && { sleep 0.1; continue; }
    while read -r pid program; do
      still_ours "$pid" "$program" && continue
      tail -n 5 "$state/log/$program".* >&2 2>/dev/null
      die "$program ended before the node became idle (its logs are above)"
    done <"$state/pids"
    sleep 0.1
  done
  die "the node did not become idle in 30 s: $(sinfo -h -o '%t %E' 2>&1)"
}

# After a failed start: the end of every log there is, then every daemon started is stopped and
# the folder goes. Nothing here may end it early, a missing log least of all.
abandon() {
  local state=$1
  set +e
  tail -n 5 "$state"/log/* "$state"/munge/munged.log >&2 2>/dev/null
  stop_daemons "$state"
  rm -rf "$state"
}

start() {
  local max_array='' state key ports
  while [ $# -gt 0 ]; do
    case $1 in
      --max-array-size)
        [[ ${2:-} =~ ^[0-9]+$ ]] || die "--max-array-size needs a whole number"
        max_array=$2; shift 2 ;;
      *) usage 1 ;;
    esac
  done
  [ "$(id -u)" -eq 0 ] || die "needs root: the daemons run as root and as munge"
  bash "$tools_dir/install_deps.sh" cluster >&2
  state=$(mktemp -d "${TMPDIR:-/tmp}/slurm-local.XXXXXX")
  # Every client must reach munged's socket, in a folder of munge's own inside this one.
  chmod 755 "$state"
  mkdir -p "$state/munge" "$state/ctld" "$state/spool" "$state/log"
  chown munge:munge "$state/munge"
  # shellcheck disable=SC2154
  trap 'status=$?; [ $status -eq 0 ] || abandon "$state"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  key=/etc/munge/munge.key
  if [ ! -f "$key" ]; then
    key=$state/munge/munge.key
    setpriv --reuid=munge --regid=munge --init-groups mungekey --create --keyfile="$key"
  fi
  start_daemon "$state" munged setpriv --reuid=munge --regid=munge --init-groups \
    munged --foreground --key-file="$key" --socket="$state/munge/munge.socket" \
    --pid-file="$state/munge/munged.pid" --log-file="$state/munge/munged.log" \
    --seed-file="$state/munge/munged.seed"
  await 100 munge --socket="$state/munge/munge.socket" --no-input ||
    die "munged did not start"
  read -ra ports <<<"$(free_ports)"
  write_conf "$state" "$max_array" "${ports[@]}" >"$state/slurm.conf"
  export SLURM_CONF=$state/slurm.conf
  start_daemon "$state" slurmctld slurmctld -D -f "$SLURM_CONF"
  start_daemon "$state" slurmd slurmd -D -f "$SLURM_CONF"
  await_idle "$state"
  echo "slurm_local.sh: one-node cluster up in $state ($(sinfo -h -o '%D node, %c CPUs, %m MB'), ports ${ports[*]}); stop it with: bash tools/slurm_local.sh stop $state" >&2
  echo "export SLURM_CONF=$SLURM_CONF"
}

stop() {
  local state=${1:-}
  if [ -z "$state" ]; then
    [ -n "${SLURM_CONF:-}" ] || die "stop needs the cluster's folder, or SLURM_CONF set"
    state=$(dirname "$SLURM_CONF")
  fi
  [ -f "$state/pids" ] && [ -f "$state/slurm.conf" ] || die "$state is no folder of slurm_local.sh"
  export SLURM_CONF=$state/slurm.conf
  local jobs
  jobs=$(squeue -h -o %A 2>/dev/null | sort -u | tr '\n' ' ')
  if [ -n "$jobs" ]; then
    # shellcheck disable=SC2086
    scancel $jobs 2>/dev/null || true
    await 150 bash -c '[ -z "$(squeue -h -o %A 2>/dev/null)" ]' || echo "slurm_local.sh: jobs still listed: $jobs" >&2
  fi
  stop_daemons "$state"
  rm -rf "$state"
}

case ${1:-} in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  -h | --help) usage ;;
  *) usage 1 ;;
esac
