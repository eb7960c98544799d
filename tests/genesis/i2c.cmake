# Test program of the serial EEPROM tests: a 68000 program that bit-bangs
# the chip through its pin row.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/i2c_bitbang.s)
