#!/usr/bin/env bash
# End-to-end: graphic screens of the real analyser in a real terminal (tmux,
# which answers the device attributes without sixel, so the cell rendering
# is chosen), and what the analyser costs while it waits.
# Usage: graphics_session.sh ANALYSER SYNTH CASE
# Waits for texts on the screen, never for a fixed time (except the CPU
# measurement, which is over a fixed time by nature).
set -u
analyser=$(realpath "$1")
synth=$(realpath "$2")
case_name=$3
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed (package tmux)"; exit 77; }

work=$(mktemp -d)
conf=$(mktemp)
sock="ofdm-graphics-$$-$case_name"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  rm -rf "$work" "$conf"
}
trap cleanup EXIT

. "$(dirname "$0")/tmux_support.sh"

# start ENV...: the analyser in an 80 by 25 pane with the given environment.
start() {
  echo "set -g remain-on-exit on" > "$conf"
  "$synth" --rate 8000 --useful 144 --prefix 16 --carriers 10-45 --half-grid \
    --snr 30 --seed 3 --out "$work/DATAOFDM.WAV" >/dev/null || fail "ofdm-synth failed"
  tmux -L "$sock" -f "$conf" new-session -d -s e2e -x 80 -y 25 -c "$work" \
    "env -u DISPLAY TERM=xterm-256color $* '$analyser'" || fail "tmux did not start"
}

analyser_pid() {
  local shell
  shell=$(tmux -L "$sock" display-message -p -t e2e '#{pane_pid}')
  # The pane runs env, which execs the analyser: the pane's process itself.
  if [ "$(cat "/proc/$shell/comm" 2>/dev/null)" = ofdm-analyser ]; then
    echo "$shell"
  else
    pgrep -P "$shell" -x ofdm-analyser || fail "analyser process not found"
  fi
}

# cpu_ticks PID: user plus system time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# expect_idle WHAT: the analyser uses at most 5 % of one core over 2 s.
expect_idle() {
  local pid before after hz used
  pid=$(analyser_pid)
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks "$pid")
  sleep 2
  after=$(cpu_ticks "$pid")
  used=$((after - before))
  # 5 % of 2 s of one core.
  [ "$used" -le $((hz * 2 / 20)) ] || fail "$used ticks of CPU in 2 s while waiting at $1"
  echo "idle at $1: $used ticks in 2 s"
}

# settle: until a second passes in which the analyser is idle (at most 60).
settle() {
  local pid hz before
  pid=$(analyser_pid)
  hz=$(getconf CLK_TCK)
  for ((s = 0; s < 60; s++)); do
    before=$(cpu_ticks "$pid")
    sleep 1
    [ $(($(cpu_ticks "$pid") - before)) -le $((hz / 20)) ] && return 0
  done
  fail "the analyser never came to rest"
}

case "$case_name" in
  idle-cpu)
    start LANG=C.UTF-8
    wait_for "press any another key"
    expect_idle "the introduction"
    keys y
    wait_for "for continue press ENTER" 60
    expect_idle "the ACF plot"
    keys Enter
    wait_for "Boad long=" 120
    keys e
    ;;
  ascii)
    # Outside a UTF-8 locale the graphic screen is drawn with ASCII.
    start LANG=C LC_ALL=C LC_CTYPE=C
    wait_for "press any another key"
    keys y
    wait_for "for continue press ENTER" 60
    screen | LC_ALL=C grep -q $'\xe2' && fail "non-ASCII characters on the graphic screen"
    screen | grep -qE '[-|#+]' || fail "no curve drawn"
    keys Enter
    wait_for "Boad long=" 120
    # The text screen comes back whole after the graphic one.
    screen | grep -qF " The first boad edge is on" || fail "no first edge line"
    keys e
    ;;
  window)
    # With a display the graphic screen is in the window; the terminal says
    # so in one line, and ENTER typed in the terminal goes on.
    command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed (package xvfb)"; exit 77; }
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" 2>/dev/null &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null; cleanup' EXIT
    # The number comes once the server is ready.
    for ((i = 0; i < 200; i++)); do
      [ -s "$work/displayfd" ] && break
      sleep 0.1
    done
    number=$(cat "$work/displayfd" 2>/dev/null)
    [ -n "$number" ] || fail "Xvfb did not start"
    rm -f "$work/displayfd"
    start DISPLAY=":$number" LANG=C.UTF-8
    wait_for "press any another key"
    keys y
    wait_for "ENTER here or there goes on" 60
    # The window shows the curve while it still grows: the wait begins once
    # the last point is drawn, a few seconds on.
    settle
    expect_idle "the ACF plot in the window"
    keys Enter
    wait_for "Boad long=" 120
    screen | grep -qF "ENTER here or there" && fail "the window's line stayed"
    keys e
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"
exit 0
