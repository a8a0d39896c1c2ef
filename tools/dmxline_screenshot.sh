#!/usr/bin/env bash
# The "DMX line" window with a line of dummy RDM devices, taken from a real X
# server (Xvfb) with ImageMagick into docs/dmx-line.png for the README.
# olad runs as the olad user inside a network namespace of its own (root
# needed for the namespace), as in the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target tst_rdmwindow
sh tests/support/netns_run.sh xvfb-run -a -s "-screen 0 1280x800x24" \
  env QT_QPA_PLATFORM=xcb ORVEX_SCREENSHOT="$PWD/docs/dmx-line.png" ./build/tests/tst_rdmwindow screenshot
echo "docs/dmx-line.png written"
