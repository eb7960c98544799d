# 68000 translator tests: the reviewed list of the single-step vectors and the
# assembled test programs.
target_compile_definitions(${target} PRIVATE
  KORVANE_M68K_REVIEWED="${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_reviewed.txt")
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_shifts.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_faults.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_timing.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_stop.s)

# The benchmark's 68000 program, compiled from C when the cross compiler is
# installed (bench_m68k reads it from the test build's programs folder).
find_program(KORVANE_M68K_GCC m68k-linux-gnu-gcc)
if(KORVANE_M68K_GCC)
  set(m68k_bench_dir ${CMAKE_CURRENT_BINARY_DIR}/programs)
  add_custom_command(
    OUTPUT ${m68k_bench_dir}/m68k_vectors_bench.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${m68k_bench_dir}
    COMMAND ${KORVANE_M68K_GCC} -m68000 -O2 -ffreestanding -nostdlib -fno-pic -fno-pie -static
            -Wl,--build-id=none -Wl,--no-warn-rwx-segments
            -T ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_bench.ld
            -o ${m68k_bench_dir}/m68k_vectors_bench.elf ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_bench.c
    COMMAND ${KORVANE_M68K_OBJCOPY} -O binary ${m68k_bench_dir}/m68k_vectors_bench.elf
            ${m68k_bench_dir}/m68k_vectors_bench.bin
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_bench.c
            ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_bench.ld
    COMMENT "Compiling the 68000 benchmark program"
    VERBATIM)
  add_custom_target(${target}_m68k_bench_bin DEPENDS ${m68k_bench_dir}/m68k_vectors_bench.bin)
  add_dependencies(${target} ${target}_m68k_bench_bin)
endif()
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_tas.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_slots.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_unmask.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_trace.s)
