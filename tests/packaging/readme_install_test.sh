#!/usr/bin/env bash
# The README's installing lines exactly as written (the blocks marked "sh installing", taken
# from the README itself), one by one in one shell, in this checkout, with root's PATH and a
# home of their own, so that ~/.local and the venv start empty and nothing but the PATH line
# puts ~/.local/bin on the PATH. Here apt-get only simulates the package's install, since the
# test leaves the machine's packages alone; with --system (as root, on a throwaway system such
# as the fresh-machine test's chroot) it installs it.
# Usage: readme_install_test.sh [--system]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/checks.sh"
work=$(mktemp -d)
check_output=$work/out
home=$work/home
mkdir "$home" "$work/bin"
# The demo's folders that the lines make in the checkout go with the test.
before=$(cd "$root" && ls -d variator-demo-* 2>/dev/null)
cleanup() {
  local d
  for d in "$root"/variator-demo-*; do
    [ -d "$d" ] && ! grep -qxF "$(basename "$d")" <<<"$before" && rm -rf "$d"
  done
  rm -rf "$work"
}
trap cleanup EXIT
if [ "${1:-}" != --system ]; then
  printf '#!/bin/sh\nexec /usr/bin/apt-get -s "$@"\n' >"$work/bin/apt-get"
  chmod +x "$work/bin/apt-get"
fi

/usr/bin/python3 "$root/tests/packaging/readme_lines.py" "$root/README.md" >"$work/lines.sh" 2>"$work/out"
check "the README has installing lines" '[ $? -eq 0 ]'
(cd "$root" && env -i HOME="$home" TERM=dumb \
  PATH="$work/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
  bash "$work/lines.sh") >"$work/out" 2>&1 </dev/null
check "every installing line of the README passes, in order" '[ $? -eq 0 ]'
check "the prefix install went to ~/.local" \
  '[ -x "$home/.local/bin/variator" ] && [ -x "$home/.local/bin/variator-selector" ]'
check "its demo ran from there and covered the front" \
  'grep -q "examples from $home/.local/share/variator/examples" "$work/out" && grep -Eq "true front points +([0-9]+) of \1$" "$work/out"'
check "the Debian package went to apt-get" 'grep -Eq "^Inst variator |^Setting up variator " "$work/out"'
check "pip put the selectors and the run tools into the venv" \
  '[ -x "$home/variator-venv/bin/deap-nsga2" ] && [ -x "$home/variator-venv/bin/variator-runs" ]'
check "with nothing downloaded" '! grep -qi "^Downloading\|Collecting" "$work/out"'
check_end
