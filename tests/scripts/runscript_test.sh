#!/usr/bin/env bash
# The README's run command against an existing build. With a fault ("fault" as the second
# argument: the testbed's installer fails the queued component) it must end with status 1 at
# the deploy step; without, with status 0 after its last step.
#   runscript_test.sh BUILD_DIR [fault]
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
log="$(mktemp /tmp/vekrunscript.XXXXXX)"
trap 'rm -f "$log"' EXIT
if [ "${2:-}" = fault ]; then
  VEK_SKIP_DEPS=1 VEK_RUN_BUILD="$build" VEK_RUN_FAULT=install bash "$here/scripts/run.sh" >"$log" 2>&1
  status=$?
  cat "$log"
  [ "$status" = 1 ] || { echo "FAILED: the run with a failing install ended with status $status"; exit 1; }
  grep -q '^FAILED: the component was not installed' "$log" ||
    { echo "FAILED: the run did not stop at the deploy step"; exit 1; }
  ! grep -q '== vek -activate' "$log" || { echo "FAILED: the run went on after the failed step"; exit 1; }
else
  VEK_SKIP_DEPS=1 VEK_RUN_BUILD="$build" bash "$here/scripts/run.sh" >"$log" 2>&1
  status=$?
  cat "$log"
  [ "$status" = 0 ] || { echo "FAILED: the run ended with status $status"; exit 1; }
  grep -q '^== done: every step gave its expected outcome' "$log" || { echo "FAILED: the run did not reach its end"; exit 1; }
  # The log files the README lists, as the run leaves them: the command and service logs, the
  # database log and the component logs of the queued install.
  listed="$(sed -n '/^== the log files in \/opt\/vek\/tmp/,/^== /p' "$log")"
  for file in vek_1.log vekservice_1.log database.log depot.log depot_validate.log localhost/tool_2.0.log; do
    grep -qx "$file" <<<"$listed" || { echo "FAILED: the run left no $file in the log directory"; exit 1; }
  done
fi
# The script's test root and simulator end with it.
root="$(sed -n 's/^== test root //p' "$log" | head -n 1)"
sim="$(sed -n 's/^simulator pid //p' "$log" | head -n 1)"
[ -n "$root" ] && [ ! -e "$root" ] || { echo "FAILED: the test root $root was left"; exit 1; }
[ -n "$sim" ] && ! kill -0 "$sim" 2>/dev/null || { echo "FAILED: the simulator $sim still runs"; exit 1; }
echo "ok"
