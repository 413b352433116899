#!/usr/bin/env bash
# ofdm-report's page in headless Chromium: makes recordings with ofdm-synth
# (the demo's, a 48000 Hz one, a damaged file), writes their page and lets
# page_browser.mjs check it; the screenshots of its sections stay in
# SCREENSHOT_DIR.
# Usage: page_browser.sh <ofdm-report> <ofdm-synth> <npm dir of the build> <SCREENSHOT_DIR>
# Exit 77 (skipped) when node, Chromium or the npm packages are missing;
# under CI=true that is a failure (1) instead.
set -u

report=${1:?usage: page_browser.sh <ofdm-report> <ofdm-synth> <npm dir> <screenshot dir>}
synth=${2:?}
npm_dir=${3:?}
shots=${4:?}
chromium=${OFDM_CHROMIUM:-/usr/bin/chromium}
readonly kSkip=77

skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL (CI): $*" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit "$kSkip"
}
command -v node >/dev/null 2>&1 || skip "node is not installed (package nodejs)"
[ -x "$chromium" ] || skip "$chromium is not installed (package chromium)"
if [ -f "$npm_dir/chart-library-missing.txt" ]; then
  skip "the build has no npm packages (packages nodejs npm): $(head -c 300 "$npm_dir/chart-library-missing.txt")"
fi
[ -d "$npm_dir/node_modules/puppeteer-core" ] || skip "puppeteer-core is not in $npm_dir/node_modules (npm ci at build time)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cd "$work" || fail "no temporary directory"
"$synth" --out demo.wav >/dev/null || fail "ofdm-synth (demo)"
"$synth" --rate 48000 --useful 960 --prefix 120 --carriers 20-50 --snr 30 --symbols 250 --out wide.wav >/dev/null ||
  fail "ofdm-synth (48000 Hz)"
printf 'RIFF\001\000' >damaged.wav
"$report" --html page.html demo.wav wide.wav damaged.wav >report.jsonl 2>report.err
status=$?
[ "$status" = 1 ] || fail "ofdm-report exit status $status, expected 1 for the damaged file: $(cat report.err)"
[ -s page.html ] || fail "no page written: $(cat report.err)"
echo "page: $(wc -c <page.html) bytes"

rm -rf "$shots"
NODE_PATH="$npm_dir/node_modules" timeout 150 node "$(dirname "$0")/page_browser.mjs" page.html "$shots" "$chromium" ||
  fail "the page did not pass in the browser"
