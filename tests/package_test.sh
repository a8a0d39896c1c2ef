#!/usr/bin/env bash
# Builds the Debian package from this build, unpacks it into a temporary root
# and starts the programs' --help from there.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
deb=$(ls "$root"/out/orvex-tool_*_amd64.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E "Depends|Package|Version"
dpkg -x "$deb" "$root/fs"
for f in usr/bin/orvex-tool usr/bin/orvex-tool-demo usr/bin/orvex-cli usr/bin/orvex-station usr/bin/orvex-sim \
         usr/share/applications/orvex-tool.desktop usr/share/icons/hicolor/64x64/apps/orvex-tool.png \
         usr/share/man/man1/orvex-tool.1; do
  [ -e "$root/fs/$f" ] || { echo "missing in the package: $f"; exit 1; }
done
# (grep -q on a pipe ends dpkg-deb by SIGPIPE, which pipefail counts as a failure)
info=$(dpkg-deb --info "$deb")
grep -q "libqt5serialport5" <<<"$info" || { echo "Qt serial port library not declared"; exit 1; }
QT_QPA_PLATFORM=offscreen "$root/fs/usr/bin/orvex-tool-demo" --help | grep -q -- "--port"
"$root/fs/usr/bin/orvex-cli" --help | grep -q "Exit codes"
QT_QPA_PLATFORM=offscreen "$root/fs/usr/bin/orvex-station" --help | grep -q -- "--config"
"$root/fs/usr/bin/orvex-sim" --help | grep -q -- "--count"
echo "package: installs and starts"
