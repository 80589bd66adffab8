#!/bin/sh
# Init script of the vek service: the host's service manager calls it with start, stop,
# restart or status. The service itself is "vek /svc"; it writes its pid file and ends on
# SIGTERM. While this script is installed, the agent counts its service as registered.
VEK=/opt/vek/bin/vek
PIDFILE=/var/run/vmware/daemon-vek-vek.pid

running() {
  [ -s "$PIDFILE" ] || return 1
  pid="$(cat "$PIDFILE" 2>/dev/null)"
  case "$pid" in ''|*[!0-9]*) return 1 ;; esac
  kill -0 "$pid" 2>/dev/null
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
