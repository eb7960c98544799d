// Executable memory for generated code: 1 MiB anonymous mappings placed near
// the program's own code so that 32-bit relative calls and jumps reach both
// ways. Component: mem (CPU recompilers' code memory).
#pragma once
#include <cstddef>
#include <cstdint>

typedef uint8_t *code_ptr;

// Executable block of at least *size bytes, or null after a message on
// standard error. A reused free block leaves *size as it was; a new mapping
// rounds *size up to whole 4 KB pages and writes it back. A mapping that
// lands out of 32-bit reach of the program's code or of other generated code
// (the kernel may put it anywhere when the hinted range is taken, e.g. by the
// randomly placed heap) is given back, and the window of reachable addresses
// is searched for a free spot; only when none is free is the block refused.
code_ptr alloc_code(size_t *size);
// Whether `to` can be reached from `from` with a signed 32-bit displacement.
bool     code_in_reach(code_ptr from, code_ptr to);
