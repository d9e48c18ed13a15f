#!/usr/bin/env bash
# Builds velloran and starts the player with the given options, for example
#   tools/run.sh --theme nord --skin wood-03
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velloran
exec build/velloran "$@"
