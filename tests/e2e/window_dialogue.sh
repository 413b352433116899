#!/usr/bin/env bash
# End-to-end: a short whole dialogue with the graphic screens in the window,
# on a real X server (Xvfb), the keys typed in the terminal (tmux). At each
# graphic screen the window is on screen, a whole multiple of 640 by 480,
# and shows the screen's pixels where they belong (times the window's
# factor); once complete it equals, pixel for pixel, the same screen of the
# same answers written headless as PNG by SCREENS, scaled by that factor.
# While a text screen is shown the window is not.
# Usage: window_dialogue.sh ANALYSER SYNTH SCREENS
# Exit 77 (skipped) when Xvfb, tmux or the screenshot tools are missing.
set -u
analyser=${1:?usage: window_dialogue.sh ANALYSER SYNTH SCREENS}
synth=${2:?usage: window_dialogue.sh ANALYSER SYNTH SCREENS}
screens=${3:?usage: window_dialogue.sh ANALYSER SYNTH SCREENS}
readonly kSkip=77
# Large enough for a window of twice the size with room for a frame.
readonly kScreen=1400x1100x24
readonly kTimeout=60  # seconds for each thing waited for

for tool in Xvfb xwininfo import convert compare tmux; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (packages xvfb, x11-utils, imagemagick, tmux)"
    exit "$kSkip"
  fi
done
analyser=$(realpath "$analyser") && synth=$(realpath "$synth") && screens=$(realpath "$screens") || exit 1

work=$(mktemp -d)
conf=$(mktemp)
sock="ofdm-window-dialogue-$$"
xvfb_pid=""
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work" "$conf"
}
trap cleanup EXIT

screen() { tmux -L "$sock" capture-pane -p -t e2e; }
keys() { tmux -L "$sock" send-keys -t e2e "$@"; }
fail() {
  echo "FAIL: $*"
  echo "--- terminal ---"
  screen 2>/dev/null
  exit 1
}

