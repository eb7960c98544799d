# A program of the CPU cores alone (cpu/cpu_only/), which the link test reads
# with nm: no object of a machine may come into it.
add_executable(korvane_cpu_only ${CMAKE_CURRENT_SOURCE_DIR}/cpu/cpu_only/cpu_only.cpp)
target_link_libraries(korvane_cpu_only PRIVATE korvane_lib)
add_dependencies(${target} korvane_cpu_only)
korvane_require_program(KORVANE_HOST_NM nm)
target_compile_definitions(${target} PRIVATE KORVANE_CPU_ONLY_PATH="$<TARGET_FILE:korvane_cpu_only>"
                                             KORVANE_HOST_NM="${KORVANE_HOST_NM}")
