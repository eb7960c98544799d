# Test program of the cartridge load tests: a probe that follows a script of
# bus accesses written into each generated cartridge.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/cart_probe.s)
# A program that runs code out of one-lane save RAM.
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/lane_exec.s)
