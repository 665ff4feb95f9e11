#!/usr/bin/env bash
# Builds the four trees and runs every test (the Windows trees under Wine).
# On a fresh Debian 12 machine it first installs what it needs.
#   ./test.sh              all four trees
#   ./test.sh --sanitize   the Linux trees again with ASan+UBSan, then their tests
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

./tools/install-deps.sh
./tools/build.sh "$@"

trees=(linux32 linux64 win32 win64)
[ "${1:-}" = "--sanitize" ] && trees=(linux32-asan linux64-asan)
[ "${1:-}" = "--tsan" ] && trees=(linux64-tsan)

passed=0; skipped=0; failed=0; status=0
run_tree() {
  local tree=$1 log="build/ctest-$1.log"
  echo "== testing $tree"
  set +e
  (cd "build/$tree" && ctest --output-on-failure -j 2 --timeout 600) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" -eq 0 ] || status=1
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    # CTest counts a skipped entry among the passed ones: count it apart and
    # name it with the reason its program printed ("Skipped: ...").
    local name reason s=0
    for name in $(sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(Skipped\)$/\1/p' "$log"); do
      s=$((s + 1))
      reason=$(awk -v t="$name" '/^[0-9]+\/[0-9]+ Test: / {cur = $3}
        cur == t && /^Skipped: / {sub(/^Skipped: /, ""); print; exit}' \
        "build/$tree/Testing/Temporary/LastTest.log" 2>/dev/null || true)
      echo "== skipped in $tree: $name: ${reason:-no reason printed}"
    done
    passed=$((passed + t - f - s)); skipped=$((skipped + s)); failed=$((failed + f))
  else
    status=1
  fi
}

# Nothing may outlive a tree's tests: no tarrow or test host, and (Linux) no
# named object of this user that a process still holds. (Names whose every
# holder ended without closing them, say a killed peer, are stale: the first
# object use of any of our programs sweeps them, as the peer's "sweep" does
# here.) Checked before Wine's server is stopped, which would end any Windows
# process left over.
check_leftovers() {
  local procs objects i
  for i in $(seq 15); do  # a tarrow whose host just closed may still be ending
    [ ! -x build/linux64/bin/kx_ipc_peer ] || build/linux64/bin/kx_ipc_peer sweep || true
    procs=$(pgrep -fa 'Z4_core|kxhost' || true)
    objects=$(ls /dev/shm 2>/dev/null | grep "^kx-$(id -u)-" || true)
    [ -n "$procs$objects" ] || break
    sleep 1
  done
  if [ -n "$procs$objects" ]; then
    echo "== left behind by the tests of $1:"
    [ -z "$procs" ] || echo "$procs"
    [ -z "$objects" ] || echo "$objects"
    status=1; failed=$((failed + 1))
  fi
}

for tree in "${trees[@]}"; do
  case "$tree" in
    win*)
      source tools/wine-env.sh start
      run_tree "$tree"
      check_leftovers "$tree"
      source tools/wine-env.sh stop ;;
    *)
      run_tree "$tree"
      check_leftovers "$tree" ;;
  esac
done

echo "== all trees: ${trees[*]}"
echo "ctest: $passed passed, $skipped skipped, $failed failed"
exit $status
