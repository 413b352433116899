#!/usr/bin/env bash
# Builds the analyser and its tools (ofdm-synth, ofdm-report, ofdm-screens,
# ofdm-scan), makes a demo recording and starts the analyser on it.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps.sh build

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target ofdm-analyser ofdm-synth ofdm-report ofdm-screens ofdm-scan

mkdir -p demo
# 8000 Hz, useful part 144 samples (18 ms), prefix 16, carriers on the half
# grid, a little noise and a short silence: a clean, realistic recording.
build/tools/ofdm-synth --rate 8000 --useful 144 --prefix 16 --carriers 10-45 --half-grid \
  --modulation dqpsk --snr 25 --silence 400 --seed 8 --out demo/DATAOFDM.WAV >/dev/null
cd demo
# The analyser's screens are 80 by 25; 80 by 24 shows them too, leaving out a
# row that is blank at the time. Say so before a smaller terminal refuses it.
if size=$(stty size 2>/dev/null); then
  rows=${size% *} cols=${size#* }
  if [ "$cols" -lt 80 ] || [ "$rows" -lt 24 ]; then
    echo "This terminal is $cols by $rows; the analyser needs at least 80 by 24 (80 by 25 shows every row at once)."
    echo "Enlarge it, then run: cd demo && ../build/app/ofdm-analyser"
    exit 1
  fi
fi
exec ../build/app/ofdm-analyser
