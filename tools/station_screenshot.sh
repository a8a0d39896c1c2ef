#!/usr/bin/env bash
# The station with eight lanes on a 1366x768 screen, as the line sees it:
# the whole X screen (Xvfb) taken with ImageMagick into docs/station.png,
# its "Line at a glance" tab into docs/station-glance.png, and its records
# tab with a unit looked up into docs/station-records.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 2 --target orvex-screenshots
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
  ./build/orvex-screenshots --station "$1" > "$1/log" &
  app=$!
  for _ in $(seq 1 900); do grep -q ready "$1/log" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$1/log" || { echo "the station did not get ready" >&2; kill $app; exit 1; }
  import -window root docs/station.png
  wait $app' _ "$out"
cp "$out/station-glance.png" docs/station-glance.png
cp "$out/station-records.png" docs/station-records.png
echo "wrote docs/station.png, docs/station-glance.png and docs/station-records.png"
