#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Each step prints a heading and a
# one-line summary; apt's own output goes to a log file, which is named when a step fails and
# removed when all went well.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
packages=(cmake make g++ clang libclang-rt-14-dev pkg-config
  qtbase5-dev libsqlite3-dev libjsoncpp-dev libminizip-dev zlib1g-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev procps gnupg curl)
log="$(mktemp "${TMPDIR:-/tmp}/vek-install-deps.XXXXXX")"
failed() {
  echo "FAILED: $1; apt's output is in $log"
  tail -n 20 "$log"
  exit 1
}
# The packages not installed yet.
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

echo "== packages: ${#packages[@]} needed, ${#missing[@]} not installed yet"
if [ "${#missing[@]}" = 0 ]; then
  echo "every package is installed already; nothing to do"
  rm -f "$log"
  exit 0
fi
echo "== packages: apt-get update (the package lists; may take a minute)"
$SUDO apt-get update >>"$log" 2>&1 || failed "apt-get update"
echo "package lists updated"
echo "== packages: apt-get install ${missing[*]} (may take several minutes on a fresh machine)"
$SUDO apt-get install -y --no-install-recommends "${packages[@]}" >>"$log" 2>&1 || failed "apt-get install"
echo "installed ${#missing[@]} packages; all ${#packages[@]} are present"
rm -f "$log"
