#!/usr/bin/env bash
# Checks that every include of the libraries points down their link graph:
# a file of library L may include a header of library M only when M is L or
# a library L links, directly or through others. The owners come from the
# CMake files themselves (a header belongs to the library that compiles the
# .cpp of the same name); the few headers without a .cpp are named below.
# Usage: tools/check-layers.sh   (prints every include that points up; exit 1)
set -euo pipefail
cd "$(dirname "$0")/.."

folders="core stage input timing subcarrier estimate display app"

# Headers without a .cpp of their own, and the library that owns each.
header_only="
core/analysis_state.h ofdm_base
core/numbers.h ofdm_base
core/ordered_workers.h ofdm_base
core/bound_scale.h ofdm_base
stage/analyser.h ofdm_stage
display/colour.h ofdm_display
display/presenters.h ofdm_display
display/progress_line.h ofdm_display
display/plot_support.h ofdm_plots
subcarrier/phasor_sums.h ofdm_subcarrier_kernels
timing/baud_decision_kernel.h ofdm_timing_kernels
app/step.h ofdm_app
input/ending_signals.h ofdm_input_files
estimate/ordered_items.h ofdm_estimate
estimate/complex_product.h ofdm_estimate
"

# One line per library statement of the CMake files: "add NAME files..." and
# "link NAME libs...", with set(VAR ...) lists expanded.
statements=$(for f in $folders; do
  [ -f "$f/CMakeLists.txt" ] || continue
  sed 's/#.*//' "$f/CMakeLists.txt" | tr '\n' ' ' | sed 's/)/)\n/g' | awk -v dir="$f" '
    {
      line = $0
      if (match(line, /set\([A-Z_]+[^)]*\)/)) {
        body = substr(line, RSTART + 4, RLENGTH - 5); n = split(body, w, /[ \t]+/)
        name = ""; list = ""
        for (i = 1; i <= n; i++) { if (w[i] == "") continue; if (name == "") name = w[i]; else list = list " " w[i] }
        vars[name] = list
      }
      if (match(line, /add_library\([^)]*\)/)) {
        body = substr(line, RSTART + 12, RLENGTH - 13); n = split(body, w, /[ \t]+/)
        out = ""; name = ""
        for (i = 1; i <= n; i++) {
          t = w[i]; if (t == "" || t == "STATIC" || t == "INTERFACE" || t == "OBJECT") continue
          if (name == "") { name = t; continue }
          if (t ~ /^\$\{/) { v = substr(t, 3, length(t) - 3); t = vars[v] }
          out = out " " t
        }
        m = split(out, s, /[ \t]+/); files = ""
        for (i = 1; i <= m; i++) if (s[i] ~ /\.cpp$/) files = files " " dir "/" s[i]
        print "add " name files
      }
      if (match(line, /target_link_libraries\([^)]*\)/)) {
        body = substr(line, RSTART + 22, RLENGTH - 23); n = split(body, w, /[ \t]+/)
        name = ""; libs = ""
        for (i = 1; i <= n; i++) {
          t = w[i]; if (t == "") continue
          if (name == "") { name = t; continue }
          if (t ~ /^ofdm/) libs = libs " " t
        }
        print "link " name libs
      }
    }'
done)

declare -A owner links
while read -r kind name rest; do
  case $kind in
    add)
      for src in $rest; do
        owner[$src]=$name
        owner[${src%.cpp}.h]=$name
      done
      ;;
    link) links[$name]="${links[$name]:-} $rest" ;;
  esac
done <<<"$statements"
while read -r header lib; do
  [ -n "$header" ] && owner[$header]=$lib
done <<<"$header_only"

# Every library a library reaches through its links, itself included.
reach() {
  local seen=" $1 " todo=$1 lib next
  while [ -n "$todo" ]; do
    set -- $todo
    lib=$1
    shift
    todo="$*"
    for next in ${links[$lib]:-}; do
      case $seen in *" $next "*) ;; *) seen="$seen$next " todo="$todo $next" ;; esac
    done
  done
  echo "$seen"
}

declare -A reaches
status=0
for f in $(for d in $folders; do ls "$d"/*.cpp "$d"/*.h 2>/dev/null; done); do
  lib=${owner[$f]:-}
  case $f in app/main.cpp) continue ;; esac  # the executable's own main
  if [ -z "$lib" ]; then
    echo "$f: belongs to no library (name it in tools/check-layers.sh if it is a header without a .cpp)"
    status=1
    continue
  fi
  [ -n "${reaches[$lib]:-}" ] || reaches[$lib]=$(reach "$lib")
  while read -r included; do
    [ -n "$included" ] || continue
    case $included in */*) ;; *) continue ;; esac
    target=${owner[$included]:-}
    case " $folders " in *" ${included%%/*} "*) ;; *) continue ;; esac  # tools, tests: not libraries here
    if [ -z "$target" ]; then
      echo "$f: includes $included, which belongs to no library"
      status=1
    elif [[ "${reaches[$lib]}" != *" $target "* ]]; then
      echo "$f ($lib) includes $included ($target), which $lib does not link"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
done
if [ "$status" = 0 ]; then
  echo "layers: every include points down the link graph"
fi
exit $status
