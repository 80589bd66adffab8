#!/usr/bin/env bash
# Builds and runs the whole test suite twice: plain (g++), then under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang), with short fuzz smoke runs and a tiny benchmark run.
#
# VEK_TEST_LOAD=1 runs all of it beside a busy loop on every core, as on a loaded CI host:
# the tests' time bounds (fixed waits plus a margin) and the real floor of the time limits on
# child processes under the test time scale must hold there too. The loops end with the script.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
jobs="$(nproc)"
load_pids=()
stop_load() {
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  load_pids=()
}
if [ "${VEK_TEST_LOAD:-0}" = 1 ]; then
  for _ in $(seq "$jobs"); do
    (while :; do :; done) &
    load_pids+=("$!")
  done
  echo "== a busy loop on each of the $jobs cores while the tests run"
fi
[ "${VEK_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

# Tests run under temporary roots only: none of these system paths may appear during the run.
guarded=(/opt/vek /usr/local/vek /var/run/vmware/daemon-vek-vek.pid /opt/talv /tmp/stagingdirectory)
before=""
for p in "${guarded[@]}"; do [ -e "$p" ] && before="$before $p"; done
# Nor may a file appear in the build trees (their test folders, where CTest and the shard runs
# start the test binaries, and the rest of the tree, where an install would leave its manifest)
# or in the source tree. CTest's own records (Testing/) and the shard runs' logs (test-shards/)
# are expected there.
mark="$(mktemp)"
trap 'stop_load; rm -f "$mark"' EXIT
untracked() { git -C "$here" status --porcelain --untracked-files=all 2>/dev/null | grep '^??' | grep -v ' build/' || true; }
untracked_before="$(untracked)"
check_untouched() {
  for p in "${guarded[@]}"; do
    if [ -e "$p" ] && [[ " $before " != *" $p "* ]]; then
      echo "a test wrote outside its temporary root: $p"; exit 1
    fi
  done
  local found=""
  for d in build/test-plain build/test-san; do
    [ -d "$d" ] || continue
    found="$found$(find "$d" -newer "$mark" \( -type f -o -type l -o -type s \) \
      ! -path "$d/Testing/*" ! -path "$d/test-shards/*" \
      ! -path '*/CMakeFiles/*' ! -path '*_autogen/*' ! -name '*.cmake' ! -name '*.a' ! -name 'vek_*_tests' \
      ! -name 'vek_registry_probe' ! -path '*/cryptostubs/*' 2>/dev/null)"
  done
  if [ -n "$found" ]; then
    echo "a test wrote into its working directory:"; echo "$found"; exit 1
  fi
  if [ "$(untracked)" != "$untracked_before" ]; then
    echo "a test wrote into the source tree:"; diff <(echo "$untracked_before") <(untracked) || true; exit 1
  fi
}
# The time mark is set after each build, just before its tests run.
tests_start() { touch "$mark"; }

echo "== plain build"
cmake -S . -B build/test-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TESTBED=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build/test-plain -j "$jobs"
tests_start
ctest --test-dir build/test-plain -j "$jobs" --output-on-failure --timeout 300
check_untouched

echo "== test binaries of the plain build run whole, in shards (tests meet each other in one process)"
bash scripts/test-shards.sh build/test-plain "$jobs"
check_untouched

echo "== benchmarks of the plain build (tiny run: ratios shown, speed not judged)"
bash scripts/bench.sh build/test-plain --tiny
check_untouched

echo "== sanitizer build"
cmake -S . -B build/test-san -DCMAKE_BUILD_TYPE=Debug -DVEK_TESTBED=ON -DVEK_SANITIZE=ON -DVEK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/test-san -j "$jobs"
tests_start
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test-san -j "$jobs" --output-on-failure --timeout 600
check_untouched

echo "== fuzz smoke runs"
bash scripts/fuzz-smoke.sh build/test-san

echo "== benchmarks of the sanitizer build (tiny run)"
bash scripts/bench.sh build/test-san --tiny
check_untouched
echo "== all test runs passed"
