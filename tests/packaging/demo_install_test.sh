#!/usr/bin/env bash
# The README's first command on a machine without gnuplot: in a copy of the repository as a
# fresh clone holds it, with gnuplot-nox removed, the demo must install it, build and draw the
# PNG. The package is installed again however the test ends; since other tests plot with it,
# this one runs alone, never beside them. Then, in the built copy: build tools that are not to
# be found stop the demo with a message naming them, and gnuplot not to be found gives the
# terminal plot. Needs root or sudo without a password; skipped otherwise.
# Usage: demo_install_test.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/checks.sh"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! sudo -n true 2>/dev/null; then
    echo "demo install test skipped: removing and installing gnuplot-nox needs root or sudo -n"
    echo "0 passed, 0 failed, 1 skipped"
    exit 0
  fi
  sudo=(sudo -n)
fi
work=$(mktemp -d)
check_output=$work/out
trap 'bash "$root/tools/install_deps.sh" running; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
unset BUILD_DIR
clone=$work/clone
small=(--length 8 --pop 8)

# What a clone of this tree would hold: the tracked files and the new ones not ignored.
mkdir -p "$clone"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  tar -C "$root" --null --ignore-failed-read -T - -cf - | tar -C "$clone" -xf -
check "the copy holds the demo" '[ -f "$clone/tools/demo.sh" ] && [ ! -e "$clone/build" ]'

"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq gnuplot-nox >"$work/out" 2>&1
check "gnuplot removed" '! command -v gnuplot >/dev/null'
started=$(date +%s)
(cd "$clone" && bash tools/demo.sh "${small[@]}") >"$work/out" 2>&1
check "the demo exits 0" '[ $? -eq 0 ]'
echo "install, build and demo in $(($(date +%s) - started)) s"
check "it installs the missing gnuplot" 'grep -q "^== installing .* (gnuplot)" "$work/out" && command -v gnuplot >/dev/null'
check "nothing alarming on the way" '! grep -qiw -e fail -e failed -e error "$work/out"'
png=$(ls "$clone"/runs/demo-*/front.png 2>/dev/null | head -n 1)
check "the PNG is drawn" '[ -n "$png" ] && [ "$(head -c 4 "$png" | tail -c 3)" = PNG ]'
check "the PNG path is printed" 'grep -q "^plot: .*front.png" "$work/out"'

path_without "$work/no-cmake" cmake
(cd "$clone" && PATH=$work/no-cmake bash tools/demo.sh "${small[@]}") >"$work/out" 2>&1
check "without cmake the demo exits 1" '[ $? -eq 1 ]'
check "and names what it lacks" 'grep -q "cannot build without cmake: install them" "$work/out"'
path_without "$work/no-gnuplot" gnuplot
(cd "$clone" && PATH=$work/no-gnuplot bash tools/demo.sh "${small[@]}") >"$work/out" 2>&1
check "without gnuplot the demo exits 0" '[ $? -eq 0 ]'
check "says so" 'grep -q "(no gnuplot: the front will be drawn in the terminal)" "$work/out"'
check "and draws in the terminal" 'grep -q "^f2 = 8" "$work/out"'

check_end
