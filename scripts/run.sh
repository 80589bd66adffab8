#!/usr/bin/env bash
# Runs the agent itself against the testbed: installs the Debian packages, builds vek and the
# controller simulator, lays out a test root, starts the simulator, runs "vek -version",
# "vek -help" and "vek -exportconfig <file>", then the service "vek /svc" for three polling
# cycles (the clock seam's time scale makes a five-minute interval pass in a few seconds) and
# stops it with SIGTERM. It prints the log lines that show each step. Nothing outside the
# test root is touched; the root is removed at the end unless VEK_KEEP_ROOT=1.
#
#   bash scripts/run.sh            (VEK_SKIP_DEPS=1 skips the package installation)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
[ "${VEK_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

build=build/run
echo "== build (vek and the controller simulator)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TESTBED=ON -DVEK_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target vek velmsim

source scripts/agentroot.sh

make_agent_root
echo "== test root $root"
echo "== controller simulator"
start_simulator
echo "simulator pid $sim_pid"

vek="$root/opt/vek/bin/vek"
cd "$root"
echo "== vek -version"
"$vek" -version
echo "== vek -help (first lines)"
"$vek" -help | head -n 12
echo "== vek -exportconfig $root/exported.cfg"
"$vek" -exportconfig "$root/exported.cfg"
echo "exported: $(wc -l <"$root/exported.cfg") lines"

echo "== vek /svc: three polling cycles, then SIGTERM"
VEK_TEST_TIME_SCALE=100 "$vek" /svc &
service_pid=$!
cycles() { cat "$root"/opt/vek/tmp/vekservice_*.log 2>/dev/null | grep -c -e "Running automode on service start" -e "Polling interval reached" || true; }
for _ in $(seq 600); do [ "$(cycles)" -ge 3 ] && break; sleep 0.1; done
echo "pid file: $(cat "$root/var/run/vmware/daemon-vek-vek.pid")"
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=""
echo "service exit status $status; pid file left: $([ -e "$root/var/run/vmware/daemon-vek-vek.pid" ] && echo yes || echo no)"

echo "== log lines"
grep -h -e "Arguments=" -e "Executing command" -e "Service started" -e "Starting polling loop" \
  -e "Running automode" -e "Polling interval reached" -e "Mode of update is detected" \
  -e "received kill signal" -e "Service stopped" "$root"/opt/vek/tmp/vek_*.log "$root"/opt/vek/tmp/vekservice_*.log
[ "$(cycles)" -ge 3 ] && [ "$status" = 0 ]
