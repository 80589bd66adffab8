#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  cmake make g++ clang libclang-rt-14-dev pkg-config \
  qtbase5-dev libsqlite3-dev libjsoncpp-dev libminizip-dev zlib1g-dev libssl-dev \
  libgtest-dev libgmock-dev libbenchmark-dev procps gnupg curl >/dev/null
