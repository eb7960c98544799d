# SH-2 test programs, assembled at build time. sh2_test.inc is their shared frame.
foreach(program sh2_alu sh2_div sh2_mac sh2_branch sh2_mem sh2_sys sh2_cycles sh2_smc sh2_entry sh2_cache sh2_bench
        sh7095_onchip sh7095_sci_main sh7095_sci_sub)
  korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/${program}.s)
endforeach()

# The test 32X cartridge (68000 and SH-2 parts) and the homemade SH-2 boot ROMs.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_cart_68k.s)
korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_cart_sh2.s ORIGIN 0x02004000)
korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_boot_main.s)
korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_boot_sub.s)
# The cartridge also runs end to end through the headless host.
add_dependencies(${target} korvane_headless)
target_compile_definitions(${target} PRIVATE KORVANE_HEADLESS_PATH="$<TARGET_FILE:korvane_headless>")
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_min_68k.s)
korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_stall_sh2.s ORIGIN 0x02004000)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_hold_68k.s)
korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_hint_sh2.s ORIGIN 0x02004000)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_dreq_68k.s)
korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_dreq_sh2.s ORIGIN 0x02004000)
korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/s32x_dma_time_sh2.s ORIGIN 0x02004000)
