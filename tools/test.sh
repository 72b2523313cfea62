#!/usr/bin/env bash
# Builds everything and runs every test: installs what a fresh machine lacks first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/tools/install_deps.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVARIATOR_TESTS=ON
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"
