# The front end's tests run it over the stand-in devices with a fake core;
# the shipped program is run only to check a start-up failure.
target_link_libraries(${target} PRIVATE korvane_standin_frontend)
if(TARGET korvane)
  target_compile_definitions(${target} PRIVATE KORVANE_PROGRAM="$<TARGET_FILE:korvane>")
  add_dependencies(${target} korvane)
endif()
target_compile_definitions(${target} PRIVATE KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
