#!/usr/bin/env bash
# Runs a Windows test program (GoogleTest) under Wine in a desktop of Wine's
# X11 display driver on a private Xvfb server, so that its windows and those of
# the processes it starts are painted and can be read back. (The Wine prefix
# of the tests uses the null display driver, which shows no window at all;
# another desktop of the same prefix can have a driver of its own.)
#   tools/with-wine-x11-desktop.sh PROGRAM.exe [gtest arguments...]
# WINEPREFIX names the prefix. Wine's desktop process does not hand the
# program's exit code on, so the result is read from the program's XML report:
# 0 every test passed, 77 every test skipped (the reason is in the output),
# 1 otherwise.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program=$1; shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
report="$dir/report.xml"
export WINEDEBUG=-all
"$root/tools/with-xvfb.sh" wine explorer "/desktop=kxpixels-$$,1280x1024,x11" \
  "$program" "$@" "--gtest_output=xml:$(winepath -w "$report" 2>/dev/null)"
if [ ! -s "$report" ]; then
  echo "with-wine-x11-desktop: the program wrote no report" >&2
  exit 1
fi
header=$(grep -m1 '<testsuites ' "$report")
count() { sed -nE "s/.* $1=\"([0-9]+)\".*/\1/p" <<<"$header"; }
tests=$(count tests); failures=$(count failures); errors=$(count errors)
skipped=$(grep -c 'result="skipped"' "$report" || true)
if [ "${tests:-0}" -eq 0 ] || [ "${failures:-1}" -ne 0 ] || [ "${errors:-1}" -ne 0 ]; then
  exit 1
fi
[ "$skipped" -eq "$tests" ] && exit 77
exit 0
