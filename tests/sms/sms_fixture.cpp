// Shared fixture of the Master System family tests: images, the libretro
// front end callbacks, tone measurement and headless runs. Component: sms tests.
#include "sms_fixture.h"

#include <cstdlib>
#include <sys/wait.h>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/libretro.h"
#include "core/system.h"

sms_frontend sf;

std::vector<uint8_t> sms_image(std::vector<uint8_t> const &program, uint32_t size, bool numbered)
{
	// `program` must fit in `size`: the copy below does not clip it. Bytes past its end stay 0.
	std::vector<uint8_t> image(size, 0);
	std::copy(program.begin(), program.end(), image.begin());
	if (numbered) {
		// The number replaces whatever the program has at that offset. For size 0x40000 this marks
		// 16 banks, bank 5 at 0x16000.
		for (uint32_t bank = 0; bank * 0x4000 < size; bank++) {
			image[bank * 0x4000 + 0x2000] = (uint8_t)bank;
		}
	}
	return image;
}

std::string sms_image_file(std::vector<uint8_t> const &image, char const *name)
{
	std::string path = test_temp_dir() + "/" + name;
	return test_write_file(path, image.data(), image.size()) ? path : "";
}

std::vector<uint8_t> sms_sox_tape(char const *format, double seconds, int hz)
{
	std::string path = test_temp_dir() + "/tape.wav";
	std::string cmd = std::string("sox -D -n ") + format + " " + path + " synth " + std::to_string(seconds) + " square "
	                  + std::to_string(hz) + " >/dev/null 2>&1";
	int raw = std::system(cmd.c_str());
	// The shell exits with 127 when it cannot find sox, so a missing tool also ends in the empty
	// result.
	if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
		return {};
	}
	return test_read_file(path);
}

bool SmsMachine::load(std::string const &path, char const *system, std::map<std::string, std::string> options)
{
	// Resetting the front end drops the pictures, sound and options of an earlier load; only the
	// system folder is carried over.
	std::string system_dir = sf.system_dir;
	sf = sms_frontend();
	sf.system_dir = system_dir;
	sf.options = options;
	// Set after the copy, so `system` wins over an entry of the same key in `options`.
	sf.options["korvane_system_type"] = system;
	sf.pixel_mask = 0xFFFFFF;
	if (!test_frontend_load(&sf, path)) {
		return false;
	}
	retro_system_av_info av = {};
	retro_get_system_av_info(&av);
	sf.sample_rate = av.timing.sample_rate;
	sms = (sms_context *)current_system;
	return sms != nullptr;
}

void SmsMachine::frames(uint32_t n)
{
	for (uint32_t i = 0; i < n; i++) {
		retro_run();
	}
}

void SmsMachine::TearDown()
{
	retro_unload_game();
	retro_deinit();
	sms = nullptr;
}

double sms_tone_hz(std::vector<int16_t> const &samples, size_t from, double rate)
{
	// Also keeps the unsigned `size() - from` below from wrapping.
	if (samples.size() <= from + 1 || rate <= 0) {
		return 0;
	}
	// Crossings of the mean, so a DC offset does not hide them.
	double mean = 0;
	for (size_t i = from; i < samples.size(); i++) {
		mean += samples[i];
	}
	mean /= (double)(samples.size() - from);
	size_t rises = 0;
	for (size_t i = from + 1; i < samples.size(); i++) {
		// Below, then at or above: a sample equal to the mean cannot count one rise twice, and a
		// constant signal gives 0.
		if (samples[i - 1] < mean && samples[i] >= mean) {
			rises++;
		}
	}
	// For example, 220 rises in 22,050 samples at 44,100 Hz give 440 Hz.
	return rises * rate / (double)(samples.size() - from);
}

int sms_headless(std::string const &args, std::string const &image_path)
{
	// The shell splits this line at spaces, so `args` can hold several options but the image path
	// must contain none.
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " " + args + " " + image_path + " >/dev/null 2>&1";
	int raw = std::system(cmd.c_str());
	// A run ended by a signal gives -1.
	return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
