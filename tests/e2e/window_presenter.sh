#!/usr/bin/env bash
# The window presenter on a real X server (Xvfb): the window's pixels on the
# screen must equal the framebuffer exported as PNG, one by one.
# Usage: window_presenter.sh <path of window_presenter_check>
# Exit 77 (skipped) when Xvfb or the screenshot tools are not installed.
set -u

check=${1:?usage: window_presenter.sh <window_presenter_check>}
readonly kSkip=77
readonly kScreen=1024x768x24   # scale 1: the window is 640 by 480
readonly kTimeout=20           # seconds for each thing we wait for
readonly kShots=3              # screenshots tried before giving up

for tool in Xvfb xwininfo import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (packages xvfb, x11-utils, imagemagick)"
    exit "$kSkip"
  fi
done

work=$(mktemp -d)
xvfb_pid=""
check_pid=""
cleanup() {
  exec 4>&- 5<&- 2>/dev/null
  [ -n "$check_pid" ] && kill "$check_pid" 2>/dev/null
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
Xvfb -displayfd 3 -screen 0 "$kScreen" -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t "$kTimeout" number <"$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$number"

# The check keeps its window up until its standard input closes. Its input
# fifo is opened first on both sides, then its output, so neither side
# blocks the other.
mkfifo "$work/in" "$work/out"
# In a sanitizer build the X, D-Bus and GL libraries leave some allocations
# behind at exit; they are not the presenter's, so leak checks are off here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
"$check" show "$work/frame.png" <"$work/in" >"$work/out" 2>"$work/check.log" &
check_pid=$!
exec 4>"$work/in"
exec 5<"$work/out"
read -r -t "$kTimeout" ready <&5 || fail "the check did not get ready: $(cat "$work/check.log")"
[ "$ready" = ready ] || fail "unexpected output of the check: $ready"

info=$(xwininfo -name "OFDM analyser") || fail "no window named \"OFDM analyser\""
value() { awk -F: -v key="$1" '$1 ~ key { gsub(/ /, "", $2); print $2 }' <<<"$info"; }
left=$(value "Absolute upper-left X")
top=$(value "Absolute upper-left Y")
width=$(value "Width")
height=$(value "Height")
[ "$width" = 640 ] && [ "$height" = 480 ] || fail "window is ${width}x${height}, not 640x480"

ok=0
for ((shot = 1; shot <= kShots; ++shot)); do
  import -window root "$work/screen.png" || fail "screenshot failed"
  if "$check" compare "$work/screen.png" "$work/frame.png" "$left" "$top" 2>"$work/compare.log"; then
    ok=1
    break
  fi
done
[ "$ok" = 1 ] || fail "window differs from the framebuffer: $(cat "$work/compare.log")"

exec 4>&-
wait "$check_pid" || fail "the check ended with an error: $(cat "$work/check.log")"
check_pid=""
echo "window matches the framebuffer pixel by pixel"
