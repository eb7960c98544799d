# Test programs of the Master System family machine, assembled at build time.
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_machine.s)
# The headless host runs the cartridges end to end.
add_dependencies(${target} korvane_headless)
target_compile_definitions(${target} PRIVATE KORVANE_HEADLESS_PATH="$<TARGET_FILE:korvane_headless>")
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_probe.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_loop0.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_codemasters.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_straddle.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_prefix_rewrite.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sg1000_machine.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_sg30.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/gg_machine.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sc3000_keys.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sc3000_tape.s)
# ColecoVision: a stand-in BIOS and a cartridge built for 0x8000.
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/coleco_bios.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/coleco_cart.s ORIGIN 0x8000)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/coleco_nmi.s ORIGIN 0x8000)
# The media player's WAVE and FLAC fixtures are made at test time with sox and flac.
find_program(KORVANE_FLAC_PLAYER flac REQUIRED)
korvane_require_program(KORVANE_SOX_PLAYER sox)
target_compile_definitions(${target} PRIVATE
  KORVANE_SOX_PATH="${KORVANE_SOX_PLAYER}" KORVANE_FLAC_PATH="${KORVANE_FLAC_PLAYER}")
# The event-log player replays streams recorded from the Mega Drive demo,
# from a mostly still picture and from a cartridge whose VDP fills and copies
# video memory alone.
add_dependencies(${target} test_genesis_genesis_demo_bin)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_still.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/genesis_dma_log.s)
# Save-state probes: one piece of the machine left where a save can land.
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_state.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/coleco_halt.s ORIGIN 0x8000)
# Pad pictures: the backdrop shows the buttons held.
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/coleco_pads.s ORIGIN 0x8000)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_pads.s)
# The state tests record the PSG's own samples, before any resampling, by
# wrapping the call that hands them to the mixer.
target_link_options(${target} PRIVATE "LINKER:--wrap=_Z24render_put_stereo_sampleP12audio_sourcess")
# ... and from a cartridge whose Z80 writes the sound chips without a break.
add_dependencies(${target} test_genesis_genesis_z80_loader_bin test_genesis_genesis_z80_sound_bin
                 test_cpu_z80_table_ram_bin test_cpu_z80_table_win_bin)
