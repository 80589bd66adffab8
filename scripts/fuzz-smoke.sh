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
  # Run from the corpus's parent with the corpus named relatively, as a longer run by hand
  # names it, so a target that changes the working directory shows here. libFuzzer reports on
  # stderr; the target's own output goes aside so no line of it cuts into the report. A
  # failing input is kept beside the corpus.
  target="$(cd "$(dirname "$t")" && pwd)/$name"
  ( cd "$(dirname "$work")" && VEK_TEST_ROOT="$troot" "$target" -max_total_time="$per" -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=0 -artifact_prefix="$work.failing-" "$(basename "$work")" \
      >"$work.out" 2>"$work.log" ) \
    || { tail -50 "$work.log"; failing=("$work".failing-*); echo "fuzz target $name failed ${failing[*]:+(input kept as ${failing[*]})}"; exit 1; }
  # A run that read no input from its corpus ends early with exit status 0: count it as failed,
  # as any run that did not end with libFuzzer's closing "Done <n> runs" line.
  if grep -q "no interesting inputs were found" "$work.log" || ! grep -Eq "^Done [0-9]+ runs in" "$work.log"; then
    tail -50 "$work.log"; echo "fuzz target $name did not fuzz"; exit 1
  fi
  rm -rf "$work" "$work.log" "$work.out" "$troot"
done
echo "fuzz smoke runs: ${#targets[@]} passed, 0 failed"
