# Sourced by the package tests: how they fail and compare, and the version
# the packages carry.
fail() { echo "FAIL: $*"; exit 1; }
check() {  # description expected actual
  [ "$2" = "$3" ] || fail "$1: expected
$2
got
$3"
}
version=$(sed -nE 's/.*kVersionText\[\] = "([^"]+)".*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../protocol/LinkNames.h")
