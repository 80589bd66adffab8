#!/usr/bin/env bash
# Runs the benchmarks of a build. With --tiny each runs once with a minimal time (the test
# command's pass: it shows the ratios and checks that every benchmark runs, not how fast);
# without it, fully, in interleaved repetitions, and the goals' verdicts are listed at the
# end with the count of goals passed, missed and not judged and the benchmarks that ended
# non-zero; the status is 0 only when every goal passed and every benchmark ended with 0.
# Each goal's line gives the ratio its verdict is taken from, the CPU-time ratio beside
# it and the load average it was measured at; the machine's load averages are printed at
# the start and the end. usage: bench.sh BUILD_DIR [--tiny]
set -euo pipefail
build="$1"; mode="${2:-}"
shopt -s nullglob
benches=("$build"/bench/*_bench)
if [ ${#benches[@]} = 0 ]; then echo "no benchmarks"; exit 0; fi
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
verdicts="$(mktemp /tmp/vekbv.XXXXXX)"
trap 'rm -f "$verdicts"' EXIT
failed=()
for b in "${benches[@]}"; do
  echo "-- $(basename "$b")"
  root="$(mktemp -d /tmp/vekb.XXXXXX)"
  if [ "$mode" = --tiny ]; then
    VEK_TEST_ROOT="$root" VEK_BENCH_TINY=1 "$b" --benchmark_min_time=0.001
  else
    # A benchmark that misses a goal or fails may end non-zero: the others still run, and
    # the summary below names it.
    VEK_TEST_ROOT="$root" "$b" | tee -a "$verdicts" || { echo "($(basename "$b") ended non-zero)"; failed+=("$(basename "$b")"); }
  fi
  rm -rf "$root"
done
if [ "$mode" != --tiny ]; then
  # Colour codes (should a benchmark be run with colours) are taken out first.
  sed -i 's/\x1b\[[0-9;]*m//g' "$verdicts"
  echo "== goals"
  grep -a '^goal ' "$verdicts" || true
  passed="$(grep -ac '^goal .* PASS$' "$verdicts" || true)"
  missed="$(grep -ac '^goal .* FAIL$' "$verdicts" || true)"
  # A goal whose line ends in neither verdict was not judged (not run, not measured): it
  # counts against the run as a miss does, and its lines are repeated here.
  unjudged="$(grep -a '^goal ' "$verdicts" | grep -avE ' (PASS|FAIL)$' || true)"
  unjudgedCount=0
  [ -z "$unjudged" ] || unjudgedCount="$(printf '%s\n' "$unjudged" | wc -l)"
  echo "== $passed passed, $missed missed, $unjudgedCount not judged"
  [ "$missed" = 0 ] || { echo "missed:"; grep -a '^goal .* FAIL$' "$verdicts"; }
  [ -z "$unjudged" ] || { echo "not judged:"; printf '%s\n' "$unjudged"; }
  [ ${#failed[@]} = 0 ] || echo "ended non-zero (a missed goal or a failure, see its output): ${failed[*]}"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  [ "$missed" = 0 ] && [ "$unjudgedCount" = 0 ] && [ ${#failed[@]} = 0 ]
fi
