# The Pico test cartridge, assembled at build time.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/pico_machine.s)
