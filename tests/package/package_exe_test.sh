#!/usr/bin/env bash
# The Windows installer as a user runs it, silently (/S) into a scratch folder
# (/D=) under Wine: it puts the programs in bin\, registers its uninstaller in
# Apps & features and a Start-menu entry "Kestrix" for the window program; the
# installed kestrix.exe bridges a 32-bit test plug-in into a bundle that
# renders bit for bit like the plug-in in the 32-bit host; the silent
# uninstall leaves nothing behind: no file, no folder, no registry key, no
# Start-menu entry.
#   package_exe_test.sh PACKAGES_FOLDER PEER_BIN KXHOST64 WINEPREFIX
set -u
packages=$1 peer=$2 kxhost=$3
export WINEPREFIX=$4 WINEDEBUG=-all
source "$(dirname "$0")/package_checks.sh"
source "$(dirname "$0")/windows_checks.sh"

setups=("$packages"/kestrix-*-setup.exe)
[ ${#setups[@]} -eq 1 ] && [ -f "${setups[0]}" ] ||
  fail "no single kestrix-*-setup.exe in $packages (tools/package.sh makes it)"
setup=${setups[0]}
number=${version#Kestrix }
check "installer name" "kestrix-$number-setup.exe" "$(basename "$setup")"

scratch=$(mktemp -d)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrix'
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrix"
# The installer is a 32-bit program: its keys are in the 32-bit view. Prints
# the key's values; nothing when there is no such key.
regquery() {
  local out
  out=$(wine reg query "$1" /reg:32 </dev/null 2>/dev/null) && printf '%s' "$out" | tr -d '\r'
}
cleanup() {
  # A failed run leaves no installation in the shared prefix.
  [ -x "$scratch/Kestrix/Uninstall.exe" ] && wine "$scratch/Kestrix/Uninstall.exe" /S </dev/null >/dev/null 2>&1
  wine reg delete "$uninstall_key" /reg:32 /f </dev/null >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT
export KESTRIX_MESSAGE_LOG="$scratch/messages.log"
dir="$scratch/Kestrix"

# /D= comes last and is not quoted: the rest of the line is the folder.
timeout 120 wine "$setup" /S "/D=$(wpath "$dir")" </dev/null >/dev/null 2>&1 || fail "silent install exit $?"
check "installed files" "README.md
Uninstall.exe
bin/Shim64.dll
bin/Z4_controller.bin
bin/Z4_core.exe
bin/kestrix-window.exe
bin/kestrix.exe" "$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"

entry=$(regquery "$uninstall_key")
grep -qE "^ +DisplayName +REG_SZ +Kestrix$" <<<"$entry" || fail "no uninstaller entry named Kestrix: $entry"
grep -qE "^ +DisplayVersion +REG_SZ +$number$" <<<"$entry" || fail "the uninstaller entry's version: $entry"
grep -qiF "UninstallString    REG_SZ    \"$(wpath "$dir")\\Uninstall.exe\"" <<<"$entry" ||
  fail "the uninstaller entry does not name the installed uninstaller: $entry"
[ -f "$menu/Kestrix.lnk" ] || fail "no Start-menu entry Kestrix: $(ls "$menu" 2>&1)"
# A shortcut holds its target's path (as UTF-16 and as bytes).
grep -qa "kestrix-window.exe" "$menu/Kestrix.lnk" || tr -d '\0' <"$menu/Kestrix.lnk" | grep -qa "kestrix-window.exe" ||
  fail "the Start-menu entry Kestrix does not start kestrix-window.exe"

bridges_and_renders "$dir/bin" "$scratch" "the installer"

timeout 60 wine "$dir/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "silent uninstall exit $?"
# The uninstaller goes on from a copy of itself in the temporary folder: wait
# (bounded) until the installation and its entry are gone.
for _ in $(seq 60); do
  [ -e "$dir" ] || [ -n "$(regquery "$uninstall_key")" ] || break
  sleep 0.5
done
[ ! -e "$dir" ] || fail "the uninstall left: $(cd "$dir" && find . | sed 's|^\./||' | tr '\n' ' ')"
[ -z "$(regquery "$uninstall_key")" ] || fail "the uninstaller entry is still there"
[ -z "$(regquery 'HKLM\Software\Kestrix')" ] || fail "the key Software\\Kestrix is still there"
[ ! -e "$menu" ] || fail "the Start-menu folder is still there: $(ls "$menu")"
[ ! -s "$scratch/messages.log" ] || fail "messages shown: $(cat "$scratch/messages.log")"
echo "the Windows installer installs, bridges, renders and uninstalls under Wine"
