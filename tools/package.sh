#!/usr/bin/env bash
# Builds the Debian package orvex-tool_<version>_amd64.deb into build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh dpkg-dev
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-package -j "$(nproc 2>/dev/null || echo 2)" --target orvex-tool orvex-tool-demo orvex-cli orvex-station orvex-sim packaging_files
(cd build-package && cpack -G DEB)
ls -1 build-package/*.deb
