#!/usr/bin/env bash
# A user's first run: builds Kestrix, then bridges real third-party 32-bit
# plug-ins as a user would. It fetches Debian's i386 package of the DISTRHO
# plug-ins (dpf-plugins-vst:i386) with `apt-get download`, unpacks it into
# build/demo/ with `dpkg-deb -x` (nothing is installed over the system's
# packages), bridges its folder with `kestrix sync`, plays a test signal
# through a bridged effect and notes through a bridged instrument in the
# 64-bit test host, compares each with the same plug-in in the 32-bit test
# host, and when a display answers shows a bridged editor for a few seconds.
# Without the package (no network, no i386 archive) it does the same with
# Kestrix's own test plug-ins. On a fresh Debian 12 machine it first installs
# what it needs. Safe to run twice: the second run updates the bundles.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

./tools/install-deps.sh
./tools/build.sh

dist=build/dist/linux
kestrix="$dist/kestrix"
kxhost="$dist/testing64/kxhost"
kxhost32="$dist/testing32/kxhost"
out=build/demo
bundles="$out/bundles"
rm -rf "$out/bundle"  # the hand-made bundle of earlier versions of this script
mkdir -p "$bundles"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# The real plug-ins: Debian's package, downloaded once, unpacked, never installed.
package=dpf-plugins-vst:i386
fetch_real_plugins() {
  local download="$out/download" unpacked="$out/dpf-plugins-vst"
  mkdir -p "$download"
  if ! ls "$download"/dpf-plugins-vst_*_i386.deb >/dev/null 2>&1; then
    echo "== apt-get download $package"
    (cd "$download" && apt-get download -q "$package" 2>&1 | grep -v "^W: Download is performed unsandboxed") || true
    ls "$download"/dpf-plugins-vst_*_i386.deb >/dev/null 2>&1 || return 1
  fi
  rm -rf "$unpacked"
  dpkg-deb -x "$(ls "$download"/dpf-plugins-vst_*_i386.deb | head -n 1)" "$unpacked" || return 1
  [ -f "$unpacked/usr/lib/vst/3BandEQ-vst.so" ] || return 1
  # The 32-bit libraries their editors draw with (OpenGL, X extensions), as a
  # user installs them when kestrix names them. Without them those plug-ins
  # are refused with the missing library named, and the rest goes on.
  $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends \
    libgl1:i386 libxcursor1:i386 libxrandr2:i386 libxext6:i386 >/dev/null 2>&1 ||
    echo "== (the i386 libraries of the plug-ins' editors could not be installed)"
  plugins="$unpacked/usr/lib/vst"
}

# Plays SIGNAL-OPTIONS through PLUGIN in the 32-bit host and through its
# bundle in the 64-bit host, and says how the two compare.
compare() {  # name bundle-plugin plugin wav-name render-options...
  local name=$1 bridged=$2 direct=$3 wav=$4; shift 4
  "$kxhost" render "$bridged" "$out/$wav.wav" "$@" >/dev/null
  "$kxhost32" render "$direct" "$out/$wav-32bit-host.wav" "$@" >/dev/null
  if cmp -s "$out/$wav.wav" "$out/$wav-32bit-host.wav"; then
    echo "== $name through the bridge ($out/$wav.wav) is bit for bit what it gives in a 32-bit host"
  else
    echo "== $name through the bridge ($out/$wav.wav) differs from the 32-bit host's rendering in" \
      "$(cmp -l "$out/$wav.wav" "$out/$wav-32bit-host.wav" 2>/dev/null | wc -l) bytes"
  fi
}

rate=44100
# A C major arpeggio and a final chord: KEY,VELOCITY,START,LENGTH in frames.
notes=()
start=0
for key in 60 64 67 72; do
  notes+=(--note "$key,100,$start,$((rate / 4))")
  start=$((start + rate / 4))
done
for key in 60 64 67 72; do notes+=(--note "$key,90,$start,$rate"); done

plugins=""
if fetch_real_plugins; then
  echo "== kestrix sync: every 32-bit plug-in of $package (unpacked in $plugins) into $bundles/"
  # Exit code 1: a plug-in was refused (its line says why); the others are bridged.
  code=0
  "$kestrix" sync "$plugins" "$bundles" || code=$?
  [ "$code" -le 1 ] || exit "$code"
  compare "3 Band EQ (an effect, noise in)" "$bundles/3BandEQ-vst/3BandEQ-vst.so" "$plugins/3BandEQ-vst.so" \
    3BandEQ --signal noise --seconds 2
  compare "Kars (an instrument, notes in)" "$bundles/Kars-vst/Kars-vst.so" "$plugins/Kars-vst.so" \
    Kars --seconds 2.5 "${notes[@]}"
  editor="$bundles/3BandEQ-vst/3BandEQ-vst.so"
else
  echo "== $package could not be had: the demo uses Kestrix's own 32-bit test plug-ins"
  plugins="$dist/testing32"
  "$kestrix" bridge "$plugins/kx_instrument.so" --to "$bundles"
  "$kestrix" bridge "$plugins/kx_editor.so" --to "$bundles" >/dev/null
  compare "The example instrument" "$bundles/kx_instrument/kx_instrument.so" "$plugins/kx_instrument.so" \
    instrument --seconds 2.5 "${notes[@]}"
  editor="$bundles/kx_editor/kx_editor.so"
fi

echo "== kestrix status $bundles"
"$kestrix" status "$bundles"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "== a bridged editor in the test host's window for 6 seconds (display $DISPLAY)"
  "$kxhost" edit "$editor" --seconds 6 >/dev/null
else
  echo "== no display reachable (DISPLAY=${DISPLAY:-}): the editor step is left out"
fi
