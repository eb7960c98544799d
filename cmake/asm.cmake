# Test programs for the emulated CPUs are written in assembly and built with
# Debian's cross binutils into flat binaries at build time.
#
#   korvane_assemble(TARGET <test target> CPU <m68k|z80|sh2> SOURCE <file.s>
#                    [ORIGIN <address>])
#
# Writes ${CMAKE_CURRENT_BINARY_DIR}/programs/<name>.bin (name = source file
# name without extension) and makes <test target> depend on it. Tests find the
# file under KORVANE_TEST_BUILD_DIR "/programs/<name>.bin". The source's own
# folder and tests/common are on the include path (.include of shared
# macros), and a change to a *.inc file in either assembles the program again.

# korvane_require_program(<variable> <name>...): the first of the names found
# on the path, else configuring stops. A tool the tests need is never made
# optional: a test left out quietly looks the same as a test that passed.
function(korvane_require_program var)
  find_program(${var} NAMES ${ARGN})
  if(NOT ${var})
    list(JOIN ARGN " or " names)
    message(FATAL_ERROR "${names} not found; the tests need it. "
                        "Run `bash tools/deps.sh` (as root) to install the build and test tools.")
  endif()
endfunction()

korvane_require_program(KORVANE_M68K_AS m68k-linux-gnu-as)
korvane_require_program(KORVANE_M68K_LD m68k-linux-gnu-ld)
korvane_require_program(KORVANE_M68K_OBJCOPY m68k-linux-gnu-objcopy)
korvane_require_program(KORVANE_Z80_AS z80-unknown-coff-as z80-unknown-elf-as z80-elf-as)
korvane_require_program(KORVANE_Z80_LD z80-unknown-coff-ld z80-unknown-elf-ld z80-elf-ld)
korvane_require_program(KORVANE_Z80_OBJCOPY z80-unknown-coff-objcopy z80-unknown-elf-objcopy z80-elf-objcopy)
korvane_require_program(KORVANE_SH_AS sh-elf-as)
korvane_require_program(KORVANE_SH_LD sh-elf-ld)
korvane_require_program(KORVANE_SH_OBJCOPY sh-elf-objcopy)

function(korvane_assemble)
  cmake_parse_arguments(A "" "TARGET;CPU;SOURCE;ORIGIN" "" ${ARGN})
  if(NOT A_ORIGIN)
    set(A_ORIGIN 0)
  endif()
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  get_filename_component(name ${A_SOURCE} NAME_WE)
  get_filename_component(srcdir ${src} DIRECTORY)
  set(commondir ${CMAKE_SOURCE_DIR}/tests/common)
  file(GLOB includes ${srcdir}/*.inc ${commondir}/*.inc)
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
    COMMAND ${as} -I ${srcdir} -I ${commondir} -o ${obj} ${src}
    COMMAND ${ld} -Ttext=${A_ORIGIN} -e 0 -o ${elf} ${obj}
    COMMAND ${objcopy} -O binary ${elf} ${bin}
    DEPENDS ${src} ${includes}
    COMMENT "Assembling ${name} for ${A_CPU}"
    VERBATIM)
  add_custom_target(${A_TARGET}_${name}_bin DEPENDS ${bin})
  add_dependencies(${A_TARGET} ${A_TARGET}_${name}_bin)
endfunction()
