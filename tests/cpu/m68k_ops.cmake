# 68000 translator tests: the reviewed list of the single-step vectors and the
# assembled test programs.
target_compile_definitions(${target} PRIVATE
  KORVANE_M68K_REVIEWED="${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_reviewed.txt")
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_shifts.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_faults.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_timing.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/m68k_vectors_stop.s)
