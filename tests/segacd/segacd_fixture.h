// Shared fixture of the Sega CD machine tests: the homemade BIOS and the
// fixture disc written to a folder, a machine loaded from them through the
// libretro layer, and access to both CPUs' buses through their real maps.
// Component: segacd tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_frontend.h"
#include "genesis/genesis.h"
#include "segacd/segacd.h"

// The BIOS image under the three region names in `dir`.
// FNV-1a over `size` bytes, continuing from `hash`.
uint64_t scd_fnv(uint64_t hash, void const *data, size_t size);
// Sets the Pico test program (pico_machine) to run at SR 0x2200 with its
// speech chip kept fed: the bytes its start reads at 0x300-0x303.
void scd_pico_speech_fed(std::vector<uint8_t> &image);
// Turns the port trace off unless a test asked for it: the Copera traces
// every port access, and its programs make thousands.
void scd_trace_off();
// Every sound chip's source of the running machine (any machine that keeps
// states), the PSG first.
std::vector<audio_source *> scd_sound_sources(system_header *sys);

bool scd_write_bios(std::string const &dir, std::vector<uint8_t> const &bios);

// A word or byte as the CPU `cpu` sees it at `address`, through its map.
uint16_t scd_read16(m68k_context *cpu, uint32_t address);
uint8_t  scd_read8(m68k_context *cpu, uint32_t address);
void     scd_write16(m68k_context *cpu, uint32_t address, uint16_t value);
void     scd_write8(m68k_context *cpu, uint32_t address, uint8_t value);

class SegaCdTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	// Loads the fixture disc (CUE+BIN) with `bios` (empty: the homemade
	// one) from `dir` (empty: a new folder); false when the core refused it.
	bool load(std::vector<uint8_t> const &bios = {}, std::string const &dir = "");
	void unload();
	// Runs `n` frames through the libretro layer.
	void frames(int n);
	uint16_t main16(uint32_t a) { return scd_read16(gen->m68k, a); }
	uint8_t  main8(uint32_t a) { return scd_read8(gen->m68k, a); }
	void     main16(uint32_t a, uint16_t v) { scd_write16(gen->m68k, a, v); }
	void     main8(uint32_t a, uint8_t v) { scd_write8(gen->m68k, a, v); }
	uint16_t sub16(uint32_t a) { return scd_read16(cd->sub_m68k, a); }
	uint8_t  sub8(uint32_t a) { return scd_read8(cd->sub_m68k, a); }
	void     sub16(uint32_t a, uint16_t v) { scd_write16(cd->sub_m68k, a, v); }
	void     sub8(uint32_t a, uint8_t v) { scd_write8(cd->sub_m68k, a, v); }
	// Work RAM word at 68000 address 0xFF0000 + offset.
	uint16_t work_ram(uint32_t offset) { return gen->work_ram[offset / 2]; }

	test_frontend    fe;
	std::string      dir;
	genesis_context *gen = nullptr;
	segacd_context  *cd = nullptr;
};
