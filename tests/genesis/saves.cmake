# Programs of the save-file tests, run through the headless host (which
# genesis.cmake already builds for this suite).
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/save_sram.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/nor_save.s)
korvane_assemble(TARGET ${target} CPU m68k SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/genesis/save_then_freeze.s)
# Every host run is bounded by timeout; a save that must not be readable is
# tried as an unprivileged user through setpriv when the tests run as root
# (both come with every Debian system: coreutils and util-linux).
korvane_require_program(KORVANE_TIMEOUT timeout)
korvane_require_program(KORVANE_SETPRIV setpriv)
target_compile_definitions(${target} PRIVATE KORVANE_TIMEOUT_PATH="${KORVANE_TIMEOUT}"
                                             KORVANE_SETPRIV_PATH="${KORVANE_SETPRIV}")
# The writer-thread test counts fsync and open calls by the thread that makes
# them, and the tests of writers and sweeps that meet hold one in its fsync
# and the other before its unlinkat: the calls of the core reach the test's
# wrappers first.
target_link_options(${target} PRIVATE -Wl,--wrap=fsync -Wl,--wrap=open -Wl,--wrap=unlinkat)
