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
# A Windows program's output without the CR of its line ends.
run() { wine "$@" </dev/null 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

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

wpath() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
plugin="$peer/kx_effect.dll"
bundles="$scratch/bundles"
mkdir -p "$bundles"
out=$(run "$dir/kestrix.exe" bridge "$(wpath "$plugin")" --to "$(wpath "$bundles")")
code=$?
# The line may say more about the plug-in; these parts it says.
[ "$code" -eq 0 ] || fail "kestrix bridge exit $code: $out"
[[ "$out" == "bridged $(wpath "$bundles")\\kx_effect "* && "$out" == *"KxEf"* && "$out" == *" from $(wpath "$plugin")" ]] ||
  fail "kestrix bridge said: $out"
for f in kx_effect.dll Z4_controller.bin Z4_core.exe Z4_x64.dat Z4.Kestrix; do
  [ -f "$bundles/kx_effect/$f" ] || fail "the bundle lacks $f"
done
cmp -s "$dir/Z4_core.exe" "$bundles/kx_effect/Z4_core.exe" || fail "the bundle's tarrow is not the zip's"

info=$(run "$kxhost" info "$(wpath "$bundles/kx_effect/kx_effect.dll")") || fail "kxhost info: $info"
grep -qxF "effect name:    [Kestrix]kx_effect" <<<"$info" || fail "kxhost info: not the bridged kx_effect: $info"
grep -q "^unique id:      KxEf " <<<"$info" || fail "kxhost info: not the plug-in's unique ID: $info"

run "$kxhost" render "$(wpath "$bundles/kx_effect/kx_effect.dll")" "$(wpath "$scratch/bridged.wav")" \
  --signal noise --seconds 0.5 >/dev/null || fail "kxhost render through the bridge"
run "$peer/kxhost.exe" render "$(wpath "$plugin")" "$(wpath "$scratch/direct.wav")" \
  --signal noise --seconds 0.5 >/dev/null || fail "kxhost render in the 32-bit host"
[ "$(stat -c %s "$scratch/direct.wav")" -gt 44 ] || fail "the 32-bit host rendered nothing"
cmp -s "$scratch/direct.wav" "$scratch/bridged.wav" || fail "the bridged rendering differs from the plug-in's own"

status=$(run "$dir/kestrix.exe" status "$(wpath "$bundles")")
code=$?
[[ "$status" == "kx_effect  "* && "$status" == *"  id KxEf  "* && "$status" == *"  source $(wpath "$plugin")  "* &&
   "$status" == *"  version $version  "* && "$status" == *"  files complete, current" && "$status" != *$'\n'* ]] ||
  fail "kestrix status said: $status"
[ "$code" -eq 0 ] || fail "kestrix status exit $code"
[ ! -s "$scratch/messages.log" ] || fail "messages shown: $(cat "$scratch/messages.log")"
echo "the Windows zip unpacks, bridges, loads and renders under Wine"
