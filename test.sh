#!/usr/bin/env bash
# Builds the analyser and runs every test: unit, dialogue and end-to-end
# (tmux, and Xvfb for the window), then a second build with AddressSanitizer
# and UBSan (fatal) running the same tests, a short run of every fuzz target
# and one brief pass of every benchmark.
# Usage: ./test.sh [--quick]   (--quick: the first build's tests only)
# Under CI=true a missing end-to-end tool fails the run instead of skipping.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)
quick=0
[ "${1:-}" = "--quick" ] && quick=1
readonly kFuzzSeconds=20  # per fuzz target

# As root, install what the tests need; otherwise say what is missing.
if [ "$(id -u)" = 0 ]; then
  tools/install-deps.sh test
fi

# tool:package pairs of the end-to-end tests.
e2e_tools="tmux:tmux Xvfb:xvfb xwininfo:x11-utils import:imagemagick pgrep:procps xterm:xterm xdotool:xdotool"
missing_tools=""
for pair in $e2e_tools; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || missing_tools="$missing_tools ${pair%%:*} (package ${pair#*:})"
done
if [ -n "$missing_tools" ] && [ "${CI:-}" = true ]; then
  echo "CI: the end-to-end tests need:$missing_tools" >&2
  exit 1
fi

skipped_log=$(mktemp)
trap 'rm -f "$skipped_log"' EXIT

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DOFDM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local out
  out=$(mktemp)
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$out"; then
    rm -f "$out"
    return 1
  fi
  grep -E '\*\*\*Skipped|Not Run' "$out" >>"$skipped_log" || true
  rm -f "$out"
}

run_suite build -DCMAKE_BUILD_TYPE=Release

if [ "$quick" = 0 ]; then
  # Leaks of the system libraries behind SDL are not ours.
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DOFDM_SANITIZE=ON -DOFDM_BENCH=OFF

  # Every benchmark once, briefly, so that the suite cannot rot.
  for b in build/bench/ofdm-bench-*; do
    [ -x "$b" ] && "$b" --benchmark_min_time=0.01 >/dev/null
  done

  if command -v clang++ >/dev/null 2>&1; then
    CXX=clang++ cmake -S . -B build-fuzz -DOFDM_FUZZ=ON -DOFDM_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzz-targets
    for f in build-fuzz/fuzz/fuzz-*; do
      [ -x "$f" ] || continue
      name=$(basename "$f")
      corpus=$(mktemp -d)
      seeds=fuzz/corpus/${name#fuzz-}
      [ -d "$seeds" ] || seeds=""
      echo "fuzz: $name for ${kFuzzSeconds} s"
      # A whole analysis of a recording at a high rate takes seconds under
      # the sanitizers: the time limit of one input is generous.
      "$f" -max_total_time=$kFuzzSeconds -timeout=120 -print_final_stats=0 "$corpus" $seeds 2>&1 | tail -1
      rm -rf "$corpus"
    done
  else
    echo "fuzz: skipped, clang++ is not installed (packages clang libclang-rt-14-dev)" >>"$skipped_log"
  fi
fi

if [ -n "$missing_tools" ]; then
  echo "Skipped end-to-end tests; they need:$missing_tools" >>"$skipped_log"
fi
if [ -s "$skipped_log" ]; then
  echo "--- skipped ---"
  cat "$skipped_log"
fi
