# The homemade Sega CD BIOS and sub program, and the headless host that boots it.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/segacd/scd_bios.s)
add_dependencies(${target} korvane_headless)
target_compile_definitions(${target} PRIVATE KORVANE_HEADLESS_PATH="$<TARGET_FILE:korvane_headless>")
