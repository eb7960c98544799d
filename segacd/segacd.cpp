// The Sega CD machine record: allocation and release, the BIOS and its region
// choice, the memory maps of both 68000s, PRG-RAM write protection, backup RAM
// and its cartridge, the PCM window and the LaserActive register window.
// Component: segacd.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/load_guard.h"
#include "core/paths.h"
#include "core/system.h"
#include "core/tern.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "cpu/m68k_core.h"
#include "genesis/genesis.h"
#include "genesis/romdb.h"
#include "segacd/cdimage.h"
#include "segacd/segacd_internal.h"

uint8_t laseractive_regs[256];

enum : uint32_t {
	BIOS_MIN_SIZE   = 0x20000,   // the rows map 128 KB of it
	BIOS_HINT_WORD  = 0x72,      // byte offset of the H-INT vector register
	BIOS_MAX_FILE   = 0x400000,  // a BIOS is 128 to 512 KB: a file far larger is none
	MAIN_ROWS_DISC  = 7,
	MAIN_ROWS_CART  = 6,
	SUB_ROWS        = 8,
	CART_BOOT_BASE  = 0x400000,
	PRG_PROTECT_END = 0x1FF00,
	PCM_QUEUE_LIMIT = 1024,      // 4-cycle steps a queued wave-RAM write may take
};

static char const *config_text(char const *path, char const *fallback)
{
	tern_val def;
	def.ptrval = (void *)fallback;
	return (char const *)tern_find_path_default(config, path, def, TVAL_PTR).ptrval;
}

static segacd_context *cd_of_sub(void *context)
{
	return (segacd_context *)((m68k_context *)context)->system;
}

static segacd_context *cd_of_main(void *context)
{
	return (segacd_context *)((genesis_context *)((m68k_context *)context)->system)->segacd;
}

// ---- BIOS -------------------------------------------------------------------------------

// Reads the BIOS file at `name` whole; null with *failure (when given)
// saying why a file that is there gave nothing.
static uint8_t *read_bios_file(char const *name, uint32_t *size, firmware_failure *failure)
{
	vfs_file *f = open_firmware(name, failure);
	if (!f) {
		return nullptr;
	}
	int64_t len = vfs_file_size(f);
	uint8_t *buf = nullptr;
	// A file far larger than a BIOS is not one and is not read whole.
	if (len > 0 && len <= BIOS_MAX_FILE) {
		buf = (uint8_t *)malloc((size_t)len);
		*size = (uint32_t)vfs_fread(buf, 1, (size_t)len, f);
		if (!*size) {
			free(buf);
			buf = nullptr;
		}
	}
	if (!buf && failure) {
		// A size of 0 is also what a file that cannot be read may report
		// (the system's own memory), so only a read tells an empty one.
		uint8_t probe;
		if (len > BIOS_MAX_FILE) {
			snprintf(failure->why, sizeof(failure->why), "it is larger than %u bytes", (unsigned)BIOS_MAX_FILE);
		} else if (len || read_opened_firmware(f, &probe, 1, failure)) {
			snprintf(failure->why, sizeof(failure->why), "it cannot be read");
		}
	}
	vfs_fclose(f);
	return buf;
}

uint8_t *load_bios(uint8_t region, rom_info *info, uint32_t *size, char const **path, firmware_failure *failure)
{
	if (failure) {
		failure->why[0] = 0;
	}
	if (!region) {
		char const *def = config_text("system\0default_region\0", "U");
		uint8_t d = translate_region_char((uint8_t)toupper((unsigned char)def[0]));
		uint8_t rom = info ? info->regions : 0;
		region = !rom || (d & rom) ? d : rom;
	}
	// Without a system folder the region's file name alone is left, which
	// names what was looked for in the message that refuses the machine.
	char const *key = (region & REGION_E)   ? "system\0scd_bios_eu\0"
	                  : (region & REGION_J) ? "system\0scd_bios_jp\0"
	                                        : "system\0scd_bios_us\0";
	char const *file = (region & REGION_E)   ? "bios_CD_E.bin"
	                   : (region & REGION_J) ? "bios_CD_J.bin"
	                                         : "bios_CD_U.bin";
	char const *name = config_text(key, file);
	if (path) {
		*path = name;
	}
	*size = 0;
	uint8_t *buf = vfs_path_is_external(name) ? read_bios_file(name, size, failure)
	                                          : (uint8_t *)read_bundled_file(name, size);
	// The vectors and the H-INT word must be there to be read and patched.
	// A file without them is no BIOS, as an empty one is none: a disc is
	// refused and a cartridge that could use a Sega CD runs without one.
	if (buf && *size < BIOS_HINT_WORD + 2) {
		if (failure) {
			snprintf(failure->why, sizeof(failure->why), "it is too short (%u byte%s)", *size,
			         *size == 1 ? "" : "s");
		}
		free(buf);
		buf = nullptr;
		*size = 0;
	}
	return buf;
}

