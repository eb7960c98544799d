// Save files of the running machine: where they live (one folder per game
// under the front end's save directory), how they are written (whole, to a
// temporary name, flushed and renamed) and when (after the machine is built,
// every few seconds of play when they changed, at unload and at any exit).
// The machines' load_save and persist_save slots keep the file layouts; this
// component only names and writes files. Component: saves.
#pragma once
#include <cstddef>
#include <cstdint>

struct system_header;

// Path of the cartridge save file; null while no save folder is attached.
extern char   *save_filename;
// On: slot saves are written as native states rather than GST.
extern uint8_t use_native_states;

// Path of a slot's state file (a new string the caller frees): null when the
// machine has no save directory; save_dir/slot_N.ext for slots 0-9 and
// save_dir/quicksave.ext for any other slot.
char *get_slot_name(system_header *sys, uint32_t slot, char const *extension);

// Frames of play between two looks for changed save memory (about three
// seconds).
enum { SAVES_FLUSH_FRAMES = 180 };

// The folder name a medium's base name gives: a new string that names one
// entry inside the save directory and nothing else. Bytes below 0x20, 0x7F,
// '/', '\\' and the shell and Windows specials become '_'; a leading '.' does
// too (no hidden entries, no "." or ".."); it is cut to 64 bytes; an empty
// or missing name gives "unnamed".
char *saves_folder_name(char const *base_name);
// Gives `sys` its save folder root/<folder name of base_name> (its save_dir,
// which the machine frees) and the cartridge save file in it, then reads the
// saves (load_save). Does nothing without a root or when the machine has no
// save slots or the medium no name (content handed over without a path).
void  saves_attach(system_header *sys, char const *root, char const *base_name);
// Writes the saves of the attached machine (persist_save) and forgets it;
// called before the machine is freed.
void  saves_detach(system_header *sys);
// Counts one frame of play; every SAVES_FLUSH_FRAMES writes the saves that
// changed.
void  saves_frame_done(system_header *sys);

// Outcome of save_file_write.
enum save_write_result {
	SAVE_WRITTEN,    // the file now holds the data
	SAVE_UNCHANGED,  // it held exactly the data already: nothing was written
	SAVE_FAILED,     // nothing changed on disk; the failure was reported
};
// Writes `size` bytes as the file `path`: to path + ".tmp" in the same
// folder (made when missing), flushed to the disk, then renamed over `path`,
// so a crash leaves the old file or the new one, never part of either. A
// file with the same contents is left alone. A failure leaves the old file,
// removes the temporary one and is reported once per file (again only after
// a write to it succeeded); `what` names the kind of file in the message.
save_write_result save_file_write(char const *path, void const *data, size_t size, char const *what);
