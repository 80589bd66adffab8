#!/bin/sh
# Init script of the vek service: the host's service manager calls it with start, stop,
# restart or status. The service itself is "vek /svc"; it writes its pid file and ends on
# SIGTERM. While this script is installed, the agent counts its service as registered.
VEK=/opt/vek/bin/vek
PIDFILE=/var/run/vmware/daemon-vek-vek.pid

# True when the pid file names a running "vek /svc" ($pid is then its pid). Anything else in
# the file (nothing, 0, a stale pid that another program now has) is no service of ours, and
# nothing is ever signalled for it.
running() {
  [ -s "$PIDFILE" ] || return 1
  pid="$(cat "$PIDFILE" 2>/dev/null)"
  case "$pid" in ''|*[!0-9]*|0*) return 1 ;; esac
  [ -r "/proc/$pid/cmdline" ] || return 1
  program="$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n 1p)"
  role="$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n 2p | tr '[:upper:]' '[:lower:]')"
  [ "${program##*/}" = vek ] && [ "$role" = /svc ]
}

case "$1" in
  start)
    if running; then echo "vek is running"; exit 0; fi
    cd /opt/vek/bin || exit 1
    "$VEK" /svc </dev/null >/dev/null 2>&1 &
    echo "vek started"
    ;;
  stop)
    if ! running; then echo "vek is not running"; exit 0; fi
    kill -TERM "$pid"
    i=0
    while running && [ "$i" -lt 60 ]; do sleep 1; i=$((i + 1)); done
    if running; then echo "vek did not stop"; exit 1; fi
    echo "vek stopped"
    ;;
  restart)
    "$0" stop && "$0" start
    ;;
  status)
    if running; then echo "vek is running (pid $pid)"; else echo "vek is not running"; exit 3; fi
    ;;
  *)
    echo "usage: $0 start|stop|restart|status"
    exit 2
    ;;
esac
