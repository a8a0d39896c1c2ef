#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: as
# built for use, and built with AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure)
grep -h -e "fault matrix: .* rows ran" -e "TestFaultMatrix::cleanupTestCase() failed: " build/Testing/Temporary/LastTest.log || true

# The HEX reader and the configuration reader under libFuzzer for a minute
# each; any finding fails.
bash tools/fuzz.sh 60

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ctest --output-on-failure)
grep -h -e "fault matrix: .* rows ran" -e "TestFaultMatrix::cleanupTestCase() failed: " build-sanitize/Testing/Temporary/LastTest.log || true
