#!/usr/bin/env bash
# Builds the four trees and runs every test (the Windows trees under Wine).
# On a fresh Debian 12 machine it first installs what it needs.
#   ./test.sh              all four trees
#   ./test.sh --sanitize   the Linux trees again with ASan+UBSan, then their tests
#   ./test.sh --tsan       build/linux64-tsan (ThreadSanitizer), then its tests
#   ./test.sh --fuzz       builds build/fuzz and runs each fuzz target on its corpus for
#                          KESTRIX_FUZZ_SECONDS (default 60) seconds; fails on any fault found
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

./tools/install-deps.sh
if [ "${1:-}" = "--fuzz" ]; then
  ./tools/install-deps.sh --fuzz
  ./tools/build.sh --fuzz
  seconds=${KESTRIX_FUZZ_SECONDS:-60}
  status=0
  for program in build/fuzz/bin/kx_fuzz_*; do
    target=${program##*/kx_fuzz_}
    # The kept corpus is read only; what the run adds and any faulty input go
    # to build/fuzz/runs/<target>.
    run="build/fuzz/runs/$target"
    rm -rf "$run" && mkdir -p "$run/corpus" "$run/faults"
    echo "== fuzzing $target for ${seconds}s"
    if "$program" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$run/faults/" "$run/corpus" "tests/fuzz/corpus/$target" >"$run/log" 2>&1; then
      grep -E '^stat::number_of_executed_units' "$run/log" | sed "s/^/$target: /" || true
    else
      status=1
      echo "== $target found a fault (inputs in $run/faults):"
      tail -n 40 "$run/log"
    fi
  done
  exit $status
fi
./tools/build.sh "$@"
# The Debian package and the Windows zip; their tests run with the trees' tests.
./tools/package.sh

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

# Nothing this run started may outlive a tree's tests: no tarrow, test host,
# peer or test program, and (Linux) no named object held by one. Processes of
# this run carry its marker in their environment (every child inherits it,
# Windows programs under Wine too), so a bridged plug-in in a host beside the
# run, or a second checkout's run, is none of its business. (Names whose every
# holder ended without closing them, say a killed peer, are stale: the first
# object use of any of our programs sweeps them, as the peer's "sweep" does
# here.) Checked before Wine's server is stopped, which would end any Windows
# process left over.
export KESTRIX_TEST_RUN="run-$$-$(date +%s%N)"
run_processes() {  # "pid command line" of the leftover processes of this run
  local d pid cmd
  for d in /proc/[0-9]*; do
    pid=${d#/proc/}
    [ "$pid" != "$$" ] || continue
    { tr '\0' '\n' <"$d/environ"; } 2>/dev/null | grep -qxF "KESTRIX_TEST_RUN=$KESTRIX_TEST_RUN" || continue
    cmd=$({ tr '\0' ' ' <"$d/cmdline"; } 2>/dev/null) || continue
    grep -qE 'Z4_core|kxhost|kx_[a-z_]+|_test(\.exe)?( |$)' <<<"$cmd" || continue
    echo "$pid $cmd"
  done
}
run_objects() {  # the named objects that leftover processes of this run hold
  local pids=$1 f inode
  [ -n "$pids" ] || return 0
  for f in /dev/shm/kx-"$(id -u)"-*; do
    [ -e "$f" ] || continue
    inode=$(stat -c %i "$f")
    awk -v ino="$inode" '{ n = split($6, id, ":"); if (n == 3 && id[3] == ino) print $5 }' /proc/locks |
    while read -r holder; do
      grep -qx "$holder" <<<"$pids" && { basename "$f"; break; }
    done
  done
}
check_leftovers() {
  local procs objects i
  for i in $(seq 15); do  # a tarrow whose host just closed may still be ending
    [ ! -x build/linux64/bin/kx_ipc_peer ] || build/linux64/bin/kx_ipc_peer sweep || true
    procs=$(run_processes)
    objects=$(run_objects "$(cut -d' ' -f1 <<<"$procs")")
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
