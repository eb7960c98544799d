# FLAC decoder tests: fixtures are made at test time with Debian's sox and
# flac (tools/deps.sh installs both), so the tools are required here.
find_program(KORVANE_SOX sox REQUIRED)
find_program(KORVANE_FLAC flac REQUIRED)
target_compile_definitions(${target} PRIVATE
  KORVANE_SOX_TOOL="${KORVANE_SOX}"
  KORVANE_FLAC_TOOL="${KORVANE_FLAC}")
