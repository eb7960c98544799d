# Test programs of the Sega mapper tests, run on cartridges built by the real
# map builders.
foreach(prog IN ITEMS sega_mapper_banks sega_mapper_stub sega_mapper_ssf)
  korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/${prog}.s)
endforeach()
