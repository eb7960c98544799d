# Test programs of the Mega Drive machine, assembled at build time.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_machine.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_demo.s)
