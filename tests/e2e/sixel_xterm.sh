#!/usr/bin/env bash
# End-to-end: the ACF plot as sixel in a terminal that speaks it, xterm as a
# VT340 on a real X server (Xvfb). The analyser finds sixel in the
# terminal's device attributes by itself (no display in its environment),
# and a screenshot of the xterm window must hold the framebuffer's pixels,
# as written headless by SCREENS, at the factor that fits the terminal.
# Usage: sixel_xterm.sh ANALYSER SYNTH SCREENS
# Exit 77 (skipped) when Xvfb, xterm or the X tools are missing.
set -u
analyser=${1:?usage: sixel_xterm.sh ANALYSER SYNTH SCREENS}
synth=${2:?usage: sixel_xterm.sh ANALYSER SYNTH SCREENS}
screens=${3:?usage: sixel_xterm.sh ANALYSER SYNTH SCREENS}
readonly kSkip=77
readonly kScreen=1400x1100x24
readonly kTimeout=60  # seconds for each thing waited for
readonly kColumns=120 kRows=45

for tool in Xvfb xterm xdotool xwininfo import convert compare; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (packages xvfb, xterm, xdotool, x11-utils, imagemagick)"
    exit "$kSkip"
  fi
done
analyser=$(realpath "$analyser") && synth=$(realpath "$synth") && screens=$(realpath "$screens") || exit 1

work=$(mktemp -d)
xvfb_pid="" xterm_pid=""
cleanup() {
  [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

mkdir "$work/run" "$work/headless" "$work/expected"
"$synth" --rate 8000 --useful 144 --prefix 16 --carriers 10-45 --half-grid --modulation dqpsk --snr 30 --seed 3 \
  --silence 0 --out "$work/run/DATAOFDM.WAV" >/dev/null || fail "ofdm-synth failed"
cp "$work/run/DATAOFDM.WAV" "$work/headless/" || exit 1
"$screens" "$work/headless" "$work/expected" >"$work/screens.log" 2>&1 \
  || fail "ofdm-screens failed: $(cat "$work/screens.log")"

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 "$kScreen" -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t 20 number <"$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$number"

# No inner border: the text area, and so the image, begins at the window's
# corner. The output is logged to wait for the analyser's texts.
title="ofdm-sixel-$$"
(cd "$work/run" && exec xterm -ti vt340 -xrm 'XTerm*decTerminalID: vt340' -xrm 'XTerm*numColorRegisters: 256' \
  -b 0 -geometry "${kColumns}x${kRows}+0+0" -title "$title" -l -lf "$work/xterm.log" \
  -e env -u DISPLAY ASAN_OPTIONS=detect_leaks=0 "$analyser") >"$work/xterm.err" 2>&1 &
xterm_pid=$!

wait_for_log() {
  for ((i = 0; i < kTimeout * 10; i++)); do
    grep -aqF -- "$1" "$work/xterm.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "\"$1\" was not written to the terminal"
}
wait_for_log '"Y"'
window=$(xdotool search --name "$title" | head -1)
[ -n "$window" ] || fail "no xterm window"
xdotool windowfocus --sync "$window" type Y || fail "xdotool could not type"

# The factor the presenter must choose: the largest whole one for which the
# image fits above the last row.
info=$(xwininfo -id "$window") || fail "xwininfo failed"
value() { awk -F: -v key="$1" '$1 ~ key { gsub(/ /, "", $2); print $2 }' <<<"$info"; }
cell_width=$(($(value "Width") / kColumns))
cell_height=$(($(value "Height") / kRows))
scale=$(((kColumns * cell_width / 640) < ((kRows - 1) * cell_height / 480) \
  ? (kColumns * cell_width / 640) : ((kRows - 1) * cell_height / 480)))
[ "$scale" -ge 1 ] || fail "cells of ${cell_width}x${cell_height}: the image would be shrunk"
convert "$work/expected/acf.png" -filter point -resize "$((100 * scale))%" "$work/scaled.png" || fail "convert failed"
size="$((640 * scale))x$((480 * scale))"

# The curve grows frame by frame: screenshots until the image area equals
# the last frame. Sixel colours are in percent, so each channel may be one
# off (AA comes back as AB).
count=""
deadline=$((SECONDS + kTimeout))
while ((SECONDS < deadline)); do
  import -window "$window" "$work/shot.png" 2>/dev/null || fail "screenshot failed"
  convert "$work/shot.png" -crop "$size+0+0" +repage "$work/image.png" || fail "convert failed"
  count=$(compare -metric AE -fuzz 1% "$work/image.png" "$work/scaled.png" null: 2>&1)
  [ "$count" = 0 ] && break
  sleep 0.25
done
[ "$count" = 0 ] || fail "the xterm window differs from acf.png, scaled by $scale, in $count pixels"
echo "ok: the ACF plot as sixel in xterm, factor $scale"
