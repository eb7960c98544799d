# SH-2 test programs, assembled at build time. sh2_test.inc is their shared frame.
foreach(program sh2_alu sh2_div sh2_mac sh2_branch sh2_mem sh2_sys sh2_cycles sh2_smc sh2_entry sh2_cache sh2_bench
        sh7095_onchip sh7095_sci_main sh7095_sci_sub)
  korvane_assemble(TARGET ${target} CPU sh2 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/s32x/${program}.s)
endforeach()
