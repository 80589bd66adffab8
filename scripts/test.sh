#!/usr/bin/env bash
# Builds and runs the whole test suite twice: plain (g++), then under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang), with short fuzz smoke runs and a tiny benchmark run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
jobs="$(nproc)"
[ "${VEK_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

# Tests run under temporary roots only: none of these system paths may appear during the run.
guarded=(/opt/vek /usr/local/vek /var/run/vmware/daemon-vek-vek.pid /opt/talv /tmp/stagingdirectory)
before=""
for p in "${guarded[@]}"; do [ -e "$p" ] && before="$before $p"; done
check_untouched() {
  for p in "${guarded[@]}"; do
    if [ -e "$p" ] && [[ " $before " != *" $p "* ]]; then
      echo "a test wrote outside its temporary root: $p"; exit 1
    fi
  done
}

echo "== plain build"
cmake -S . -B build/test-plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TESTBED=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build/test-plain -j "$jobs"
ctest --test-dir build/test-plain -j "$jobs" --output-on-failure --timeout 300
check_untouched

echo "== benchmarks of the plain build (tiny run: ratios shown, speed not judged)"
bash scripts/bench.sh build/test-plain --tiny
check_untouched

echo "== sanitizer build"
cmake -S . -B build/test-san -DCMAKE_BUILD_TYPE=Debug -DVEK_TESTBED=ON -DVEK_SANITIZE=ON -DVEK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/test-san -j "$jobs"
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
