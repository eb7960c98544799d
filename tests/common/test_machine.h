// A test-only machine for the libretro layer's tests and the headless host:
// no CPU, it draws a known picture and a known sound each frame and records
// every call the host makes. Never part of the shipped program.
#pragma once
#include <cstdint>

#include "core/system.h"

struct audio_source;

// What the next machine built does; test_machine_alloc copies it.
struct test_machine_plan {
	uint16_t    width;          // line width handed to the host: 347 or 283 (0 means 347)
	uint8_t     pal;            // report PAL to the host
	uint8_t     interlace;      // draw the fields alternately, frame by frame
	uint8_t     skip_every;     // every n-th run returns without a frame (0: never)
	uint8_t     config_slot;    // fill the config_updated slot
	uint32_t    audio_frames;   // stereo frames written straight into the ring per run
	int16_t     audio_left;     // value of those frames
	int16_t     audio_right;
	uint32_t    tone_hz;        // nonzero: a sine of this pitch fed through the resampler
	char const *fatal_text;     // the allocator ends the load with this fatal error
	uint8_t     make_then_fail; // with fatal_text: an audio source and an open file first
	uint8_t     refuse;         // the allocator returns null
};
extern test_machine_plan test_machine_next;

// One host call the machine saw.
enum {
	TM_START = 1, TM_RESUME, TM_REQUEST_EXIT, TM_RESET, TM_SPEED, TM_PAD_DOWN, TM_PAD_UP,
	TM_CONFIG_UPDATED,
};
struct test_machine_call {
	uint8_t  kind;     // TM_*
	uint8_t  pad;      // pad number of TM_PAD_*
	uint8_t  button;   // button id of TM_PAD_*
	uint32_t value;    // percent of TM_SPEED
};

enum { TEST_MACHINE_MAX_CALLS = 256 };

struct test_machine {
	system_header     header;
	test_machine_plan plan;
	audio_source     *audio;
	void             *rom;          // the image buffer taken over from the medium
	uint32_t          rom_size;
	uint32_t          runs;         // start and resume calls
	uint32_t          frames;       // frames handed to the host
	uint8_t           field;        // field the next frame is drawn into
	uint32_t          tone_step;    // input samples fed so far, for the sine's phase
	double            tone_carry;   // fractional input samples owed to the next frame
	uint32_t          num_calls;
	test_machine_call calls[TEST_MACHINE_MAX_CALLS];   // the first ones, in order
};

// The allocator to put into lib_alloc_system; takes the medium's buffer over.
system_header *test_machine_alloc(uint32_t type, system_media *media, uint32_t flags, uint8_t force_region);
// current_system as a test machine (null when none is loaded).
test_machine  *test_machine_current();
// Allocations and frees of test machines since the process started.
extern uint32_t test_machine_allocs, test_machine_frees;

// The colour the machine draws at framebuffer line `row` of `field`, column x:
// red = row bits 0-7, green = row bit 8 | field << 1 | x bit 8 << 2, blue = x bits 0-7.
uint32_t test_machine_pixel(uint8_t field, uint32_t row, uint32_t x);
