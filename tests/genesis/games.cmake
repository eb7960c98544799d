# The appliance's games, played through the headless host (which genesis.cmake
# already builds for this suite).
add_dependencies(${target} korvane_games)
target_compile_definitions(${target} PRIVATE KORVANE_GAMES_DIR="${KORVANE_GAMES_DIR}")
