# The headless host loads the machine end to end.
add_dependencies(${target} korvane_headless)
target_compile_definitions(${target} PRIVATE KORVANE_HEADLESS_PATH="$<TARGET_FILE:korvane_headless>")
