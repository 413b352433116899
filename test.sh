#!/usr/bin/env bash
# Builds the analyser and runs every test: unit, dialogue and end-to-end
# (tmux, and Xvfb for the window when it is installed). A second build with
# AddressSanitizer and UBSan runs the same tests unless --quick is given.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)
quick=0
[ "${1:-}" = "--quick" ] && quick=1

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DOFDM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build -DCMAKE_BUILD_TYPE=Release
if [ "$quick" = 0 ]; then
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DOFDM_SANITIZE=ON -DOFDM_BENCH=OFF
fi
