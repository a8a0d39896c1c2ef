#!/usr/bin/env bash
# Builds the Debian package from this build, checks it with lintian (any
# error fails; warnings are shown), unpacks it into a temporary root and starts
# the programs' --help from there without a display; the links of its
# documentation must resolve where it is installed.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
deb=$(ls "$root"/out/orvex-tool_*_amd64.deb)
echo "package: $(basename "$deb")"
# The control data once, into a variable: a `grep -q` at the end of a pipe
# may close it early, and pipefail would count dpkg-deb's broken pipe.
info=$(dpkg-deb --info "$deb")
echo "$info" | grep -E "Depends|Package|Version"
# lintian refuses to run as root unless told it may.
lintian_out=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1 || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if echo "$lintian_out" | grep -q '^E: '; then
  echo "lintian found errors in $(basename "$deb")"
  exit 1
fi
echo "lintian: no error"
dpkg -x "$deb" "$root/fs"
for f in usr/bin/orvex-tool usr/bin/orvex-tool-demo usr/bin/orvex-cli usr/bin/orvex-station usr/bin/orvex-sim \
         usr/share/applications/orvex-tool.desktop usr/share/icons/hicolor/64x64/apps/orvex-tool.png \
         usr/share/man/man1/orvex-tool.1.gz usr/share/man/man1/orvex-cli.1.gz usr/share/man/man1/orvex-station.1.gz \
         usr/share/man/man1/orvex-sim.1.gz usr/share/man/man1/orvex-tool-demo.1.gz \
         usr/share/doc/orvex-tool/copyright usr/share/doc/orvex-tool/changelog.gz \
         usr/bin/orvex-board usr/share/man/man1/orvex-board.1.gz usr/share/orvex-board/index.html \
         usr/share/orvex-board/board.js usr/share/orvex-board/board.css lib/systemd/system/orvex-board.service \
         etc/orvex/board.conf usr/share/doc/orvex-tool/README.md usr/share/doc/orvex-tool/docs/technician.md \
         usr/share/doc/orvex-tool/examples/label.zpl usr/share/doc/orvex-tool/examples/orvex-station-locked.service \
         usr/share/doc/orvex-tool/examples/orvex-station-locked.desktop; do
  [ -e "$root/fs/$f" ] || { echo "missing in the package: $f"; exit 1; }
done
# The README's links and images resolve in the installed documentation.
bash "$(dirname "$0")/../../tools/check_docs.sh" "$root/fs/usr/share/doc/orvex-tool"
grep -q "libqt5serialport5" <<<"$info" || { echo "Qt serial port library not declared"; exit 1; }
grep -q "libjs-chart.js" <<<"$info" || { echo "Chart.js not declared"; exit 1; }
grep -q "libcpp-httplib" <<<"$info" || { echo "cpp-httplib library not declared"; exit 1; }
# The labels: their codes drawn by libzint, the system's printing through Qt's.
grep -q "libzint" <<<"$info" || { echo "zint library not declared"; exit 1; }
grep -q "libqt5printsupport5" <<<"$info" || { echo "Qt print support library not declared"; exit 1; }
# The board's service is installed but not enabled: nothing links it into a target.
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./postinst | grep -q systemctl && { echo "postinst touches systemctl"; exit 1; }
grep -q -- "--silent-after" <<<"$("$root/fs/usr/bin/orvex-board" --help)"
grep -q "^orvex-board " <<<"$("$root/fs/usr/bin/orvex-board" --version)"
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
grep -q -- "--port" <<<"$("${nodisplay[@]}" "$root/fs/usr/bin/orvex-tool-demo" --help)"
grep -q "Exit codes" <<<"$("${nodisplay[@]}" "$root/fs/usr/bin/orvex-cli" --help)"
grep -q -- "--config" <<<"$("${nodisplay[@]}" "$root/fs/usr/bin/orvex-station" --help)"
grep -q -- "--locked" <<<"$("${nodisplay[@]}" "$root/fs/usr/bin/orvex-station" --help)"
# The installed example label, sealed into a job by the installed console
# program without a display, and the job checked.
cp "$root/fs/usr/share/doc/orvex-tool/examples/label.zpl" "$root/label.zpl"
printf '%s\n' '{"format": "orvex-driver-config", "version": 1, "otp_celsius": 90}' > "$root/c.json"
"${nodisplay[@]}" "$root/fs/usr/bin/orvex-cli" job seal --config "$root/c.json" --label "$root/label.zpl" \
  --printer "pdf:$root" -o "$root/line.job" >/dev/null
"${nodisplay[@]}" "$root/fs/usr/bin/orvex-cli" job check "$root/line.job" >/dev/null
grep -q -- "--count" <<<"$("${nodisplay[@]}" "$root/fs/usr/bin/orvex-sim" --help)"
grep -q "^orvex-cli " <<<"$("${nodisplay[@]}" "$root/fs/usr/bin/orvex-cli" --version)"
echo "package: installs and starts"
