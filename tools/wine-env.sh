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
    if [ ! -f "$WINEPREFIX/.kestrix-ready-3" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i </dev/null >/dev/null 2>&1
      # The null graphics driver: ordinary windows and cross-process SetParent
      # work without an X server, and no window ever shows.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
      # A crashing test plug-in ends its process as on Windows without a
      # debugger, instead of waiting in a crash dialog.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
      wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f </dev/null >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.kestrix-ready-3"
    fi
    # A server that already runs for this prefix (exit code 2) serves as well.
    wineserver -p 2>/dev/null || [ $? -eq 2 ]
    wine cmd /c exit </dev/null >/dev/null 2>&1
    # The first program that makes a window starts Wine's desktop process
    # (explorer.exe /desktop), which inherits that program's output and lives
    # as long as programs use the desktop. Started by a test, it would hold the
    # test's output pipe open and CTest would wait for it: a resident program
    # with a window, its output going nowhere, starts it here instead.
    kx_keeper=""
    for kx_pid in $(pgrep -f 'system32\\notepad.exe' || true); do
      tr '\0' '\n' <"/proc/$kx_pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && kx_keeper=$kx_pid
    done
    if [ -z "$kx_keeper" ]; then
      (setsid wine notepad.exe </dev/null >/dev/null 2>&1 &)
      for _ in $(seq 50); do pgrep -f 'explorer.exe /desktop' >/dev/null && break; sleep 0.2; done
    fi
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
