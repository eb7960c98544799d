// The recording fake core behind the front end's tests. Component: frontend tests.
#include "fake_core.h"

#include <cstring>

#include "core/util.h"
#include "host/standin/standin.h"

// Stands in for a libretro core: each entry point logs its call in fake_rec and behaves as
// fake_plan says. The callbacks handed over through the retro_set functions are kept in the
// record, and retro_run uses them to poll, read two pads and deliver a picture and sound. All of
// this state is global, so fake_core_reset comes before the plan is filled in and the callbacks
// are set.
fake_core_plan   fake_plan;
fake_core_record fake_rec;

static std::vector<uint32_t> picture;  // the last frame drawn, kept while its shape holds
static size_t   picture_pitch;
static unsigned picture_rows, picture_width;
static bool loaded;

void fake_core_reset()
{
	fake_plan = fake_core_plan();
	fake_rec = fake_core_record();
	picture.clear();
	// A zero pitch differs from that of a normal frame, so the next run redraws even if rows and
	// width are unchanged.
	picture_pitch = 0;
	loaded = false;
}

uint32_t fake_pixel(unsigned x, unsigned y)
{
	// Every pixel is nonzero because of 0x80, and distinct for x below 2048 and y below 4096: x =
	// 300, y = 5 gives 0x2C0590.
	return (x & 0xFF) << 16 | (y & 0xFF) << 8 | 0x80 | (x >> 8) << 4 | (y >> 8);
}

int fake_count(std::string const &call)
{
	int n = 0;
	for (std::string const &c : fake_rec.calls) {
		// Whole strings are compared, arguments included, so "load" does not count "load a.bin".
		n += c == call;
	}
	return n;
}

extern "C" void retro_set_environment(retro_environment_t cb) { fake_rec.env = cb; }
extern "C" void retro_set_video_refresh(retro_video_refresh_t cb) { fake_rec.video = cb; }
extern "C" void retro_set_audio_sample(retro_audio_sample_t cb) { fake_rec.audio_sample = cb; }
extern "C" void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { fake_rec.audio_batch = cb; }
extern "C" void retro_set_input_poll(retro_input_poll_t cb) { fake_rec.poll = cb; }
extern "C" void retro_set_input_state(retro_input_state_t cb) { fake_rec.input = cb; }

extern "C" void retro_init(void) { fake_rec.calls.push_back("init"); }

extern "C" void retro_deinit(void)
{
	fake_rec.calls.push_back("deinit");
}

extern "C" void retro_set_controller_port_device(unsigned port, unsigned device)
{
	fake_rec.calls.push_back("controller " + std::to_string(port) + " " + std::to_string(device));
}

extern "C" bool retro_load_game(retro_game_info const *game)
{
	std::string path = game && game->path ? game->path : "";
	fake_rec.calls.push_back("load " + path);
	for (std::string const &f : fake_plan.failing) {
		// Matches the end of the path; the size test comes first to keep the subtraction from
		// wrapping.
		if (path.size() >= f.size() && !path.compare(path.size() - f.size(), f.size(), f)) {
			retro_message msg = {"cannot read the image", 600};
			fake_rec.env(RETRO_ENVIRONMENT_SET_MESSAGE, &msg);
			return false;
		}
	}
	loaded = true;
	return true;
}

extern "C" void retro_unload_game(void)
{
	fake_rec.calls.push_back("unload");
	loaded = false;
}

extern "C" void retro_get_system_av_info(retro_system_av_info *info)
{
	memset(info, 0, sizeof(*info));
	info->geometry = {fake_plan.width, fake_plan.height, fake_plan.width, fake_plan.height, 4.0f / 3};
	info->timing = {fake_plan.fps, fake_plan.sample_rate};
}

extern "C" void retro_reset(void) { fake_rec.calls.push_back("reset"); }

extern "C" void retro_run(void)
{
	fake_rec.calls.push_back("run");
	// Runs count from 1, so a plan value of 0 matches no run.
	int run = ++fake_rec.runs;
	fake_rec.poll();
	uint16_t bits = 0, bits2 = 0;
	for (unsigned id = 0; id < 12; id++) {
		bits |= (uint16_t)((fake_rec.input(0, RETRO_DEVICE_JOYPAD, 0, id) ? 1 : 0) << id);
		bits2 |= (uint16_t)((fake_rec.input(1, RETRO_DEVICE_JOYPAD, 0, id) ? 1 : 0) << id);
	}
	fake_rec.pad.push_back(bits);
	fake_rec.pad2.push_back(bits2);
	// The hook runs before the frame's plan fields are read, so its changes to size, pitch or
	// sound apply to this same run.
	if (fake_plan.on_run) {
		fake_plan.on_run(run);
	}
	if (run == fake_plan.fatal_at_run) {
		fatal_error("fake machine fault at run %d\n", run);
	}
	standin_advance(run == fake_plan.stall_run ? fake_plan.stall_ns : fake_plan.run_cost_ns);

	size_t pitch = fake_plan.pitch ? fake_plan.pitch : 4 * (size_t)fake_plan.width;
	// A height above 4096 draws no rows, though the callback still reports the planned height.
	unsigned rows = fake_plan.height <= 4096 ? fake_plan.height : 0;
	if (pitch != picture_pitch || rows != picture_rows || fake_plan.width != picture_width) {
		picture_pitch = pitch, picture_rows = rows, picture_width = fake_plan.width;
		// The two spare words cover the division rounding down and keep the buffer non-empty with
		// no rows.
		picture.assign(pitch * rows / 4 + 2, 0);
		for (unsigned y = 0; y < rows; y++) {
			for (unsigned x = 0; x < fake_plan.width && x < pitch / 4; x++) {
				uint32_t pixel = fake_pixel(x, y);
				// An odd pitch can leave a row unaligned, hence the byte copy.
				memcpy((uint8_t *)picture.data() + y * pitch + x * 4, &pixel, 4);
			}
		}
	}
	// In libretro a null pointer repeats the previous frame, and the special value means a
	// hardware-rendered one.
	void const *data = fake_plan.frame_data == 1 ? nullptr
	                   : fake_plan.frame_data == 2 ? RETRO_HW_FRAME_BUFFER_VALID
	                                              : (void const *)picture.data();
	fake_rec.video(data, fake_plan.width, fake_plan.height, pitch);
	if (!fake_plan.audio.empty()) {
		// Samples are interleaved left and right, so half their number is the frame count.
		fake_rec.audio_batch(fake_plan.audio.data(), fake_plan.audio.size() / 2);
	}
}

extern "C" unsigned retro_api_version(void) { return RETRO_API_VERSION; }
extern "C" void retro_get_system_info(retro_system_info *info) { memset(info, 0, sizeof(*info)); }
extern "C" size_t retro_serialize_size(void) { return 0; }
extern "C" bool retro_serialize(void *, size_t) { return false; }
extern "C" bool retro_unserialize(void const *, size_t) { return false; }
extern "C" void retro_cheat_reset(void) {}
extern "C" void retro_cheat_set(unsigned, bool, char const *) {}
extern "C" bool retro_load_game_special(unsigned, retro_game_info const *, size_t) { return false; }
extern "C" unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }
extern "C" void *retro_get_memory_data(unsigned) { return nullptr; }
extern "C" size_t retro_get_memory_size(unsigned) { return 0; }
