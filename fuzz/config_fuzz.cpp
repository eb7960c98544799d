// Fuzz target: the configuration text parser, behind both the configuration
// and the ROM database. An even first byte parses the text as a configuration
// and looks up what the program asks of one; an odd one makes it the ROM
// database entry of a Mega Drive image and describes the image from it, as a
// load does. Component: fuzz (test tooling).
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/tern.h"
#include "cpu/backend.h"
#include "core/util.h"
#include "fuzz/fuzz_common.h"
#include "genesis/romdb.h"

static uint8_t work_ram[0x10000];

struct config_run {
	char       *text;
	tern_node  *tree;
	uint8_t    *rom;
	uint32_t    rom_size;
};

static void parse(void *arg)
{
	config_run *run = (config_run *)arg;
	run->tree = parse_config(run->text);
}

static void count_values(char *, tern_val, uint8_t, void *data)
{
	++*(uint32_t *)data;
}

// A few of the paths the program reads, and a walk over the whole tree (a
// key too long for the walk is a fatal error, recovered from here).
static void look_up(void *arg)
{
	config_run *run = (config_run *)arg;
	static char const *const paths[] = {
		"system\0ram_init\0", "system\0default_region\0", "io\0devices\0", "audio\0psg_gain\0",
		"video\0ntsc\0overscan\0top\0", "bindings\0keys\0",
	};
	for (char const *path : paths) {
		tern_find_path(run->tree, path, TVAL_PTR);
		tern_find_path(run->tree, path, TVAL_NODE);
	}
	uint32_t values = 0;
	tern_foreach(run->tree, count_values, &values);
	tern_count(run->tree);
}

// The longest key in `tree` and the blocks under it. The database is walked
// by a tern_foreach that ends the program past 127 bytes by design; the
// database the program carries has only short keys, so longer ones are left
// out here rather than reported.
static uint32_t longest_key(tern_node *n, uint32_t depth)
{
	// A loop along a key: a key megabytes long must not run out of stack.
	uint32_t longest = depth;
	while (n) {
		uint32_t side = longest_key(n->lower, depth);
		longest = side > longest ? side : longest;
		side = longest_key(n->higher, depth);
		longest = side > longest ? side : longest;
		if (!n->el) {
			side = n->valtype == TVAL_NODE ? longest_key(n->straight.value.treeval, 0) : 0;
			longest = side > longest ? side : longest;
			break;
		}
		n = n->straight.next;
		depth++;
		longest = depth > longest ? depth : longest;
	}
	return longest;
}

// A 128 KiB image whose product id is the entry's key.
static void describe(void *arg)
{
	config_run *run = (config_run *)arg;
	tern_node *db = tern_insert_node(nullptr, "FZ-DB001", run->tree);
	run->tree = db;
	memcpy(run->rom + 0x100, "SEGA MEGA DRIVE ", 16);
	memcpy(run->rom + 0x180, "GM FZ-DB001 -00", 15);
	memcpy(run->rom + 0x1F0, "JUE", 3);
	memcpy(run->rom, "\x00\xFF\xFE\x00\x00\x00\x02\x00", 8);
	memmap_chunk ram = {};
	ram.start = 0xE00000;
	ram.end = 0x1000000;
	ram.mask = sizeof(work_ram) - 1;
	ram.flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	ram.buffer = work_ram;
	uint8_t *replaced = nullptr;
	rom_info info = configure_rom_handing_back(db, run->rom, run->rom_size, nullptr, 0, &ram, 1, &replaced);
	if (replaced) {
		run->rom = (uint8_t *)info.rom;
		aligned_free(replaced);
	}
	free_rom_info(&info);
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	config_run run = {};
	run.text = (char *)malloc(in.size + 1);
	memcpy(run.text, in.data, in.size);
	run.text[in.size] = 0;
	if (fuzz_guarded(parse, &run)) {
		if (in.mode & 1 && longest_key(run.tree, 0) < 120) {
			run.rom_size = 0x20000;
			run.rom = (uint8_t *)aligned_calloc(run.rom_size, 1, 16);
			fuzz_guarded(describe, &run);
			aligned_free(run.rom);
		} else if (!(in.mode & 1)) {
			fuzz_guarded(look_up, &run);
		}
	}
	tern_free(run.tree);
	free(run.text);
	return 0;
}
