# The front end's tests run it over the stand-in devices with a fake core;
# the shipped program is run only to check a start-up failure.
target_link_libraries(${target} PRIVATE korvane_standin_frontend)
if(TARGET korvane)
  target_compile_definitions(${target} PRIVATE KORVANE_PROGRAM="$<TARGET_FILE:korvane>")
  add_dependencies(${target} korvane)
endif()
target_compile_definitions(${target} PRIVATE KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The demo and the restart after it play the appliance's games on the real
# front end and core (korvane_standin).
if(TARGET korvane_standin)
  add_dependencies(${target} korvane_standin korvane_games)
  target_compile_definitions(${target} PRIVATE KORVANE_STANDIN_PATH="$<TARGET_FILE:korvane_standin>"
                             KORVANE_GAMES_DIR="${KORVANE_GAMES_DIR}")
endif()
