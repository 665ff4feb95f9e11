#!/usr/bin/env bash
# The settings table of the user's guide is the list the command prints (the
# one table of settings in the code): the same keys, in the same order, with
# the same defaults and texts.
#   readme_settings_test.sh KESTRIX README
set -u
help=$("$1" bridge --help) || { echo "FAIL: $1 bridge --help"; exit 1; }
expected=$(sed -nE 's/^  ([A-Z0-9_]+) = (-?[0-9]+): (.*)$/| `\1` | \2 | \3 |/p' <<<"$help")
[ -n "$expected" ] || { echo "FAIL: kestrix bridge --help lists no settings:"; echo "$help"; exit 1; }
actual=$(grep -E '^\| `[A-Z0-9_]+` \| -?[0-9]+ \| ' "$2")
if [ "$expected" != "$actual" ]; then
  echo "FAIL: the settings table of $2 differs from kestrix bridge --help (- help, + README):"
  diff <(echo "$expected") <(echo "$actual")
  exit 1
fi
echo "README lists the $(wc -l <<<"$expected") settings as kestrix does"
