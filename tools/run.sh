#!/usr/bin/env bash
# Builds velloran and starts the player with the given options, for example
#   tools/run.sh --theme nord --skin wood-03
# On the first run it also generates the skin photos and playlist tracks into
# ./skins and ./library, the folders the player looks in first (relative to
# the working directory, which is the repository's root here).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target velloran velloran-media
# Only files that are not there yet are made, so later runs start at once.
build/tools/media/velloran-media --photos skins --tracks library --missing
exec build/velloran "$@"
