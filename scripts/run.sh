#!/usr/bin/env bash
# Runs the agent itself against the testbed: installs the Debian packages, builds vek and the
# controller simulator, lays out a test root, starts the simulator, runs "vek -version",
# "vek -help", "vek -exportconfig <file>" and "vek -status", then the service "vek /svc" for three polling
# cycles (the clock seam's time scale makes a five-minute interval pass in a few seconds) and
# stops it with SIGTERM; then "vek -start" (the esxcli stand-in starts "vek /svc" under the
# test root), "vek -stop" and "vek -clearvelmcreds". It prints the log lines that show each step. Nothing outside the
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
echo "== vek -status"
"$vek" -status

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

echo "== vek -start: the esxcli stand-in starts vek /svc under the test root"
printf '#!/bin/sh\n' >"$root/opt/vek/bin/vekd.sh"
chmod 755 "$root/opt/vek/bin/vekd.sh"
control=0
VEK_TEST_TIME_SCALE=100 "$vek" -start || control=1
for _ in $(seq 200); do [ -s "$root/var/run/vmware/daemon-vek-vek.pid" ] && break; sleep 0.1; done
service_pid="$(cat "$root/var/run/vmware/daemon-vek-vek.pid" 2>/dev/null || true)"
echo "service pid: ${service_pid:-none}"
echo "== vek -stop"
VEK_TEST_TIME_SCALE=100 "$vek" -stop || control=1
for _ in $(seq 200); do [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then control=1; else service_pid=""; fi
echo "ServiceState: $(grep -o '"ServiceState":"[A-Za-z]*"' "$root/opt/vek/vital/CVEKData.json" || echo none)"
echo "== vek -clearvelmcreds (exit status 1 when no credentials are stored)"
creds=0
"$vek" -clearvelmcreds || creds=$?
echo "exit status $creds"

echo "== log lines"
grep -h -e "Arguments=" -e "Executing command" -e "Service started" -e "Starting polling loop" \
  -e "Running automode" -e "Polling interval reached" -e "Mode of update is detected" \
  -e "received kill signal" -e "Service stopped" -e "VEK Service" -e "Velm credentials" "$root"/opt/vek/tmp/vek_*.log "$root"/opt/vek/tmp/vekservice_*.log
[ "$(cycles)" -ge 3 ] && [ "$status" = 0 ] && [ "$control" = 0 ]
