#!/usr/bin/env bash
# The main job: builds Kestrix and uses it as a user does. `kestrix bridge`
# makes a bundle around the 32-bit example instrument in build/demo/, the
# 64-bit test host loads the bundle and plays a few notes through the bridge
# into a WAV file, `kestrix status` reports the bundle, and when a display is
# there the test host shows a bridged plug-in's editor for a few seconds.
# On a fresh Debian 12 machine it first installs what it needs. Safe to run
# twice: the second run updates the bundles.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

./tools/install-deps.sh
./tools/build.sh

dist=build/dist/linux
kestrix="$dist/kestrix"
kxhost="$dist/testing64/kxhost"
out=build/demo
bundles="$out/bundles"
rm -rf "$out/bundle"  # the hand-made bundle of earlier versions of this script
mkdir -p "$bundles"

echo "== kestrix bridge: the 32-bit example instrument into $bundles/"
"$kestrix" bridge "$dist/testing32/kx_instrument.so" --to "$bundles"
bundle="$bundles/kx_instrument"
ls -l "$bundle"

rate=44100
# A C major arpeggio and a final chord: KEY,VELOCITY,START,LENGTH in frames.
notes=()
start=0
for key in 60 64 67 72; do
  notes+=(--note "$key,100,$start,$((rate / 4))")
  start=$((start + rate / 4))
done
for key in 60 64 67 72; do notes+=(--note "$key,90,$start,$rate"); done

echo "== the bridged instrument in the 64-bit test host; properties as the host sees them:"
"$kxhost" render "$bundle/kx_instrument.so" "$out/instrument.wav" \
  --seconds 2.5 "${notes[@]}" --midi-out "$out/instrument-midi.txt"
echo "== MIDI the instrument sent back (frame status key velocity):"
cat "$out/instrument-midi.txt"
echo "== wrote $out/instrument.wav"

# The example instrument has no editor; the editor test plug-in has one.
"$kestrix" bridge "$dist/testing32/kx_editor.so" --to "$bundles" >/dev/null
echo "== kestrix status $bundles"
"$kestrix" status "$bundles"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "== a bridged editor in the test host's window for 4 seconds (display $DISPLAY)"
  "$kxhost" edit "$bundles/kx_editor/kx_editor.so" --seconds 4 >/dev/null
else
  echo "== no display reachable (DISPLAY=${DISPLAY:-}): the editor step is left out"
fi
