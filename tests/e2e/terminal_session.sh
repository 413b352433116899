#!/usr/bin/env bash
# End-to-end: the real analyser in a real terminal (tmux, 80 by 25).
# Usage: terminal_session.sh BUILD_DIR CASE
# Waits for texts on the screen, never for a fixed time.
set -u
build=$1
case_name=$2
analyser="$build/app/ofdm-analyser"
synth="$build/tools/ofdm-synth"
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed (package tmux)"; exit 77; }

work=$(mktemp -d)
conf=$(mktemp)
status_file=$(mktemp)
sock="ofdm-e2e-$$-$case_name"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  rm -rf "$work" "$conf" "$status_file"
}
trap cleanup EXIT

. "$(dirname "$0")/tmux_support.sh"

# The pane's size and the display the program is given; start() and
# start_shell() use them.
width=80
height=25
display_env="-u DISPLAY"

start() {
  # remain-on-exit keeps the pane after the program ends, so its exit status
  # and last screen can be read.
  echo "set -g remain-on-exit on" > "$conf"
  tmux -L "$sock" -f "$conf" new-session -d -s e2e -x "$width" -y "$height" -c "$work" \
    "env $display_env TERM=xterm-256color sh -c '\"\$0\"; echo \$? > \"\$1\"' $analyser $status_file" \
    || fail "tmux did not start"
}

# An interactive shell in the pane, for job control and for reading the
# terminal settings the program leaves behind.
start_shell() {
  echo "set -g remain-on-exit on" > "$conf"
  tmux -L "$sock" -f "$conf" new-session -d -s e2e -x "$width" -y "$height" -c "$work" \
    "env $display_env TERM=xterm-256color PS1='$ ' bash --norc --noprofile -i" || fail "tmux did not start"
  wait_for '$'
}

# wait_exit: until the program has ended; prints its exit status.
wait_exit() {
  for ((i = 0; i < 300; i++)); do
    if [ "$(tmux -L "$sock" display-message -p -t e2e '#{pane_dead}')" = 1 ]; then
      cat "$status_file"
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end"
}


# The analyser's process id while it runs as a child of the pane's shell.
analyser_pid() {
  pgrep -P "$(tmux -L "$sock" display-message -p -t e2e '#{pane_pid}')" -x ofdm-analyser
}

make_recording() {
  "$synth" --rate 8000 --useful 144 --prefix 16 --carriers 10-45 --half-grid \
    --snr 30 --seed 3 --out "$work/DATAOFDM.WAV" >/dev/null || fail "ofdm-synth failed"
}

case "$case_name" in
  introduction)
    start
    wait_for "The analysis of OFDM record is processing"
    line2=$(screen | sed -n 2p)
    [ "$line2" = " The analysis of OFDM record is processing" ] || fail "row 2 is \"$line2\""
    [ "$(screen | sed -n 12p)" = "if such file not exist then press any another key" ] || fail "row 12"
    keys n
    status=$(wait_exit)
    [ "$status" = 0 ] || fail "exit status $status"
    [ -z "$(ls -A "$work")" ] || fail "files left: $(ls -A "$work")"
    ;;
  function-key)
    start
    wait_for "press any another key"
    keys F5
    status=$(wait_exit)
    [ "$status" = 0 ] || fail "exit status $status"
    ;;
  recording)
    make_recording
    start
    wait_for "press any another key"
    keys y
    # The ACF plot waits for ENTER; keys typed before it are part of the line.
    wait_for "for continue press ENTER" 60
    [ -f "$work/Memory.txt" ] || fail "no Memory.txt during the run"
    keys a b Enter
    wait_for "Boad long=" 120
    screen | grep -qF " The first boad edge is on" || fail "no first edge line"
    keys e
    status=$(wait_exit)
    [ "$status" = 0 ] || fail "exit status $status"
    [ ! -e "$work/Memory.txt" ] || fail "Memory.txt left behind"
    ;;
  signal)
    make_recording
    before=$(md5sum < "$work/DATAOFDM.WAV")
    start
    wait_for "press any another key"
    keys y
    wait_for "for continue press ENTER" 60
    [ -f "$work/Memory.txt" ] || fail "no Memory.txt during the run"
    pid=$(analyser_pid) || fail "analyser process not found"
    kill -TERM "$pid"
    status=$(wait_exit)
    [ "$status" = 143 ] || fail "exit status $status after SIGTERM"
    [ ! -e "$work/Memory.txt" ] || fail "Memory.txt left behind after SIGTERM"
    [ "$(md5sum < "$work/DATAOFDM.WAV")" = "$before" ] || fail "the recording was changed"
    ;;
  interrupt)
    start_shell
    keys "$analyser" Enter
    wait_for "press any another key"
    keys C-c
    # Keys typed while the program still reads the keyboard would be its own.
    for ((i = 0; i < 100; i++)); do
      analyser_pid >/dev/null || break
      sleep 0.1
    done
    analyser_pid >/dev/null && fail "the program did not end on C-c"
    expect_cooked_terminal
    ;;
  suspend)
    start_shell
    keys "$analyser" Enter
    wait_for "press any another key"
    keys C-z
    wait_for "Stopped" 10
    expect_cooked_terminal
    # The status is printed by the same command line as fg: a line typed
    # while the program still reads the keyboard would be the program's.
    keys clear Enter "fg; echo status=\$?" Enter
    wait_for "The analysis of OFDM record is processing" 10
    keys n
    wait_for "status=0" 10
    ;;
  typed-ahead)
    # "y" and Enter arrive in one read: the Enter belongs to the answer and
    # must not stop the ACF that follows.
    make_recording
    start
    wait_for "press any another key"
    keys y Enter
    wait_for "for continue press ENTER" 60
    keys Enter
    wait_for "Boad long=" 120
    keys e
    status=$(wait_exit)
    [ "$status" = 0 ] || fail "exit status $status"
    ;;
  colours)
    # After the end the screen keeps its text but not its colours: the shell
    # prompt must not come up on blue cells.
    make_recording
    start_shell
    keys "$analyser; echo status=\$?" Enter
    wait_for "press any another key"
    keys y
    wait_for "for continue press ENTER" 60
    keys Enter
    wait_for "Boad long=" 120
    keys e
    wait_for "status=0" 10
    screen | grep -qF "Boad long=" || fail "the last screen's text is gone"
    # capture-pane -e writes the cells' colours as SGR sequences; a blue
    # background (44) must be left nowhere.
    if tmux -L "$sock" capture-pane -e -p -t e2e | grep -qE $'\e\\[([0-9]+;)*44(;[0-9]+)*m'; then
      fail "blue cells left after the end"
    fi
    ;;
  small-terminal)
    width=60
    height=20
    start
    wait_for "The analyser needs 80 by 25, the terminal is 60 by 20"
    tmux -L "$sock" resize-window -t e2e -x 80 -y 25 || fail "tmux could not resize"
    wait_for "The analysis of OFDM record is processing" 10
    screen | grep -qF "needs 80 by 25" && fail "the size message stayed"
    keys n
    status=$(wait_exit)
    [ "$status" = 0 ] || fail "exit status $status"
    ;;
  stale-display)
    # A DISPLAY that names no X server: the plots must come to the terminal,
    # not to a window nobody sees.
    display_env="DISPLAY=:65533"
    make_recording
    start
    wait_for "press any another key"
    keys y
    wait_for "for continue press ENTER" 60
    keys Enter
    wait_for "Boad long=" 120
    keys e
    status=$(wait_exit)
    [ "$status" = 0 ] || fail "exit status $status"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"
exit 0
