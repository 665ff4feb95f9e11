#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked into a scratch root (no system
# install, no root), its command bridges a 32-bit test plug-in, and the bundle
# loads and renders in a 64-bit host the same as the plug-in does in a 32-bit
# one; `kestrix status` finds it complete and current. Also: the package holds
# the runtime files only, and names every library they load in Depends.
#   package_deb_test.sh PACKAGES_FOLDER PEER_BIN KXHOST64
set -u
packages=$1 peer=$2 kxhost=$3
source "$(dirname "$0")/package_checks.sh"

debs=("$packages"/kestrix_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
  fail "no single kestrix_*_amd64.deb in $packages (tools/package.sh makes it)"
deb=${debs[0]}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Message boxes go to this file (none may show; a box would block a run without a screen).
export KESTRIX_MESSAGE_LOG="$scratch/messages.log"
root="$scratch/root"

# What is in the package: the runtime files, the link on the path, the guide.
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
check "package contents" "./usr/bin/kestrix -> ../lib/kestrix/kestrix
./usr/lib/kestrix/Shim64.so
./usr/lib/kestrix/Z4_controller.bin
./usr/lib/kestrix/Z4_core.exe
./usr/lib/kestrix/kestrix
./usr/share/doc/kestrix/README.md" "$listing"
check "architecture" "amd64" "$(dpkg-deb -f "$deb" Architecture)"

dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
lib="$root/usr/lib/kestrix"

# Every library a packaged program or library needs (its NEEDED entries; what
# those need in turn their own packages bring) comes from a package that
# Depends names, with :i386 for the 32-bit tarrow's.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/^ +//; s/ *\(.*\)//')
for f in Shim64.so Z4_controller.bin Z4_core.exe kestrix; do
  if file -L "$lib/$f" | grep -q 'ELF 32-bit'; then arch=":i386"; else arch=""; fi
  libs=$(ldd "$lib/$f") || fail "ldd $f"
  ! grep -q "not found" <<<"$libs" || fail "$f: a library is not found: $libs"
  needed=$(objdump -p "$lib/$f" | awk '$1 == "NEEDED" { print $2 }')
  [ -n "$needed" ] || fail "$f needs no library (not a dynamic ELF file?)"
  for name in $needed; do
    # "NAME => PATH (address)", or "PATH (address)" for the dynamic loader.
    path=$(awk -v n="$name" '$1 == n && $2 == "=>" { print $3 }
      substr($1, length($1) - length(n)) == "/" n { print $1 }' <<<"$libs" | head -n 1)
    [ -n "$path" ] || fail "$f needs $name, which ldd does not resolve: $libs"
    owner=""
    for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
      owner=$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || fail "$f needs $path, which no installed package owns"
    grep -qxF "$owner$arch" <<<"$depends" || fail "$f needs $path of $owner$arch, which Depends lacks: $depends"
  done
done

# The command on the path finds its runtime files through the link.
plugin="$peer/kx_effect.so"
bundles="$scratch/bundles"
out=$("$root/usr/bin/kestrix" bridge "$plugin" --to "$bundles" 2>&1)
code=$?
# The line may say more about the plug-in; these parts it says.
[ "$code" -eq 0 ] || fail "kestrix bridge exit $code: $out"
[[ "$out" == "bridged $bundles/kx_effect "* && "$out" == *"KxEf"* && "$out" == *" from $plugin" ]] ||
  fail "kestrix bridge said: $out"
for f in kx_effect.so Z4_controller.bin Z4_core.exe Z4_x64.dat Z4.Kestrix; do
  [ -f "$bundles/kx_effect/$f" ] || fail "the bundle lacks $f"
done
cmp -s "$lib/Z4_core.exe" "$bundles/kx_effect/Z4_core.exe" || fail "the bundle's tarrow is not the package's"

# The bundle loads in the 64-bit host as the plug-in, with the plug-in's own ID.
info=$("$kxhost" info "$bundles/kx_effect/kx_effect.so") ||
  fail "kxhost info: $info"
grep -qxF "effect name:    [Kestrix]kx_effect" <<<"$info" || fail "kxhost info: not the bridged kx_effect: $info"
grep -q "^unique id:      KxEf " <<<"$info" || fail "kxhost info: not the plug-in's unique ID: $info"

# It renders through the bridge what the plug-in renders in a 32-bit host.
render=(render --signal noise --seconds 0.5)
"$kxhost" "${render[0]}" "$bundles/kx_effect/kx_effect.so" \
  "$scratch/bridged.wav" "${render[@]:1}" >/dev/null || fail "kxhost render through the bridge"
"$peer/kxhost" "${render[0]}" "$plugin" "$scratch/direct.wav" "${render[@]:1}" >/dev/null ||
  fail "kxhost render in the 32-bit host"
[ "$(stat -c %s "$scratch/direct.wav")" -gt 44 ] || fail "the 32-bit host rendered nothing"
cmp -s "$scratch/direct.wav" "$scratch/bridged.wav" || fail "the bridged rendering differs from the plug-in's own"

status=$("$root/usr/bin/kestrix" status "$bundles" 2>&1)
code=$?
[[ "$status" == "kx_effect  "* && "$status" == *"  id KxEf  "* && "$status" == *"  source $plugin  "* &&
   "$status" == *"  version $version  "* && "$status" == *"  files complete, current" && "$status" != *$'\n'* ]] ||
  fail "kestrix status said: $status"
[ "$code" -eq 0 ] || fail "kestrix status exit $code"
[ ! -s "$scratch/messages.log" ] || fail "messages shown: $(cat "$scratch/messages.log")"
echo "the Debian package installs, bridges, loads and renders"
