#!/usr/bin/env bash
# The init script's stop and status signal only a running "vek /svc" that its pid file names:
# a pid file naming 0 (the caller's process group), a stale pid that another program now has,
# or garbage is no service, and nothing is signalled for it. Runs a copy of the script whose
# fixed paths point into a temporary directory.
#   initscript_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
dir="$(mktemp -d /tmp/vekinit.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
# A signal sent to this script's process group by mistake must show as a failure, not end it.
trap 'echo "FAILED: the init script signalled the caller"; touch "$dir/signalled"' TERM

sed -e "s|^VEK=.*|VEK=$dir/bin/vek|" -e "s|^PIDFILE=.*|PIDFILE=$dir/vek.pid|" \
  "$source_dir/service/init/vekd.sh" >"$dir/vekd.sh"
mkdir -p "$dir/bin"
# The stand-in service: a process that shows as "$dir/bin/vek /svc" and ends on SIGTERM (tail
# waiting for a file that never comes).
start_service() {
  bash -c 'exec -a "$0" tail /svc -F' "$dir/bin/vek" 2>/dev/null &
  service=$!
  pids+=("$service")
}
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Garbage, 0 and a stale pid now held by another program: "not running", nothing signalled.
sleep 300 &
other=$!
pids+=("$other")
for content in "0" "00" "-1" "abc" "$other"; do
  printf '%s\n' "$content" >"$dir/vek.pid"
  out="$(sh "$dir/vekd.sh" stop)"
  [ "$out" = "vek is not running" ] || fail "stop with pid file '$content' printed '$out'"
  sh "$dir/vekd.sh" status >/dev/null
  [ $? = 3 ] || fail "status with pid file '$content' did not end with 3"
done
kill -0 "$other" 2>/dev/null || fail "the program holding the stale pid was signalled"

# The service itself: status names it, stop ends it.
start_service
sleep 0.3
echo "$service" >"$dir/vek.pid"
out="$(sh "$dir/vekd.sh" status)"
[ "$out" = "vek is running (pid $service)" ] || fail "status of the service printed '$out'"
out="$(sh "$dir/vekd.sh" stop)"
[ "$out" = "vek stopped" ] || fail "stop of the service printed '$out'"
wait "$service" 2>/dev/null
kill -0 "$service" 2>/dev/null && fail "the service still runs after stop"

[ -e "$dir/signalled" ] && failures=$((failures + 1))
[ "$failures" = 0 ] || exit 1
echo "init script: every case passed"
