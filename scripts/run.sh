#!/usr/bin/env bash
# Runs the agent itself against the testbed: installs the Debian packages, builds vek and the
# controller simulator, lays out a test root and starts the simulator (it ends with this
# script). Then the main job, a component update queued on the controller:
#   1. "vek -set enablevelmqueuedupdates=true mode=autodeploy": the agent takes updates from
#      the controller's update task queue; its service is registered (the init script) and
#      starts with the host;
#   2. the simulator, as the central manager would, queues a component for this host: a
#      repository entry and an ApplyUpdate item in the update task queue;
#   3. "vek -status" shows the queued component;
#   4. "vek -deploy" works the queue: downloads and installs the component through the
#      component installer (the testbed's esxcli) and completes the item; the install asks for
#      a reset, which DEPLOY leaves to the administrator: "vek -activate force" requests it;
#   5. the reboot is played (the root's processes end, the boot time moves on, the simulator
#      reboots, the registered service starts again);
#   6. the service completes the queued update ("VelmQueuedUpdateCompleted") without a further
#      reset, and "vek -status" shows the queued components' inventory.
# Then the administrative commands: "vek -version", "vek -help", "vek -exportconfig <file>",
# "vek -status", the service "vek /svc" for three polling cycles (the clock seam's time scale
# makes a five-minute interval pass in a few seconds) ended by SIGTERM, "vek -start" (the
# esxcli stand-in starts "vek /svc" under the test root), "vek -stop", "vek -clearvelmcreds",
# "vek -set pollingintervalinminutes=2 mode=autostage" (which registers and starts the service;
# "vek -stop" ends it), "vek -exportconfig <file>" and "vek -importconfig" of that file, and the
# log lines that show each step. A step that does not give its expected outcome prints
# "FAILED: ..." and the script ends with status 1.
# It runs in three numbered steps (packages, build, the agent); each prints a heading and a
# one-line summary, and the configure and compile output goes to build/run/configure.log and
# build/run/build.log, whose last lines are shown when that step fails.
# Nothing outside the test root is touched; the root is removed at the end unless VEK_KEEP_ROOT=1.
#
#   bash scripts/run.sh            (VEK_SKIP_DEPS=1 skips the package installation)
#
# For the test that runs this script: VEK_RUN_BUILD=<dir> uses that existing build (vek and
# velmsim built there) instead of configuring and building build/run; VEK_RUN_FAULT=install
# makes the testbed's installer fail the queued component, so the deploy step fails.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
echo "==== Step 1 of 3: the Debian packages"
if [ "${VEK_SKIP_DEPS:-0}" = 1 ]; then
  echo "skipped (VEK_SKIP_DEPS=1)"
else
  bash scripts/install-deps.sh
fi

echo "==== Step 2 of 3: the build (vek and the controller simulator)"
if [ -n "${VEK_RUN_BUILD:-}" ]; then
  build="$(cd "$VEK_RUN_BUILD" && pwd)"
  [ -x "$build/service/src/vek" ] && [ -x "$build/testbed/velmsim/velmsim" ] ||
    { echo "FAILED: $build holds no vek and velmsim"; exit 1; }
  echo "using the existing build $build (VEK_RUN_BUILD)"
else
  build=build/run
  mkdir -p "$build"
  configure_log="$build/configure.log"
  build_log="$build/build.log"
  echo "== configure $build (testbed build; output in $configure_log)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_TESTBED=ON -DVEK_BUILD_TESTS=ON >"$configure_log" 2>&1 ||
    { tail -n 30 "$configure_log"; echo "FAILED: the configure step; its whole output is in $configure_log"; exit 1; }
  echo "configured: $(grep -m1 'The CXX compiler identification' "$configure_log" | sed 's/^-- //' || true)"
  echo "== compile vek and velmsim with $(nproc) jobs (output in $build_log)"
  cmake --build "$build" -j "$(nproc)" --target vek velmsim >"$build_log" 2>&1 ||
    { tail -n 30 "$build_log"; echo "FAILED: the build; its whole output is in $build_log"; exit 1; }
  echo "built $build/service/src/vek and $build/testbed/velmsim/velmsim"
