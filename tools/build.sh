#!/usr/bin/env bash
# Configures and builds the four trees and collects the deliverables.
#   tools/build.sh              build/linux32 build/linux64 build/win32 build/win64
#   tools/build.sh --sanitize   also build/linux32-asan and build/linux64-asan (ASan+UBSan)
#   tools/build.sh --tsan       also build/linux64-tsan (its tests start the tarrow of build/linux32)
#   tools/build.sh --fuzz       only build/fuzz: the libFuzzer programs (clang, ASan+UBSan, 64-bit Linux)
# The 32-bit tree of an OS is built first: the 64-bit tree's tests start its programs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

extra=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) extra="asan" ;;
    --tsan) extra="tsan" ;;
    --fuzz) extra="fuzz" ;;
    *) echo "unknown option $arg" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
configure() {  # tree toolchain peer [cmake options...]
  local tree=$1 toolchain=$2 peer=$3; shift 3
  local args=(-G Ninja -S . -B "build/$tree" -DKESTRIX_PEER_BIN="$peer")
  [ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain")
  cmake "${args[@]}" "$@" >"build/configure-$tree.log" 2>&1 || { cat "build/configure-$tree.log"; exit 1; }
}
build() {
  echo "== building $1"
  cmake --build "build/$1" -j "$jobs"
}

mkdir -p build
if [ "$extra" = fuzz ]; then
  configure fuzz "" "" -DKESTRIX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  echo "== building fuzz"
  cmake --build build/fuzz -j "$jobs" --target kx_fuzzers
  exit 0
fi
configure linux32 linux32.cmake ""
configure linux64 "" "$root/build/linux32/bin"
configure win32 mingw32.cmake ""
configure win64 mingw64.cmake "$root/build/win32/bin"
for t in linux32 linux64 win32 win64; do build $t; done

case "$extra" in
  asan)
    configure linux32-asan linux32.cmake "" -DKESTRIX_SANITIZE=ON
    configure linux64-asan "" "$root/build/linux32-asan/bin" -DKESTRIX_SANITIZE=ON
    build linux32-asan; build linux64-asan ;;
  tsan)
    configure linux64-tsan "" "$root/build/linux32/bin" -DKESTRIX_TSAN=ON
    build linux64-tsan ;;
esac

# Deliverables: the Linux bundle from the Linux trees, the Windows one from the Windows trees.
# Stripped: kestrix copies its runtime files into every bundle it makes from here, and
# a bundle should not carry megabytes of debug information. The trees keep it (debug
# the programs there).
rm -rf build/dist/linux build/dist/windows  # the packages (tools/package.sh) stay
for t in linux32 linux64; do cmake --install "build/$t" --prefix build/dist/linux --strip >/dev/null; done
for t in win32 win64; do cmake --install "build/$t" --prefix build/dist/windows --strip >/dev/null; done
echo "== deliverables in build/dist/linux and build/dist/windows"
