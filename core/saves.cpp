// Names of the save files of the running machine. Component: saves.
#include "core/saves.h"

#include <cstdio>
#include <cstdlib>

#include "core/system.h"
#include "core/util.h"

char   *save_filename;
uint8_t use_native_states = 1;

char *get_slot_name(system_header *sys, uint32_t slot, char const *extension)
{
	if (!sys || !sys->save_dir) {
		return nullptr;
	}
	char name[64];
	if (slot <= 9) {
		snprintf(name, sizeof(name), "slot_%u.%s", slot, extension);
	} else {
		snprintf(name, sizeof(name), "quicksave.%s", extension);
	}
	char const *parts[] = {sys->save_dir, "/", name};
	return alloc_concat_m(3, parts);
}
