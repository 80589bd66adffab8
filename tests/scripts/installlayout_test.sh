#!/usr/bin/env bash
# "cmake --install" of a build into a staged tree (DESTDIR under a temporary root): the
# documented layout with its permissions, and the installed vek runs there with that root as
# its test root.
#   installlayout_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$1"
source="$2"
dest="$(mktemp -d /tmp/vekinstall.XXXXXX)"
trap 'rm -rf "$dest"' EXIT
failures=0
check() {  # description, then the test command
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
mode_of() { stat -c %a "$dest$1" 2>/dev/null; }

DESTDIR="$dest" cmake --install "$build" >"$dest.log" 2>&1 || { cat "$dest.log"; rm -f "$dest.log"; echo "FAILED: cmake --install"; exit 1; }
grep -q 'libcrypto is not installed' "$dest.log" && echo "ok: the install notes libcrypto"
rm -f "$dest.log"

# path, kind (f file, x program, d directory), mode or "-" for any
while read -r path kind mode; do
  case "$kind" in
    x) check "$path is a program" test -f "$dest$path" -a -x "$dest$path" ;;
    f) check "$path is a file" test -f "$dest$path" ;;
    d) check "$path is a directory" test -d "$dest$path" ;;
  esac
  [ "$mode" = - ] || check "$path has mode $mode" test "$(mode_of "$path")" = "$mode"
done <<'LAYOUT'
/opt/vek/bin/vek x -
/opt/vek/bin/vekd.sh x 755
/opt/vek/data d -
/opt/vek/data/OnDemandHelp.txt f -
/opt/vek/data/ConfigureSigners.txt f -
/opt/vek/data/VEK_Tier10.json f -
/opt/vek/data/VEKRegistryEN_Redfish.json f -
/opt/vek/data/VEKRegistryEN_Redfish_zipped.json_gz f -
/opt/vek/data/VEKSchema_Legacy_zipped.json.gz f -
/opt/vek/data/resources/NEWVELM5.pem f -
/opt/vek/vital d 700
/opt/vek/tmp d 700
/opt/vek/config d 700
LAYOUT
check "no build file in /opt/vek/data" test ! -e "$dest/opt/vek/data/CMakeLists.txt"
check "no plain sources of the compressed documents" test ! -e "$dest/opt/vek/data/gzsources"
check "nothing outside /opt/vek" test "$(ls -A "$dest")" = opt

# The installed agent with the staged tree as its test root: the system's libcrypto where the
# agent looks for it, the run-time directories, the testbed's platform tools.
mkdir -p "$dest/usr/lib64" "$dest/var/run/vmware" "$dest/tmp"
libcrypto="$(ldconfig -p | awk '/libcrypto\.so\.[0-9]+ .*x86-64/ {print $NF; exit}')"
[ -n "$libcrypto" ] || libcrypto="$(ldconfig -p | awk '/libcrypto\.so\.[0-9]+ / {print $NF; exit}')"
ln -s "$libcrypto" "$dest/usr/lib64/$(basename "$libcrypto")"
out="$(cd "$dest/opt/vek/bin" && VEK_TEST_ROOT="$dest" PATH="$source/testbed/bin:$PATH" ./vek -version 2>&1)"
status=$?
echo "$out"
check "vek -version ends with 0" test "$status" = 0
check "vek -version shows the version" grep -q "version 4\.6\.0" <<<"$out"
check "vek -version shows no database error" test -z "$(grep 'ERROR' <<<"$out")"
check "vek -version logs in the installed log directory" test -s "$dest/opt/vek/tmp/vek_1.log"

[ "$failures" = 0 ] || { echo "$failures checks failed"; exit 1; }
