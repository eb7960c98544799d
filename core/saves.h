// Names of the save files of the running machine: the cartridge save file and
// the save-state slot files. Component: saves.
#pragma once
#include <cstdint>

struct system_header;

// Path of the cartridge save file; null in this host.
extern char   *save_filename;
// On: slot saves are written as native states rather than GST.
extern uint8_t use_native_states;

// Path of a slot's state file (a new string the caller frees): null when the
// machine has no save directory; save_dir/slot_N.ext for slots 0-9 and
// save_dir/quicksave.ext for any other slot.
char *get_slot_name(system_header *sys, uint32_t slot, char const *extension);
