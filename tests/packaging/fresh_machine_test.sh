#!/usr/bin/env bash
# The README's commands on a machine that has nothing but a minimal Debian with bash, git and
# ca-certificates: a throwaway chroot made by debootstrap (this machine's release, from the
# mirror apt-get uses here), a copy of this tree in it as a clone holds it, and the demo run
# there as root, as the README gives it, must install cmake, g++, make and gnuplot-nox, build
# without GoogleTest and draw its PNG; then the README's installing lines must pass as they
# stand, as root without sudo, the Debian package installed for real. With --all the test
# command follows, which installs every other set and runs every stage, with /dev, /dev/pts and
# /sys mounted for it, and then the installing lines again, and the Debian package it built
# must install with apt-get and run its demo. It downloads a whole minimal system and a
# compiler (and with --all the rest): over a minute (with --all as long as the test command),
# so it is not part of tools/test.sh; run it by hand, as root:
#   bash tests/packaging/fresh_machine_test.sh [--all] [Debian mirror]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/checks.sh"
all=0
if [ "${1:-}" = --all ]; then all=1; shift; fi
mirror=${1:-$(sed -n 's/^URIs: //p; s/^deb \(http[^ ]*\) .*/\1/p' /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list 2>/dev/null | head -n 1)}
[ "$(id -u)" -eq 0 ] || { echo "fresh machine test skipped: debootstrap and chroot need root"; echo "0 passed, 0 failed, 1 skipped"; exit 0; }
[ -n "$mirror" ] || { echo "no Debian mirror found in apt's sources: name one"; exit 2; }
work=$(mktemp -d)
check_output=$work/out
system=$work/system
mounts=()
# Whatever happens: every process still running in the chroot is ended (all were started here),
# its mounts go, innermost first, and the folder only once none is left.
in_chroot() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$system" ] && echo "${p#/proc/}"
  done
}
cleanup() {
  local i left
  # Stopped first, so that none starts another while they are ended.
  for ((i = 0; i < 20; i++)); do
    read -ra left <<<"$(in_chroot | tr '\n' ' ')"
    [ ${#left[@]} -gt 0 ] || break
    kill -STOP "${left[@]}" 2>/dev/null
    kill -KILL "${left[@]}" 2>/dev/null
    sleep 0.5
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -R -l "${mounts[i]}" ||
      { echo "left $work: ${mounts[i]} is still mounted"; return; }
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The host's tree under the chroot's, as a mount of its own that leaves the host's alone.
bind() {
  mount --rbind "$1" "$system$1" && mount --make-rslave "$system$1" && mounts+=("$system$1")
}

bash "$root/tools/install_deps.sh" testing
# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
started=$(date +%s)
debootstrap --variant=minbase --include=git,ca-certificates "$release" "$system" "$mirror" >"$work/out" 2>&1
check "debootstrap made the system" '[ $? -eq 0 ]'
[ -x "$system/bin/bash" ] || check_end
echo "minimal system in $(($(date +%s) - started)) s, $(chroot "$system" dpkg-query -W | wc -l) packages"
cp /etc/resolv.conf "$system/etc/resolv.conf"
mount -t proc proc "$system/proc" && mounts+=("$system/proc")
mkdir "$system/repo"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null --ignore-failed-read -T - -cf - | tar -C "$system/repo" -xf -
inside() { chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root /bin/bash -c "$1" </dev/null; }
# A repository, as CI's clone is: the test command copies the tree with git.
inside 'cd /repo && git init -q && git add -A && git -c user.name=test -c user.email=test@localhost commit -qm tree'
check "nothing to build or plot with" \
  'inside "! command -v cmake && ! command -v g++ && ! command -v make && ! command -v gnuplot" >/dev/null'

started=$(date +%s)
inside 'cd /repo && bash tools/demo.sh' >"$work/out" 2>&1
check "the demo exits 0" '[ $? -eq 0 ]'
echo "install, build and demo in $(($(date +%s) - started)) s, $(chroot "$system" dpkg-query -W | wc -l) packages installed then"
check "it installs the running set" 'grep -q "^Installing: cmake g++ make gnuplot-nox" "$work/out"'
check "it builds without GoogleTest, calmly" \
  'grep -q "(no GoogleTest here: building the programs without the test suite)" "$work/out" && ! grep -qiw -e fail -e failed -e error "$work/out"'
png=$(ls "$system"/repo/runs/demo-*/front.png 2>/dev/null | head -n 1)
check "the PNG is drawn" '[ -n "$png" ] && [ "$(head -c 4 "$png" | tail -c 3)" = PNG ]'
# The README's installing lines, one by one, as they stand.
installing() {
  started=$(date +%s)
  inside 'cd /repo && bash tests/packaging/readme_install_test.sh --system' >"$work/out" 2>&1
  check "the README's installing lines pass $1" '[ $? -eq 0 ]'
  echo "installing lines in $(($(date +%s) - started)) s, $(chroot "$system" dpkg-query -W | wc -l) packages installed then"
}
installing "after the demo"
[ "$all" -eq 1 ] || check_end

# The whole test command, as CI runs it: its output goes on to the terminal as it comes.
bind /dev
bind /sys
started=$(date +%s)
inside 'cd /repo && bash .ci/run' 2>&1 | tee "$work/out"
status=${PIPESTATUS[0]}
check "the test command exits 0" '[ "$status" -eq 0 ]'
echo "the test command in $(($(date +%s) - started)) s, $(chroot "$system" dpkg-query -W | wc -l) packages installed then"
check "it ends with the table of stages" 'grep -q "^=== stages" "$work/out"'
inside 'cd /repo/build && ./tests/full_disk_test --gtest_filter="*FileSystem*:*Fit*"' >"$work/out" 2>&1
check "the full-disk tests skip with the reason" \
  '[ "$(grep -c "cannot be made private.*no mount point" "$work/out")" -eq 3 ]'
installing "after the test command"

inside 'apt-get install -y -qq /repo/build/package/variator_*.deb && cd /tmp && variator-demo --length 8 --pop 8' >"$work/out" 2>&1
check "the Debian package installs with apt-get and its demo runs" '[ $? -eq 0 ]'
check "from the installed examples" 'grep -q "/usr/share/variator/examples" "$work/out"'

check_end
