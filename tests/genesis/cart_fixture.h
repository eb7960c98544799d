// Shared fixture of the small cartridge-hardware tests (NOR flash, Realtec,
// multi-game, Wukong, Radica, XBAND): machines made by the real allocator,
// with a test ROM database in the built-in one's place when a test asks.
// Component: genesis tests.
#pragma once
#include <cstdint>
#include <vector>

#include "cpu/m68k_core.h"
#include "genesis_fixture.h"

struct tern_node;

class CartTest : public GenesisTest {
protected:
	void TearDown() override;
	// The allocator describes cartridges from `text` until the test ends.
	void     use_db(char const *text);
	// An image of `size` bytes (reset vectors, a loop at 0x200) whose product
	// id reads `id` (a key of the test database); no id leaves 0x180 blank.
	std::vector<uint8_t> image(uint32_t size, char const *id = nullptr);
	uint8_t  rb(uint32_t address);
	uint16_t rw(uint32_t address);
	void     wb(uint32_t address, uint8_t value);
	void     ww(uint32_t address, uint16_t value);
	// The machine's state through its serialize slot, and back.
	std::vector<uint8_t> save_state();
	void     load_state(std::vector<uint8_t> &state);
	tern_node *test_tree = nullptr;
	tern_node *kept_tree = nullptr;
	bool       swapped = false;
};
