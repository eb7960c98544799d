// Shared fixture of the Mega Drive machine tests: cartridge images, machines
// made through the real allocator, per-test configuration and captured log
// lines. Component: genesis tests.
#include "genesis_fixture.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/system.h"
#include "core/tern.h"
#include "core/util.h"

// Builds small cartridge images, turns them into machines and keeps each test's global state apart
// from the next. SetUp swaps in an empty configuration tree and routes log text into log_lines;
// TearDown undoes this in reverse, machine first. Keys meant to shape a machine must be set
// between SetUp and build.
static std::vector<std::string> log_lines;
static tern_node *saved_config;

static void capture_log(int, char const *text)
{
	log_lines.push_back(text);
}

std::vector<std::string> &gen_test_log()
{
	return log_lines;
}

bool gen_test_logged(std::string const &text)
{
	for (auto const &line : log_lines) {
		if (line.find(text) != std::string::npos) {
			return true;
		}
	}
	return false;
}

std::vector<uint8_t> gen_test_image(char const *regions, std::vector<uint8_t> const &code)
{
	// 64 KiB at least, so the cartridge row is not a mirror of a tiny image.
	std::vector<uint8_t> image(std::max<size_t>(0x10000, 0x200 + code.size()), 0);
	// Stores big-endian, the 68000's order: 0x00FFFE00 becomes 00 FF FE 00.
	auto put32 = [&](uint32_t at, uint32_t v) {
		image[at] = v >> 24;
		image[at + 1] = v >> 16;
		image[at + 2] = v >> 8;
		image[at + 3] = v;
	};
	put32(0, 0x00FFFE00);
	put32(4, 0x200);
	memcpy(&image[0x100], "SEGA MEGA DRIVE ", 16);
	memcpy(&image[0x120], "KORVANE MACHINE TEST", 20);
	// Spaces go in first, so "JU" leaves 14 of the 16 bytes blank.
	memset(&image[0x1F0], ' ', 16);
	memcpy(&image[0x1F0], regions, strlen(regions));
	if (!code.empty()) {
		memcpy(&image[0x200], code.data(), code.size());
	}
	return image;
}

void gen_test_config(char const *path, char const *value)
{
	tern_val v;
	v.ptrval = strdup(value);
	config = tern_insert_path(config, path, v, TVAL_PTR);
}

genesis_context *gen_test_machine(std::vector<uint8_t> const &image, uint8_t force_region)
{
	// The buffer is a zero-filled power of two of at least 512 KiB, so a 64 KiB image gets 0x80000
	// bytes, while the allocator is still told the image's own size.
	uint32_t size = nearest_pow2(image.size());
	if (size < 0x80000) {
		size = 0x80000;
	}
	void *rom = aligned_calloc(size, 1, 16);
	memcpy(rom, image.data(), image.size());
	system_header *sys = alloc_config_genesis(rom, image.size(), nullptr, 0, 0, force_region);
	current_system = sys;
	return (genesis_context *)sys;
}

void gen_test_free(genesis_context *gen)
{
	if (gen) {
		// Cleared before the free so that current_system never points at a released machine.
		if (current_system == &gen->header) {
			current_system = nullptr;
		}
		gen->header.free_context(&gen->header);
	}
}

void GenesisTest::SetUp()
{
	saved_config = config;
	config = nullptr;
	gen_test_config("ui\0machine_freeze_action\0", "ignore");
	log_lines.clear();
	register_log_handler(capture_log);
}

void GenesisTest::TearDown()
{
	gen_test_free(gen);
	gen = nullptr;
	register_log_handler(nullptr);
	tern_free(config);
	config = saved_config;
}

genesis_context *GenesisTest::build(std::vector<uint8_t> const &image, uint8_t force_region)
{
	gen_test_free(gen);
	gen = gen_test_machine(image, force_region);
	// Drops lines logged during construction, so tests see only what their own accesses cause.
	log_lines.clear();
	return gen;
}
