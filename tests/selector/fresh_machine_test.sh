#!/usr/bin/env bash
# The README's first command on a machine that has nothing but a minimal Debian, bash and git:
# a throwaway chroot made by debootstrap (this machine's release, from the mirror apt-get uses
# here), a copy of this tree in it as a clone holds it, and the demo run there as root must
# install cmake, g++, make and gnuplot-nox, build without GoogleTest and draw its PNG. It
# downloads a whole minimal system and a compiler and takes one to two minutes, so it is not part
# of tools/test.sh; run it by hand, as root:
#   bash tests/selector/fresh_machine_test.sh [Debian mirror]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/selector/checks.sh"
mirror=${1:-$(sed -n 's/^URIs: //p; s/^deb \(http[^ ]*\) .*/\1/p' /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list 2>/dev/null | head -n 1)}
[ "$(id -u)" -eq 0 ] || { echo "fresh machine test skipped: debootstrap and chroot need root"; echo "0 passed, 0 failed, 1 skipped"; exit 0; }
[ -n "$mirror" ] || { echo "no Debian mirror found in apt's sources: name one"; exit 2; }
work=$(mktemp -d)
check_output=$work/out
system=$work/system
# The chroot's /proc is the one mount; the folder goes only once it is gone.
cleanup() {
  if mountpoint -q "$system/proc"; then umount "$system/proc" || { echo "left $work: $system/proc is still mounted"; return; }; fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bash "$root/tools/install_deps.sh" testing
# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
started=$(date +%s)
debootstrap --variant=minbase --include=git "$release" "$system" "$mirror" >"$work/out" 2>&1
check "debootstrap made the system" '[ $? -eq 0 ]'
[ -x "$system/bin/bash" ] || check_end
echo "minimal system in $(($(date +%s) - started)) s"
cp /etc/resolv.conf "$system/etc/resolv.conf"
mount -t proc proc "$system/proc"
mkdir "$system/repo"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null --ignore-failed-read -T - -cf - | tar -C "$system/repo" -xf -
inside() { chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root /bin/bash -c "$1"; }
check "nothing to build or plot with" \
  'inside "! command -v cmake && ! command -v g++ && ! command -v make && ! command -v gnuplot" >/dev/null'

started=$(date +%s)
inside 'cd /repo && bash tools/demo.sh --length 8 --pop 8' >"$work/out" 2>&1
check "the demo exits 0" '[ $? -eq 0 ]'
echo "install, build and demo in $(($(date +%s) - started)) s"
check "it installs the running set" 'grep -q "^Installing: cmake g++ make gnuplot-nox" "$work/out"'
check "it builds without GoogleTest, calmly" \
  'grep -q "(no GoogleTest here: building the programs without the test suite)" "$work/out" && ! grep -qiw -e fail -e failed -e error "$work/out"'
png=$(ls "$system"/repo/runs/demo-*/front.png 2>/dev/null | head -n 1)
check "the PNG is drawn" '[ -n "$png" ] && [ "$(head -c 4 "$png" | tail -c 3)" = PNG ]'

check_end
