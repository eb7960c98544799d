# Turns text files into a C++ table of built-in files: one row per file, named
# by its file name, with its bytes and length. Regenerated when a file changes.
function(korvane_embed_files out)
  set(inputs ${ARGN})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DINPUTS=${inputs}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding built-in files"
    VERBATIM)
endfunction()
