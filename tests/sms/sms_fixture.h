// Shared fixture of the Master System family tests: cartridge images built
// from assembled programs, a small libretro front end that loads them the
// way a user does and keeps the pictures and sound, and headless-host runs.
// Component: sms tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/test_frontend.h"
#include "sms/sms.h"

// An image of `size` bytes: the program at 0, and when `numbered` each 16 KB
// bank's own number at offset 0x2000 of the bank.
std::vector<uint8_t> sms_image(std::vector<uint8_t> const &program, uint32_t size, bool numbered);
// The image as a file in a fresh temporary folder.
std::string          sms_image_file(std::vector<uint8_t> const &image, char const *name);

// A WAVE tape made by sox: `seconds` of a square wave of `hz` starting high,
// in `format` (sox's output options, e.g. "-r 8000 -b 8 -c 1"); empty when
// sox failed.
std::vector<uint8_t> sms_sox_tape(char const *format, double seconds, int hz);

// The shared test front end with the sound's sample rate; pictures keep the
// 24 colour bits only.
struct sms_frontend : test_frontend {
	double sample_rate = 0;
};
extern sms_frontend sf;

// Loads through retro_load_game with korvane_system_type = `system`.
class SmsMachine : public ::testing::Test {
protected:
	sms_context *sms = nullptr;
	bool load(std::string const &path, char const *system, std::map<std::string, std::string> options = {});
	void frames(uint32_t n);
	void TearDown() override;
};

// Rising zero crossings per second of the left channel from sample `from` on.
double sms_tone_hz(std::vector<int16_t> const &samples, size_t from, double rate);

// Runs korvane_headless on `image_path` with `args`; its exit status, or -1.
int sms_headless(std::string const &args, std::string const &image_path);
