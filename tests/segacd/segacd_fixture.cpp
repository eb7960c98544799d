// Shared fixture of the Sega CD machine tests. Component: segacd tests.
#include "segacd/segacd_fixture.h"

#include <cstring>

#include "common/test_support.h"
#include "core/config.h"
#include "core/libretro.h"
#include "core/system.h"
#include "core/tern.h"
#include "cpu/m68k_core.h"
#include "sms/coleco.h"
#include "sms/sms.h"
#include "sound/pico_pcm.h"
#include "sound/psg.h"
#include "sound/ym2612.h"
#include "sound/ymf262.h"
#include "sound/ymz263b.h"
#include "segacd/disc_fixture.h"

// Builds a Sega CD machine for a test and reaches into it. Loading writes BIOS and disc into one
// folder, points the front end there and starts the core, which leaves the machine in the global
// current_system; the fixture's gen and cd pointers are views into it and die with unload. Bus
// helpers go through a CPU's own memory map, so tests meet the same handlers and buffers as
// programs. The remaining helpers change the config or a program image, gather audio sources, or
// hash bytes.
bool scd_write_bios(std::string const &dir, std::vector<uint8_t> const &bios)
{
	for (char const *name : {"/bios_CD_U.bin", "/bios_CD_E.bin", "/bios_CD_J.bin"}) {
		if (!test_write_file(dir + name, bios.data(), bios.size())) {
			return false;
		}
	}
	return true;
}

uint16_t scd_read16(m68k_context *cpu, uint32_t address)
{
	return read_word(address, cpu->mem_pointers, &cpu->options->gen, cpu);
}

uint8_t scd_read8(m68k_context *cpu, uint32_t address)
{
	return read_byte(address, cpu->mem_pointers, &cpu->options->gen, cpu);
}

// The generated code's path for a word write: the buffer when the row takes
// writes and has one, else the row's handler.
void scd_write16(m68k_context *cpu, uint32_t address, uint16_t value)
{
	cpu_options const *opts = &cpu->options->gen;
	address &= opts->address_mask;
	// The address is masked first because rows are matched on the CPU's bus width, not on all 32
	// bits.
	memmap_chunk const *row = find_map_chunk(address, opts, 0, nullptr);
	ASSERT_NE(row, nullptr);
	uint32_t offset = address & row->mask;
	if (row->shift > 0) {
		offset <<= row->shift;
	}
	if (row->flags & MMAP_WRITE) {
		// A pointer-indexed row can have a null entry at the moment; the write then falls through
		// to the handler, and is dropped if there is none.
		uint8_t *base = (row->flags & MMAP_PTR_IDX) ? (uint8_t *)cpu->mem_pointers[row->ptr_index] : row->buffer;
		if (base) {
			// A row holding one byte per word cannot take a two-byte copy.
			ASSERT_FALSE(row->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN));
			memcpy(base + offset, &value, 2);
			return;
		}
	}
	if (row->write_16) {
		row->write_16(offset, cpu, value);
	}
}

void scd_write8(m68k_context *cpu, uint32_t address, uint8_t value)
{
	write_byte(address, value, cpu->mem_pointers, &cpu->options->gen, cpu);
}

void SegaCdTest::SetUp() {}

void SegaCdTest::TearDown()
{
	unload();
}

bool SegaCdTest::load(std::vector<uint8_t> const &bios, std::string const &folder)
{
	dir = folder.empty() ? test_temp_dir() : folder;
	std::vector<uint8_t> image = bios.empty() ? test_program("scd_bios") : bios;
	if (!scd_write_bios(dir, image)) {
		return false;
	}
	disc_fixture disc = disc_fixture_write(dir);
	fe.system_dir = dir;
	// The type is checked before the cast below; a refused load leaves gen and cd unset.
	if (!test_frontend_load(&fe, disc.cue_bin) || !current_system || current_system->type != SYSTEM_SEGACD) {
		return false;
	}
	gen = (genesis_context *)current_system;
	cd = gen->segacd;
	return cd != nullptr;
}

void SegaCdTest::unload()
{
	// Null after a refused load or an earlier unload, so tests may unload by hand before TearDown
	// does.
	if (current_system) {
		retro_unload_game();
	}
	retro_deinit();
	gen = nullptr;
	cd = nullptr;
}

void SegaCdTest::frames(int n)
{
	for (int i = 0; i < n; i++) {
		retro_run();
	}
}

void scd_trace_off()
{
	// Keys are NUL-separated; the literal's own terminator adds the empty key that ends the path.
	// Any value already set wins.
	if (!tern_find_path(config, "ui\0trace\0", TVAL_PTR).ptrval) {
		tern_val off;
		off.ptrval = strdup("off");
		config = tern_insert_path(config, "ui\0trace\0", off, TVAL_PTR);
	}
}

std::vector<audio_source *> scd_sound_sources(system_header *sys)
{
	if (sys->type == SYSTEM_COLECOVISION) {
		return {((coleco_context *)sys)->psg->audio};
	}
	if (sys->type == SYSTEM_SMS || sys->type == SYSTEM_GAME_GEAR || sys->type == SYSTEM_SG1000 ||
	    sys->type == SYSTEM_SC3000) {
		return {((sms_context *)sys)->psg->audio};
	}
	genesis_context *gen = (genesis_context *)sys;
	std::vector<audio_source *> out = {gen->psg->audio};
	if (gen->ym) {
		out.push_back(gen->ym->audio);
	}
	if (gen->pico_adpcm) {
		out.push_back(gen->pico_adpcm->audio);
	}
	// The YMF262 is reached only through this check, so both chips must exist together.
	if (gen->ymz263b) {
		out.push_back(gen->ymz263b->audio);
		out.push_back(gen->ymf262->audio);
	}
	if (gen->segacd) {
		out.push_back(gen->segacd->pcm.audio);
		out.push_back(gen->segacd->fader.source);
	}
	return out;
}

uint64_t scd_fnv(uint64_t hash, void const *data, size_t size)
{
	uint8_t const *p = (uint8_t const *)data;
	for (size_t i = 0; i < size; i++) {
		hash = (hash ^ p[i]) * 1099511628211ull;
	}
	return hash;
}

void scd_pico_speech_fed(std::vector<uint8_t> &image)
{
	// The highest index written is 0x303; shorter images stay unchanged, and byte 0x302 is left
	// alone.
	if (image.size() >= 0x304) {
		image[0x300] = 0x22;
		image[0x301] = 0x00;
		image[0x303] = 0x01;
	}
}
