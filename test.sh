#!/usr/bin/env bash
# Builds the analyser and runs every test: unit, dialogue and end-to-end
# (tmux, and Xvfb for the window), then a second build with AddressSanitizer
# and UBSan (fatal) running the same tests, a build with every fast-kernel
# bound halved (whose one-way rounding tests must fail), one brief pass of
# every benchmark and a short run of every fuzz target.
# Every suite runs even when an earlier one failed; the end names the suites
# that failed, lists every skipped test with its reason, and the last line
# sums the tests of the ctest suites:
#   test.sh: N passed, N failed, N skipped
# The exit status is 1 when any suite failed (a build, a test, a benchmark
# or a fuzz target), else 0.
# Usage: ./test.sh [--quick]   (--quick: the first build's tests only)
# Under CI=true a missing end-to-end tool fails the run instead of skipping.
set -uo pipefail
cd "$(dirname "$0")"

# Parallel builds and tests: every processor, or OFDM_JOBS on a shared machine.
jobs=${OFDM_JOBS:-$(nproc 2>/dev/null || echo 2)}
quick=0
[ "${1:-}" = "--quick" ] && quick=1
readonly kFuzzSeconds=20 # per fuzz target

# As root, install what the tests need; otherwise say what is missing.
if [ "$(id -u)" = 0 ]; then
  tools/install-deps.sh test || exit 1
fi

# tool:package pairs of the end-to-end tests.
e2e_tools="tmux:tmux Xvfb:xvfb xwininfo:x11-utils import:imagemagick pgrep:procps xterm:xterm xdotool:xdotool node:nodejs chromium:chromium"
missing_tools=""
for pair in $e2e_tools; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || missing_tools="$missing_tools ${pair%%:*} (package ${pair#*:})"
done
if [ -n "$missing_tools" ] && [ "${CI:-}" = true ]; then
  echo "CI: the end-to-end tests need:$missing_tools" >&2
  exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
skipped_log=$logs/skipped
: >"$skipped_log"
failed_suites=()
total_passed=0
total_failed=0
total_skipped=0

# The reason a skipped test gave: the line after gtest's "Skipped" or a
# script's "SKIP: " line, from the test run again alone (a skip is quick).
skip_reason() {
  local dir=$1 number=$2
  ctest --test-dir "$dir" -I "$number,$number" -V 2>&1 |
    sed -E 's/^[0-9]+: //' |
    awk '/: Skipped$/ { getline; print; found = 1; exit }
         /^SKIP: / { sub(/^SKIP: /, ""); print; found = 1; exit }
         END { if (!found) print "no reason given" }'
}

# Builds one configuration and runs its tests; adds their counts to the
# totals, their skips to the skip list and the suite to failed_suites when
# the build or a test failed.
run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: build ($dir)"
  if ! cmake -S . -B "$dir" -DOFDM_WERROR=ON "$@" >"$logs/$name.configure" 2>&1; then
    cat "$logs/$name.configure"
    failed_suites+=("$name (configure)")
    return
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    failed_suites+=("$name (build)")
    return
  fi
  echo "=== $name: tests"
  local out=$logs/$name.ctest
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$out"
  local status=${PIPESTATUS[0]}
  # "97% tests passed, 3 tests failed out of 640"; skipped tests count as
  # passed there and are listed as "(Skipped)".
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [ -z "$summary" ]; then
    failed_suites+=("$name (no test summary from ctest)")
    return
  fi
  local failed total skipped
  failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$out")
  total_passed=$((total_passed + total - failed - skipped))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  if [ "$status" != 0 ] || [ "$failed" != 0 ]; then
    failed_suites+=("$name ($failed of $total tests failed)")
  fi
  local line number test
  grep -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$out" | while read -r line; do
    number=${line%% -*}
    test=${line#* - }
    test=${test% (Skipped)}
    echo "$name: $test: $(skip_reason "$dir" "$number")" >>"$skipped_log"
  done
}

# Every include points down the libraries' link graph.
echo "=== layers"
tools/check-layers.sh || failed_suites+=("layers (an include points up)")

run_suite release build -DCMAKE_BUILD_TYPE=Release

