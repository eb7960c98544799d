#!/usr/bin/env bash
# Builds the release program and shows the console front end at work. The
# shipped program `korvane` needs the appliance's framebuffer, console keyboard
# and serial line, so here the same front end runs over stand-in devices
# (korvane_standin) on a scenario: it boots, loads a game image, plays it for
# a few seconds and writes the serial transcript, pictures and sound.
#   bash tools/run.sh [SCENARIO]     (default host/standin/demo.scenario)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
scenario=${1:-host/standin/demo.scenario}
games=build/standin/games
out=build/standin/out
mkdir -p "$games"
# The appliance's two games are the team's demo cartridge (built with the
# test programs from tests/genesis/genesis_demo.s).
demo=build/tests/programs/genesis_demo.bin
for name in lantern quarry; do
  cp "$demo" "$games/$name.bin"
done
rm -rf "$out"
exec build/korvane_standin "$scenario" "$out" "$games"
