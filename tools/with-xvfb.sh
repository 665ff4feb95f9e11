#!/usr/bin/env bash
# Runs a command with DISPLAY naming a private Xvfb server (24-bit colour),
# started here and ended when the command ends; the command's exit code is
# returned. Xvfb picks a free display number itself (-displayfd).
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
number=""
read -r -t 20 number <"$dir/display" || true
if [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  exit 1
fi
export DISPLAY=":$number"
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
