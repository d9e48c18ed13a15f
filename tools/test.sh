#!/usr/bin/env bash
# Builds velloran and runs every test: unit, server and browser.
# Installs what is missing first, so it works on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh test

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