if [ "$quick" = 0 ]; then
  # Leaks of the system libraries behind SDL are not ours.
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
  run_suite sanitizers build-sanitize -DCMAKE_BUILD_TYPE=Debug -DOFDM_SANITIZE=ON -DOFDM_BENCH=OFF

  # The fast kernels' bounds are tight: a build with every bound halved must
  # fail each one-way rounding test (inputs that reach the bound), while its
  # decisions, sent to the literal loops more often, stay the loops'.
  echo "=== halved bounds: build (build-halved)"
  if ! cmake -S . -B build-halved -DCMAKE_BUILD_TYPE=Release -DOFDM_BENCH=OFF -DOFDM_BOUND_SCALE_LOG2=-1 \
    >"$logs/halved.configure" 2>&1; then
    cat "$logs/halved.configure"
    failed_suites+=("halved bounds (configure)")
  elif ! cmake --build build-halved -j "$jobs" --target test_kernel_bounds test_timing_differential \
    test_subcarrier_differential; then
    failed_suites+=("halved bounds (build)")
  else
    for t in EdgeSearchBoundIsReachedBySumsThatRoundOneWay LongSpectrumBoundIsReachedBySumsThatRoundOneWay \
      SpacingBoundsAreReachedBySumsThatRoundOneWay ResamplerBoundIsReachedBySumsThatRoundOneWay; do
      if build-halved/tests/subcarrier/test_kernel_bounds --gtest_filter="KernelBounds.$t" >"$logs/halved.out" 2>&1; then
        failed_suites+=("halved bounds ($t passes with every bound halved)")
      elif ! grep -q "^\[  FAILED  \] KernelBounds.$t" "$logs/halved.out"; then
        tail -20 "$logs/halved.out"
        failed_suites+=("halved bounds ($t did not run)")
      else
        echo "halved bounds: $t fails, as it must"
      fi
    done
    for d in build-halved/tests/timing/test_timing_differential build-halved/tests/subcarrier/test_subcarrier_differential; do
      if ! "$d" >"$logs/halved.out" 2>&1; then
        tail -40 "$logs/halved.out"
        failed_suites+=("halved bounds ($(basename "$d"): a decision differs from the loop's)")
      fi
    done
  fi

  # Every benchmark once, briefly, so that the suite cannot rot.
  echo "=== benchmarks"
  benchmarks=0
  for b in build/bench/ofdm-bench-*; do
    [ -x "$b" ] || continue
    benchmarks=$((benchmarks + 1))
    if ! "$b" --benchmark_min_time=0.01 >"$logs/bench.out" 2>&1; then
      tail -40 "$logs/bench.out"
      failed_suites+=("benchmarks ($(basename "$b"))")
    fi
  done
  [ "$benchmarks" = 0 ] && failed_suites+=("benchmarks (none built)")
  echo "benchmarks: $benchmarks programs run"

  if command -v clang++ >/dev/null 2>&1; then
    echo "=== fuzz: build (build-fuzz)"
    if ! CXX=clang++ cmake -S . -B build-fuzz -DOFDM_FUZZ=ON -DOFDM_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      >"$logs/fuzz.configure" 2>&1; then
      cat "$logs/fuzz.configure"
      failed_suites+=("fuzz (configure)")
    elif ! cmake --build build-fuzz -j "$jobs" --target fuzz-targets; then
      failed_suites+=("fuzz (build)")
    else
      for f in build-fuzz/fuzz/fuzz-*; do
        [ -x "$f" ] || continue
        name=$(basename "$f")
        corpus=$(mktemp -d)
        # The target's own work directory goes under this one: libFuzzer
        # ends a timed run without the exit handlers that would remove it.
        fuzz_tmp=$(mktemp -d)
        seeds=fuzz/corpus/${name#fuzz-}
        [ -d "$seeds" ] || seeds=""
        echo "fuzz: $name for ${kFuzzSeconds} s"
        # The time limit of one input is generous: a whole analysis at a
        # high rate takes a second under the sanitizers on a loaded machine.
        # A finding is written to the repository's top directory (crash-*).
        if TMPDIR=$fuzz_tmp "$f" -max_total_time=$kFuzzSeconds -timeout=60 -print_final_stats=0 "$corpus" $seeds \
          >"$logs/fuzz.out" 2>&1; then
          grep -E '^#[0-9]+' "$logs/fuzz.out" | tail -1
        else
          tail -60 "$logs/fuzz.out"
          failed_suites+=("fuzz ($name)")
        fi
        rm -rf "$corpus" "$fuzz_tmp"
      done
    fi
  else
    echo "fuzz: not run, clang++ is not installed; the packages clang and libclang-rt-14-dev would run it" \
      >>"$skipped_log"
  fi
fi

echo
if [ -n "$missing_tools" ]; then
  echo "end-to-end tests skipped; they need:$missing_tools" >>"$skipped_log"
fi
if [ -s "$skipped_log" ]; then
  echo "--- skipped ---"
  cat "$skipped_log"
fi
if [ "${#failed_suites[@]}" -gt 0 ]; then
  echo "--- failed ---"
  printf '%s\n' "${failed_suites[@]}"
else
  echo "--- every suite passed ---"
fi
echo "test.sh: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ "${#failed_suites[@]}" = 0 ]
