#!/usr/bin/env bash
# Builds the release program and shows the console front end at work. The
# shipped program `korvane` needs the appliance's framebuffer, console keyboard
# and serial line, so here the same front end runs over stand-in devices
# (korvane_standin) on a scenario: it boots into the menu, plays the
# appliance's two games with the arrows, a pause and a reset, and writes the
# serial transcript, pictures and sound. The console is then switched on again
# (host/standin/restart.scenario, output in OUT/restart): Lantern Dash shows
# the best score the first run kept in its save RAM, which the front end
# wrote to the games folder. Only the programs (with the headless
# host, for trying the games by hand) and the games are built, not the test
# suites.
#   bash tools/run.sh [SCENARIO]     (default host/standin/demo.scenario)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target korvane korvane_standin korvane_headless korvane_games
scenario=${1:-host/standin/demo.scenario}
games=build/standin/games
out=build/standin/out
mkdir -p "$games"
# The appliance's two games, assembled from data/games/.
for name in lantern quarry; do
  cp "build/games/programs/$name.bin" "$games/$name.bin"
done
# Saves of earlier runs go (one folder per game), so the first run starts
# without a best score.
rm -rf "$out" "$games/lantern" "$games/quarry"
build/korvane_standin "$scenario" "$out" "$games"
echo "--- switched on again: the saves of the run above are read back"
ls -l "$games"/*/* || true
exec build/korvane_standin host/standin/restart.scenario "$out/restart" "$games"
