# Fixtures of the 68000 and Z80 decoder tests: assembled instruction tables,
# and every opcode of both CPUs laid out in slots and disassembled by Debian's
# cross objdump, which the tests use as an outside oracle.
korvane_require_program(KORVANE_M68K_OBJDUMP m68k-linux-gnu-objdump)
korvane_require_program(KORVANE_Z80_OBJDUMP z80-unknown-coff-objdump z80-unknown-elf-objdump
                        z80-elf-objdump)

set(decoder_dir ${CMAKE_CURRENT_BINARY_DIR}/programs)

korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/decoder_68k_golden.s
                 ORIGIN 0x1000)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/decoder_68k_all.s)
korvane_assemble(TARGET ${target} CPU z80 SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/cpu/decoder_z80_all.s)

# The Z80 table uses the undocumented instructions, which the assembler takes
# only with the full instruction set switched on.
set(z80_src ${CMAKE_CURRENT_SOURCE_DIR}/cpu/decoder_z80_golden.s)
add_custom_command(
  OUTPUT ${decoder_dir}/decoder_z80_golden.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${decoder_dir}
  COMMAND ${KORVANE_Z80_AS} -march=z80+full -o ${decoder_dir}/decoder_z80_golden.o ${z80_src}
  COMMAND ${KORVANE_Z80_LD} -Ttext=0x100 -e 0 -o ${decoder_dir}/decoder_z80_golden.elf
          ${decoder_dir}/decoder_z80_golden.o
  COMMAND ${KORVANE_Z80_OBJCOPY} -O binary ${decoder_dir}/decoder_z80_golden.elf
          ${decoder_dir}/decoder_z80_golden.bin
  DEPENDS ${z80_src}
  COMMENT "Assembling decoder_z80_golden for z80"
  VERBATIM)

# objdump listings of the all-opcode images (-z: runs of zero bytes are
# instructions too).
add_custom_command(
  OUTPUT ${decoder_dir}/decoder_68k_all.txt
  COMMAND sh -c "\"$0\" -D -z -b binary -m m68k:68000 \"$1\" > \"$2\""
          ${KORVANE_M68K_OBJDUMP} ${decoder_dir}/decoder_68k_all.bin
          ${decoder_dir}/decoder_68k_all.txt
  DEPENDS ${decoder_dir}/decoder_68k_all.bin
  COMMENT "Disassembling every 68000 opcode with objdump"
  VERBATIM)
add_custom_command(
  OUTPUT ${decoder_dir}/decoder_z80_all.txt
  COMMAND sh -c "\"$0\" -D -z -b binary -m z80-full \"$1\" > \"$2\""
          ${KORVANE_Z80_OBJDUMP} ${decoder_dir}/decoder_z80_all.bin
          ${decoder_dir}/decoder_z80_all.txt
  DEPENDS ${decoder_dir}/decoder_z80_all.bin
  COMMENT "Disassembling every Z80 opcode with objdump"
  VERBATIM)
add_custom_target(${target}_decoder_fixtures DEPENDS
  ${decoder_dir}/decoder_z80_golden.bin ${decoder_dir}/decoder_68k_all.txt
  ${decoder_dir}/decoder_z80_all.txt)
add_dependencies(${target} ${target}_decoder_fixtures)
