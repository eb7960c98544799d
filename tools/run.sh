#!/usr/bin/env bash
# Builds the release program and runs it. Until the console front end exists
# this runs the test programs of the release build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/korvane ]; then
  exec build/korvane "$@"
fi
cd build && exec ctest --output-on-failure -j "$(nproc)"
