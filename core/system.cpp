// The running machine and the dispatcher that builds a machine for a type id.
// Component: system.
#include "core/system.h"

#include <cstddef>
#include <cstdlib>

#include "core/util.h"

// Builds the machine for a type id and passes it on only when the slots the host calls unchecked
// are filled. It also gives run loops shared helpers for frame limits, refused save states and
// exit requests. alloc_config_system wraps alloc_machine, which picks the allocator, and then
// checks the result. A machine without save states installs the refusing slots, while requests
// left in its header are answered from its run loop.
system_header *current_system;
uint32_t       exit_after;

void system_frames_passed(system_header *sys, uint32_t frames)
{
	// Counted in frames, with 0 meaning off. With 3 left and 5 frames reported, subtracting would
	// wrap the unsigned counter, so it is set to 0 and enter_debugger is raised instead.
	if (sys->debugger_countdown) {
		if (frames >= sys->debugger_countdown) {
			sys->debugger_countdown = 0;
			sys->enter_debugger = 1;
		} else {
			sys->debugger_countdown -= frames;
		}
	}
	// Reaching the limit exactly also ends the process, so the subtraction below leaves at least 1
	// and cannot turn an active limit into 0, which means no limit.
	if (exit_after) {
		if (frames >= exit_after) {
			exit(0);
		}
		exit_after -= frames;
	}
}

char const *system_missing_slot(system_header const *sys)
{
	// Row order decides which name is reported when several slots are empty. Another slot that the
	// host calls unchecked needs a row here too.
	struct { bool filled; char const *name; } const slots[] = {
		{sys->start_context != nullptr,     "start_context"},
		{sys->resume_context != nullptr,    "resume_context"},
		{sys->request_exit != nullptr,      "request_exit"},
		{sys->soft_reset != nullptr,        "soft_reset"},
		{sys->free_context != nullptr,      "free_context"},
		{sys->set_speed_percent != nullptr, "set_speed_percent"},
		{sys->gamepad_down != nullptr,      "gamepad_down"},
		{sys->gamepad_up != nullptr,        "gamepad_up"},
	};
	for (auto const &slot : slots) {
		if (!slot.filled) {
			return slot.name;
		}
	}
	return nullptr;
}

char const *media_label(system_media const *media)
{
	return media->path ? media->path : "The content";
}

static system_header *alloc_machine(uint32_t type, system_media *media, uint32_t flags, uint8_t force_region);

system_header *alloc_config_system(uint32_t type, system_media *media, uint32_t flags, uint8_t force_region)
{
	system_header *sys = alloc_machine(type, media, flags, force_region);
	// Null stands for a failed build as well as a complete machine. Both reach the last return,
	// which hands back sys as it is.
	char const *missing = sys ? system_missing_slot(sys) : nullptr;
	if (missing) {
		// The host would call the empty slot blindly. The machine is not freed
		// here: the image buffer stays with the caller, which releases it.
		warning("Machine type %u leaves its %s slot empty, refusing it\n", type, missing);
		return nullptr;
	}
	return sys;
}

static system_header *alloc_machine(uint32_t type, system_media *media, uint32_t flags, uint8_t force_region)
{
	if (!media) {
		return nullptr;
	}
	// Without a chained medium the lock-on image is null with size 0. Allocators that take the
	// whole medium can follow the chain themselves.
	void    *lock_on      = media->chain ? media->chain->buffer : nullptr;
	uint32_t lock_on_size = media->chain ? media->chain->size : 0;
	switch (type) {
	case SYSTEM_GENESIS:
		return alloc_config_genesis(media->buffer, media->size, lock_on, lock_on_size, flags, force_region);
	case SYSTEM_GENESIS_PLAYER:
		return alloc_config_gen_player(media->buffer, media->size, media_label(media));
	case SYSTEM_SEGACD:
		return alloc_config_genesis_cdboot(media, flags, force_region);
	case SYSTEM_SMS:
	case SYSTEM_GAME_GEAR:
	case SYSTEM_SG1000:
	case SYSTEM_SC3000:
		return alloc_configure_sms(media, type, flags, force_region);
	case SYSTEM_MEDIA_PLAYER:
		return alloc_media_player(media, flags);
	case SYSTEM_COLECOVISION:
		return alloc_configure_coleco(media);
	case SYSTEM_PICO:
	case SYSTEM_COPERA:
		return alloc_config_pico(media->buffer, media->size, lock_on, lock_on_size, flags, force_region, type);
	case SYSTEM_LASERACTIVE:
		return alloc_laseractive(media);
	case SYSTEM_32X:
		return alloc_genesis_32x(media, flags, force_region);
	case SYSTEM_32X_CD:
		return alloc_genesis_32x_cdboot(media, flags, force_region);
	case SYSTEM_JAGUAR:
		warning("%s: Jaguar images are recognised, but no machine here plays them\n", media_label(media));
		return nullptr;
	default:
		// 0, 5 and anything above 16
		warning("There is no machine of type %u\n", type);
		return nullptr;
	}
}

// ---- machines that keep no save states --------------------------------------

void system_states_refused(system_header const *sys)
{
	char const *name = system_type_name(sys->type, nullptr);
	// Each request is the user's own: said again, not folded into repeats.
	log_flush_repeats();
	warning("The %s keeps no save states: nothing was saved or loaded\n", name ? name : "machine");
}

static uint8_t *refuse_serialize(system_header *sys, size_t *size)
{
	system_states_refused(sys);
	*size = 0;
	return nullptr;
}

static void refuse_deserialize(system_header *sys, uint8_t *, size_t)
{
	system_states_refused(sys);
}

static uint8_t refuse_load_state(system_header *sys, uint8_t)
{
	system_states_refused(sys);
	return 0;
}

void system_install_no_states(system_header *sys)
{
	sys->serialize = refuse_serialize;
	sys->deserialize = refuse_deserialize;
	sys->load_state = refuse_load_state;
}

void system_serve_refused_state_requests(system_header *sys)
{
	// Request 13 equals EVENTLOG_SLOT + 1 and does not count as a save here; request 12, a state
	// into memory, does. A save and a load pending together give one message.
	bool save = sys->save_state_request && sys->save_state_request != EVENTLOG_SLOT + 1;
	if (save || sys->load_state_request) {
		system_states_refused(sys);
	}
	if (save) {
		sys->save_state_request = 0;
	}
	sys->load_state_request = 0;
}

void system_request_exit(system_header *sys, uint8_t force_release)
{
	if (!sys) {
		return;
	}
	// Stored before the call, so the machine's request_exit can already read it.
	sys->force_release = force_release;
	sys->request_exit(sys);
}
