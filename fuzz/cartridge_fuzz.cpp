// Fuzz target: cartridge images as a user's file (raw, SMD, gzip), the
// machine-type detection, and the description the ROM database or the header
// heuristics give them. The first byte picks the file name's extension.
// Component: fuzz (test tooling, never part of the program).
#include <cstdlib>
#include <cstring>

#include "core/media.h"
#include "cpu/backend.h"
#include "core/util.h"
#include "fuzz/fuzz_common.h"
#include "genesis/romdb.h"

// One row per file name the loader and the detection tell apart.
static char const *const file_names[] = {
	"image.bin", "image.md",  "image.gen", "image.smd", "image.32x", "image.sms",
	"image.gg",  "image.sg",  "image.sc",  "image.col", "image.md.gz", "image",
};
enum { FILE_NAMES = sizeof(file_names) / sizeof(file_names[0]) };

// The machines always hand their own rows (work RAM) to the builders.
static uint8_t work_ram[0x10000];
static uint8_t sms_ram[0x2000];

static memmap_chunk ram_row(uint32_t start, uint32_t end, uint8_t *ram, uint32_t size)
{
	memmap_chunk row = {};
	row.start = start;
	row.end = end;
	row.mask = size - 1;
	row.flags = MMAP_READ | MMAP_WRITE | MMAP_CODE;
	row.buffer = ram;
	return row;
}

static void cartridge_describe(void *arg)
{
	fuzz_media_run *run = (fuzz_media_run *)arg;
	system_media *media = &run->media;
	memmap_chunk m68k_ram = ram_row(0xE00000, 0x1000000, work_ram, sizeof(work_ram));
	memmap_chunk z80_ram = ram_row(0xC000, 0x10000, sms_ram, sizeof(sms_ram));
	switch (run->type) {
	case SYSTEM_GENESIS:
	case SYSTEM_PICO:
	case SYSTEM_COPERA: {
		uint8_t *replaced = nullptr;
		rom_info info = configure_rom_handing_back(get_rom_db(), media->buffer, media->size, nullptr, 0,
		                                           &m68k_ram, 1, &replaced);
		if (replaced) {
			// The description built an image of its own and gave the loader's back.
			media->buffer = info.rom;
			aligned_free(replaced);
		}
		free_rom_info(&info);
		break;
	}
	case SYSTEM_32X: {
		rom_info info = configure_rom_32x(get_rom_db(), media->buffer, media->size, &m68k_ram, 1);
		free_rom_info(&info);
		break;
	}
	case SYSTEM_SMS:
	case SYSTEM_GAME_GEAR:
	case SYSTEM_SG1000:
	case SYSTEM_SC3000: {
		rom_info info = configure_rom_sms(get_rom_db(), media->buffer, media->size, &z80_ram, 1);
		free_rom_info(&info);
		break;
	}
	default:
		// The ColecoVision maps its image as it is, without a description.
		break;
	}
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
	fuzz_init();
	fuzz_input in = fuzz_split_mode(data, size);
	fuzz_media_run run = {};
	run.path = fuzz_write_file(file_names[in.mode % FILE_NAMES], in.data, in.size);
	if (fuzz_guarded(fuzz_media_load, &run) && run.size && run.media.buffer) {
		if (!run.type) {
			run.type = detect_system_type(&run.media);
		}
		fuzz_guarded(cartridge_describe, &run);
	}
	media_release(&run.media);
	free((void *)run.path);
	fuzz_clear_temp_dir();
	return 0;
}
