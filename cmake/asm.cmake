# Test programs for the emulated CPUs are written in assembly and built with
# Debian's cross binutils into flat binaries at build time.
#
#   korvane_assemble(TARGET <test target> CPU <m68k|z80|sh2> SOURCE <file.s>
#                    [ORIGIN <address>])
#
# Writes ${CMAKE_CURRENT_BINARY_DIR}/programs/<name>.bin (name = source file
# name without extension) and makes <test target> depend on it. Tests find the
# file under KORVANE_TEST_BUILD_DIR "/programs/<name>.bin". The source's own
# folder is on the include path (.include of shared macros,
# whose *.inc files there also trigger a rebuild).
find_program(KORVANE_M68K_AS m68k-linux-gnu-as)
find_program(KORVANE_M68K_LD m68k-linux-gnu-ld)
find_program(KORVANE_M68K_OBJCOPY m68k-linux-gnu-objcopy)
find_program(KORVANE_Z80_AS NAMES z80-unknown-coff-as z80-unknown-elf-as z80-elf-as)
find_program(KORVANE_Z80_LD NAMES z80-unknown-coff-ld z80-unknown-elf-ld z80-elf-ld)
find_program(KORVANE_Z80_OBJCOPY NAMES z80-unknown-coff-objcopy z80-unknown-elf-objcopy z80-elf-objcopy)
find_program(KORVANE_SH_AS sh-elf-as)
find_program(KORVANE_SH_LD sh-elf-ld)
find_program(KORVANE_SH_OBJCOPY sh-elf-objcopy)

function(korvane_assemble)
  cmake_parse_arguments(A "" "TARGET;CPU;SOURCE;ORIGIN" "" ${ARGN})
  if(NOT A_ORIGIN)
    set(A_ORIGIN 0)
  endif()
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  get_filename_component(name ${A_SOURCE} NAME_WE)
  get_filename_component(srcdir ${src} DIRECTORY)
  file(GLOB includes ${srcdir}/*.inc)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/programs)
  set(obj ${dir}/${name}.o)
  set(elf ${dir}/${name}.elf)
  set(bin ${dir}/${name}.bin)
  if(A_CPU STREQUAL "m68k")
    set(as ${KORVANE_M68K_AS} -m68000 --register-prefix-optional)
    set(ld ${KORVANE_M68K_LD})
    set(objcopy ${KORVANE_M68K_OBJCOPY})
  elseif(A_CPU STREQUAL "z80")
    set(as ${KORVANE_Z80_AS} -z80)
    set(ld ${KORVANE_Z80_LD})
    set(objcopy ${KORVANE_Z80_OBJCOPY})
  elseif(A_CPU STREQUAL "sh2")
    set(as ${KORVANE_SH_AS} --big --isa=sh2)
    set(ld ${KORVANE_SH_LD} -EB)
    # sh-elf-ld's default script adds a .stack section at 0x3FFFFF00, which
    # would make the flat binary 1 GB long.
    set(objcopy ${KORVANE_SH_OBJCOPY} -R .stack)
  else()
    message(FATAL_ERROR "korvane_assemble: unknown CPU ${A_CPU}")
  endif()
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${as} -I ${srcdir} -o ${obj} ${src}
    COMMAND ${ld} -Ttext=${A_ORIGIN} -e 0 -o ${elf} ${obj}
    COMMAND ${objcopy} -O binary ${elf} ${bin}
    DEPENDS ${src} ${includes}
    COMMENT "Assembling ${name} for ${A_CPU}"
    VERBATIM)
  add_custom_target(${A_TARGET}_${name}_bin DEPENDS ${bin})
  add_dependencies(${A_TARGET} ${A_TARGET}_${name}_bin)
endfunction()
