#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need,
# where they are missing (through sudo when not root).
set -euo pipefail
packages=(cmake make g++ pkg-config qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libqt5charts5-dev
          libqt5svg5-dev libqt5sql5-sqlite libqt5sql5-psql libpq-dev postgresql openssl xvfb xauth imagemagick fonts-liberation
          clang libclang-rt-14-dev lld binutils srecord dpkg-dev lintian help2man ola libola-dev iproute2 util-linux
          libcpp-httplib-dev libssl-dev zlib1g-dev libjs-chart.js chromium chromium-driver python3-selenium libzint-dev
          zbar-tools poppler-utils "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
