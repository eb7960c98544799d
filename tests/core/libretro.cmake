# The headless host runs in the libretro suite's end-to-end tests.
add_dependencies(${target} korvane_headless)
target_compile_definitions(${target} PRIVATE KORVANE_HEADLESS_PATH="$<TARGET_FILE:korvane_headless>")
# Loads that could wait on a FIFO are bounded by timeout (coreutils).
korvane_require_program(KORVANE_TIMEOUT timeout)
target_compile_definitions(${target} PRIVATE KORVANE_TIMEOUT_PATH="${KORVANE_TIMEOUT}")
# The README's account of the headless host is checked against its help.
target_compile_definitions(${target} PRIVATE KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
