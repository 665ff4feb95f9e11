#!/usr/bin/env bash
# The Windows zip as a user gets it: unpacked into a scratch folder, it holds
# the runtime files, kestrix.exe, kestrix-window.exe and the guide, imports system DLLs only, and
# under Wine its kestrix.exe bridges a 32-bit test plug-in into a bundle that
# loads and renders in a 64-bit host the same as the plug-in does in a 32-bit
# one, and that `kestrix status` finds complete and current.
#   package_zip_test.sh PACKAGES_FOLDER PEER_BIN KXHOST64 WINEPREFIX
set -u
packages=$1 peer=$2 kxhost=$3
export WINEPREFIX=$4 WINEDEBUG=-all
source "$(dirname "$0")/package_checks.sh"
source "$(dirname "$0")/windows_checks.sh"

zips=("$packages"/kestrix-*-windows.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] ||
  fail "no single kestrix-*-windows.zip in $packages (tools/package.sh makes it)"
zip=${zips[0]}
top=$(basename "$zip" .zip)
check "zip contents" "$top/README.md
$top/Shim64.dll
$top/Z4_controller.bin
$top/Z4_core.exe
$top/kestrix-window.exe
$top/kestrix.exe" "$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Message boxes go to this file (none may show; a box would block a run without a screen).
export KESTRIX_MESSAGE_LOG="$scratch/messages.log"
unzip -q "$zip" -d "$scratch" || fail "unzip"
dir="$scratch/$top"

# Every program runs without the compiler's runtime DLLs beside it.
for f in Shim64.dll Z4_controller.bin Z4_core.exe kestrix.exe kestrix-window.exe; do
  dlls=$(objdump -p "$dir/$f" | sed -nE 's/^[[:space:]]*DLL Name: //p') || fail "objdump $f"
  [ -n "$dlls" ] || fail "$f imports no DLL (not a Windows program?)"
  ! grep -iqE '^(libstdc\+\+|libgcc|libwinpthread|libssp)' <<<"$dlls" ||
    fail "$f needs a MinGW runtime DLL that the zip lacks: $dlls"
done

bridges_and_renders "$dir" "$scratch" "the zip"

[ ! -s "$scratch/messages.log" ] || fail "messages shown: $(cat "$scratch/messages.log")"
echo "the Windows zip unpacks, bridges, loads and renders under Wine"
