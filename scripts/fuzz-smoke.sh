#!/usr/bin/env bash
# Runs every fuzz target of a build for a short, bounded time over its seed corpus.
# usage: fuzz-smoke.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if [ ${#targets[@]} = 0 ]; then echo "no fuzz targets"; exit 0; fi
# About three minutes in all, at least a few seconds per target.
per="${2:-$(( 150 / ${#targets[@]} ))}"
[ "$per" -ge 3 ] || per=3
[ "$per" -le 30 ] || per=30
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  corpus="$here/fuzz/corpus/${name%_fuzz}"
  work="$(mktemp -d)"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "-- $name (${per}s)"
  troot="$(mktemp -d /tmp/vekf.XXXXXX)"
  VEK_TEST_ROOT="$troot" "$t" -max_total_time="$per" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=0 "$work" >"$work.log" 2>&1 || { tail -50 "$work.log"; echo "fuzz target $name failed"; exit 1; }
  rm -rf "$work" "$work.log" "$troot"
done
echo "fuzz smoke runs: ${#targets[@]} passed, 0 failed"
