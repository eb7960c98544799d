# The WAVE reader is checked on files that Debian's sox writes.
korvane_require_program(KORVANE_SOX sox)
target_compile_definitions(${target} PRIVATE KORVANE_SOX="${KORVANE_SOX}")
