#!/bin/sh
# Stand-in for the log-gathering script, serving as both the engine's and the agent's copy.
# Appends its arguments (one line, joined by blanks) to $VEK_TEST_ROOT/testbed/gatherlogs.log,
# writes an archive into its working directory and prints the archive's name. The mode comes
# from $VEK_TEST_ROOT/testbed/gatherlogs_mode:
#   tar (default)  DORN_VEK_Logs_localhost.tar.gz
#   zip            DORN_VEK_Logs_localhost.zip
#   old            TALVDORN_Logs_localhost.tar.gz
#   exit3          the tar archive, its name printed, exit status 3
#   silent         the tar archive, nothing printed
#   twice          the tar archive, its name printed on two lines
#   hang           sleeps (at most ten minutes) until killed, writing nothing
[ -n "$VEK_TEST_ROOT" ] || { echo "gatherlogs stand-in: VEK_TEST_ROOT is not set" >&2; exit 2; }
tb="$VEK_TEST_ROOT/testbed"
mkdir -p "$tb"
printf '%s\n' "$*" >>"$tb/gatherlogs.log"
mode=tar
if [ -f "$tb/gatherlogs_mode" ]; then
  mode="$(tr -d ' \t\r\n' <"$tb/gatherlogs_mode")"
fi
[ "$mode" = hang ] && exec sleep 600

name=DORN_VEK_Logs_localhost.tar.gz
[ "$mode" = zip ] && name=DORN_VEK_Logs_localhost.zip
[ "$mode" = old ] && name=TALVDORN_Logs_localhost.tar.gz

work="$tb/gatherlogs.work.$$"
rm -rf "$work"
mkdir -p "$work/logs" || exit 1
trap 'rm -rf "$work"' EXIT
printf 'gatherlogs %s\n' "$*" >"$work/logs/gatherlogs.txt"
if [ "$mode" = zip ]; then
  # An empty zip archive: the end-of-central-directory record alone.
  printf 'PK\005\006\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >"$name" || exit 1
else
  tar -czf "$name" -C "$work" logs || exit 1
fi

case "$mode" in
  silent) ;;
  twice) echo "$name"; echo "$name" ;;
  *) echo "$name" ;;
esac
[ "$mode" = exit3 ] && exit 3
exit 0