int segacd_bios_available(uint8_t region, rom_info *info, char const **path, firmware_failure *failure)
{
	uint32_t size;
	uint8_t *bios = load_bios(region, info, &size, path, failure);
	free(bios);
	return bios != nullptr;
}

// ---- PRG-RAM write protection --------------------------------------------------------------

static bool prg_protected(segacd_context *cd, uint32_t address)
{
	return address < (uint32_t)(cd->gate_regs[1] >> 8) * 512;
}

static void *prg_write_16(uint32_t address, void *context, uint16_t value)
{
	segacd_context *cd = cd_of_sub(context);
	address &= 0x7FFFE;
	if (!prg_protected(cd, address)) {
		memcpy(cd->prg_ram + address, &value, 2);
		m68k_handle_code_write(address, context);
	}
	return context;
}

static void *prg_write_8(uint32_t address, void *context, uint8_t value)
{
	segacd_context *cd = cd_of_sub(context);
	address &= 0x7FFFF;
	if (!prg_protected(cd, address)) {
		cd->prg_ram[address ^ 1] = value;
		m68k_handle_code_write(address, context);
	}
	return context;
}

// ---- main CPU's PRG-RAM window while the sub CPU runs ----------------------------------------

static uint16_t open_ffff_16(uint32_t, void *)
{
	return 0xFFFF;
}

static uint8_t open_ff_8(uint32_t, void *)
{
	return 0xFF;
}

static void *drop_16(uint32_t, void *context, uint16_t)
{
	return context;
}

static void *drop_8(uint32_t, void *context, uint8_t)
{
	return context;
}

static uint16_t zero_16(uint32_t, void *)
{
	return 0;
}

static uint8_t zero_8(uint32_t, void *)
{
	return 0;
}

// ---- PCM window --------------------------------------------------------------------------------

static void pcm_run_to(segacd_context *cd, uint32_t cycle)
{
	rf5c164_run(&cd->pcm, cycle);
}

// A wave-RAM write waits for its slot in the chip's sequence while the chip
// is silent: the sub CPU is held until the queued write is done.
static void pcm_settle_queue(segacd_context *cd)
{
	m68k_context *sub = cd->sub_m68k;
	pcm_run_to(cd, sub->current_cycle);
	for (uint32_t i = 0; i < PCM_QUEUE_LIMIT && (cd->pcm.flags & RF5C164_WRITE_QUEUED)
	                && !(cd->pcm.flags & RF5C164_SOUNDING); i++) {
		sub->current_cycle += 4;
		pcm_run_to(cd, sub->current_cycle);
	}
}

static uint8_t pcm_read_8(uint32_t address, void *context)
{
	segacd_context *cd = cd_of_sub(context);
	if (!(address & 1)) {
		return 0xFF;
	}
	scd_run_drive(cd);
	pcm_run_to(cd, cd->sub_m68k->current_cycle);
	return (uint8_t)rf5c164_read(&cd->pcm, (uint16_t)(address >> 1));
}

static uint16_t pcm_read_16(uint32_t address, void *context)
{
	if (address & 1) {
		return 0xFFFF;
	}
	return 0xFF00 | pcm_read_8(address + 1, context);
}

static void *pcm_write_8(uint32_t address, void *context, uint8_t value)
{
	segacd_context *cd = cd_of_sub(context);
	if (!(address & 1)) {
		return context;
	}
	scd_run_drive(cd);
	pcm_settle_queue(cd);
	rf5c164_write(&cd->pcm, (uint16_t)(address >> 1), value);
	return context;
}

static void *pcm_write_16(uint32_t address, void *context, uint16_t value)
{
	return pcm_write_8(address | 1, context, (uint8_t)value);
}

// ---- LaserActive register window ------------------------------------------------------------------

static uint8_t la_read_8(uint32_t address, void *)
{
	printf("LaserActive 8-bit register read %X\n", address);
	if (address == 0xFDFE81) {
		return (laseractive_regs[0x41] & 1) | 0x80;
	}
	if ((address & 1) && address >= 0xFDFE41 && address <= 0xFDFE7F) {
		return laseractive_regs[address & 0xFF];
	}
	return 0xFF;
}

