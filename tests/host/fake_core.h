// A recording stand-in for the libretro core, so the front end's tests run
// without the real libretro layer: it answers loads as planned, draws a known
// picture, sends planned sound and records every call. Component: frontend tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/libretro.h"

struct fake_core_plan {
	double   fps = 60.0;
	double   sample_rate = 48000.0;
	std::vector<std::string> failing;   // paths ending in one of these fail to load
	unsigned width = 320, height = 224; // frame size handed to the video callback
	size_t   pitch = 0;                 // 0: 4 x width
	int      frame_data = 0;            // 0 the picture, 1 null, 2 the hardware-frame marker
	std::vector<int16_t> audio;         // interleaved stereo frames sent on every run
	int      fatal_at_run = -1;         // retro_run number (from 1) that ends in fatal_error
	int64_t  run_cost_ns = 0;           // virtual time each run takes
	int      stall_run = -1;            // this run takes stall_ns instead
	int64_t  stall_ns = 0;
	std::function<void(int run)> on_run;// called inside each run, after the pad is read
};

struct fake_core_record {
	std::vector<std::string> calls;     // "init", "load PATH", "run", "reset", "unload", "deinit", ...
	std::vector<uint16_t>    pad;       // pad 1 buttons (bit = joypad id) seen by each run
	std::vector<uint16_t>    pad2;      // the same for pad 2
	int                      runs = 0;
	retro_environment_t        env = nullptr;
	retro_video_refresh_t      video = nullptr;
	retro_audio_sample_t       audio_sample = nullptr;
	retro_audio_sample_batch_t audio_batch = nullptr;
	retro_input_poll_t         poll = nullptr;
	retro_input_state_t        input = nullptr;
};

extern fake_core_plan   fake_plan;
extern fake_core_record fake_rec;

void fake_core_reset();
// The pixel the fake core draws at column x, row y.
uint32_t fake_pixel(unsigned x, unsigned y);
// Number of recorded calls equal to `call`.
int fake_count(std::string const &call);
