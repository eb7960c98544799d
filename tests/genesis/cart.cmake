# Test programs of the cartridge-hardware tests (NOR flash), run on machines
# the real allocator builds.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/nor_rewrite.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/radica_reset.s)
