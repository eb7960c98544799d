# Test programs of the Z80 recompiler, assembled at build time.
foreach(program z80_flow z80_ints z80_ei z80_smc z80_loop0 z80_prefix_run z80_prefix_rewrite z80_prefix_ldir
        z80_codewrite_bench)
  korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/${program}.s)
endforeach()

# A C program built with sdcc (crt0 at 0, code from 0x200, data from 0x8000)
# for a test and the Z80 benchmark.
korvane_require_program(KORVANE_SDCC sdcc)
korvane_require_program(KORVANE_MAKEBIN makebin)
set(sieve_dir ${CMAKE_CURRENT_BINARY_DIR}/programs)
add_custom_command(
  OUTPUT ${sieve_dir}/z80_sieve.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${sieve_dir}/z80_sieve
  COMMAND ${KORVANE_SDCC} -mz80 --code-loc 0x200 --data-loc 0x8000
          -o ${sieve_dir}/z80_sieve/z80_sieve.ihx ${CMAKE_CURRENT_SOURCE_DIR}/cpu/z80_sieve.c
  COMMAND ${KORVANE_MAKEBIN} -s 32768 ${sieve_dir}/z80_sieve/z80_sieve.ihx ${sieve_dir}/z80_sieve.bin
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cpu/z80_sieve.c
  COMMENT "Building z80_sieve with sdcc"
  VERBATIM)
add_custom_target(${target}_z80_sieve_bin DEPENDS ${sieve_dir}/z80_sieve.bin)
add_dependencies(${target} ${target}_z80_sieve_bin)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/z80_banks.s ORIGIN 0x8000)
# An instruction table assembled for Z80 RAM and for memory served by
# handlers (also run by the Mega Drive's bank window test), and its driver.
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/z80_table_driver.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/z80_table_ram.s ORIGIN 0x1000)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/z80_table_win.s ORIGIN 0x8000)