# wait_for TEXT: until TEXT is on the terminal.
wait_for() {
  for ((i = 0; i < kTimeout * 10; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "\"$1\" did not appear in the terminal"
}

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 "$kScreen" -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t 20 number <"$work/displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

mkdir "$work/run"
"$synth" --rate 8000 --useful 144 --prefix 16 --carriers 10-45 --half-grid --modulation dqpsk --snr 30 --seed 3 \
  --silence 0 --out "$work/run/DATAOFDM.WAV" >/dev/null || fail "ofdm-synth failed"
# The expected screens: the same recording and the same answers as typed
# below, headless, in a directory of their own.
mkdir "$work/headless" "$work/expected"
cp "$work/run/DATAOFDM.WAV" "$work/headless/" || exit 1
"$screens" "$work/headless" "$work/expected" >"$work/screens.log" 2>&1 \
  || fail "ofdm-screens failed: $(cat "$work/screens.log")"

echo "set -g remain-on-exit on" >"$conf"
# In a sanitizer build the X and GL libraries leave allocations behind.
tmux -L "$sock" -f "$conf" new-session -d -s e2e -x 80 -y 25 -c "$work/run" \
  "env DISPLAY=:$number TERM=xterm-256color ASAN_OPTIONS=detect_leaks=0 PS1='$ ' bash --norc --noprofile -i" \
  || fail "tmux did not start"
wait_for '$'

# The window's id and factor, while it is on screen.
window="" scale=0
window_shown() {
  local info
  info=$(xwininfo -display ":$number" -name "OFDM analyser" 2>/dev/null) || return 1
  grep -q "Map State: IsViewable" <<<"$info" || return 1
  value() { awk -F: -v key="$1" '$1 ~ key { gsub(/ /, "", $2); print $2 }' <<<"$info"; }
  window=$(awk '/Window id:/ { print $4 }' <<<"$info")
  local width height
  width=$(value "Width")
  height=$(value "Height")
  scale=$((width / 640))
  [ "$scale" -ge 1 ] && [ "$width" = $((640 * scale)) ] && [ "$height" = $((480 * scale)) ] \
    || fail "window is ${width}x${height}, not a whole multiple of 640x480"
}

# shot FILE: a screenshot of the window alone.
shot() { import -display ":$number" -window "$window" "$1" 2>/dev/null; }
# The colour (RRGGBB) of framebuffer pixel X Y in the last screenshot.
pixel() {
  convert "$work/shot.png" -format "%[hex:p{$(($1 * scale)),$(($2 * scale))}]" info: | cut -c1-6
}
# has_colour RRGGBB X Y W H: some pixel of that framebuffer rectangle has it.
has_colour() {
  convert "$work/shot.png" -crop "$(($4 * scale))x$(($5 * scale))+$(($2 * scale))+$(($3 * scale))" \
    +repage -format %c histogram:info: | grep -qi "#$1"
}
# differing A B: the count of pixels in which two pictures differ.
differing() { compare -metric AE "$1" "$2" null: 2>&1; }

# shellcheck disable=SC2034  # used in the checks that graphic_screen evaluates
readonly kBlue=0000AA kGreen=00AA00 kRed=AA0000 kWhite=FFFFFF kBlack=000000

# graphic_screen NAME PNG CHECK...: screenshots until the window is on screen
# and every CHECK (a command on the screenshot) holds: the screen is complete.
# Then, once two screenshots in a row are equal, the window must equal the
# expected PNG scaled by the window's factor.
graphic_screen() {
  local name=$1 png=$2.png check ok=0
  local expected=$work/expected/$png
  shift 2
  [ -f "$expected" ] || fail "$name: ofdm-screens wrote no $png"
  for ((i = 0; i < kTimeout * 4; i++)); do
    if window_shown; then
      shot "$work/shot.png" || fail "screenshot failed"
      ok=1
      for check in "$@"; do
        eval "$check" || { ok=0; break; }
      done
      [ "$ok" = 1 ] && break
    fi
    sleep 0.25
  done
  [ "$ok" = 1 ] || fail "$name: the window did not show \"$check\""
  for ((i = 0; i < kTimeout * 4; i++)); do
    sleep 0.25
    shot "$work/again.png" || fail "screenshot failed"
    [ "$(differing "$work/shot.png" "$work/again.png")" = 0 ] && break
    mv "$work/again.png" "$work/shot.png"
  done
  convert "$expected" -filter point -resize "$((100 * scale))%" "$work/scaled.png" || fail "convert failed"
  local count
  count=$(differing "$work/shot.png" "$work/scaled.png")
  [ "$count" = 0 ] || fail "$name: the window differs from $png, scaled by $scale, in $count pixels"
}

# A text screen: the window is not on screen.
expect_window_hidden() { window_shown && fail "the window is on screen at a text screen"; return 0; }

keys "'$analyser'; echo status=\$?" Enter
wait_for "If such file already exist then press \"Y\" key"
keys Y
# The ACF plot: blue all round, the white frame of the viewport, the green
# axis beyond the curve, and the last text drawn.
graphic_screen "ACF plot" acf \
  '[ "$(pixel 10 10)" = $kBlue ]' '[ "$(pixel 30 30)" = $kWhite ]' '[ "$(pixel 610 450)" = $kWhite ]' \
  '[ "$(pixel 570 150)" = $kGreen ]' 'has_colour $kWhite 380 430 192 8'
keys Enter
wait_for "Press \"E\" for exit or any other key for continue"
expect_window_hidden
keys x
wait_for "For manipul. diagram observing put the number of channel"
keys 20 Enter
# The diagram: black, the red centre, the title and the prompt in white.
graphic_screen "diagram" diagram \
  '[ "$(pixel 300 200)" = $kRed ]' '[ "$(pixel 10 470)" = $kBlack ]' 'has_colour $kWhite 2 2 320 8' \
  'has_colour $kWhite 50 420 400 8'
keys Enter
wait_for "for exit press \"E\", for continue - any other key"
expect_window_hidden
keys x
wait_for "1-st MENU"
keys M
wait_for "Press any key for spectrum drawing"
keys x
# The spectrum: the green baseline between the bars, bars and texts white.
graphic_screen "spectrum" spectrum \
  '[ "$(pixel 5 120)" = $kGreen ]' '[ "$(pixel 600 120)" = $kGreen ]' 'has_colour $kWhite 2 2 300 8' \
  'has_colour $kWhite 2 20 598 99' 'has_colour $kWhite 50 440 400 8'
keys Enter
wait_for "2-nd MENU"
expect_window_hidden
keys D
wait_for "it must be number from range 1.."
keys 300 Enter
# The detail view: its baseline, the bar of the carrier at point 295
# (X = 160) and the texts.
graphic_screen "detail view" detail \
  '[ "$(pixel 51 200)" = $kGreen ]' '[ "$(pixel 160 150)" = $kWhite ]' 'has_colour $kWhite 2 2 400 8' \
  'has_colour $kWhite 360 410 160 8'
keys Enter
wait_for "For go back press \"B\", for exit - any other key"
expect_window_hidden
keys E
wait_for "status="
screen | grep -qF "status=0" || fail "exit status not 0"
left=$(find "$work/run" -mindepth 1 ! -name DATAOFDM.WAV -printf '%f ')
[ -z "$left" ] || fail "files left: $left"
keys "stty -a | tr ' ' '\n' | grep -x -e icanon -e echo | tr '\n' ' '; echo" Enter
wait_for "icanon echo"
echo "ok: every graphic screen in the window, factor $scale"
