# Test programs of the Mega Drive machine, assembled at build time.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_machine.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_demo.s)
# The headless host runs the demo end to end.
add_dependencies(${target} korvane_headless)
target_compile_definitions(${target} PRIVATE KORVANE_HEADLESS_PATH="$<TARGET_FILE:korvane_headless>")
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_boot.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_tmss.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80_int.s)
# The Z80 loader cartridge with its Z80 programs: the bank window test (with
# the instruction table of the Z80 tests) and the sound writer of the
# event-log test.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80_loader.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80_window.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_z80_sound.s)
add_dependencies(${target} test_cpu_z80_table_ram_bin test_cpu_z80_table_win_bin)
# The Z80 tests' program that rewrites long prefixed instructions, run in Z80 RAM.
add_dependencies(${target} test_cpu_z80_prefix_rewrite_bin)