fi
echo "==== Step 3 of 3: the agent against the testbed"

source scripts/agentroot.sh

# A step that did not give its expected outcome ends the run (the simulator ends with it).
fail() {
  echo "FAILED: $*"
  exit 1
}

make_agent_root
echo "== test root $root"
echo "== controller simulator"
start_simulator
echo "simulator pid $sim_pid"
# A controller whose firmware has the update task queue.
sim_command '{"cmd":"controller","generation":4,"major":2,"minor":30}' >/dev/null

# The agent's fixed waits (controller retries, polling interval) pass a hundred times faster.
export VEK_TEST_TIME_SCALE=100
vek="$root/opt/vek/bin/vek"
pidfile="$root/var/run/vmware/daemon-vek-vek.pid"
queue=/redfish/v1/UpdateService/UpdateTaskQueue/
item="${queue}1/"
settings=/redfish/v1/systems/1/talvvek/settings/
cd "$root"
# The host booted an hour ago (the esxcli stand-in reports its uptime from this boot).
echo $(( $(date +%s) - 3600 )) >"$root/testbed/esxcli_boottime"

# The value of a text member of a simulator resource (first match, compact JSON or not).
member() {
  sim_command "{\"cmd\":\"restResource\",\"path\":\"$1\"}" |
    sed -n "s/.*\"$2\" *: *\"\([^\"]*\)\".*/\1/p" | head -n 1
}
reboot_requests() { cat "$root/testbed/reboots" 2>/dev/null | wc -l; }
service_log() { cat "$root"/opt/vek/tmp/vekservice_*.log 2>/dev/null || true; }
# Waits up to $1 tenths of a second for the command in the other arguments to succeed.
wait_until() {
  local tenths="$1"
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
service_alive() { [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; }
# SIGTERM to the service, then its end.
end_service() {
  [ -n "$service_pid" ] || return 0
  kill -TERM "$service_pid" 2>/dev/null || true
  wait_until 300 eval '! service_alive' || fail "the service did not end on SIGTERM"
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
}

echo
echo "==== The main job: a component update queued on the controller"
echo
# The installation's init script: with it the service counts as registered.
install -m 755 "$here/service/init/vekd.sh" "$root/opt/vek/bin/vekd.sh"
echo "== vek -set enablevelmqueuedupdates=true mode=autodeploy"
"$vek" -set enablevelmqueuedupdates=true mode=autodeploy || fail "vek -set did not take the settings"
echo "(the service is registered: it starts with the host)"
# A fresh install's first command asks for the service's start, and the testbed's daemon control
# starts it at once. The main job shows the queue worked on demand, so that service is ended
# here, as a shutdown of the host would end it; it starts again with the played reboot.
wait_until 50 test -s "$pidfile" || true
service_pid="$(cat "$pidfile" 2>/dev/null || true)"
case "$service_pid" in ''|*[!0-9]*) service_pid="" ;; esac
if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null &&
  tr '\0' ' ' <"/proc/$service_pid/cmdline" 2>/dev/null | grep -q '/svc'; then
  echo "(the daemon control started it now; it is ended until the played reboot)"
  end_service
else
  service_pid=""
fi

echo "== the central manager queues the component tool_2.0.zip for this host"
# The testbed's esxcli: the archive's depot is one it knows, and the install asks for a reboot.
echo depot.zip >"$root/testbed/esxcli_depots"
if [ "${VEK_RUN_FAULT:-}" = install ]; then
  printf 'Installation Result\n   Message: [InstallationError] no space left on device\n' >"$root/testbed/esxcli_install.1"
else
  printf 'Installation Result\n   Message: Operation finished successfully.\n   Components Installed: tool\n   Components Removed:\n   Components Skipped:\n   Reboot Required: true\n' \
    >"$root/testbed/esxcli_install.1"
fi
# A zip archive holding "depot.zip".
package=504b0304140000000000000021587daf1c2d0b0000000b000000090000006465706f742e7a69706465706f74206279746573504b01021403140000000000000021587daf1c2d0b0000000b0000000900000000000000000000008001000000006465706f742e7a6970504b0506000000000100010037000000320000000000
entry="$(sim_command "{\"cmd\":\"repositoryEntry\",\"id\":\"tool\",\"fileName\":\"tool_2.0.zip\",\"packageHex\":\"$package\"}" |
  sed -n 's/.*"path" *: *"\([^"]*\)".*/\1/p')"
[ -n "$entry" ] || fail "the simulator did not take the repository entry"
sim_command "{\"cmd\":\"restResource\",\"path\":\"$item\",\"document\":{\"@odata.id\":\"$item\",\"State\":\"Pending\",\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[\"RuntimeAgent\"],\"Filename\":\"tool_2.0.zip\",\"Component\":\"$entry\"}}" >/dev/null
sim_command "{\"cmd\":\"restResource\",\"path\":\"$queue\",\"document\":{\"@odata.id\":\"$queue\",\"Members\":[{\"@odata.id\":\"$item\"}],\"Members@odata.count\":1}}" >/dev/null
echo "repository entry $entry; queue item $item: State $(member "$item" State), Command $(member "$item" Command)"

echo "== vek -status"
out="$("$vek" -status)" || fail "vek -status ended with status $?"
echo "$out"
grep -q 'tool_2.0.zip' <<<"$out" || fail "vek -status does not show the queued component"

echo "== vek -deploy"
# The item's result says first what went wrong; the command's status (1 when a component failed)
# is checked after it.
deploy_status=0
"$vek" -deploy || deploy_status=$?
grep -q 'software component apply' "$root/testbed/esxcli.log" || fail "the component installer was not run"
echo "queue item: State $(member "$item" State), MessageId $(member "$item" MessageId)"
[ "$(member "$item" State)" = Complete ] || fail "the queue item is not Complete"
[ "$(member "$item" MessageId)" = SystemResetRequired ] ||
  fail "the component was not installed (item result $(member "$item" MessageId))"
[ "$deploy_status" = 0 ] || fail "vek -deploy ended with status $deploy_status"
echo "agent settings on the controller: MessageID $(member "$settings" MessageID)"
[ "$(reboot_requests)" = 0 ] || fail "DEPLOY requested the server reset itself"
echo "== vek -activate force (the reset the queued component asks for)"
"$vek" -activate force || fail "vek -activate ended with status $?"
[ "$(reboot_requests)" = 1 ] || fail "no server reset was requested"
echo "reset requested: esxcli $(grep 'system shutdown reboot' "$root/testbed/esxcli.log" | tail -n 1)"

echo "== the host reboots (played: processes end, new boot time, the controller reboots)"
played_reboot || fail "the played reboot"
[ -n "$service_pid" ] || fail "the registered service did not start after the reboot"
completed() { [ "$(member "$settings" MessageID)" = VelmQueuedUpdateCompleted ]; }
wait_until 600 completed || fail "the service did not complete the queued update"
echo "agent settings on the controller: MessageID $(member "$settings" MessageID)"
[ "$(reboot_requests)" = 1 ] || fail "the service requested a further reset"
echo "reset requests in all: $(reboot_requests)"
end_service

echo "== vek -status"
out="$("$vek" -status)" || fail "vek -status ended with status $?"
echo "$out"
grep -q 'INVENTORY REPORT' <<<"$out" || fail "vek -status shows no inventory of the queued components"

echo "== log lines of the main job"
grep -h -e "Arguments=" -e "Mode of update is detected" -e "Downloading component" -e "Component state" \
  -e "Reset server request" -e "Rebooting the system" -e "Requested reboot is already performed" \
  "$root"/opt/vek/tmp/vek_*.log "$root"/opt/vek/tmp/vekservice_*.log | head -n 60 || true

echo
echo "==== The administrative commands"
echo
echo "== vek -version"
"$vek" -version
echo "== vek -help (first lines)"
"$vek" -help | head -n 12
echo "== vek -exportconfig $root/exported.cfg"
"$vek" -exportconfig "$root/exported.cfg" || fail "vek -exportconfig"
echo "exported: $(wc -l <"$root/exported.cfg") lines"
echo "== vek -status"
"$vek" -status || fail "vek -status"

echo "== vek /svc: three polling cycles, then SIGTERM"
"$vek" /svc &
service_pid=$!
cycles() { service_log | grep -c -e "Running automode on service start" -e "Polling interval reached" || true; }
before="$(cycles)"
wait_until 600 eval '[ "$(( $(cycles) - before ))" -ge 3 ]' || fail "the service ran fewer than three cycles"
echo "pid file: $(cat "$pidfile")"
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=""
echo "service exit status $status; pid file left: $([ -e "$pidfile" ] && echo yes || echo no)"
[ "$status" = 0 ] || fail "the service ended with status $status"

echo "== vek -start: the esxcli stand-in starts vek /svc under the test root"
# The pid of the service the esxcli stand-in started, once its pid file is there.
await_service_start() {
  wait_until 200 test -s "$pidfile" || true
  service_pid="$(cat "$pidfile" 2>/dev/null || true)"
  echo "service pid: ${service_pid:-none}"
}
# "vek -stop", then the service's end: status 1 when either fails.
stop_service() {
  local failed=0
  "$vek" -stop || failed=1
  wait_until 200 eval '! service_alive' || true
  if service_alive; then failed=1; else service_pid=""; fi
  return "$failed"
}
"$vek" -start || fail "vek -start"
await_service_start
echo "== vek -stop"
stop_service || fail "vek -stop"
echo "ServiceState: $(grep -o '"ServiceState":"[A-Za-z]*"' "$root/opt/vek/vital/CVEKData.json" || echo none)"
echo "== vek -clearvelmcreds (exit status 0 also when no credentials are stored)"
creds=0
"$vek" -clearvelmcreds || creds=$?
echo "exit status $creds"
[ "$creds" = 0 ] || fail "vek -clearvelmcreds ended with status $creds"

echo "== vek -set pollingintervalinminutes=2 mode=autostage (the change to an automatic mode registers and starts the service)"
# From the ondemand mode, so that the mode changes.
"$vek" -set mode=ondemand >/dev/null || fail "vek -set mode=ondemand"
rm -f "$pidfile"
"$vek" -set pollingintervalinminutes=2 mode=autostage || fail "vek -set mode=autostage"
await_service_start
echo "== vek -stop"
stop_service || fail "vek -stop"
echo "== vek -exportconfig $root/configured.cfg, then vek -importconfig of that file"
"$vek" -exportconfig "$root/configured.cfg" >/dev/null || fail "vek -exportconfig"
grep -A1 -e '\[<MODE>\]' -e '\[<POLLINGINTERVALINMINUTES>\]' "$root/configured.cfg" || fail "the exported settings"
"$vek" -importconfig "$root/configured.cfg" || fail "vek -importconfig"
echo "settings backup: $(grep -c '^\[<' "$root/opt/vek/vital/backup_cfg.dat" 2>/dev/null || echo 0) entries"

echo "== log lines"
grep -h -e "Arguments=" -e "Executing command" -e "Service started" -e "Starting polling loop" \
  -e "Running automode" -e "Polling interval reached" -e "Mode of update is detected" \
  -e "received kill signal" -e "Service stopped" -e "VEK Service" -e "Velm credentials" \
  -e "Set Mode" -e "Registration" -e "Importing from config file" -e "Configuration settings imported" \
  "$root"/opt/vek/tmp/vek_*.log "$root"/opt/vek/tmp/vekservice_*.log | tail -n 80
echo "== the log files in /opt/vek/tmp"
(cd "$root/opt/vek/tmp" && find . -name '*.log' -type f | sed 's|^\./||' | sort)
sessions="$(sim_sessions)"
[ "$sessions" = 0 ] || fail "$sessions controller sessions left open"
echo "== done: every step gave its expected outcome"