static uint16_t la_read_16(uint32_t address, void *)
{
	printf("LaserActive 16-bit register read %X\n", address);
	return 0xFFFF;
}

static void *la_write_8(uint32_t address, void *context, uint8_t value)
{
	printf("LaserActive 8-bit register write %X: %X\n", address, value);
	laseractive_regs[address & 0xFF] = value;
	return context;
}

static void *la_write_16(uint32_t address, void *context, uint16_t value)
{
	printf("LaserActive 16-bit register write %X: %X\n", address, value);
	return context;
}

// ---- BRAM cartridge window (main CPU) ----------------------------------------------------------------

static uint16_t main_open_bus(void *context)
{
	genesis_context *gen = (genesis_context *)((m68k_context *)context)->system;
	return gen_open_bus_value(gen);
}

static bool bram_cart_present(segacd_context *cd)
{
	return cd->bram_cart && cd->bram_cart_id <= 7;
}

// The byte an odd address gives, or -1 for open bus.
static int bram_cart_byte(segacd_context *cd, uint32_t address)
{
	if (!bram_cart_present(cd) || !(address & 1)) {
		return -1;
	}
	uint32_t offset = address & 0x1FFFFF;
	if (address >= 0x600000 && address <= 0x7FFFFF) {
		if (offset < (0x4000u << cd->bram_cart_id)) {
			return cd->bram_cart[offset >> 1];
		}
		return -1;
	}
	if (address >= 0x400000 && address <= 0x4FFFFF) {
		return cd->bram_cart_id;
	}
	return -1;
}

static uint8_t bram_cart_read_8(uint32_t address, void *context)
{
	int value = bram_cart_byte(cd_of_main(context), address);
	if (value >= 0) {
		return (uint8_t)value;
	}
	uint16_t bus = main_open_bus(context);
	return (address & 1) ? (uint8_t)bus : (uint8_t)(bus >> 8);
}

static uint16_t bram_cart_read_16(uint32_t address, void *context)
{
	uint16_t bus = main_open_bus(context);
	int value = bram_cart_byte(cd_of_main(context), address | 1);
	return value >= 0 ? (uint16_t)((bus & 0xFF00) | value) : bus;
}

static void *bram_cart_write_8(uint32_t address, void *context, uint8_t value)
{
	segacd_context *cd = cd_of_main(context);
	if (!bram_cart_present(cd) || !(address & 1) || address <= 0x5FFFFF) {
		return context;
	}
	uint32_t offset = address & 0x1FFFFF;
	if (offset < (0x4000u << cd->bram_cart_id) && cd->bram_cart_write_enable) {
		cd->bram_cart[offset >> 1] = value;
	}
	if (offset == 0x1FFFFF || (cd->bram_cart_id <= 6 && offset > 0x100000)) {
		cd->bram_cart_write_enable = value & 1;
	}
	return context;
}

static void *bram_cart_write_16(uint32_t address, void *context, uint16_t value)
{
	return bram_cart_write_8(address | 1, context, (uint8_t)value);
}

// ---- memory maps ----------------------------------------------------------------------------------

