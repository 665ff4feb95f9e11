#!/usr/bin/env bash
# The main job: builds Kestrix, loads the example instrument in the 64-bit
# test host, plays a few notes through it and renders them to a WAV file.
# On a fresh Debian 12 machine it first installs what it needs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

./tools/install-deps.sh
./tools/build.sh

bin=build/dist/linux/testing
out=build/demo
mkdir -p "$out"
rate=44100
# A C major arpeggio and a final chord: KEY,VELOCITY,START,LENGTH in frames.
notes=()
start=0
for key in 60 64 67 72; do
  notes+=(--note "$key,100,$start,$((rate / 4))")
  start=$((start + rate / 4))
done
for key in 60 64 67 72; do notes+=(--note "$key,90,$start,$rate"); done

echo "== the example instrument in the 64-bit test host"
"$bin/kxhost" render "$bin/kx_instrument.so" "$out/instrument.wav" \
  --seconds 2.5 "${notes[@]}" --midi-out "$out/instrument-midi.txt"
echo "== MIDI the instrument sent back (frame status key velocity):"
cat "$out/instrument-midi.txt"
echo "== wrote $out/instrument.wav"
