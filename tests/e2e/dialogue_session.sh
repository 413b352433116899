#!/usr/bin/env bash
# End-to-end: whole dialogues of the real analyser in a real terminal (tmux,
# 80 by 25, no display), on synthesized recordings, read screen by screen as
# an operator meets them.
# Usage: dialogue_session.sh ANALYSER SYNTH CASE
#   good      a recording whose diagram is judged good: every screen from the
#             introduction through both menus, the spacing search, a sampling
#             frequency change with the second analysis pass, the long
#             spectrum, the detail view and the back question, to the end
#   poor      a recording graded "bad" with a diagram judged not good: the
#             quality remarks, the verdict and the X and S paths of such a
#             diagram, a resampling stopped by a key, E at the spectrum menu
#   progress  the progress screens of the ACF, the spacing search and the
#             long spectrum, each stopped at its first step by a key typed
#             ahead
#   held-message  the texts the diagram menu writes before the verdict
#             screen replaces them stay readable
#   spectrum-texts  every text line of the spectrum display is on the screen
# Keys are typed only while the program waits: any waiting key stops a
# computation. Waits are for text on the screen, never for a fixed time.
set -u
analyser=${1:?usage: dialogue_session.sh ANALYSER SYNTH CASE}
synth=${2:?usage: dialogue_session.sh ANALYSER SYNTH CASE}
case_name=${3:?usage: dialogue_session.sh ANALYSER SYNTH CASE}
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed (package tmux)"; exit 77; }
# The programs run in the recording's directory.
analyser=$(realpath "$analyser") && synth=$(realpath "$synth") || exit 1

work=$(mktemp -d)
conf=$(mktemp)
sock="ofdm-dialogue-$$-$case_name"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  rm -rf "$work" "$conf"
}
trap cleanup EXIT

. "$(dirname "$0")/tmux_support.sh"

row() { screen | sed -n "$1p"; }

