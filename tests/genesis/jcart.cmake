# The J-Cart test program, run on a cartridge whose window the real map
# builder installs.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/jcart_pads.s)
