#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: as
# built for use, and built with AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails the run).
#
# The suites run side by side (`ctest -j`); tests/CMakeLists.txt says which
# ones run alone and which never overlap. The sanitizer tree is built at the
# lowest priority while the first build's suites run, as those mostly wait
# out the device's pauses with the processor idle. Each build's suite times,
# longest first, and the time of each step are printed at the end.
#
# The lowest priority is real: where the kernel groups processes by session
# for scheduling (autogroup), a nice value counts only inside its own
# session, so the build's session gets the group's lowest priority too
# (/proc/PID/autogroup). Otherwise a build in a session of its own would
# take a processor from the suites as an equal.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
steps=()
step() { steps+=("$(printf '  %-34s %5d s' "$1" $((SECONDS - $2)))"); }

t=$SECONDS
bash tools/deps.sh
step "packages" "$t"
jobs=$(nproc 2>/dev/null || echo 2)
# Most suites wait on a serial line or a timer: two per processor.
slots=$((jobs * 2))
# Runs a command in a session (and process group) of its own at the
# lowest priority for the processor and the disk, session and all.
lowest() {
  setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true; exec nice -n 19 ionice -c 3 "$@"' lowest "$@"
}
# A compiler cache where one is installed (none is needed).
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# The suite times of one build, from ctest's own lines, longest first.
times_of() {
  awk '/Test +#[0-9]+: / {
         for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9]+:$/) name = $(i + 1);
         for (i = 1; i <= NF; i++) if ($i == "sec") secs = $(i - 1);
         verdict = $0; sub(/^.*\.\.\.+ */, "", verdict); sub(/ +[0-9.]+ sec.*$/, "", verdict);
         printf "  %-24s %8.1f s  %s\n", name, secs, verdict }' "$1" | sort -k2,2nr
}
# Runs a tree's suites; prints the fault matrix's rows and, on a failure,
# the times so far before leaving.
suites() {
  local dir=$1 rc
  set +e
  (cd "$dir" && ctest -j "$slots" --output-on-failure) 2>&1 | tee "$dir/ctest-output.log"
  rc=${PIPESTATUS[0]}
  set -e
  grep -h -e "fault matrix: .* rows ran" -e "TestFaultMatrix::cleanupTestCase() failed: " \
    "$dir/Testing/Temporary/LastTest.log" || true
  if [ "$rc" -ne 0 ]; then
    echo "suite times, $dir (longest first):"
    times_of "$dir/ctest-output.log"
    exit "$rc"
  fi
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON "${launcher[@]}" >/dev/null
t=$SECONDS
cmake --build build -j "$jobs"
step "build" "$t"

# The sanitizer tree (its suites and what they run) builds beside the
# suites, at the lowest priority, in a process group of its own (stopped with
# the script).
sanitize_started=$SECONDS
lowest cmake --build build-sanitize -j "$jobs" --target orvex_tests >build-sanitize/build-output.log 2>&1 &
sanitize_build=$!
trap 'kill -- -"$sanitize_build" 2>/dev/null || true' EXIT

t=$SECONDS
suites build
step "suites" "$t"

# The HEX reader and the configuration reader under libFuzzer for a minute
# each, at normal priority; any finding fails.
t=$SECONDS
bash tools/fuzz.sh 60
step "fuzzers" "$t"

# What is left of it runs at normal priority (where this user may raise it).
echo 0 >"/proc/$sanitize_build/autogroup" 2>/dev/null || true
renice -n 0 -g "$sanitize_build" >/dev/null 2>&1 || true
t=$SECONDS
if ! wait "$sanitize_build"; then
  tail -n 100 build-sanitize/build-output.log
  echo "the sanitizer build failed (build-sanitize/build-output.log)"
  exit 1
fi
trap - EXIT
step "sanitizer build (the rest of it)" "$t"
steps+=("$(printf '  %-34s %5d s' "  (sanitizer build, from its start)" $((SECONDS - sanitize_started)))")
t=$SECONDS
suites build-sanitize
step "sanitizer build's suites" "$t"

echo "suite times, build (longest first):"
times_of build/ctest-output.log
echo "suite times, build-sanitize (longest first):"
times_of build-sanitize/ctest-output.log
echo "steps:"
printf '%s\n' "${steps[@]}"
printf '  %-34s %5d s\n' "whole command" $((SECONDS - start))
