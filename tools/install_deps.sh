#!/usr/bin/env bash
# Installs the Debian packages of the named sets that are missing (every set when none is
# named): apt-get as root, sudo -n otherwise, since there may be no terminal to ask for a
# password. Exits 1 with the apt-get command to run when it cannot install them.
#   running   building and running the programs (the demo, run, sweep and soak of tools/runs),
#             the DEAP selectors and drawing the demo's plot
#   study     the statistics and figures of a study (tools/runs study)
#   testing   the test suite, sanitizers, fuzzing, benchmarks, the fresh-machine test and the
#             check of a study's page in Chromium
#   cluster   the one-node Slurm cluster of tools/slurm_local.sh and its test
set -euo pipefail

running=(cmake g++ make gnuplot-nox python3 python3-deap)
study=(python3-numpy python3-scipy python3-statsmodels python3-matplotlib)
testing=(libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev valgrind debootstrap
         python3-pytest python3-websocket chromium)
cluster=(slurm-wlm munge)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(running study testing cluster)
packages=()
for s in "${sets[@]}"; do
  case $s in
    running) packages+=("${running[@]}") ;;
    study) packages+=("${study[@]}") ;;
    testing) packages+=("${testing[@]}") ;;
    cluster) packages+=("${cluster[@]}") ;;
    *) echo "usage: tools/install_deps.sh [running|study|testing|cluster]..." >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

command -v apt-get >/dev/null 2>&1 || {
  echo "install_deps.sh: no apt-get here (not Debian?): install ${missing[*]} yourself" >&2
  exit 1
}
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1 || ! sudo -n true 2>/dev/null; then
    echo "install_deps.sh: not root and no sudo without a password: as root run" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo -n)
fi
# sudo passes on no environment, so the front end goes as an argument of env.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
echo "Installing: ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { "${apt[@]}" update -qq && "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install_deps.sh: apt-get could not install ${missing[*]}" >&2
  exit 1
fi
