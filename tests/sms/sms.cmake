# Test programs of the Master System family machine, assembled at build time.
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_machine.s)
# The headless host runs the cartridges end to end.
add_dependencies(${target} korvane_headless)
target_compile_definitions(${target} PRIVATE KORVANE_HEADLESS_PATH="$<TARGET_FILE:korvane_headless>")
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_probe.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_loop0.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_codemasters.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sg1000_machine.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sms_sg30.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/gg_machine.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sms/sc3000_keys.s)
