// The per-load release list: what was made during a game load, released when
// the load fails. Component: system (machine loading).
#include "core/load_guard.h"

#include <cstddef>
#include <vector>

namespace {

struct kept_release {
	load_release_fn release;
	void           *thing;
};

bool                      keeping;
std::vector<kept_release> kept;

}  // namespace

void load_guard_begin()
{
	kept.clear();
	keeping = true;
}

void load_guard_add(load_release_fn release, void *thing)
{
	if (keeping && thing) {
		kept.push_back({release, thing});
	}
}

void load_guard_forget(void *thing)
{
	for (size_t i = 0; i < kept.size(); i++) {
		if (kept[i].thing == thing) {
			kept.erase(kept.begin() + (ptrdiff_t)i);
			return;
		}
	}
}

void load_guard_end(bool failed)
{
	keeping = false;
	// A release may forget later entries (a machine freeing its own sources),
	// so the first entry is taken off before it runs.
	while (failed && !kept.empty()) {
		kept_release first = kept.front();
		kept.erase(kept.begin());
		first.release(first.thing);
	}
	kept.clear();
	kept.shrink_to_fit();
}
