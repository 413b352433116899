#!/usr/bin/env bash
# The analyser on a real X server (Xvfb) with standard input closed: the
# window is hidden while the text console asks, so it is no key source, and
# the first question must end the run with "Runtime error 100" at once
# instead of waiting for ever.
# Usage: window_session.sh <path of ofdm-analyser>
# Exit 77 (skipped) when Xvfb is not installed.
set -u

analyser=${1:?usage: window_session.sh <ofdm-analyser>}
readonly kSkip=77
readonly kTimeout=20  # seconds for each thing we wait for

command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed (package xvfb)"; exit "$kSkip"; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Xvfb picks a free display itself and writes its number once it is ready.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t "$kTimeout" number <"$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

mkdir "$work/run"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
(cd "$work/run" && DISPLAY=":$number" timeout "$kTimeout" "$analyser" </dev/null >"$work/out" 2>"$work/err")
status=$?
[ "$status" != 124 ] || fail "the analyser did not end within $kTimeout s"
[ "$status" = 100 ] || fail "exit status $status, not 100: $(cat "$work/out" "$work/err")"
grep -qx "Runtime error 100" "$work/out" || fail "no \"Runtime error 100\" in: $(cat "$work/out")"
[ -z "$(ls -A "$work/run")" ] || fail "files left: $(ls -A "$work/run")"
echo "closed input with a display ends with the read error"
