#!/usr/bin/env bash
# Drives the demo's windows for a number of minutes (default 60) with random
# operations and faults; prints a line a minute and a verdict at the end.
# Usage: tools/soak.sh [minutes] [seed]    (a failure prints its seed)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orvex-soak
args=(--minutes "$minutes")
[ $# -ge 2 ] && args+=(--seed "$2")
QT_QPA_PLATFORM=offscreen ./build/tests/orvex-soak "${args[@]}"
