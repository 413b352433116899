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
locale_env="LANG=C.UTF-8"

start() {
  # remain-on-exit keeps the pane after the program ends, so its exit status
  # and last screen can be read.
  echo "set -g remain-on-exit on" > "$conf"
  tmux -L "$sock" -f "$conf" new-session -d -s e2e -x "$width" -y "$height" -c "$work" \
    "env $display_env $locale_env TERM=xterm-256color sh -c '\"\$0\"; echo \$? > \"\$1\"' $analyser $status_file" \
    || fail "tmux did not start"
}

# An interactive shell in the pane, for job control and for reading the
# terminal settings the program leaves behind.
start_shell() {
  echo "set -g remain-on-exit on" > "$conf"
  tmux -L "$sock" -f "$conf" new-session -d -s e2e -x "$width" -y "$height" -c "$work" \
    "env $display_env $locale_env TERM=xterm-256color PS1='$ ' bash --norc --noprofile -i" || fail "tmux did not start"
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

# wait_gone: until the analyser, started from the shell, has ended.
wait_gone() {
  for ((i = 0; i < 100; i++)); do
    analyser_pid >/dev/null || return 0
    sleep 0.1
  done
  fail "the program did not end"
}

# wait_until_absent TEXT [seconds]: until TEXT is nowhere on the screen.
wait_until_absent() {
  local limit=$(( ${2:-10} * 10 ))
  for ((i = 0; i < limit; i++)); do
    screen | grep -qF -- "$1" || return 0
    sleep 0.1
  done
  fail "\"$1\" stayed on the screen"
}

# The last non-empty line of the screen.
last_line() { screen | grep -v '^ *$' | tail -n 1; }

# expect_whole_plot: the ACF plot fills the pane from its top to its
# bottom: the title in one of the first two rows and the closing text right
# above the lower border, in one of the last three rows (the frame lies 30
# pixels inside the picture).
expect_whole_plot() {
  local rows closing
  rows=$(tmux -L "$sock" display-message -p -t e2e '#{pane_height}')
  screen | head -n 2 | grep -qF "The total auto-correlation function (ACF) shape" || fail "the title is not at the top"
  closing=$(screen | grep -nF "for continue press ENTER" | cut -d: -f1)
  [ -n "$closing" ] && [ "$closing" -ge $((rows - 2)) ] && [ "$closing" -lt "$rows" ] \
    || fail "the closing text is in row ${closing:-none} of $rows"
  [ -n "$(screen | sed -n "$((closing + 1))p" | tr -d ' ')" ] || fail "no lower border below the closing text"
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
    wait_gone
    # The question stays, and the line below it says how the run ended.
    screen | grep -A 2 -F "press any another key" | grep -qx "Interrupted" || fail "no Interrupted line below the screen"
    expect_cooked_terminal
    ;;
  interrupt-graphic)
    # Ctrl-C at a graphic screen: neither the plot nor the text screen under
    # it (a "please wait") stays above the prompt, only how the run ended.
    make_recording
    start_shell
    keys "$analyser" Enter
    wait_for "press any another key"
    keys y
    wait_for "for continue press ENTER" 60
    keys C-c
    wait_gone
    wait_for "Interrupted" 10
    for text in "please wait" "for continue press ENTER" "The total auto-correlation"; do
      screen | grep -qF "$text" && fail "\"$text\" left on the screen"
    done
    [ ! -e "$work/Memory.txt" ] || fail "Memory.txt left behind"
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
  rows-24)
    # The size most terminal emulators open with, which tmux does not grow:
    # every text of the screens is there, one row short.
    height=24
    make_recording
    start
    wait_for "if such file not exist then press any another key"
    [ "$(screen | sed -n 1p)" = " The analysis of OFDM record is processing" ] || fail "row 1 is \"$(screen | sed -n 1p)\""
    for text in 'The input data stream must be recorded in file named "DATAOFDM.xxx"' \
      "ATTENTION!!! In first string of the TXT-file must be pointed" 'If such file already exist then press "Y" key'; do
      screen | grep -qF "$text" || fail "\"$text\" missing"
    done
    keys y
    wait_for "for continue press ENTER" 60
    expect_whole_plot
    keys Enter
    wait_for 'Press "E" for exit or any other key for continue' 120
    for text in " Now let us search the boad long & adges" "Boad long=  160 samples" " The first boad edge is on"; do
      screen | grep -qF "$text" || fail "\"$text\" missing"
    done
    screen | grep -qF "needs 80 by" && fail "the size message came"
    keys e
    status=$(wait_exit)
    [ "$status" = 0 ] || fail "exit status $status"
    ;;
  graphic-resize)
    # A graphic screen is drawn anew at each size, braille and ASCII alike.
    for locale_env in LANG=C.UTF-8 "LANG=C LC_ALL=C"; do
      tmux -L "$sock" kill-server 2>/dev/null
      rm -f "$work/Memory.txt"
      make_recording
      start
      wait_for "press any another key"
      keys y
      wait_for "for continue press ENTER" 60
      tmux -L "$sock" resize-window -t e2e -x 40 -y 10 || fail "tmux could not resize"
      wait_for "for continue pres" 10
      screen | head -n 2 | grep -qF "The total auto-correlation" || fail "not drawn anew at 40 by 10 ($locale_env)"
      tmux -L "$sock" resize-window -t e2e -x 80 -y 25 || fail "tmux could not resize"
      wait_for "The total auto-correlation function (ACF) shape" 10
      expect_whole_plot
      keys Enter
      wait_for "Boad long=" 120
      keys e
      status=$(wait_exit)
      [ "$status" = 0 ] || fail "exit status $status ($locale_env)"
    done
    ;;
  graphic-suspend)
    # Stopped at a graphic screen (SIGTSTP) and resumed by the shell's fg
    # (SIGCONT): what the shell wrote meanwhile is drawn over.
    make_recording
    start_shell
    keys "$analyser" Enter
    wait_for "press any another key"
    keys y
    wait_for "for continue press ENTER" 60
    pid=$(analyser_pid) || fail "analyser process not found"
    kill -TSTP "$pid"
    wait_for "Stopped" 10
    # The status comes from the line of fg: the shell ran the program alone.
    keys "fg; echo status=\$?" Enter
    wait_until_absent "Stopped" 10
    expect_whole_plot
    keys Enter
    wait_for "Boad long=" 120
    keys e
    wait_for "status=0" 10
    ;;
  small-terminal)
    width=60
    height=20
    start
    wait_for "The analyser needs 80 by 24, the terminal is 60 by 20"
    tmux -L "$sock" resize-window -t e2e -x 80 -y 25 || fail "tmux could not resize"
    wait_for "The analysis of OFDM record is processing" 10
    screen | grep -qF "needs 80 by" && fail "the size message stayed"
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
