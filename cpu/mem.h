// Executable memory for generated code: 1 MiB anonymous mappings placed near
// the program's own code so that 32-bit relative calls and jumps reach both
// ways. Component: mem (CPU recompilers' code memory).
#pragma once
#include <cstddef>
#include <cstdint>

typedef uint8_t *code_ptr;

// Executable block of at least *size bytes, or null after a message on
// standard error. A reused free block leaves *size as it was; a new mapping
// rounds *size up to whole 4 KB pages and writes it back. A new mapping that
// would put any generated code or the program's code out of reach of a
// 32-bit displacement is given back and refused.
code_ptr alloc_code(size_t *size);
// Whether `to` can be reached from `from` with a signed 32-bit displacement.
bool     code_in_reach(code_ptr from, code_ptr to);
