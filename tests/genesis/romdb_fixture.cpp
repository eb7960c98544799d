// Shared fixture of the cartridge tests.
#include "romdb_fixture.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>

#include "core/config.h"
#include "core/libkorvane.h"
#include "core/util.h"

// Supplies cartridge images, database trees and error capture to the tests. The put helpers write
// header fields into a buffer from test_image, and test_free releases the description and then the
// image it ended with. test_expect_fatal works through the globals last_warning, load_recovery and
// load_recovery_armed, so one capture cannot run inside another.
static uint8_t work_ram[0x10000];

memmap_chunk const test_base_map[2] = {
	{0xE00000, 0x1000000, 0xFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, work_ram,
	 nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	{0xA00000, 0xA12000, 0x1FFFF, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
};

uint8_t *test_image(uint32_t size)
{
	return (uint8_t *)aligned_calloc(romdb_buffer_size(size), 1, 16);
}

void test_put(uint8_t *rom, uint32_t offset, char const *text)
{
	memcpy(rom + offset, text, strlen(text));
}

void test_put_be32(uint8_t *rom, uint32_t offset, uint32_t value)
{
	rom[offset] = value >> 24;
	rom[offset + 1] = value >> 16;
	rom[offset + 2] = value >> 8;
	rom[offset + 3] = value;
}

void test_put_ram_block(uint8_t *rom, uint8_t type, uint32_t start, uint32_t last)
{
	test_put(rom, 0x1B0, "RA");
	rom[0x1B2] = type;
	rom[0x1B3] = 0x20;
	test_put_be32(rom, 0x1B4, start);
	test_put_be32(rom, 0x1B8, last);
}

void test_product_id(uint8_t *rom, char const *id)
{
	memset(rom + 0x180, ' ', 14);
	test_put(rom, 0x180, "GM ");
	test_put(rom, 0x183, id);
}

tern_node *test_db(char const *text)
{
	char *copy = strdup(text);
	tern_node *db = parse_config(copy);
	free(copy);
	return db;
}

std::string test_expect_fatal(test_load_fn fn, void *data)
{
	register_log_handler(lib_log_handler);
	last_warning[0] = 0;
	// A local changed after setjmp is indeterminate after a longjmp unless it is volatile.
	volatile bool returned = false;
	if (!setjmp(load_recovery)) {
		load_recovery_armed = true;
		fn(data);
		load_recovery_armed = false;
		returned = true;
	}
	register_log_handler(nullptr);
	return returned ? std::string() : std::string(last_warning);
}

void test_free(rom_info *info)
{
	// Read out before the description goes, because free_rom_info leaves the image to the caller.
	void *rom = info->rom;
	free_rom_info(info);
	aligned_free(rom);
}
