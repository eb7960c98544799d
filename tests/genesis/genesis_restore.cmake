# Test program of the continue-versus-restore tests: a Sega-mapper cartridge
# with save RAM switched in between its interrupts.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_restore_mapper.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_stop.s)
