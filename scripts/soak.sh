#!/usr/bin/env bash
# Soak run of the real service against the controller simulator (on demand; not part of the
# test command). Two phases on a build that has vek and velmsim (default build/test-plain):
#   1. idle at real time: the service's CPU time over 60 s of idle ticks (goal: about 0);
#   2. with the clock seam's time scale: 1000 polling cycles; peak RSS at most 1.3 times that of
#      a bare process loading the same shared libraries (bench's vek_libloader, given the
#      libraries the service has mapped), with where the rest goes by mapping; RSS after cycle
#      1000 within 256 KiB of cycle 100, the same number of open descriptors at both, at most
#      one controller session at any sample.
# It prints each figure with its goal and ends with status 1 when one is missed.
#
#   bash scripts/soak.sh [BUILD_DIR]     (IDLE_SECONDS=60, CYCLES=1000, TIME_SCALE=3000)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
build="${1:-build/test-plain}"
idle_seconds="${IDLE_SECONDS:-60}"
cycles_wanted="${CYCLES:-1000}"
time_scale="${TIME_SCALE:-3000}"
[ -x "$build/service/src/vek" ] && [ -x "$build/testbed/velmsim/velmsim" ] && [ -x "$build/bench/vek_libloader" ] || {
  echo "build vek, velmsim and vek_libloader first: cmake --build $build --target vek velmsim vek_libloader"; exit 2; }

source scripts/agentroot.sh

make_agent_root
start_simulator
cd "$root"
vek="$root/opt/vek/bin/vek"
ticks="$(getconf CLK_TCK)"
failed=0
goal() {  # label value verdict-expression
  if eval "$3"; then echo "goal $1: $2 PASS"; else echo "goal $1: $2 FAIL"; failed=1; fi
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
# The fewest open descriptors of a few samples 50 ms apart: a sample inside a cycle may catch
# a file the cycle has open for a moment.
open_fds() {
  local n min=""
  for _ in 1 2 3 4 5; do
    n="$(ls "/proc/$1/fd" | wc -l)"
    if [ -z "$min" ] || [ "$n" -lt "$min" ]; then min="$n"; fi
    sleep 0.05
  done
  echo "$min"
}

# Resident KiB of a process by mapping (the file, or "[heap]", "[stack]", "[anon]" ...).
rss_by_mapping() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anon]" : $6); next }
       $1 == "Rss:" { rss[name] += $2 }
       END { for (n in rss) print rss[n], n }' "/proc/$1/smaps"
}

# Counts the polling cycles across the service's log files (rotation deletes older files, so
# the count of each file is kept as it was last seen).
declare -A seen
count_cycles() {
  local f n total=0
  for f in "$root"/opt/vek/tmp/vekservice_*.log; do
    [ -e "$f" ] || continue
    n="$(grep -c -e "Running automode on service start" -e "Polling interval reached" "$f" || true)"
    seen["$f"]="$n"
  done
  for f in "${!seen[@]}"; do total=$((total + seen["$f"])); done
  echo "$total"
}

wait_for_cycles() {  # n timeout_s
  local end=$((SECONDS + $2))
  while [ "$(count_cycles)" -lt "$1" ]; do
    [ "$SECONDS" -lt "$end" ] || { echo "only $(count_cycles) cycles within $2 s"; return 1; }
    local s; s="$(sim_sessions)"; [ "${s:-0}" -le "$max_sessions" ] || max_sessions="$s"
    sleep 0.2
  done
}

echo "== phase 1: idle at real time for $idle_seconds s"
max_sessions=0
"$vek" /svc &
service_pid=$!
wait_for_cycles 1 60
sleep 5  # the first cycle's work is done
before="$(cpu_ticks "$service_pid")"
sleep "$idle_seconds"
after="$(cpu_ticks "$service_pid")"
cpu_ms=$(( (after - before) * 1000 / ticks ))
goal "CPU time over $idle_seconds s idle (ms, at most 200)" "$cpu_ms" '[ "$cpu_ms" -le 200 ]'
kill -TERM "$service_pid"; wait "$service_pid" || true; service_pid=""

