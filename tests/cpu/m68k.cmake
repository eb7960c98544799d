# Test programs of the 68000 recompiler tests: small 68000 programs run on
# the test machine of m68k_machine.cpp.
foreach(prog IN ITEMS m68k_hello m68k_modes m68k_timing m68k_int m68k_trace m68k_smc m68k_middle
                      m68k_bank m68k_retrans m68k_errors m68k_halt m68k_oob m68k_cond
                      m68k_readret m68k_codewrite m68k_illegal m68k_longwrite m68k_bitnum
                      m68k_chunk m68k_flags m68k_srbits m68k_flush m68k_stopword m68k_stoptrace)
  korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/${prog}.s)
endforeach()
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_bank0.s
                 ORIGIN 0x800000)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_bank1.s
                 ORIGIN 0x800000)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_chunk_tail.s
                 ORIGIN 0x7FFFFC)