static memmap_chunk const main_cpu_map[MAIN_ROWS_DISC] = {
	{0x000000, 0x020000, 0x1FFFF, 0, 0, 0, MMAP_READ, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	{0x020000, 0x040000, 0x1FFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL,
	 nullptr, open_ffff_16, drop_16, open_ff_8, drop_8, 0, 0, 0},
	{0x040000, 0x060000, 0x1FFFF, 0, 0, 0, MMAP_READ, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0},
	{0x200000, 0x220000, 0x1FFFF, 0, 0, 1, MMAP_READ | MMAP_WRITE | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL,
	 nullptr, scd_main_word_ram_read_16, scd_main_word_ram_write_16, scd_main_word_ram_read_8,
	 scd_main_word_ram_write_8, 0, 0, 0},
	{0x220000, 0x240000, 0x1FFFF, 0, 0, 2, MMAP_READ | MMAP_WRITE | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL,
	 nullptr, scd_main_cell_read_16, scd_main_cell_write_16, scd_main_cell_read_8, scd_main_cell_write_8, 0, 0, 0},
	{0xA12000, 0xA13000, 0xFFFFFF, 0, 0, 0, 0, nullptr, scd_main_gate_read_16, scd_main_gate_write_16,
	 scd_main_gate_read_8, scd_main_gate_write_8, 0, 0, 0},
	{0x400000, 0x800000, 0xFFFFFF, 0, 0, 0, 0, nullptr, bram_cart_read_16, bram_cart_write_16, bram_cart_read_8,
	 bram_cart_write_8, 0, 0, 0},
};

static memmap_chunk const sub_cpu_map[SUB_ROWS] = {
	{0x000000, PRG_PROTECT_END, 0xFFFFFF, 0, 0, 0, MMAP_READ | MMAP_CODE, nullptr, nullptr, prg_write_16, nullptr,
	 prg_write_8, 0, 0, 0},
	{PRG_PROTECT_END, 0x080000, 0xFFFFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE, nullptr, nullptr, nullptr,
	 nullptr, nullptr, 0, 0, 0},
	{0x080000, 0x0C0000, 0x3FFFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL,
	 nullptr, scd_sub_dot_read_16, scd_sub_dot_write_16, scd_sub_dot_read_8, scd_sub_dot_write_8, 0, 0, 0},
	{0x0C0000, 0x0E0000, 0x1FFFF, 0, 1, 1, MMAP_READ | MMAP_WRITE | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL,
	 nullptr, zero_16, drop_16, zero_8, drop_8, 0, 0, 0},
	{0xFE0000, 0xFF0000, 0x3FFF, 0, 0, 0, MMAP_READ | MMAP_WRITE | MMAP_ONLY_ODD, nullptr, nullptr, nullptr,
	 nullptr, nullptr, 0, 0, 0},
	{0xFF0000, 0xFF8000, 0x3FFF, 0, 0, 0, 0, nullptr, pcm_read_16, pcm_write_16, pcm_read_8, pcm_write_8, 0, 0, 0},
	{0xFF8000, 0xFF8200, 0x1FF, 0, 0, 0, 0, nullptr, scd_sub_gate_read_16, scd_sub_gate_write_16,
	 scd_sub_gate_read_8, scd_sub_gate_write_8, 0, 0, 0},
	{0xFD0000, 0xFE0000, 0xFFFFFF, 0, 0, 0, 0, nullptr, la_read_16, la_write_16, la_read_8, la_write_8, 0, 0, 0},
};

memmap_chunk *segacd_main_cpu_map(segacd_context *cd, uint8_t cart_boot, uint32_t *count)
{
	static memmap_chunk rows[MAIN_ROWS_DISC];
	memcpy(rows, main_cpu_map, sizeof(rows));
	rows[0].buffer = cd->bios_main;
	rows[1].buffer = cd->prg_ram;
	rows[2].buffer = cd->bios;
	rows[3].buffer = cd->word_ram;
	rows[4].buffer = cd->word_ram + 0x20000;
	if (cart_boot) {
		for (uint32_t i = 0; i < MAIN_ROWS_CART; i++) {
			if (rows[i].start < CART_BOOT_BASE) {
				rows[i].start += CART_BOOT_BASE;
				rows[i].end += CART_BOOT_BASE;
			}
		}
		*count = MAIN_ROWS_CART;
	} else {
		*count = MAIN_ROWS_DISC;
	}
	return rows;
}

// ---- backup RAM format --------------------------------------------------------------------------

void segacd_format_bram(uint8_t *buffer, uint32_t size)
{
	memset(buffer, 0, size);
	if (size < 64) {
		return;
	}
	uint8_t *f = buffer + size - 64;
	memset(f, '_', 11);
	f[0x0F] = 0x40;
	uint16_t blocks = (uint16_t)(size / 64 - 3);
	for (int i = 0; i < 4; i++) {
		write_be_16(f + 0x10 + 2 * i, blocks);
	}
	memcpy(f + 0x20, "SEGA_CD_ROM", 11);
	f[0x2C] = 0x01;
	memcpy(f + 0x30, "RAM_CARTRIDGE___", 16);
}

// ---- allocation and release -------------------------------------------------------------------

// The configured size id of the BRAM cartridge, SCD_NO_BRAM_CART for none.
static uint8_t bram_cart_config_id()
{
	char const *text = config_text("system\0bram_cart_size_id\0", "4");
	if (!strcmp(text, "none")) {
		return SCD_NO_BRAM_CART;
	}
	char *end;
	long id = strtol(text, &end, 10);
	if (end == text || id < 0 || id > 7) {
		return SCD_NO_BRAM_CART;
	}
	return (uint8_t)id;
}

static void release_segacd(void *data)
{
	free_segacd((segacd_context *)data);
}

segacd_context *alloc_configure_segacd(system_media *media, uint32_t, uint8_t region, rom_info *info)
{
	segacd_context *cd = (segacd_context *)calloc(1, sizeof(segacd_context));
	load_guard_add(release_segacd, cd);
	cd->speed_percent = 100;
	cd->bram_cart_id = SCD_NO_BRAM_CART;

	uint32_t size;
	char const *path = nullptr;
	firmware_failure failure;
	cd->bios = load_bios(region, info, &size, &path, &failure);
	if (!cd->bios) {
		fatal_firmware_missing("Sega CD BIOS", path, failure.why);
	}
	// Short images are padded to the 128 KB the rows map before anything
	// reads or patches them.
	uint32_t padded = nearest_pow2(size);
	if (padded < BIOS_MIN_SIZE) {
		padded = BIOS_MIN_SIZE;
	}
	if (padded != size) {
		cd->bios = (uint8_t *)realloc(cd->bios, padded);
		memset(cd->bios + size, 0, padded - size);
	}
	byteswap_rom((int)padded, (uint16_t *)cd->bios);
	cd->bios_main = (uint8_t *)malloc(padded);
	memcpy(cd->bios_main, cd->bios, padded);
	uint16_t hint = 0xFFFF;
	memcpy(cd->bios_main + BIOS_HINT_WORD, &hint, 2);

	cd->prg_ram = (uint8_t *)calloc(1, SCD_PRG_RAM_SIZE);
	cd->word_ram = (uint8_t *)calloc(1, SCD_WORD_RAM_SIZE);
	cd->bram = (uint8_t *)calloc(1, SCD_BRAM_SIZE);
	uint8_t id = bram_cart_config_id();
	if (id != SCD_NO_BRAM_CART) {
		cd->bram_cart_id = id;
		cd->bram_cart = (uint8_t *)calloc(1, 8192u << id);
	}

	memmap_chunk *map = (memmap_chunk *)malloc(sizeof(sub_cpu_map));
	memcpy(map, sub_cpu_map, sizeof(sub_cpu_map));
	map[0].buffer = map[1].buffer = cd->prg_ram;
	map[4].buffer = cd->bram;
	m68k_options *opts = (m68k_options *)calloc(1, sizeof(m68k_options));
	init_m68k_opts(opts, map, SUB_ROWS, SCD_SUB_DIVIDER, scd_sync_components, scd_int_ack);
	cd->sub_m68k = init_68k_context(opts, nullptr);
	cd->sub_m68k->system = cd;
	cd->sub_m68k->mem_pointers[0] = nullptr;
	cd->sub_m68k->mem_pointers[1] = nullptr;

	cd->gate_regs[27] = 0x0100;
	cd->int2_cycle = SCD_NO_CYCLE;
	cd->graphics_int_cycle = SCD_NO_CYCLE;
	cd->periph_reset_cycle = SCD_NO_CYCLE;
	cd->busreq = cd->reset_released = cd->reset_pending = 1;
	cd->main_ptr_base = 0;
	cd->gate_regs[1] = SCD_MM_RET;
	cd->main_owns_word_ram = 1;

	lc8951_init(&cd->cdc, scd_cdc_byte_sink, cd);
	system_media *disc = media;
	if (media && media->chain && media->type != MEDIA_CDROM) {
		disc = media->chain;
	}
	cdd_mcu_init(&cd->cdd, disc);
	cd_graphics_init(cd);
	cdd_fader_init(&cd->fader);
	rf5c164_init(&cd->pcm, SCD_CLOCK, 4);
	return cd;
}

void free_segacd(segacd_context *cd)
{
	if (!cd) {
		return;
	}
	load_guard_forget(cd);
	if (cd->fader.source) {
		cdd_fader_deinit(&cd->fader);
	}
	if (cd->pcm.audio) {
		rf5c164_deinit(&cd->pcm);
	}
	if (cd->sub_m68k) {
		memmap_chunk const *map = cd->sub_m68k->options->gen.memmap;
		m68k_options_free(cd->sub_m68k->options);
		free(cd->sub_m68k);
		free((void *)map);
	}
	free(cd->bram);
	free(cd->bram_cart);
	free(cd->word_ram);
	free(cd->prg_ram);
	free(cd->bios_main);
	free(cd->bios);
	if (cd->cdd.media) {
		system_media *media = cd->cdd.media;
		bool disc = media->type == MEDIA_CDROM;
		cdimage_free(media);   // a disc's buffer goes with its tracks
		// A machine that boots a disc took the image buffer even when it
		// holds none (a cartridge image forced onto it); it goes here too.
		if (!disc) {
			aligned_free(media->buffer);
			media->buffer = nullptr;
		}
	}
	free(cd);
}
