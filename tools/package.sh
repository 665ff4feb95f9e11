#!/usr/bin/env bash
# Builds the packages from the built trees (tools/build.sh first) into
# build/dist/packages/:
#   kestrix_VERSION_amd64.deb        from build/linux64 and the tarrow of build/linux32
#   kestrix-VERSION-windows.zip      from build/win64 and the tarrow of build/win32
#   kestrix-VERSION-setup.exe        the same files as a Windows installer (makensis)
# Only the runtime files go in (the install component "runtime"); the test
# host and the test plug-ins stay out.
#   tools/package.sh          all three
#   tools/package.sh deb|zip|exe  some of them
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip exe)
out="$root/build/dist/packages"
mkdir -p "$out"

package() {  # kind 32-bit-tree 64-bit-tree
  local kind=$1 stage="$root/build/package/$1/stage" work="$root/build/package/$1/cpack"
  rm -rf "$stage" "$work"
  mkdir -p "$stage"
  for tree in "$2" "$3"; do
    [ -f "build/$tree/cmake_install.cmake" ] || { echo "package: build/$tree is not built" >&2; return 1; }
    # Without the debug information the trees build with.
    cmake --install "build/$tree" --component runtime --prefix "$stage" --strip >/dev/null
  done
  cmake -S tools/package -B "$work" -DKX_PACKAGE="$kind" -DKX_STAGE="$stage" -DKX_OUTPUT="$out" \
    >"$root/build/package/$kind/configure.log" 2>&1 || { cat "$root/build/package/$kind/configure.log" >&2; return 1; }
  rm -f "$out"/*."$kind"
  (cd "$work" && cpack -C Release >"$root/build/package/$kind/cpack.log" 2>&1) ||
    { cat "$root/build/package/$kind/cpack.log" >&2; return 1; }
  local made
  made=$(ls "$out"/*."$kind" 2>/dev/null) || { echo "package: cpack made no .$kind" >&2; return 1; }
  echo "== package: $made"
}

for kind in "${kinds[@]}"; do
  case "$kind" in
    deb) package deb linux32 linux64 ;;
    zip) package zip win32 win64 ;;
    exe) package exe win32 win64 ;;
    *) echo "package: unknown package kind $kind (deb, zip or exe)" >&2; exit 2 ;;
  esac
done
