# Emitter tests compare the emitted bytes with the host's own disassembler.
find_program(KORVANE_HOST_OBJDUMP objdump)
if(KORVANE_HOST_OBJDUMP)
  target_compile_definitions(${target} PRIVATE KORVANE_HOST_OBJDUMP="${KORVANE_HOST_OBJDUMP}")
endif()
