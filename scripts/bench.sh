#!/usr/bin/env bash
# Runs the benchmarks of a build. With --tiny each runs once with a minimal time (CI);
# without it, fully. usage: bench.sh BUILD_DIR [--tiny]
set -euo pipefail
build="$1"; mode="${2:-}"
shopt -s nullglob
benches=("$build"/bench/*_bench)
if [ ${#benches[@]} = 0 ]; then echo "no benchmarks"; exit 0; fi
for b in "${benches[@]}"; do
  echo "-- $(basename "$b")"
  root="$(mktemp -d /tmp/vekb.XXXXXX)"
  if [ "$mode" = --tiny ]; then
    VEK_TEST_ROOT="$root" VEK_BENCH_TINY=1 "$b" --benchmark_min_time=0.001 >/dev/null
  else
    VEK_TEST_ROOT="$root" "$b"
  fi
  rm -rf "$root"
done
