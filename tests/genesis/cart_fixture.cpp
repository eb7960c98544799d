// Shared fixture of the small cartridge-hardware tests: machines through the
// real allocator over a test ROM database. Component: genesis tests.
#include "cart_fixture.h"

#include <cstdlib>
#include <cstring>

#include "core/tern.h"
#include "cpu/backend.h"
#include "genesis/romdb.h"
#include "romdb_fixture.h"

void CartTest::TearDown()
{
	// The base class takes its part down first, while the test database is still in place.
	GenesisTest::TearDown();
	if (swapped) {
		// The former tree goes back before the test tree is freed, so the database in use is not a
		// freed one.
		romdb_use_db(kept_tree);
		tern_free(test_tree);
		swapped = false;
	}
}

void CartTest::use_db(char const *text)
{
	// Meant for one call per test: a second would overwrite kept_tree with the first test tree.
	test_tree = test_db(text);
	kept_tree = romdb_use_db(test_tree);
	swapped = true;
}

std::vector<uint8_t> CartTest::image(uint32_t size, char const *id)
{
	std::vector<uint8_t> rom = gen_test_image("JUE", {0x60, 0xFE});
	rom.resize(size, 0);
	// Blanks 0x180 to 0x18D. "GM " takes three bytes, which leaves 11 for the id; size must reach
	// past this field.
	memset(&rom[0x180], 0, 14);
	if (id) {
		memcpy(&rom[0x180], "GM ", 3);
		memcpy(&rom[0x183], id, strlen(id));
	}
	return rom;
}

uint8_t CartTest::rb(uint32_t address)
{
	return read_byte(address, gen->m68k->mem_pointers, &gen->m68k->options->gen, gen->m68k);
}

uint16_t CartTest::rw(uint32_t address)
{
	return read_word(address, gen->m68k->mem_pointers, &gen->m68k->options->gen, gen->m68k);
}

void CartTest::wb(uint32_t address, uint8_t value)
{
	write_byte(address, value, gen->m68k->mem_pointers, &gen->m68k->options->gen, gen->m68k);
}

// Through the row's word handler, as a word write that no row takes directly.
void CartTest::ww(uint32_t address, uint16_t value)
{
	cpu_options const *opts = &gen->m68k->options->gen;
	memmap_chunk const *row = find_map_chunk(address, opts, 0, nullptr);
	ASSERT_NE(row, nullptr);
	ASSERT_NE(row->write_16, nullptr);
	// The handler gets the masked address. A failed ASSERT above only returns from ww, without
	// writing.
	row->write_16(address & row->mask, gen->m68k, value);
}

std::vector<uint8_t> CartTest::save_state()
{
	size_t size = 0;
	uint8_t *data = gen->header.serialize(&gen->header, &size);
	std::vector<uint8_t> out(data, data + size);
	// The serialized buffer belongs to the caller, so it is freed once copied.
	free(data);
	return out;
}

void CartTest::load_state(std::vector<uint8_t> &state)
{
	gen->header.deserialize(&gen->header, state.data(), state.size());
}
