// Shared fixture of the Mega Drive machine tests: cartridge images built at
// test time, machines made through the real allocator, configuration keys set
// for one test, and the log lines the machine wrote. Component: genesis tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "genesis/genesis.h"

// A cartridge image: reset vectors, a header with the region letters at
// 0x1F0 and `code` placed at 0x200 (the reset vector points there); 64 KiB
// or more.
std::vector<uint8_t> gen_test_image(char const *regions, std::vector<uint8_t> const &code = {});

// Sets one configuration key ("a\0b\0" form) for the rest of the test; the
// fixture restores the tree when the test ends.
void gen_test_config(char const *path, char const *value);

// Builds a cartridge machine over a copy of the image and makes it current.
genesis_context *gen_test_machine(std::vector<uint8_t> const &image, uint8_t force_region = 0);
void             gen_test_free(genesis_context *gen);

// Log lines (all levels) since the last clear.
std::vector<std::string> &gen_test_log();
bool                      gen_test_logged(std::string const &text);

// Base for the test classes: machine freezes are ignored and logged, the
// configuration and the log start empty, the machine is freed at the end.
#include <gtest/gtest.h>
class GenesisTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	genesis_context *build(std::vector<uint8_t> const &image, uint8_t force_region = 0);
	genesis_context *gen = nullptr;
};
