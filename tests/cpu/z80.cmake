# Test programs of the Z80 recompiler, assembled at build time.
foreach(program z80_flow z80_ints z80_ei z80_smc z80_loop0 z80_bench)
  korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/${program}.s)
endforeach()
