#!/usr/bin/env bash
# Builds the HEX reader fuzzer and the configuration reader fuzzer (clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for
# a bounded time, the HEX reader over the seeds in fuzz/corpus, the
# configuration reader over fuzz/corpus-config. Any finding (a crash, a leak,
# a configuration that does not read back as written) fails.
# Usage: tools/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out"
clang++ -std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc/protocol $(pkg-config --cflags Qt5Core) \
  fuzz/fuzz_hexreader.cpp src/protocol/hexreader.cpp \
  $(pkg-config --libs Qt5Core) -o "$out/fuzz_hexreader"
clang++ -std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc/protocol -Isrc/driver $(pkg-config --cflags Qt5Core) \
  fuzz/fuzz_config.cpp src/driver/config.cpp src/driver/settings.cpp src/protocol/encodings.cpp \
  src/protocol/protocol.cpp src/protocol/durations.cpp \
  $(pkg-config --libs Qt5Core) -o "$out/fuzz_config"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch folder; the seeds in the repository stay as they are.
"$out/fuzz_hexreader" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" "$work" fuzz/corpus
mkdir -p "$work/config"
"$out/fuzz_config" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/config-" "$work/config" fuzz/corpus-config
echo "fuzzing: no finding in ${seconds} s per reader"
