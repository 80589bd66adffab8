# Shared by scripts/run.sh and scripts/soak.sh (sourced): a test root for the built agent and
# the controller simulator in it. Needs $here (the source tree) and $build (a build directory
# with vek and velmsim). Sets $root, exports VEK_TEST_ROOT and puts testbed/bin first on PATH.

# At exit: the service and the simulator end, the root goes (kept with VEK_KEEP_ROOT=1).
sim_pid=""
service_pid=""
root=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "$root" ] || return 0
  if [ "${VEK_KEEP_ROOT:-0}" = 1 ]; then echo "test root kept: $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT

# Lays out a new test root: the binary with its documents beside it, the installation's
# directories, the host's libcrypto where the agent looks for it.
make_agent_root() {
  root="$(mktemp -d /tmp/vekrun.XXXXXX)"
  mkdir -p "$root/opt/vek/bin" "$root/opt/vek/vital" "$root/opt/vek/tmp" "$root/var/run/vmware" \
    "$root/tmp" "$root/testbed" "$root/usr/lib64"
  cp "$build/service/src/vek" "$root/opt/vek/bin/vek"
  cp -r "$build/service/data" "$root/opt/vek/data"
  # The cache's listing is taken whole first and searched afterwards: awk leaving a pipe as
  # soon as it found its line would let ldconfig die of SIGPIPE, which pipefail reports as a
  # failure of the step.
  local libraries libcrypto
  libraries="$(ldconfig -p)" || { echo "ldconfig -p failed"; return 1; }
  libcrypto="$(awk '/libcrypto\.so\.[0-9]+ .*x86-64/ {print $NF; exit}' <<<"$libraries")"
  [ -n "$libcrypto" ] || libcrypto="$(awk '/libcrypto\.so\.[0-9]+ / {print $NF; exit}' <<<"$libraries")"
  [ -n "$libcrypto" ] || { echo "no libcrypto found on this machine"; return 1; }
  ln -s "$libcrypto" "$root/usr/lib64/$(basename "$libcrypto")"
  export VEK_TEST_ROOT="$root"
  export PATH="$here/testbed/bin:$PATH"
}

# One control command to the simulator (a JSON line on its control socket); prints the answer.
sim_command() {
  if command -v python3 >/dev/null; then
    python3 - "$root/velmsim/control.sock" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
data = b""
while not data.endswith(b"\n"):
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
print(data.decode().strip())
PY
  else
    perl -MIO::Socket::UNIX -e '$s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or die; print $s "$ARGV[1]\n"; print scalar <$s>;' \
      "$root/velmsim/control.sock" "$1"
  fi
}

# Starts the simulator (pid in $sim_pid) with a Production host interface: the agent's login
# without credentials is taken.
start_simulator() {
  "$build/testbed/velmsim/velmsim" --root "$root" --devices 0,1,2,3 >"$root/velmsim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -f "$root/velmsim/ready" ] && break; sleep 0.1; done
  [ -f "$root/velmsim/ready" ] || { echo "the simulator did not start"; cat "$root/velmsim.out"; return 1; }
  sim_command '{"cmd":"restPolicy","openHostInterface":true}' >/dev/null
}

# The number of open REST sessions on the simulator.
sim_sessions() {
  sim_command '{"cmd":"restSessions"}' | sed -n 's/.*"count" *: *\([0-9-]*\).*/\1/p'
}

# The processes of the test root: every process whose environment carries
# VEK_TEST_ROOT=$root (the agent's commands and service, stand-in tools still running), but
# neither this shell nor the simulator. The search itself runs without that entry.
root_processes() {
  local file pid
  for file in $(env -u VEK_TEST_ROOT grep -lzx -e "VEK_TEST_ROOT=$root" /proc/[0-9]*/environ 2>/dev/null); do
    pid="${file#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] || [ "$pid" = "$sim_pid" ] && continue
    # A zombie has ended; its parent reaps it.
    [ "$(awk '{ sub(/.*\) /, ""); print substr($0, 1, 1) }' "/proc/$pid/stat" 2>/dev/null)" = Z ] && continue
    echo "$pid"
  done
}

# Plays a reboot of the host, as the system tests do: the root's processes end (SIGKILL, by
# pid), the pid file goes, the boot time moves on (a boot a minute ago, at least 6 s after the
# one reported before), the simulator sees the reboot (its firmware's work on the task queue)
# and the sessions the dead processes left end, and the service starts again when it is
# registered (the init script in opt/vek/bin): "vek /svc" detached, with the environment
# entries given as arguments (e.g. VEK_TEST_TIME_SCALE=100). Sets $service_pid to the new
# service (empty when none started). Status 1 when a step fails.
played_reboot() {
  local pid ended=0 previous now boot
  for _ in $(seq 100); do
    pids="$(root_processes)"
    [ -n "$pids" ] || break
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null && ended=$((ended + 1)); done
    sleep 0.1
  done
  [ -z "$(root_processes)" ] || { echo "processes of the test root outlived the reboot"; return 1; }
  service_pid=""
  rm -f "$root/var/run/vmware/daemon-vek-vek.pid"
  now="$(date +%s)"
  if [ -f "$root/testbed/esxcli_boottime" ]; then
    previous="$(cat "$root/testbed/esxcli_boottime")"
  elif [ -f "$root/testbed/esxcli_uptime" ]; then
    previous=$(( now - $(cat "$root/testbed/esxcli_uptime") / 1000000 ))
  else
    previous=$(( now - 3600 ))
  fi
  boot=$(( now - 60 ))
  [ "$boot" -ge $(( previous + 6 )) ] || boot=$(( previous + 6 ))
  while [ "$(date +%s)" -lt $(( boot + 1 )) ]; do sleep 0.2; done
  echo "$boot" >"$root/testbed/esxcli_boottime"
  sim_command '{"cmd":"reboot"}' | grep -q '"ok" *: *true' || { echo "the simulator refused the reboot"; return 1; }
  sim_command '{"cmd":"restExpireSessions"}' | grep -q '"ok" *: *true' || { echo "the simulator kept the sessions"; return 1; }
  echo "reboot played: $ended processes ended, boot time now $(date -d "@$boot" '+%F %T')"
  if [ -f "$root/opt/vek/bin/vekd.sh" ]; then
    (cd "$root/opt/vek/bin" && exec env "$@" "$root/opt/vek/bin/vek" /svc </dev/null >/dev/null 2>&1) &
    service_pid=$!
    echo "the registered service starts: vek /svc, pid $service_pid"
  fi
}
