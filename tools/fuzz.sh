#!/usr/bin/env bash
# Builds the HEX reader fuzzer (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time over the seeds in
# fuzz/corpus. Any finding fails. Usage: tools/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out"
clang++ -std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc/protocol $(pkg-config --cflags Qt5Core) \
  fuzz/fuzz_hexreader.cpp src/protocol/hexreader.cpp \
  $(pkg-config --libs Qt5Core) -o "$out/fuzz_hexreader"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch folder; the seeds in the repository stay as they are.
"$out/fuzz_hexreader" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" "$work" fuzz/corpus
echo "fuzzing: no finding in ${seconds} s"
