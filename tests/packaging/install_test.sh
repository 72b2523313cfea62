#!/usr/bin/env bash
# The installed programs, each way they install: cmake --install into a temporary prefix, the
# Debian package of cpack -G DEB (inspected, resolved by apt-get and unpacked into a throwaway
# root) and the Python packages through pip (into a venv, and --user into a throwaway home); each
# must run a whole demo optimisation from where it was installed, on its installed examples, and
# pip's run tools must answer as the command variator-runs. Every installed program answers
# --help and --version and has its manual page; lintian reports no error and no warning on the
# package. The package stays in <build folder>/package.
# Usage: install_test.sh <build folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
source "$root/tests/support/checks.sh"
work=$(mktemp -d)
check_output=$work/out
trap 'rm -rf "$work"' EXIT
small=(--length 8 --pop 8)
# A demo run from the programs in $1/bin, in a new folder; later arguments go to the demo.
demo() {
  local bin=$1
  shift
  (cd "$work" && "$bin/variator-demo" "${small[@]}" --dir "$(mktemp -d -p "$work")" "$@") >"$work/out" 2>&1
}
executables() {
  local p
  for p; do [ -x "$p" ] || return 1; done
}
# Each path is listed in the package's contents, under ./usr/.
listed() {
  local f
  for f; do grep -q " \./usr/$f$" "$work/out" || return 1; done
}
whole_front='grep -q "true front points  9 of 9" "$work/out"'
programs=(variator variator-selector variator-front-report variator-demo)
pages=("${programs[@]/%/.1.gz}")
version=$(sed -n 's/^VERSION = "\(.*\)"$/\1/p' "$root/python/variator_selector/version.py")
# Each program in $1 answers --help alone with its usage on the standard output and --version
# with its name and the one version, both with status 0.
informs() {
  local dir=$1 p
  shift
  for p; do
    "$dir/$p" --help >"$work/out" 2>&1 && grep -q "^usage: $p " "$work/out" || return 1
    [ "$("$dir/$p" --version 2>&1)" = "$p $version" ] || return 1
  done
}
# Each program has a manual page in $1/man1 that man renders without a warning (from $1, where
# a page that includes another finds it).
documented() {
  local dir=$1 p page
  shift
  for p; do
    page=$(cd "$dir" && ls "man1/$p.1"* 2>/dev/null | head -n 1)
    [ -n "$page" ] || { echo "no manual page for $p in $dir" >"$work/out"; return 1; }
    (cd "$dir" && LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page") >/dev/null 2>"$work/out" &&
      [ ! -s "$work/out" ] || return 1
  done
}
# The value of a column of the run row in file $1 (its header and the row, last), by its name.
row_value() {
  paste -d= <(head -n 1 "$1" | tr , '\n') <(tail -n 1 "$1" | tr , '\n') | sed -n "s/^$2=//p"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/out" 2>&1
check "cmake --install exits 0" '[ $? -eq 0 ]'
check "the programs go to bin, under the project's names" 'executables "${programs[@]/#/$prefix/bin/}"'
check "each answers --help and --version ($version)" 'informs "$prefix/bin" "${programs[@]}"'
check "each with its manual page" 'documented "$prefix/share/man" "${programs[@]}"'
check "the examples and the guide to share" \
  '[ -f "$prefix/share/variator/examples/variator.par" ] && [ -f "$prefix/share/doc/variator/README.md" ]'
check "the demo's packages too, without their tests" \
  '[ -f "$prefix/share/variator/python/runs/demo.py" ] && [ -f "$prefix/share/variator/python/variator_selector/trace.py" ] && [ ! -e "$prefix/share/variator/python/runs/tests" ]'
demo "$prefix/bin"
check "the installed demo exits 0" '[ $? -eq 0 ]'
check "on the installed examples" 'grep -q "examples from $prefix/share/variator/examples" "$work/out"'
check "and covers the whole front" "$whole_front"
demo "$prefix/bin" --algorithm nsga2
check "with the reference NSGA-II too" '[ $? -eq 0 ] && '"$whole_front"

rm -rf "$build/package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/out" 2>&1
check "cpack -G DEB exits 0" '[ $? -eq 0 ]'
deb=$(ls "$build"/package/variator_*.deb 2>/dev/null | head -n 1)
check "and makes variator_<version>_<arch>.deb" '[ -n "$deb" ]'
[ -n "$deb" ] || check_end
dpkg-deb -I "$deb" >"$work/out"
check "the package says what it is and needs" \
  'grep -q "^ Package: variator$" "$work/out" && grep -q "^ Architecture: $(dpkg --print-architecture)$" "$work/out" && grep -Eq "^ Depends: .*libc6.*python3|^ Depends: .*python3.*libc6" "$work/out"'
dpkg-deb -c "$deb" >"$work/out"
check "it holds the programs, the examples and the guide under /usr" \
  'listed "${programs[@]/#/bin/}" share/variator/examples/cfg share/variator/python/runs/demo.py share/doc/variator/README.md'
check "with the manual pages, the copyright and the changelog" \
  'listed "${pages[@]/#/share/man/man1/}" share/doc/variator/{copyright,changelog.gz}'
lintian --fail-on error,warning "$deb" >"$work/out" 2>&1
check "lintian finds no error and no warning" '[ $? -eq 0 ] && ! grep -q "^[EW]: " "$work/out"'
check "apt-get can install it" 'apt-get install -s "$deb" >"$work/out" 2>&1 && grep -q "^Inst variator " "$work/out"'
dpkg -x "$deb" "$work/root"
demo "$work/root/usr/bin"
check "unpacked anywhere, its demo runs" '[ $? -eq 0 ] && '"$whole_front"
check "on the examples it holds" 'grep -q "examples from $work/root/usr/share/variator/examples" "$work/out"'

# The packages are copied first, since pip builds in the folder it is given. Debian's numpy and
# DEAP come in from the system's site packages; nothing is downloaded.
cp -r "$root/python" "$work/python"
# An in-tree build of an earlier pip install may have left its build folder and metadata.
rm -rf "$work/python/build" "$work/python/"*.egg-info
cp -r "$root/tools/runs" "$work/runs"
rm -rf "$work/runs/tests" "$work/runs/build" "$work/runs/"*.egg-info
pip=(--no-build-isolation --no-index --quiet)
/usr/bin/python3 -m venv --system-site-packages "$work/venv" >"$work/out" 2>&1 &&
  "$work/venv/bin/pip" install "${pip[@]}" "$work/python" "$work/runs" >"$work/out" 2>&1
check "pip installs the packages into a venv" '[ $? -eq 0 ]'
"$work/venv/bin/pip" show variator-selector variator-runs >"$work/out" 2>&1
check "both under the one version" '[ "$(grep -c "^Version: $version$" "$work/out")" -eq 2 ]'
check "with both selectors as commands" '[ -x "$work/venv/bin/deap-nsga2" ] && [ -x "$work/venv/bin/deap-spea2" ]'
"$work/venv/bin/deap-nsga2" >"$work/out" 2>&1
check "which say how to call them" \
  '[ $? -eq 1 ] && grep -q "^usage: deap-nsga2 <parameter file> <exchange file prefix> <poll seconds>" "$work/out"'
check "answer --help and --version, as variator-runs does" \
  'informs "$work/venv/bin" deap-nsga2 deap-spea2 variator-runs'
check "and have their manual pages" 'documented "$work/venv/share/man" deap-nsga2 deap-spea2 variator-runs'
(cd "$work" && "$work/venv/bin/variator-runs" --help) >"$work/out" 2>&1
check "variator-runs says its subcommands" \
  '[ $? -eq 0 ] && grep -q "^usage: variator-runs <subcommand>" "$work/out" && grep -q "^  sweep " "$work/out"'
(cd "$work" && "$work/venv/bin/variator-runs" sweep --help) >"$work/out" 2>&1
check "and each one's options, the run options among them" \
  '[ $? -eq 0 ] && grep -q "^usage: variator-runs sweep" "$work/out" && grep -q -- "--mutation-probability P" "$work/out"'
(cd "$work" && PATH=$work/venv/bin "$work/venv/bin/variator-runs" run "${small[@]}" "$work/runs-run") >"$work/out" 2>&1
check "with no installed programs on the PATH, a run says what is missing" \
  '[ $? -eq 1 ] && grep -q "^run: no variator on the PATH: install the programs" "$work/out"'
(cd "$work" && PATH=$prefix/bin:$PATH "$work/venv/bin/variator-runs" run "${small[@]}" "$work/runs-run") >"$work/out" 2>&1
check "with them, variator-runs runs them on the installed examples and prints the row" \
  '[ $? -eq 0 ] && [ "$(row_value "$work/out" front_points)" = 9 ] && grep -q "^length 8" "$work/runs-run/selector.par"'
PATH=$work/venv/bin:$PATH demo "$prefix/bin" --algorithm deap-nsga2
check "deap-nsga2 runs the installed demo" '[ $? -eq 0 ] && '"$whole_front"
HOME=$work/home /usr/bin/python3 -m pip install --user --break-system-packages "${pip[@]}" \
  "$work/python" "$work/runs" >"$work/out" 2>&1
check "pip install --user installs the commands in ~/.local/bin" \
  '[ $? -eq 0 ] && [ -x "$work/home/.local/bin/deap-spea2" ] && [ -x "$work/home/.local/bin/variator-runs" ]'
HOME=$work/home "$work/home/.local/bin/variator-runs" --help >"$work/out" 2>&1
check "where variator-runs answers too" '[ $? -eq 0 ] && grep -q "^usage: variator-runs" "$work/out"'
HOME=$work/home PATH=$work/home/.local/bin:$PATH demo "$prefix/bin" --algorithm deap-spea2
check "deap-spea2 runs the installed demo" '[ $? -eq 0 ] && '"$whole_front"

check_end
