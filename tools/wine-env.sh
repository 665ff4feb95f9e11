#!/usr/bin/env bash
# Prepares the Wine prefix that the Windows trees' tests run in, and starts a
# persistent wineserver for them. Source it: it exports WINEPREFIX and WINEDEBUG.
#   source tools/wine-env.sh start   # before ctest
#   source tools/wine-env.sh stop    # after ctest (otherwise Wine's services hold ctest's pipes)
kx_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$kx_root/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

case "${1:-start}" in
  start)
    if [ ! -f "$WINEPREFIX/.kestrix-ready" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i </dev/null >/dev/null 2>&1
      # The null graphics driver: ordinary windows and cross-process SetParent
      # work without an X server, and no window ever shows.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.kestrix-ready"
    fi
    wineserver -p
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
