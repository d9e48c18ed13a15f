#!/usr/bin/env bash
# Builds velloran and runs every test, in the three builds of CMakePresets.json
# (warnings are errors in each): the Release build, the product, in build/ with
# the unit, server, browser, media, fault and soak tests; then the unit, server
# and fault tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
# then a fixed-time libFuzzer run over the handling of one request. Any
# sanitizer report fails the run. Installs what is missing first, so it works
# on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh test

jobs=${JOBS:-$(nproc)}  # JOBS=N to share the machine
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

# The sanitizer stage. A report aborts the process that made it, which fails
# its test; a report from a server that a test started and never looked at
# again still shows in the tests' output, so the whole log is searched too.
reports='runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer'
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" --output-log build-asan/ctest.log
if grep -E -q "$reports" build-asan/ctest.log; then
    grep -E -B2 -A20 "$reports" build-asan/ctest.log
    echo "test: sanitizer reports in the sanitizer build (build-asan/ctest.log)" >&2
    exit 1
fi

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz
