# Test program of the continue-versus-restore tests: a Sega-mapper cartridge
# with save RAM switched in between its interrupts.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_restore_mapper.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_stop.s)
# The Z80 waiting in a HALT, in the bank window or in Z80 RAM.
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80_halt.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80_halt_wait.s)
# Reads that take bits from the FIFO's words.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_restore_fifo.s)
# A program whose supervisor stack is in ROM, for states of any place a
# program can reach.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_rom_stack.s)
# The 68000 waiting in a STOP in work RAM that the Z80 writes a NOP over.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_stop_ram.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80_stop_rewrite.s)
