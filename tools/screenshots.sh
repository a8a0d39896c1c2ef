#!/usr/bin/env bash
# Renders the windows on simulated adapters into docs/*.png for the README,
# in a real X server (Xvfb) as a technician's screen shows them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orvex-screenshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" ./build/orvex-screenshots docs
