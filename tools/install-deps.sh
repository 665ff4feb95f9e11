#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Safe to run twice: it only installs what is missing.
#   tools/install-deps.sh --fuzz   only what the fuzz build needs (clang with libFuzzer)
set -euo pipefail

pkgs=(cmake ninja-build g++ g++-multilib
      g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
      libgtest-dev libx11-dev libx11-dev:i386 libxtst-dev libxtst-dev:i386
      wine wine64 wine32:i386 xvfb x11-utils nsis)
[ "${1:-}" = "--fuzz" ] && pkgs=(cmake ninja-build clang libclang-rt-14-dev)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  missing=("${pkgs[@]}")
else
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO dpkg --add-architecture i386
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
