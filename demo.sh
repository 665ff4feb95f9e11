#!/usr/bin/env bash
# The main job: builds Kestrix, makes a bundle around the 32-bit example
# instrument, loads it in the 64-bit test host, plays a few notes through the
# bridge and renders them to a WAV file.
# On a fresh Debian 12 machine it first installs what it needs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

./tools/install-deps.sh
./tools/build.sh

dist=build/dist/linux
out=build/demo
bundle="$out/bundle"
rm -rf "$bundle"
mkdir -p "$bundle"
# A bundle: the proxy (any file name), the engine, the tarrow and the plug-in.
cp "$dist/Shim64.so" "$dist/Z4_controller.bin" "$dist/Z4_core.exe" "$bundle/"
cp "$dist/testing32/kx_instrument.so" "$bundle/Z4_x64.dat"

rate=44100
# A C major arpeggio and a final chord: KEY,VELOCITY,START,LENGTH in frames.
notes=()
start=0
for key in 60 64 67 72; do
  notes+=(--note "$key,100,$start,$((rate / 4))")
  start=$((start + rate / 4))
done
for key in 60 64 67 72; do notes+=(--note "$key,90,$start,$rate"); done

echo "== the 32-bit example instrument, bridged, in the 64-bit test host"
echo "== properties as the host sees them:"
"$dist/testing64/kxhost" render "$bundle/Shim64.so" "$out/instrument.wav" \
  --seconds 2.5 "${notes[@]}" --midi-out "$out/instrument-midi.txt"
echo "== MIDI the instrument sent back (frame status key velocity):"
cat "$out/instrument-midi.txt"
echo "== wrote $out/instrument.wav"
