#!/usr/bin/env bash
# Runs a build's test binaries whole: each binary is cut into gtest shards
# (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX) and each shard is one process that runs its many
# tests in order, so tests meet what earlier tests of the same process left behind. The tests
# mostly wait (virtual time, child processes, the simulator), so twice `jobs` shards run at
# once; the slow binaries get more shards.
#   scripts/test-shards.sh <build dir> [jobs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?build directory}" && pwd)"
jobs="${2:-$(nproc)}"
tests="$build/tests"
logs="$build/test-shards"
rm -rf "$logs"
mkdir -p "$logs"

# Shards per binary, as a multiple of the jobs (the system and service tests take longest).
shards_of() {
  case "$1" in
    vek_service_tests|vek_system_tests) echo $((jobs * 2)) ;;
    vek_serverlib_tests|vek_common_tests) echo 2 ;;
    *) echo 1 ;;
  esac
}

list="$logs/shards.txt"
: >"$list"
for bin in "$tests"/vek_*_tests; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"
  n="$(shards_of "$name")"
  for ((i = 0; i < n; i++)); do echo "$name $n $i" >>"$list"; done
done

run_shard() {
  local name="$1" total="$2" index="$3"
  local log="$logs/$name.$index.log"
  # The environment CTest gives the tests, and the same working directory.
  if (cd "$tests" && VEK_TESTBED_BIN="$here/testbed/bin" \
      LD_LIBRARY_PATH="$tests/common/crypto/cryptostubs/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      GTEST_TOTAL_SHARDS="$total" GTEST_SHARD_INDEX="$index" \
      timeout 600 "./$name" --gtest_also_run_disabled_tests) >"$log" 2>&1; then
    echo "passed: $name shard $index of $total"
  else
    echo "FAILED: $name shard $index of $total (log: $log)"
    grep -E '^\[  FAILED  \] .*\(' "$log" || tail -n 30 "$log"
    return 1
  fi
}
export -f run_shard
export here tests logs

start=$SECONDS
if xargs -P "$((jobs * 2))" -L 1 bash -c 'run_shard "$@"' _ <"$list"; then
  echo "== every test binary passed whole in $(wc -l <"$list") shards ($((SECONDS - start)) s)"
else
  echo "== a test binary failed when run whole (see above)"
  exit 1
fi
