#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program: on the programming
# adapter when one is plugged in, otherwise on the simulated adapter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
if [ -n "$(ls /dev/ttyUSB* /dev/ttyACM* 2>/dev/null)" ]; then
  exec ./build/orvex-tool "$@"
fi
exec ./build/orvex-tool-demo "$@"
