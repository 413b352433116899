# Helpers of the end-to-end scripts that drive a program in a tmux pane.
# Sourced after the script has set `sock` (its tmux server) and `case_name`.

fail() {
  echo "FAIL ($case_name): $*"
  echo "--- screen ---"
  tmux -L "$sock" capture-pane -p -t e2e 2>/dev/null
  exit 1
}

screen() { tmux -L "$sock" capture-pane -p -t e2e; }
keys() { tmux -L "$sock" send-keys -t e2e "$@"; }

# wait_for TEXT [seconds]: until TEXT is somewhere on the screen.
wait_for() {
  local limit=$(( ${2:-20} * 10 ))
  for ((i = 0; i < limit; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "\"$1\" did not appear"
}

# The terminal is in its ordinary cooked mode: canonical input and echo
# (asked of a shell in the pane).
expect_cooked_terminal() {
  keys "stty -a | tr ' ' '\n' | grep -x -e icanon -e echo | tr '\n' ' '; echo" Enter
  wait_for "icanon echo" 10
}