# wait_row N TEXT [seconds]: until row N is exactly TEXT.
wait_row() {
  local limit=$(( ${3:-20} * 10 ))
  for ((i = 0; i < limit; i++)); do
    [ "$(row "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  fail "row $1 is \"$(row "$1")\", not \"$2\""
}

# expect_rows FIRST TEXT...: rows FIRST, FIRST+1, ... are exactly these.
expect_rows() {
  local n=$1 text shown
  shift
  shown=$(screen)
  for text in "$@"; do
    [ "$(sed -n "${n}p" <<<"$shown")" = "$text" ] || fail "row $n is \"$(sed -n "${n}p" <<<"$shown")\", not \"$text\""
    n=$((n + 1))
  done
}

expect_text() { screen | grep -qF -- "$1" || fail "\"$1\" is not on the screen"; }
expect_no_text() { screen | grep -qF -- "$1" && fail "\"$1\" is on the screen"; }

# An interactive shell in the pane; the analyser runs in it, so that its exit
# status and the terminal settings it leaves behind can be read.
# Each run gets its own tmux server.
runs=0
start_shell() {
  tmux -L "$sock" kill-server 2>/dev/null
  runs=$((runs + 1))
  sock="ofdm-dialogue-$$-$case_name-$runs"
  echo "set -g remain-on-exit on" > "$conf"
  tmux -L "$sock" -f "$conf" new-session -d -s e2e -x 80 -y 25 -c "$work" \
    "env -u DISPLAY TERM=xterm-256color PS1='$ ' bash --norc --noprofile -i" || fail "tmux did not start"
  wait_for '$'
}

start_analyser() {
  start_shell
  keys "clear; '$analyser'; echo status=\$?" Enter
  wait_for "If such file already exist then press \"Y\" key"
}

# The end of a run: exit code 0, no work file left, the terminal back in its
# ordinary cooked mode (canonical input and echo).
expect_orderly_end() {
  wait_for "status=" 30
  expect_text "status=0"
  local left
  left=$(find "$work" -mindepth 1 ! -name DATAOFDM.WAV -printf '%f ')
  [ -z "$left" ] || fail "files left: $left"
  expect_cooked_terminal
}

recording() {
  "$synth" "$@" --out "$work/DATAOFDM.WAV" >/dev/null || fail "ofdm-synth failed"
}
# 8000 Hz, useful part 144, symbol 160, 36 carriers on the half grid: an
# "exellent" ACF, DPSK diagrams judged good, QAM diagrams not good.
good_recording() { recording --rate 8000 --useful 144 --prefix 16 --carriers 10-45 --half-grid \
  --modulation dqpsk --snr 30 --seed 3 --silence 0; }
# A useful part of 100.5 samples: graded "bad" (no clearance, a spectrum
# shift suspected), diagrams judged not good in both modes.
poor_recording() { recording --rate 8000 --useful 100.5 --prefix 16 --carriers 10-40 \
  --modulation dqpsk --snr 30 --seed 4 --silence 0; }

introduction=(
  " The analysis of OFDM record is processing"
  ""
  "The input data stream must be recorded in file named \"DATAOFDM.xxx\""
  "The program can operate with one of two standart file"
  "                                 expansions type: WAV  or TXT"
  "If such file not exist, you need to prepare it and then"
  "          make use of this program again"
  "ATTENTION!!! In first string of the TXT-file must be pointed"
  "          the sampling frequency"
  "If such file already exist then press \"Y\" key"
  "if such file not exist then press any another key"
)

diagram_menu=(
  "   1)put the QAM-mode according"
  "                to Mil-Std-188-110B app.C      - press \"Q\""
  "   2)put the DPSK-mode (by default)            - press \"P\""
  "   2)put the new value of frequency difference - press \"F\""
  "   3)change the channel number                 - press \"N\""
  "   4)program correct the frequency"
  "         difference between subcarriers        - press \"X\""
  "   5)change the sampling frequency             - press \"S\""
  "   6)continue calculation                      - press \"M\""
)
menu_heading="You can:                                1-st MENU"

spectrum_menu=(
  " You can:                                        2-nd MENU"
  "   renew spectrum by putting other frequency"
  "            difference value                   - press \"Q\""
  "   renew spectrum by changing Boad number      - press \"C\""
  "   detail viewing any specrum interval         - press \"D\""
  "   go to back                                  - press \"B\""
  "   exit to end                                 - press \"E\""
)

good_verdict=(
  " The program supposes the phase diagram quality is quite good"
  "Program recommendation is \"To continue of calculations\""
  "          for exit press \"E\", for continue - any other key"
)
poor_verdict=(
  " The program supposes the phase diagram quality is not good"
  "Program recommendations are:"
  "  change the sampling frequency,"
  "  correct the frequency difference between subcarriers"
  "  change the channel number"
  "          for exit press \"E\", for continue - any other key"
)

# wait_menu PREFIX: the diagram menu with this heading prefix.
wait_menu() {
  wait_row 2 " $1$menu_heading"
  expect_rows 3 "${diagram_menu[@]}"
}

# type_line TEXT ROW: types TEXT, waits for its echo in row ROW and ends
# the line.
type_line() {
  keys "$1"
  wait_row "$2" "$1"
  keys Enter
}

# The ACF plot: wait for it, check the result line, leave it with ENTER.
acf_plot() {
  wait_for "for continue press ENTER" 60
  expect_text "$1"
  [ -f "$work/Memory.txt" ] || fail "no Memory.txt during the run"
  keys Enter
}

# The report of the symbol length search: rows 10 to 14.
expect_report() {
  wait_for "Press \"E\" for exit or any other key for continue" 120
  expect_rows 2 " Now let us search the boad long & adges"
  expect_rows 10 "$1" "" "$2" "" "Press \"E\" for exit or any other key for continue"
}

# channel_prompt FIRST LAST: the channel prompt with its range, bound by
# bound, before anything is typed.
expect_channel_prompt() {
  wait_row 2 " For manipul. diagram observing put the number of channel"
  expect_rows 3 "$(printf '     it must be the number from range %3d...%3d' "$1" "$2")" ""
}

# refuse_line TEXT ROW: an entry typed in row ROW that the prompt refuses;
# the prompt comes back on a cleared screen, the typed text gone.
refuse_line() {
  type_line "$1" "$2"
  wait_row "$2" ""
}

# diagram CHANNEL: the manipulation diagram of that channel, left with ENTER.
diagram() {
  wait_for " For continue or making a new diagram press ENTER" 30
  expect_text "$(printf 'The manipulation diagram in %3d channel' "$1")"
  keys Enter
}

expect_good_verdict() { wait_row 2 "${good_verdict[0]}"; expect_rows 2 "${good_verdict[@]}"; }
expect_poor_verdict() { wait_row 2 "${poor_verdict[0]}"; expect_rows 2 "${poor_verdict[@]}"; }

# The long spectrum, computed and drawn; the display left with ENTER.
long_spectrum() {
  wait_for "The end of long spectrum analysis" 120
  expect_rows 4 " The end of long spectrum analysis" " Press any key for spectrum drawing"
  keys x
  wait_for "for continue or renewing press ENTER" 20
  expect_text "The ten_boad_specrum (1 pixel - 10 Hz)"
  expect_text "$1"
  expect_text "$2"
  expect_text "Frequencies of samples, whose value > 0.25 are:"
  keys Enter
  wait_row 2 "${spectrum_menu[0]}"
  expect_rows 2 "${spectrum_menu[@]}"
}

case "$case_name" in
  good)
    good_recording
    start_analyser
    expect_rows 2 "${introduction[@]}"
    keys y
    acf_plot 'The mark of ACF searching = "exellent". Extremum =-0.09, abscissa=144'
    # An "exellent" grade: no remarks, the search follows at once.
    wait_for "Now let us search the boad long & adges" 20
    expect_no_text "The searching accuracy is not good"
    expect_report "  Boad long=  160 samples or  20.000 msec" " The first boad edge is on   132-th sample"
    expect_rows 4 " Processing,   k=  290 from  290" "You may interrupt process for exit by pressing any key"
    keys x
    expect_channel_prompt 10 45
    refuse_line 46 4
    refuse_line abc 4
    type_line 20 4
    diagram 20
    expect_good_verdict
    keys x
    wait_menu "For detail observing "

    # F: a refused value leaves deltaF unchanged; an accepted one draws anew.
    keys f
    wait_row 12 "The old deltaF was   55.5556Hz, put the new value"
    type_line 300 13
    expect_good_verdict
    keys x
    wait_menu "For detail observing "
    keys F
    wait_row 12 "The old deltaF was   55.5556Hz, put the new value"
    type_line 55.6 13
    diagram 20
    expect_good_verdict
    keys x
    wait_menu "For detail observing "
    keys f
    wait_row 12 "The old deltaF was   55.6000Hz, put the new value"
    type_line x 13
    expect_good_verdict
    keys x

    # N: a channel outside the range is asked again, with the old number.
    wait_menu "For detail observing "
    keys n
    wait_row 2 " The old channel number was  20 put the new number"
    expect_rows 3 "     it must be the number from range  10... 45"
    refuse_line 9 4
    expect_rows 2 " The old channel number was  20 put the new number"
    type_line 21 4
    diagram 21
    expect_good_verdict
    keys x

    # An unlisted key: the menu again with a blank before "You can:".
    wait_menu "For detail observing "
    keys z
    wait_menu " "

    # X with a good diagram: its channel prompt, the search, its result.
    keys X
    wait_row 4 " You must choise the channel number for correct"
    expect_rows 5 "the frequency shift between subcarrier." \
      "The old channel number was  21 put the new number" "     it must be the number from range  10... 45"
    refuse_line 46 8
    expect_rows 6 "The old channel number was  21 put the new number"
    type_line 20 8
    wait_row 2 " Program supposes the correct frequency difference value is  55.570 Hz" 120
    expect_rows 3 "Press \"Q\" for exit or any other key for continue"
    keys k
    diagram 20
    expect_good_verdict
    keys x

    # Q and P lead to the channel prompt; QAM judges this diagram not good.
    wait_menu "For detail observing "
    keys q
    expect_channel_prompt 10 45
    type_line 20 4
    diagram 20
    expect_poor_verdict
    keys x
    wait_menu "For phase diagram improving "
    keys p
    expect_channel_prompt 10 45
    type_line 20 4
    diagram 20
    expect_good_verdict
    keys x

    # S with a good diagram asks first; another key keeps the menu.
    wait_menu "For detail observing "
    keys s
    wait_row 12 "The signal diagram quality is quite good"
    expect_rows 13 "With such diagram it is unlikely to improve quality" "   by changing of sampling frequency" \
      "               But you may attempt to do it" "Press \"S\" for changing or another key for not changing"
    keys k
    wait_row 12 ""
    wait_menu "For detail observing "
    keys S
    wait_row 16 "Press \"S\" for changing or another key for not changing"
    keys s
    wait_row 2 " Now the sampling frequency will be change"
    sampling_prompt=(
      " Now the sampling frequency will be change"
      ""
      "The old sampling frequency was   8000.00 Hz"
      "    You must choice the new sampling frequency."
      "With choicing please take into account:"
      "   the frequency difference between subcarrier is near  55.556 Hz,"
      "   the Boad rate is near  50.000 Boad,"
      "   the error of this values is about  0.35 %"
      "Put the new sampling frequency value"
      "    it must be integer from interval 6000 - 20000 Hz"
      ""
    )
    expect_rows 2 "${sampling_prompt[@]}"
    refuse_line 6000.5 12
    expect_rows 2 "${sampling_prompt[@]}"
    type_line 8100 12
    # The second analysis pass on the resampled recording, without the
    # loader's questions: the next wait is the new ACF plot.
    acf_plot 'Extremum =-0.09, abscissa=146'
    wait_for "Now let us search the boad long & adges" 20
    expect_report "  Boad long=  162 samples or  20.000 msec" " The first boad edge is on     1-th sample"
    keys x
    expect_channel_prompt 10 45
    type_line 20 4
    diagram 20
    expect_good_verdict
    keys x

    # M: the long spectrum at deltaF / 10, the carriers every tenth point.
    wait_menu "For detail observing "
    keys m
    long_spectrum "One small frequency interval =  5.548Hz" "the first -   582.534Hz,"
    expect_rows 2 "${spectrum_menu[@]}"

    # Q: a refused deltaF shows the menu again; an accepted one renews.
    keys q
    wait_row 9 "The old deltaF was   55.48Hz, put the new value"
    type_line 300 10
    wait_row 9 ""
    expect_rows 2 "${spectrum_menu[@]}"
    keys Q
    wait_row 9 "The old deltaF was   55.48Hz, put the new value"
    type_line 55.5 10
    long_spectrum "One small frequency interval =  5.550Hz" "One frequency interval between subchannels = 55.500Hz"

    # C: the symbol number, 1 to 7850 div L - 1.
    keys c
    wait_row 2 " The old boad number was   0,"
    # 7850 div 162 - 1: every symbol up to the last fits the recording.
    expect_rows 3 "  put the new number from 1... 47"
    refuse_line 48 4
    refuse_line 0 4
    type_line 47 4
    long_spectrum "One small frequency interval =  5.550Hz" "the last - "

    # D: a refused point shows the menu again; the detail view, the back
    # question and B lead to the diagram menu, where N shows the point.
    keys d
    wait_row 9 "For this viewing put the number of any inside samples"
    expect_rows 10 "   it must be number from range 1..610"
    type_line 611 11
    wait_row 9 ""
    expect_rows 2 "${spectrum_menu[@]}"
    keys D
    wait_row 10 "   it must be number from range 1..610"
    type_line 105 11
    wait_for "for exit press ENTER" 20
    expect_text "The ten_boad_specrum - fragment near   105 sample"
    keys Enter
    wait_row 2 " For go back press \"B\", for exit - any other key"
    keys b
    wait_menu " "
    keys n
    wait_row 2 " The old channel number was 105 put the new number"
    type_line 20 4
    diagram 20
    expect_good_verdict
    keys x

    # M again, then B at the spectrum menu back to the diagram menu.
    wait_menu "For detail observing "
    keys M
    long_spectrum "One small frequency interval =  5.550Hz" "the first - "
    keys b
    wait_menu " "

    # M, and an unlisted key at the spectrum menu: the back question, whose
    # any other key ends the program.
    keys m
    long_spectrum "One small frequency interval =  5.550Hz" "the first - "
    keys 7
    wait_row 2 " For go back press \"B\", for exit - any other key"
    keys z
    expect_orderly_end
    ;;

  poor)
    poor_recording
    start_analyser
    keys Y
    acf_plot 'The mark of ACF searching = "bad". Extremum =-0.09, abscissa=100'
    wait_row 2 " The searching accuracy is not good"
    expect_rows 2 " The searching accuracy is not good" "The correlation sampl clearence is not good" \
      "Very likely the spectrum shift existing" "Press \"Q\" for exit or any other key for continue" ""
    # The key that answers the question does not stop the search.
    keys k
    expect_report "  Boad long=  116 samples or  14.500 msec" " The first boad edge is on    86-th sample"
    keys x
    expect_channel_prompt 9 40
    type_line 40 4
    diagram 40
    expect_poor_verdict
    keys x
    wait_menu "For phase diagram improving "

    # X with a diagram judged not good: no search, the verdict again.
    keys x
    expect_poor_verdict
    keys x
    wait_menu "For phase diagram improving "

    # S with a diagram judged not good: the prompt at once; a frequency
    # above the range is refused. A key typed with the accepted frequency
    # stops the resampling at its first step and ends the program.
    keys s
    wait_row 2 " Now the sampling frequency will be change"
    expect_rows 4 "The old sampling frequency was   8000.00 Hz"
    expect_rows 7 "   the frequency difference between subcarrier is near  80.000 Hz," \
      "   the Boad rate is near  68.966 Boad," "   the error of this values is about  0.50 %"
    refuse_line 20001 12
    keys 20000
    wait_row 12 20000
    keys Enter z
    wait_for "status=" 30
    expect_rows 2 " This is the  1-st sampl frequency iteration" "    old frequency was    8000.0 Hz" \
      "    new sampling frequency will be 20000 Hz" ""
    screen | sed -n 6p | grep -qE '^ processing, k= *[0-9]+ from 7850$' || fail "row 6 is \"$(row 6)\""
    expect_rows 7 "You may interrupt process for exit by pressing any key"
    expect_orderly_end
    ;;

  progress)
    good_recording
    # The ACF: "y" answers the introduction, "z" waits and stops the ACF.
    start_analyser
    keys y z
    wait_for "status=" 30
    expect_rows 2 "  All is ready for ACF measuring. Let us go..." "" \
      " Correlation analysis is processing, k=    1 of   317" \
      "You may interrupt process for exit by pressing any key"
    expect_orderly_end

    # The spacing search, stopped at its first trial.
    start_analyser
    keys y
    acf_plot "abscissa=144"
    expect_report "  Boad long=  160 samples or  20.000 msec" " The first boad edge is on   132-th sample"
    keys x
    expect_channel_prompt 10 45
    type_line 20 4
    diagram 20
    expect_good_verdict
    keys x
    wait_menu "For detail observing "
    keys x
    wait_row 4 " You must choise the channel number for correct"
    keys 20
    wait_row 8 20
    keys Enter z
    wait_for "status=" 30
    expect_rows 2 "" " Now testing deltaF= 55.080. Max testing deltaF= 55.850" \
      "You may interrupt process for exit by pressing any key"
    expect_orderly_end

    # The long spectrum, stopped before its first point.
    start_analyser
    keys y
    acf_plot "abscissa=144"
    expect_report "  Boad long=  160 samples or  20.000 msec" " The first boad edge is on   132-th sample"
    keys x
    expect_channel_prompt 10 45
    type_line 20 4
    diagram 20
    expect_good_verdict
    keys x
    wait_menu "For detail observing "
    keys m z
    wait_for "status=" 30
    expect_rows 2 " Now the long spectrum analysis will be provided. Please wait" "" \
      " Processing    1 samples from   610" "You may interrupt process for exit by pressing any key"
    expect_orderly_end
    ;;

  held-message)
    # The diagram menu writes a text below itself and then shows the verdict
    # screen, holding the text a moment; it must be on the screen meanwhile.
    poor_recording
    start_analyser
    keys y
    acf_plot "abscissa=100"
    wait_row 2 " The searching accuracy is not good"
    keys k
    expect_report "  Boad long=  116 samples or  14.500 msec" " The first boad edge is on    86-th sample"
    keys x
    expect_channel_prompt 9 40
    type_line 40 4
    diagram 40
    expect_poor_verdict
    keys x
    wait_menu "For phase diagram improving "
    keys f
    wait_row 12 "The old deltaF was   80.0000Hz, put the new value"
    type_line 10 13
    wait_row 14 "uncorrect deltaF value, put again" 2
    expect_poor_verdict
    keys x
    wait_menu "For phase diagram improving "
    keys x
    wait_row 12 "The signal diagram quality isn\"t good." 2
    expect_rows 13 "With such diagram it is unlikely to correct frequency" "     difference. You must make any choice"
    expect_poor_verdict
    keys e
    expect_orderly_end
    ;;

  spectrum-texts)
    good_recording
    start_analyser
    keys y
    acf_plot "abscissa=144"
    expect_report "  Boad long=  160 samples or  20.000 msec" " The first boad edge is on   132-th sample"
    keys x
    expect_channel_prompt 10 45
    type_line 20 4
    diagram 20
    expect_good_verdict
    keys x
    wait_menu "For detail observing "
    keys m
    wait_for "The end of long spectrum analysis" 120
    keys x
    wait_for "for continue or renewing press ENTER" 20
    for text in "The ten_boad_specrum (1 pixel - 10 Hz)" "One small frequency interval =  5.556Hz" \
      "One frequency interval between subchannels = 55.556Hz" "Frequencies of samples, whose value > 0.25 are:" \
      "the first -   583.333Hz," "the last -  2527.778Hz," "You may to renew long spectrum" \
      "You may to view in detail any spectrum interval. For this" \
      "please remember the number of any samples inside selected interval"; do
      expect_text "$text"
    done
    keys Enter
    wait_row 2 "${spectrum_menu[0]}"
    keys e
    expect_orderly_end
    ;;

  *)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"
exit 0
