# The homemade Sega CD BIOS and sub program, and the headless host that boots it.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/segacd/scd_bios.s)
add_dependencies(${target} korvane_headless)
target_compile_definitions(${target} PRIVATE KORVANE_HEADLESS_PATH="$<TARGET_FILE:korvane_headless>")
# Each boot is bounded by timeout (coreutils).
korvane_require_program(KORVANE_TIMEOUT timeout)
target_compile_definitions(${target} PRIVATE KORVANE_TIMEOUT_PATH="${KORVANE_TIMEOUT}")
# The 32X with the Sega CD boots the same disc with the 32X suite's SH-2 boot ROMs.
add_dependencies(${target} test_s32x_s32x_boot_main_bin test_s32x_s32x_boot_sub_bin)
# A cartridge that asks for a Sega CD, booted through the genesis suite's TMSS image.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/segacd/scd_tmss_cart.s)
add_dependencies(${target} test_genesis_genesis_tmss_bin)
# The state restore table runs the genesis suite's demo and Pico cartridges.
add_dependencies(${target} test_genesis_genesis_demo_bin test_genesis_pico_machine_bin)
# The Copera row of the state restore table keeps both of its sound chips busy.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/segacd/copera_state.s)
# A BIOS whose sub CPU polls the drive while it plays CD audio: states taken then.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/segacd/scd_cdda.s)
# The state taking table's Sega CD keeps its sub CPU and every chip of it busy.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/segacd/scd_busy.s)
# The state identity table loads every kind of machine that keeps states.
add_dependencies(${target} test_sms_sms_machine_bin test_sms_gg_machine_bin test_sms_sg1000_machine_bin
                 test_sms_sc3000_keys_bin test_sms_coleco_bios_bin test_sms_coleco_cart_bin)
# The sound across a restore: Lantern Dash and the SG-1000 tone program besides the above.
add_dependencies(${target} korvane_games test_sms_sg1000_machine_bin)
target_compile_definitions(${target} PRIVATE KORVANE_GAMES_DIR="${KORVANE_GAMES_DIR}")
# The state taking table also runs a cartridge whose Z80 writes the sound chips without a break.
add_dependencies(${target} test_genesis_genesis_z80_loader_bin test_genesis_genesis_z80_sound_bin
                 test_cpu_z80_table_ram_bin test_cpu_z80_table_win_bin)
# The FIFO state table runs the Master System pad picture, which keeps writing the data port.
add_dependencies(${target} test_sms_sms_pads_bin)
# A BIOS whose sub CPU waits in a STOP that the main CPU writes a NOP over.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/segacd/scd_stop.s)
