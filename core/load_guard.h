// What a machine's allocator makes while a game load is under way (audio
// sources, open files, the half-built machine itself), so that a load that
// fails, also through a fatal error that never returns to the allocator,
// releases it again. Component: system (machine loading).
#pragma once

typedef void (*load_release_fn)(void *thing);

// A load starts: registrations are kept from now on.
void load_guard_begin();
// Keeps `release(thing)` for a failed load; does nothing outside a load.
// Releases run in the order they were added, so a record that owns other
// things is added before them: its release frees them through their own
// release functions, which forget them, and nothing is released twice.
void load_guard_add(load_release_fn release, void *thing);
// `thing` was released (or handed over) the ordinary way: drops what was
// kept for it. Cheap and harmless outside a load.
void load_guard_forget(void *thing);
// The load is over. `failed`: run the kept releases, first added first; else
// drop them, since the loaded machine owns everything now. Either way no
// more registrations are kept until the next load_guard_begin.
void load_guard_end(bool failed);
