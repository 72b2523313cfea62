#!/usr/bin/env bash
# Installs the Debian packages of the named sets that are missing (every set when none is
# named): apt-get as root, sudo -n otherwise, since there may be no terminal to ask for a
# password. Exits 1 with the apt-get command to run when it cannot install them.
#   running   building and running the programs (the demo, run, sweep and soak of tools/runs),
#             the DEAP selectors and drawing the demo's plot
#   study     the statistics and figures of a study (tools/runs study)
#   packaging the Debian package and the pip install of the Python selectors (dpkg-dev for
#             the package's library dependencies, with file, which cpack needs to find them;
#             venv and wheel for pip)
#   testing   the test suite, sanitizers, fuzzing, benchmarks, the fresh-machine test, the
#             check of a study's page in Chromium, and the installation's test (the packaging
#             set, pip, and lintian to judge the package); poppler-utils for the check that a
#             study's PDF figures embed no Type 3 font
#   cluster   the one-node Slurm cluster of tools/slurm_local.sh and its test
set -euo pipefail

running=(cmake g++ make gnuplot-nox python3 python3-deap)
study=(python3-numpy python3-scipy python3-statsmodels python3-matplotlib)
testing=(libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev valgrind debootstrap
         python3-pytest python3-websocket chromium python3-pip lintian poppler-utils)
packaging=(dpkg-dev file python3-venv python3-wheel)
testing+=("${packaging[@]}")
cluster=(slurm-wlm munge)
# The test command's lint stage.
testing+=(clang-format-14 pyflakes3 mypy black shellcheck)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(running study packaging testing cluster)
packages=()
for s in "${sets[@]}"; do
  case $s in
    running) packages+=("${running[@]}") ;;
    study) packages+=("${study[@]}") ;;
    packaging) packages+=("${packaging[@]}") ;;
    testing) packages+=("${testing[@]}") ;;
    cluster) packages+=("${cluster[@]}") ;;
    *) echo "usage: tools/install_deps.sh [running|study|packaging|testing|cluster]..." >&2; exit 2 ;;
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
failed() {
  cat "$log" >&2
  echo "install_deps.sh: apt-get could not install ${missing[*]}" >&2
  exit 1
}

# apt-get's status lines, "dlstatus:N:PERCENT:TEXT" while it downloads and
# "pmstatus:PACKAGE:PERCENT:TEXT" while it unpacks and sets up (PACKAGE may hold a colon, as in
# libc6:amd64), shown with the seconds so far at every tenth of the way and at least every 10 s,
# since some packages take a minute to set up. Read here, in the shell, since this very step
# may be what installs Python.
# It must read on to the end: were it to stop, apt-get would die of the broken pipe mid-install.
progress() {
  local line status kind=download whole=0 text='' tenth=-1 shown=0
  while :; do
    status=0
    IFS= read -r -t 10 line || status=$?
    if [ "$status" -eq 0 ]; then
      [[ $line =~ ^(dl|pm)status:.*:([0-9]+)(\.[0-9]*)?:(.*)$ ]] || continue
      if [ "${BASH_REMATCH[1]}" = pm ] && [ "$kind" = download ]; then kind=install tenth=-1; fi
      whole=${BASH_REMATCH[2]} text=${BASH_REMATCH[4]}
      [ $((whole / 10)) -gt "$tenth" ] || [ $((SECONDS - shown)) -ge 10 ] || continue
      tenth=$((whole / 10))
    elif [ "$status" -le 128 ]; then
      break
    fi
    printf '   %3d s  %-8s %3d %%  %s\n' "$SECONDS" "$kind" "$whole" "$text"
    shown=$SECONDS
  done
}

SECONDS=0
echo "   apt-get update"
"${apt[@]}" update -qq >"$log" 2>&1 || failed
count=$("${apt[@]}" install -s --no-install-recommends "${missing[@]}" 2>>"$log" | grep -c '^Inst ' || true)
echo "   $count packages to install, the missing ones with what they need"
"${apt[@]}" install -y -qq --no-install-recommends -o APT::Status-Fd=3 "${missing[@]}" \
  3>&1 >>"$log" 2>&1 | progress || failed
echo "   installed in $SECONDS s"
