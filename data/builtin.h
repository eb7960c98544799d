// Table of the texts compiled into the program (machine models, ROM database).
// Owned by the configuration component; the table is generated from data/ at build time.
#pragma once
#include <cstdint>

struct builtin_file {
	char const          *name;   // file name as callers ask for it, e.g. "systems.cfg"
	unsigned char const *data;   // the bytes, followed by one NUL
	uint32_t             size;   // length without the NUL
};

// Ends with a row whose name is null.
extern const builtin_file builtin_files[];
