# Emitter tests compare the emitted bytes with the host's own disassembler.
korvane_require_program(KORVANE_HOST_OBJDUMP objdump)
target_compile_definitions(${target} PRIVATE KORVANE_HOST_OBJDUMP="${KORVANE_HOST_OBJDUMP}")
