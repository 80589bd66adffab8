#!/usr/bin/env bash
# "cmake --install" of a build into a staged tree (DESTDIR under a temporary root): a testbed
# build refuses a plain install and installs with VEK_INSTALL_TESTBED_BUILD=1; the documented
# layout with its permissions; the installed vek runs there with that root as its test root.
# The install runs from a copy of the build's top install script, so its install_manifest.txt
# goes to the temporary directory and nothing is written into the build directory.
#   installlayout_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$1"
source="$2"
dest="$(mktemp -d /tmp/vekinstall.XXXXXX)"
work="$(mktemp -d /tmp/vekinstallwork.XXXXXX)"
trap 'rm -rf "$dest" "$work"' EXIT
failures=0
check() {  # description, then the test command
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
mode_of() { stat -c %a "$dest$1" 2>/dev/null; }

# The build's top install script, its manifest written into the work directory instead. The
# subdirectories' scripts it includes only read the build's files.
build="$(cd "$build" && pwd)"
manifest_line="file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\""
grep -qF "$manifest_line" "$build/cmake_install.cmake" || { echo "FAILED: no manifest line in $build/cmake_install.cmake"; exit 1; }
python3 - "$build/cmake_install.cmake" "$work/cmake_install.cmake" "$manifest_line" "$work" <<'PY'
import sys
source, target, line, work = sys.argv[1:]
text = open(source).read()
open(target, "w").write(text.replace(line, 'file(WRITE "%s/${CMAKE_INSTALL_MANIFEST}"' % work))
PY
testbed_build=0
grep -q '^VEK_TESTBED:BOOL=ON$' "$build/CMakeCache.txt" && testbed_build=1
log="$work/install.log"
if [ "$testbed_build" = 1 ]; then
  # A plain install of a testbed build stops with its reason and copies nothing.
  env -u VEK_INSTALL_TESTBED_BUILD DESTDIR="$dest" cmake --install "$work" >"$log" 2>&1
  status=$?
  check "a plain install of a testbed build fails" test "$status" != 0
  check "the refusal says why and names the override" \
    grep -q 'configured with -DVEK_TESTBED=ON.*VEK_INSTALL_TESTBED_BUILD=1' <(tr -d '\n' <"$log")
  check "the refused install copied nothing" test -z "$(ls -A "$dest")"
  export VEK_INSTALL_TESTBED_BUILD=1
fi
DESTDIR="$dest" cmake --install "$work" >"$log" 2>&1 || { cat "$log"; echo "FAILED: cmake --install"; exit 1; }
grep -q 'libcrypto is not installed' "$log" && echo "ok: the install notes libcrypto"
[ "$testbed_build" = 0 ] ||
  check "the override says what it installs" grep -q 'installing a testbed build' "$log"
check "the install wrote its manifest into the work directory" test -s "$work/install_manifest.txt"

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

# An upgrade (the same install again) keeps what the site put in place of the shipped keys and
# added to the signer list, and puts the shipped copy beside it; a placeholder still in place is
# simply replaced.
site_key="$dest/opt/vek/data/resources/NEWVELM5.pem"
signers="$dest/opt/vek/data/ConfigureSigners.txt"
placeholder="$dest/opt/vek/data/resources/VELM5.rsa"
printf 'the site key\n' >"$site_key"
printf '0123456789ABCDEF0123456789ABCDEF01234567\n' >>"$signers"
cp "$signers" "$work/signers.expected"
printf 'placeholder: an older placeholder\n' >"$placeholder"
DESTDIR="$dest" cmake --install "$work" >"$log" 2>&1 || { cat "$log"; echo "FAILED: the second cmake --install"; exit 1; }
check "an upgrade keeps the site's key" test "$(cat "$site_key")" = "the site key"
check "an upgrade keeps the site's signer list" cmp -s "$signers" "$work/signers.expected"
check "the shipped key is put beside the site's" cmp -s "$site_key.vek-new" "$source/data/resources/NEWVELM5.pem"
check "the shipped signer list is put beside the site's" cmp -s "$signers.vek-new" "$source/data/ConfigureSigners.txt"
check "the install says which site files it kept" grep -q "Kept the site's /opt/vek/data/resources/NEWVELM5.pem" "$log"
check "a placeholder is replaced by the shipped file" cmp -s "$placeholder" "$source/data/resources/VELM5.rsa"
check "no copy beside a replaced placeholder" test ! -e "$placeholder.vek-new"
check "no copy beside an unchanged file" test ! -e "$dest/opt/vek/data/resources/A0C1E201.pub.vek-new"

[ "$failures" = 0 ] || { echo "$failures checks failed"; exit 1; }
