#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked into a scratch root (no system
# install, no root), its command bridges a 32-bit test plug-in, and the bundle
# loads and renders in a 64-bit host the same as the plug-in does in a 32-bit
# one; `kestrix status` finds it complete and current. The package's runtime
# files are installed ones (marked): `kestrix sync` of the test plug-ins makes
# bundles that link the engine and the tarrow to them, each no larger than its
# plug-in plus 1 MB, which render bit for bit what the plug-ins render;
# --copy makes copies; moving the installation leaves links that point nowhere,
# which `kestrix status` names and a sync repairs. Also: the package holds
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
./usr/lib/kestrix/kestrix-installed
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
# An installed kestrix links the engine and the tarrow.
for f in Z4_controller.bin Z4_core.exe; do
  [ -L "$bundles/kx_effect/$f" ] || fail "the bundle's $f is no link"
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

# A folder of plug-ins synced: links to the installed engine and tarrow.
real_lib=$(readlink -f "$lib")
source_dir="$scratch/plug-ins"
synced="$scratch/synced"
mkdir -p "$source_dir"
for p in kx_effect kx_instrument; do cp "$peer/$p.so" "$source_dir/$p.so" || fail "cp $p.so"; done
# What the bundle holds of the runtime files: "link" to the installed file,
# "copy" with its bytes, "other".
kinds() {  # bundle [installed folder]
  local bundle=$1 from=${2:-$real_lib} out="" f kind
  for f in Z4_controller.bin Z4_core.exe; do
    if [ -L "$bundle/$f" ]; then
      [ "$(readlink "$bundle/$f")" = "$from/$f" ] && kind=link || kind=other
    elif cmp -s "$from/$f" "$bundle/$f"; then kind=copy
    else kind=other; fi
    out="$out$kind "
  done
  [ -f "$bundle/$(basename "$bundle").so" ] && [ ! -L "$bundle/$(basename "$bundle").so" ] && out="${out}proxy" ||
    out="${out}no-proxy"
  echo "$out"
}
# The bytes a bundle takes: its regular files, and each link as its own size.
bundle_bytes() {
  find "$1" -mindepth 1 \( -type f -o -type l \) -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'
}
check_sync() {  # expected kinds, sync options...
  local expected=$1; shift
  out=$("$root/usr/bin/kestrix" sync "$source_dir" "$synced" "$@" 2>&1) || fail "kestrix sync $*: $out"
  for p in kx_effect kx_instrument; do
    check "bundle $p after sync $*" "$expected" "$(kinds "$synced/$p")"
  done
}
check_sync "link link proxy"
for p in kx_effect kx_instrument; do
  plugin_bytes=$(stat -c %s "$source_dir/$p.so")
  bytes=$(bundle_bytes "$synced/$p")
  echo "$p: plug-in $plugin_bytes bytes, linked bundle $bytes bytes"
  [ "$bytes" -le $((plugin_bytes + 1048576)) ] || fail "the bundle of $p takes $bytes bytes, its plug-in $plugin_bytes"
  "$kxhost" render "$synced/$p/$p.so" "$scratch/$p-bridged.wav" --signal noise --seconds 0.5 >/dev/null ||
    fail "kxhost render through the linked bundle of $p"
  "$peer/kxhost" render "$source_dir/$p.so" "$scratch/$p-direct.wav" --signal noise --seconds 0.5 >/dev/null ||
    fail "kxhost render of $p in the 32-bit host"
  [ "$(stat -c %s "$scratch/$p-direct.wav")" -gt 44 ] || fail "the 32-bit host rendered nothing of $p"
  cmp -s "$scratch/$p-direct.wav" "$scratch/$p-bridged.wav" || fail "the linked bundle of $p renders otherwise"
done
check_sync "copy copy proxy" --copy
for p in kx_effect kx_instrument; do
  echo "$p: bundle of copies $(bundle_bytes "$synced/$p") bytes"
done
check_sync "link link proxy"

# The installation moves: the links point nowhere, status says which and where.
moved="$scratch/moved"
mv "$root" "$moved" || fail "mv the installation"
status=$("$moved/usr/bin/kestrix" status "$synced" 2>&1)
code=$?
[ "$code" -eq 4 ] || fail "kestrix status of dangling links: exit $code: $status"
expected=""
for p in kx_effect kx_instrument; do
  [ $p = kx_effect ] && category=Effect id=KxEf || category=Synth id=KxIn
  expected+="$p  id $id  plug-in \"$p\" ($category)  source $source_dir/$p.so  version $version  settings defaults  files incomplete (Z4_controller.bin links to $real_lib/Z4_controller.bin, which is not there; Z4_core.exe links to $real_lib/Z4_core.exe, which is not there; running kestrix sync or kestrix bridge again repairs the bundle), current
"
done
check "kestrix status of dangling links" "${expected%$'\n'}" "$status"
root=$moved
real_lib=$(readlink -f "$moved/usr/lib/kestrix")
check_sync "link link proxy"
status=$("$root/usr/bin/kestrix" status "$synced" 2>&1) || fail "kestrix status after the repair: $status"

[ ! -s "$scratch/messages.log" ] || fail "messages shown: $(cat "$scratch/messages.log")"
echo "the Debian package installs, bridges, loads and renders; its bundles link to it"