echo "== phase 2: $cycles_wanted cycles with VEK_TEST_TIME_SCALE=$time_scale"
seen=()
rm -f "$root"/opt/vek/tmp/vekservice_*.log
VEK_TEST_TIME_SCALE="$time_scale" "$vek" /svc &
service_pid=$!
wait_for_cycles 100 1800
rss100="$(status_kib "$service_pid" VmRSS)"
fds100="$(open_fds "$service_pid")"
wait_for_cycles "$cycles_wanted" 7200
rss1000="$(status_kib "$service_pid" VmRSS)"
fds1000="$(open_fds "$service_pid")"
peak="$(status_kib "$service_pid" VmHWM)"
# Most of the RSS is shared library pages (Qt, libcrypto, ICU); the process's own share:
pss="$(awk '$1 == "Pss:" {print $2}' "/proc/$service_pid/smaps_rollup" 2>/dev/null || echo "?")"
private="$(awk '$1 == "Private_Dirty:" {print $2}' "/proc/$service_pid/smaps_rollup" 2>/dev/null || echo "?")"
echo "memory at cycle $cycles_wanted: RSS $rss1000 KiB, proportional $pss KiB, private dirty $private KiB"
# The bare process: the shared libraries the service has mapped, loaded and nothing else.
mapfile -t libraries < <(awk '$6 ~ /\.so/ { print $6 }' "/proc/$service_pid/maps" | sort -u)
"$here/$build/bench/vek_libloader" "${libraries[@]}" > "$root/libloader.out" 2>&1 &
bare_pid=$!
for _ in $(seq 100); do grep -q '^loaded' "$root/libloader.out" 2>/dev/null && break; sleep 0.05; done
bare_peak="$(status_kib "$bare_pid" VmHWM)"
bare_pss="$(awk '$1 == "Pss:" {print $2}' "/proc/$bare_pid/smaps_rollup" 2>/dev/null || echo "?")"
bare_private="$(awk '$1 == "Private_Dirty:" {print $2}' "/proc/$bare_pid/smaps_rollup" 2>/dev/null || echo "?")"
echo "bare process with the same ${#libraries[@]} libraries ($(head -1 "$root/libloader.out")): peak RSS $bare_peak KiB," \
     "proportional $bare_pss KiB, private dirty $bare_private KiB"
echo "where the service's resident memory above the bare process goes (KiB, mappings of 64 KiB or more):"
rss_by_mapping "$bare_pid" > "$root/bare.rss"
rss_by_mapping "$service_pid" > "$root/service.rss"
awk 'NR == FNR { bare[$2] = $1; next }
     { d = $1 - (bare[$2] + 0); if (d >= 64) printf "  %7d  %s (service %d, bare %d)\n", d, $2, $1, bare[$2] + 0 }' \
    "$root/bare.rss" "$root/service.rss" | sort -rn
kill -TERM "$bare_pid" 2>/dev/null; wait "$bare_pid" 2>/dev/null || true
kill -TERM "$service_pid"
status=0; wait "$service_pid" || status=$?; service_pid=""
delta=$((rss1000 - rss100)); [ "$delta" -ge 0 ] || delta=$((-delta))
goal "peak RSS (KiB, at most 1.3 x the bare process's $bare_peak)" "$peak" '[ $((peak * 10)) -le $((bare_peak * 13)) ]'
goal "RSS change from cycle 100 to $cycles_wanted (KiB, at most 256)" "$rss100 -> $rss1000" '[ "$delta" -le 256 ]'
goal "open descriptors at cycle 100 and $cycles_wanted (equal)" "$fds100 / $fds1000" '[ "$fds100" = "$fds1000" ]'
goal "controller sessions at any sample (at most 1)" "$max_sessions" '[ "$max_sessions" -le 1 ]'
goal "service exit status (0)" "$status" '[ "$status" = 0 ]'
exit "$failed"
