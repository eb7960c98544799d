// Cartridge header heuristics: name, regions, Sega CD wish and save RAM block
// of the Mega Drive header, the Mega Drive and 32X cartridge maps built from
// it, and the Master System family's identification and Z80 cartridge rows.
// Component: romdb.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/i2c.h"
#include "genesis/megawifi.h"
#include "genesis/nor.h"
#include "genesis/romdb_internal.h"
#include "genesis/sega_mapper.h"
#include "s32x/32x.h"
#include "sms/sms.h"

// Header offsets (all big-endian).
enum {
	HDR_SYSTEM      = 0x100,
	HDR_NAME_DOM    = 0x120,
	HDR_NAME_INTL   = 0x150,
	HDR_NAME_LEN    = 48,
	HDR_DEVICES     = 0x190,
	HDR_ROM_END     = 0x1A4,
	HDR_RAM_ID      = 0x1B0,
	HDR_RAM_TYPE    = 0x1B2,
	HDR_RAM_START   = 0x1B4,
	HDR_RAM_END     = 0x1B8,
	HDR_REGIONS     = 0x1F0,
};

// End of the address space a header's save RAM block may lie in: the
// cartridge area and the expansion area above it.
enum { CART_SPACE_END = 0x800000 };

// ---- description ----------------------------------------------------------------

static bool name_char(uint8_t c)
{
	return c >= 0x21 && c <= 0x7F;
}

// Looks for the last printable byte of the international name and turns to the domestic one only
// when there is none. The scan excludes blanks, so trailing padding is cut. Reads up to offset
// 0x17F without a size, so the buffer must reach that far. The result is always a heap string,
// "UNKNOWN" included, and belongs to the caller.
char *get_header_name(uint8_t *rom)
{
	uint8_t const *name = rom + HDR_NAME_INTL;
	int last = HDR_NAME_LEN - 1;
	while (last >= 0 && !name_char(name[last])) {
		last--;
	}
	if (last < 0) {
		name = rom + HDR_NAME_DOM;
		last = HDR_NAME_LEN - 1;
		while (last >= 0 && !name_char(name[last])) {
			last--;
		}
		if (last < 0) {
			return strdup("UNKNOWN");
		}
	}
	// At most 48 bytes can be kept, so one more for the terminator is enough.
	char *out = (char *)malloc(HDR_NAME_LEN + 1);
	int len = 0;
	for (int i = 0; i <= last; i++) {
		uint8_t c = name[i];
		// Unprintable bytes vanish without leaving a gap: 'A', 0, 'B' gives "AB". Blanks are
		// tested against the last character kept, so a run of them shrinks to one even when such
		// bytes lie between.
		if (c < 0x20 || c > 0x7F) {
			continue;
		}
		if (c == ' ' && (!len || out[len - 1] == ' ')) {
			continue;   // leading blanks and the rest of a run
		}
		out[len++] = (char)c;
	}
	out[len] = 0;
	return out;
}

uint8_t translate_region_char(uint8_t c)
{
	// Letters are tried before hex digits, so 'E' means Europe alone and not the digit 14. Lower
	// case 'e' does reach the digit branch and gives U and E.
	switch (c) {
	case 'J': return REGION_J;
	case 'U': return REGION_U;
	case 'E': return REGION_E;
	case 'W': return REGION_J | REGION_U | REGION_E;
	default:  break;
	}
	int value;
	if (c >= '0' && c <= '9') {
		value = c - '0';
	} else if (c >= 'A' && c <= 'F') {
		value = c - 'A' + 10;
	} else if (c >= 'a' && c <= 'f') {
		value = c - 'a' + 10;
	} else {
		return 0;
	}
	// Bit 1 of the digit has no region and is ignored: '4' gives U, 'A' (8 + 2) gives E, 'F' gives
	// all three.
	uint8_t regions = 0;
	if (value & 1) {
		regions |= REGION_J;
	}
	if (value & 4) {
		regions |= REGION_U;
	}
	if (value & 8) {
		regions |= REGION_E;
	}
	return regions;
}

uint8_t get_header_regions(uint8_t *rom)
{
	// The three bytes are combined, so "JUE" and a single 'F' give the same set. Blanks and
	// unknown characters add nothing.
	uint8_t regions = 0;
	for (int i = 0; i < 3; i++) {
		regions |= translate_region_char(rom[HDR_REGIONS + i]);
	}
	return regions;
}

uint8_t header_wants_cd(uint8_t *rom, uint32_t rom_size)
{
	if (rom_size <= HDR_DEVICES) {
		return 0;
	}
	static char const accepted[] = " 046ABDGJKLMPR";
	uint8_t wants = 0;
	for (uint32_t i = 0; i < 16 && HDR_DEVICES + i < rom_size; i++) {
		uint8_t c = rom[HDR_DEVICES + i];
		if (c == 'C') {
			// A 'C' counts only if the whole field is made of accepted letters: one foreign byte,
			// even after the 'C', returns 0, so that random data in the field does not ask for a
			// CD. Zero needs its own test because strchr would find it as the terminator of the
			// list.
			wants = 1;
		} else if (!c || !strchr(accepted, c)) {
			return 0;
		}
	}
	return wants;
}

void romdb_header_description(rom_info *info, uint8_t *rom, uint32_t rom_size)
{
	info->name = get_header_name(rom);
	info->regions = get_header_regions(rom);
	info->wants_cd = header_wants_cd(rom, rom_size);
	info->rom = rom;
	info->rom_size = rom_size;
}

// ---- save RAM block ----------------------------------------------------------------

bool has_ram_header(uint8_t *rom, uint32_t rom_size)
{
	// The block's last byte is at 0x1BB, so this size check also covers the addresses that
	// read_ram_header reads without checking.
	return rom_size > 0x1BB && rom[HDR_RAM_ID] == 'R' && rom[HDR_RAM_ID + 1] == 'A';
}

// A block is as large as its address range: large blocks (a megabyte of
// battery RAM on some later cartridges) are real. Only a block whose end lies
// below its start or beyond the cartridge space is refused, as no bus could
// reach it and its size would be nonsense.
uint32_t read_ram_header(rom_info *info, uint8_t *rom)
{
	// The two lane bits are stored unchanged as the save type below, so the SAVE_SRAM_* values
	// have to match them. The start is cut to 24 bits and rounded down to an even address, as a
	// block on the odd lane gives an odd start.
	uint8_t lanes = rom[HDR_RAM_TYPE] & 0x18;
	uint32_t start = read_be_32(rom + HDR_RAM_START) & 0xFFFFFE;
	uint32_t end = read_be_32(rom + HDR_RAM_END);
	info->save_buf = nullptr;
	info->save_type = SAVE_NONE;
	// A start outside the cartridge space is refused without a warning, unlike a bad end.
	if (start > 0x7FFFFF) {
		return start;
	}
	if (end < start || end >= CART_SPACE_END) {
		warning("Save RAM block from %X to %X in the cartridge header is invalid; no save RAM\n", start, end);
		return start;
	}
	// Bit 3 alone names no lane arrangement; such RAM is taken as both lanes.
	info->save_type = lanes == 0x08 ? (uint8_t)SAVE_SRAM_BOTH : lanes;
	// The mask spans whole words of the address range, while the size counts stored bytes. A block
	// from 0x200001 to 0x203FFF starts at 0x200000 and gets mask 0x3FFF and size 0x4000, halved to
	// 0x2000 when only one lane is wired.
	info->save_mask = (end | 1) - start;
	info->save_size = info->save_mask + 1;
	if (info->save_type == SAVE_SRAM_ODD || info->save_type == SAVE_SRAM_EVEN) {
		info->save_size /= 2;
	}
	info->save_buf = (uint8_t *)calloc(1, info->save_size);
	return start;
}

// ---- Mega Drive map ------------------------------------------------------------------

static void lane_flags(memmap_chunk *row, uint8_t save_type)
{
	// Replaces the row's flags completely, so flags a caller wants besides these must be added
	// afterwards. Only RAM on both lanes is marked as code, since a one-lane buffer holds just one
	// byte of each word.
	row->flags = MMAP_READ | MMAP_WRITE;
	if (save_type == SAVE_SRAM_ODD) {
		row->flags |= MMAP_ONLY_ODD;
	} else if (save_type == SAVE_SRAM_EVEN) {
		row->flags |= MMAP_ONLY_EVEN;
	} else {
		row->flags |= MMAP_CODE;
	}
}

static memmap_chunk *add_row(map_iter_state *state, uint32_t start, uint32_t end, uint32_t mask,
                             uint16_t flags, uint8_t *buffer)
{
	// Sets only the fields that every kind of row needs. Handlers, pointer slot and auxiliary mask
	// are for the caller to set on the returned row, before it asks for the next one.
	memmap_chunk *row = romdb_row(state);
	row->start = start;
	row->end = end;
	row->mask = mask;
	row->flags = flags;
	row->buffer = buffer;
	return row;
}

// The base rows with the bank-register row before the last of them (the
// machine's catch-all).
static void base_with_register(map_iter_state *state, memmap_chunk const *base_map, int base_chunks,
                               write_16_fun w16, write_8_fun w8)
{
	// With three base rows the order becomes base 0, base 1, registers, base 2. Without base rows
	// the register row stands alone.
	if (base_chunks > 0) {
		romdb_add_rows(state, base_map, base_chunks - 1);
	}
	memmap_chunk *row = add_row(state, 0xA13000, 0xA13100, 0xFF, 0, nullptr);
	row->write_16 = w16;
	row->write_8 = w8;
	if (base_chunks > 0) {
		romdb_add_rows(state, base_map + base_chunks - 1, 1);
	}
}

static bool read_header_save(map_iter_state *state, uint32_t *start)
{
	// Returns true only when a buffer exists. Without a RAM block *start is left untouched, so
	// callers may use it only after a true result.
	rom_info *info = state->info;
	if (!has_ram_header(state->rom, state->rom_size)) {
		return false;
	}
	*start = read_ram_header(info, state->rom);
	state->save_alloc = info->save_buf ? info->save_size : 0;
	return info->save_buf != nullptr;
}

static void megawifi_map(map_iter_state *state)
{
	rom_info *info = state->info;
	info->mapper_type = MAPPER_NONE;
	info->save_type = SAVE_NOR_FLASH;
	info->save_bus = 0;
	info->save_size = 0x400000;
	uint8_t *buf = romdb_save_buffer(state, 0x400000, 0x400000);
	// Larger images are cut to the 4 MB of the flash.
	uint32_t copy = state->rom_size < 0x400000 ? state->rom_size : 0x400000;
	// The flash beyond the image is erased, and erased flash reads all ones.
	memcpy(buf, state->rom, copy);
	memset(buf + copy, 0xFF, 0x400000 - copy);
	// The image is still in cartridge byte order here, so this private copy needs a swap of its
	// own. The 0xFF fill is the same either way round.
	byteswap_rom(0x400000, (uint16_t *)buf);
	info->nor = (nor_state *)calloc(1, sizeof(nor_state));
	nor_flash_init(info->nor, buf, 0x400000, 128, 0xDA45, 0);
	info->nor->cmd_address1 = 0xAAB;
	info->nor->cmd_address2 = 0x555;
	memmap_chunk *row = add_row(state, 0, 0x400000, 0xFFFFFF, MMAP_CODE | MMAP_READ_CODE, buf);
	row->read_16 = nor_flash_read_w;
	row->write_16 = nor_flash_write_w;
	row->read_8 = nor_flash_read_b;
	row->write_8 = nor_flash_write_b;
	row = add_row(state, 0xA130C0, 0xA130D0, 0xFFFFFF, 0, nullptr);
	tern_val off;
	off.ptrval = (void *)"off";
	char const *setting = (char const *)tern_find_path_default(config, "system\0megawifi\0", off, TVAL_PTR).ptrval;
	// Only the exact text "on" connects the handlers. Any other value, or no setting at all, keeps
	// the row without them and gives the warning.
	if (!strcmp(setting, "on")) {
		row->read_16 = megawifi_read_w;
		row->write_16 = megawifi_write_w;
		row->read_8 = megawifi_read_b;
		row->write_8 = megawifi_write_b;
	} else {
		warning("ROM uses MegaWiFi, but it is disabled\n");
	}
}

static const write_16_fun med_ram_w[8] = {
	write_med_ram0_w, write_med_ram1_w, write_med_ram2_w, write_med_ram3_w,
	write_med_ram4_w, write_med_ram5_w, write_med_ram6_w, write_med_ram7_w,
};
static const write_8_fun med_ram_b[8] = {
	write_med_ram0_b, write_med_ram1_b, write_med_ram2_b, write_med_ram3_b,
	write_med_ram4_b, write_med_ram5_b, write_med_ram6_b, write_med_ram7_b,
};

// The Sega and SSF mappers: eight 512 KB windows and the register row.
static void mapper_map(map_iter_state *state, bool ssf, memmap_chunk const *base_map, int base_chunks)
{
	rom_info *info = state->info;
	// The windows use pointer slots 0 to 7, so the mapper's slots begin at 0.
	info->mapper_start_index = 0;
	for (uint32_t k = 0; k < 8; k++) {
		uint32_t start = k * 0x80000;
		// A window that the image does not fill completely starts out on the first 512 KB instead.
		// With an image of 0x280000 bytes, windows 0 to 4 show their own part and windows 5 to 7
		// show the start of the ROM.
		uint8_t *buffer = state->rom_size < start + 0x80000 ? state->rom : state->rom + start;
		memmap_chunk *row = add_row(state, start, start + 0x80000, 0x7FFFF, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX,
		                            buffer);
		row->ptr_index = k;
		if (ssf) {
			row->write_16 = med_ram_w[k];
			row->write_8 = med_ram_b[k];
		} else if (k == 0) {
			// The first window of the Sega mapper is fixed: replacing the flags drops
			// MMAP_PTR_IDX, so it reads straight from the image whatever the bank slots hold.
			row->mask = 0xFFFFFF;
			row->flags = MMAP_READ;
		} else {
			row->flags |= MMAP_FUNC_NULL;
			row->read_16 = read_sram_w;
			row->write_16 = write_sram_area_w;
			row->read_8 = read_sram_b;
			row->write_8 = write_sram_area_b;
		}
	}
	memmap_chunk *row = add_row(state, 0xA13000, 0xA13100, 0xFF, 0, nullptr);
	row->write_16 = write_bank_reg_w;
	row->write_8 = write_bank_reg_b;
	if (ssf) {
		row->read_16 = med_reg_read_w;
		row->read_8 = med_reg_read_b;
	}
	romdb_add_rows(state, base_map, base_chunks);
}

// Tries the forms from the most specific to the plainest: SSF, Sega mapper, MegaWiFi, header save
// RAM, flat ROM. SSF has to come first, since an SSF image above 4 MB could also pass the size
// test of the Sega mapper.
void romdb_header_map(map_iter_state *state, memmap_chunk const *base_map, int base_chunks)
{
	rom_info *info = state->info;
	uint8_t *rom = state->rom;
	uint32_t size = state->rom_size;
	uint32_t padded = nearest_pow2(size);
	uint32_t last = read_be_32(rom + HDR_ROM_END);
	// The ROM extent is the header's end address, held between the image size and the padded size.
	// For an image of 0x180000 bytes, a header end of 0x3FFFFF gives 0x200000 and one of 0xFFFFF
	// gives 0x180000. An end of 0xFFFFFFFF wraps to 0 and also falls back to the image size.
	uint32_t c = last + 1;
	if (c < size) {
		c = size;
	}
	if (c > padded) {
		c = padded;
	}
	info->save_type = SAVE_NONE;

	if (size > 0x107 && !memcmp(rom + HDR_SYSTEM, "SEGA SSF", 8)) {
		info->mapper_type = MAPPER_SEGA_SSF;
		uint8_t *big = rom;
		// The save area lies in the last 256 KB of a 16 MB space, so a smaller image moves into a
		// zeroed buffer of that size. The caller's image is not freed here but noted in
		// replaced_rom, and both state and info must point to the copy before the rows are built.
		if (c <= 0xFFFFFF && state->top_level) {
			big = (uint8_t *)aligned_calloc(0x1000000, 1, 16);
			if (!big) {
				romdb_fail("Out of memory for the SSF cartridge image\n");
			}
			memcpy(big, rom, c);
			state->replaced_rom = rom;
			state->rom = big;
			state->rom_buffer = 0x1000000;
			info->rom = big;
		}
		if (state->rom_buffer >= 0x1000000) {
			info->save_type = SAVE_SRAM_BOTH;
			info->save_size = 0x40000;
			info->save_mask = 0x3FFFF;
			// This points into the image itself (0xFC0000 + 0x40000 = 0x1000000) and is not an
			// allocation of its own, so it must not be freed separately.
			info->save_buf = big + 0xFC0000;
		}
		mapper_map(state, true, base_map, base_chunks);
		return;
	}
	// The image is larger than 4 MB but its header claims no more than that, so the rest is taken
	// to be reachable only by bank switching.
	if (size > 0x400000 && last + 1 <= 0x400000) {
		info->mapper_type = MAPPER_SEGA;
		uint32_t start;
		// Called for the save fields it sets in info. The result is not needed, because the
		// mapper's rows are the same with or without save RAM.
		read_header_save(state, &start);
		mapper_map(state, false, base_map, base_chunks);
		return;
	}
	// The two comparisons overlap on "MEG" and together match "SEGA MEGAWIFI", whose last byte is
	// at 0x10C.
	if (size > 0x10C && !memcmp(rom + HDR_SYSTEM, "SEGA MEG", 8) && !memcmp(rom + 0x105, "MEGAWIFI", 8)) {
		megawifi_map(state);
		romdb_add_rows(state, base_map, base_chunks);
		return;
	}
	uint32_t start;
	if (read_header_save(state, &start)) {
		// The mapper form reads ROM data above 0x200000 through its second
		// row; it is only used when the image reaches that far.
		if (start < c && size > 0x200000) {
			info->mapper_type = MAPPER_SEGA_SRAM;
			info->mapper_start_index = 0;
			add_row(state, 0, 0x200000, 0xFFFFFF, MMAP_READ, rom);
			memmap_chunk *row = add_row(state, 0x200000, 0x400000, 0x1FFFFF,
			                            MMAP_READ | MMAP_PTR_IDX | MMAP_FUNC_NULL, rom + 0x200000);
			// Slot 0 agrees with mapper_start_index, as this is the only switched window of the
			// form.
			row->ptr_index = 0;
			row->read_16 = read_sram_w;
			row->write_16 = write_sram_area_w;
			row->read_8 = read_sram_b;
			row->write_8 = write_sram_area_b;
			base_with_register(state, base_map, base_chunks, write_bank_reg_w, write_bank_reg_b);
			return;
		}
		// The ROM row stops where the save RAM starts or at the padded image end, whichever is
		// lower, so it never covers the RAM. With RAM at 0x200000, a ROM of 0x100000 bytes ends at
		// 0x100000 and one of 0x180000 ends at 0x200000.
		uint32_t rom_end = nearest_pow2(c) < start ? nearest_pow2(c) : start;
		add_row(state, 0, rom_end, 0xFFFFFF, MMAP_READ, rom);
		// The row's length comes from the mask and not from save_size, which is only half the
		// address range for one-lane RAM.
		memmap_chunk *row = add_row(state, start, start + info->save_mask + 1, info->save_mask, 0, info->save_buf);
		lane_flags(row, info->save_type);
		romdb_add_rows(state, base_map, base_chunks);
		return;
	}
	// If the save buffer could not be allocated, read_ram_header has already set a type; it is
	// withdrawn here.
	info->save_type = SAVE_NONE;
	// The row covers at least 4 MB and the mask repeats smaller images in it. An extent of
	// 0x180000 gives mask 0x1FFFFF, so address 0x200000 reads offset 0 again.
	uint32_t end = c > 0x400000 ? c : 0x400000;
	uint32_t mask = c > 0x3FFFFF ? 0xFFFFFF : nearest_pow2(c) - 1;
	add_row(state, 0, end, mask, MMAP_READ, rom);
	romdb_add_rows(state, base_map, base_chunks);
}

// A Mega Drive or 32X header map builder: romdb_header_map or romdb_header_map_32x.
typedef void (*header_map_fn)(map_iter_state *state, memmap_chunk const *base_map, int base_chunks);

// A rom_info from the header alone: the description when `describe` is set,
// then the memory map of `build_map`.
static void header_build(rom_info *info, uint8_t *rom, uint32_t rom_size, memmap_chunk const *base_map,
                         int base_chunks, bool describe, header_map_fn build_map)
{
	map_iter_state state;
	romdb_begin(&state, info, rom, rom_size, romdb_buffer_size(rom_size), true);
	// The description has to come before the map: it sets info->rom to the image passed in, which
	// would undo the move to the larger copy that the SSF form makes.
	if (describe) {
		romdb_header_description(info, rom, rom_size);
	}
	build_map(&state, base_map, base_chunks);
	romdb_finish(&state);
}

rom_info configure_rom_heuristics(uint8_t *rom, uint32_t rom_size, memmap_chunk const *base_map, int base_chunks)
{
	rom_info info;
	header_build(&info, rom, rom_size, base_map, base_chunks, true, romdb_header_map);
	return info;
}

void add_memmap_header(rom_info *info, uint8_t *rom, uint32_t rom_size, memmap_chunk const *base_map,
                       int base_chunks)
{
	// Built in a scratch record whose buffers then pass to info, so the scratch record must not be
	// freed. Pointers that info already holds in the copied fields are overwritten without being
	// freed.
	rom_info built;
	header_build(&built, rom, rom_size, base_map, base_chunks, false, romdb_header_map);
	// Keep the description; take the map, save memory and mapper.
	info->map = built.map;
	info->map_chunks = built.map_chunks;
	// Taken over as well, because the SSF form may have moved the image.
	info->rom = built.rom;
	info->rom_size = built.rom_size;
	info->save_buf = built.save_buf;
	info->save_size = built.save_size;
	info->save_mask = built.save_mask;
	info->save_type = built.save_type;
	info->save_bus = built.save_bus;
	info->nor = built.nor;
	info->mapper_type = built.mapper_type;
	info->mapper_start_index = built.mapper_start_index;
}

// ---- 32X map --------------------------------------------------------------------------

static memmap_chunk *slot_row(map_iter_state *state, uint32_t start, uint32_t end, uint32_t mask, uint16_t flags,
                              uint8_t *buffer, uint16_t slot)
{
	memmap_chunk *row = add_row(state, start, end, mask, flags, buffer);
	// The auxiliary mask starts equal to the main one. Callers reset it to 0 on rows that do not
	// carry MMAP_AUX_BUFF.
	row->aux_mask = mask;
	row->ptr_index = slot;
	return row;
}

static void hint_handlers(memmap_chunk *row)
{
	// Only writes get handlers; reads keep coming from the row's buffer.
	row->write_16 = s32x_write_hint;
	row->write_8 = s32x_write_hint_b;
}

static void bankable_handlers(memmap_chunk *row)
{
	row->read_16 = s32x_read_bankable_w;
	row->write_16 = s32x_write_bankable_w;
	row->read_8 = s32x_read_bankable_b;
	row->write_8 = s32x_write_bankable_b;
}

// Builds one of three forms: serial EEPROM, save RAM on a 1 MB boundary, or plain ROM. All use
// slot 0 for the cartridge from 0x100, slot 1 for the window at 0x880000, slot 2 for the one at
// 0x900000 and slot 9 for the first 0x100 bytes. Those bytes are kept apart because an enabled 32X
// shows its own vector ROM there. Slot 3 is for what lies at the save address.
void romdb_header_map_32x(map_iter_state *state, memmap_chunk const *base_map, int base_chunks)
{
	rom_info *info = state->info;
	uint8_t *rom = state->rom;
	uint32_t size = state->rom_size;
	uint32_t g = nearest_pow2(size);
	uint16_t const aux = MMAP_READ | MMAP_PTR_IDX | MMAP_AUX_BUFF;
	uint32_t start = 0;
	bool has_save = read_header_save(state, &start);
	memmap_chunk *row;

	// A size of 1 arises when a one-lane block starts and ends in the same word: 0x200001 to
	// 0x200001 gives mask 1 and size 2, halved to 1. Such a block is taken as the port of a serial
	// EEPROM.
	if (has_save && info->save_size == 1 && g > 0x200000) {
		if (size < 0x400000) {
			// Repeats the part above 2 MB up to the padded end. For an image of 0x280000 bytes the
			// block is 0x80000 and is copied to 0x280000, 0x300000 and 0x380000. The size is above
			// 0x200000 here because its padded size is, so the subtraction cannot wrap.
			uint32_t block = nearest_pow2(size - 0x200000);
			for (uint32_t pos = 0x200000 + block; pos < g; pos += block) {
				uint32_t len = g - pos < block ? g - pos : block;
				memcpy(rom + pos, rom + 0x200000, len);
			}
		}
		// The single byte allocated for the header block gives way to a 256-byte EEPROM buffer.
		// The mask is 0 because no row maps this buffer directly; it is reached through the
		// handlers.
		free(info->save_buf);
		info->save_type = SAVE_EEPROM;
		info->save_size = 256;
		info->save_mask = 0;
		info->num_eeprom = 0;
		romdb_save_buffer(state, 256, 256);
		row = slot_row(state, 0x100, 0x200000, 0xFFFFFF, aux, rom, 0);
		hint_handlers(row);
		slot_row(state, 0x880000, 0x900000, 0x7FFFF, aux, rom, 1);
		row = slot_row(state, 0x900002, 0xA00000, 0xFFFFF, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX, nullptr, 2);
		row->aux_mask = 0;
		// The EEPROM word has a row at 0x900000 and another at 0x200000. The ROM rows beside them
		// start two bytes later, at 0x900002 and 0x200002, so that they do not cover it.
		row = add_row(state, 0x900000, 0x900002, 0xFFFFFF, 0, nullptr);
		row->read_16 = s32x_read_eeprom_i2c_w;
		row->write_16 = s32x_write_eeprom_i2c_w;
		row->read_8 = s32x_read_eeprom_i2c_b;
		row->write_8 = s32x_write_eeprom_i2c_b;
		row = add_row(state, 0x200000, 0x200002, 0xFFFFFF, 0, nullptr);
		row->read_16 = s32x_read_eeprom_i2c_low_w;
		row->write_16 = s32x_write_eeprom_i2c_low_w;
		row->read_8 = s32x_read_eeprom_i2c_low_b;
		row->write_8 = s32x_write_eeprom_i2c_low_b;
		// The mask keeps offsets relative to 0x200000, so the row's first address reads offset 2
		// of the buffer.
		slot_row(state, 0x200002, g, 0x1FFFFF, aux, rom + 0x200000, 3);
		row = slot_row(state, 0, 0x100, 0xFFFFFF, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX, rom, 9);
		row->aux_mask = 0;
		hint_handlers(row);
		romdb_add_rows(state, base_map, base_chunks);
		return;
	}
	// The RAM has to begin on a multiple of 1 MB, the size of the window at 0x900000: a start of
	// 0x200000 qualifies, 0x280000 does not.
	if (has_save && !(start & 0xFFFFF)) {
		// The save RAM switched into the ROM area reads ROM data above
		// 0x200000; that form needs an image that reaches that far.
		bool inside = start < g && size > 0x200000;
		// The low ROM row ends at 0x200000 in the switched form, otherwise at the save RAM or the
		// padded image end, whichever is lower. RAM at 0x200000 behind a 1 MB image gives
		// 0x100000.
		uint32_t low_end = inside ? 0x200000 : (start < g ? start : g);
		row = slot_row(state, 0x100, low_end, 0xFFFFFF, aux, rom, 0);
		hint_handlers(row);
		slot_row(state, 0x880000, 0x900000, 0x7FFFF, aux, rom, 1);
		row = slot_row(state, 0x900000, 0xA00000, 0xFFFFF,
		               MMAP_READ | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL, nullptr, 2);
		row->aux_mask = 0;
		bankable_handlers(row);
		if (inside) {
			info->mapper_type = MAPPER_SEGA_SRAM;
			// Must equal the slot of the row at 0x200000 below, since slots 0 to 2 are taken by
			// the ROM row and the two windows.
			info->mapper_start_index = 3;
			row = slot_row(state, 0x200000, 0x400000, 0x1FFFFF, aux | MMAP_FUNC_NULL, rom + 0x200000, 3);
			row->read_16 = s32x_read_sram_w;
			row->write_16 = s32x_write_sram_area_w;
			row->read_8 = s32x_read_sram_b;
			row->write_8 = s32x_write_sram_area_b;
		} else {
			row = slot_row(state, start, start + info->save_mask + 1, info->save_mask, 0, info->save_buf, 3);
			row->aux_mask = 0;
			lane_flags(row, info->save_type);
			// Has to follow lane_flags, which replaces all flags.
			row->flags |= MMAP_PTR_IDX;
		}
		row = slot_row(state, 0, 0x100, 0xFFFFFF, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX, rom, 9);
		row->aux_mask = 0;
		hint_handlers(row);
		if (inside) {
			base_with_register(state, base_map, base_chunks, s32x_write_bank_reg_w, s32x_write_bank_reg_b);
		} else {
			romdb_add_rows(state, base_map, base_chunks);
		}
		return;
	}
	row = slot_row(state, 0x100, g, g - 1, aux, rom, 0);
	hint_handlers(row);
	// The window masks shrink with the image, so a small one repeats inside them: a padded size of
	// 0x40000 gives 0x3FFFF here and for the window at 0x900000.
	slot_row(state, 0x880000, 0x900000, (g - 1) & 0x7FFFF, aux, rom, 1);
	row = slot_row(state, 0x900000, 0xA00000, (g - 1) & 0xFFFFF, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX, nullptr, 2);
	row->aux_mask = 0;
	row = slot_row(state, 0, 0x100, 0xFFFFFF, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX, rom, 9);
	row->aux_mask = 0;
	hint_handlers(row);
	romdb_add_rows(state, base_map, base_chunks);
}

rom_info configure_rom_heuristics_32x(uint8_t *rom, uint32_t rom_size, memmap_chunk const *base_map,
                                      int base_chunks)
{
	rom_info info;
	header_build(&info, rom, rom_size, base_map, base_chunks, true, romdb_header_map_32x);
	return info;
}

void add_memmap_header_32x(rom_info *info, uint8_t *rom, uint32_t rom_size, memmap_chunk const *base_map,
                           int base_chunks)
{
	// Ownership passes to info as in add_memmap_header. The image pointer is not copied because
	// the 32X builder never moves the image.
	rom_info built;
	header_build(&built, rom, rom_size, base_map, base_chunks, false, romdb_header_map_32x);
	info->map = built.map;
	info->map_chunks = built.map_chunks;
	info->save_buf = built.save_buf;
	info->save_size = built.save_size;
	info->save_mask = built.save_mask;
	info->save_type = built.save_type;
	// The 32X EEPROM form works through its handlers alone, without an address map.
	info->num_eeprom = 0;
	info->mapper_type = built.mapper_type;
	info->mapper_start_index = built.mapper_start_index;
}

// ---- Master System family ------------------------------------------------------------

// The product code of a "TMR SEGA" header: "sms:" and the BCD-ish digits of
// bytes 14 (upper nibble), 13 and 12.
static void sms_product_code(uint8_t const *header, char out[16])
{
	// Bytes 0x26, 0x70, 0xA1 at 12 to 14 give "sms:107026": the upper nibble 0xA becomes "10",
	// then come bytes 13 and 12. A nibble above 9 in those two gives a character past '9', such as
	// ':' for 10. At most 11 bytes are written, terminator included.
	int len = sprintf(out, "sms:");
	uint8_t top = header[14] >> 4;
	if (top >= 10) {
		out[len++] = '1';
		top -= 10;
	}
	out[len++] = (char)('0' + top);
	for (int i = 13; i >= 12; i--) {
		out[len++] = (char)('0' + (header[i] >> 4));
		out[len++] = (char)('0' + (header[i] & 0xF));
	}
	out[len] = 0;
}

static bool codemasters_header(uint8_t const *rom)
{
	for (int i = 0x7FE1; i <= 0x7FE5; i++) {
		if ((rom[i] >> 4) > 9 || (rom[i] & 0xF) > 9) {
			return false;
		}
	}
	// The checksum and its complement must add up to 0x10000, for example 0x1234 and 0xEDCC. This
	// also turns away a zero-filled area, which would pass the digit test above. Reads up to
	// 0x7FE9, so the image must be longer than that.
	return read_le_16(rom + 0x7FE8) == 0x10000 - read_le_16(rom + 0x7FE6);
}

// The register row of a Z80 mapper reads the RAM under it: the buffer of the
// base row that covers its first address, if that row has one.
static void register_reads_ram(memmap_chunk *row, memmap_chunk const *base_map, int base_chunks)
{
	for (int i = 0; i < base_chunks; i++) {
		memmap_chunk const *base = base_map + i;
		if (row->start >= base->start && row->start < base->end) {
			// Only the first base row covering the address counts, even if it has no usable
			// buffer. Rows with MMAP_PTR_IDX are passed over, as their memory is chosen by slot.
			// For a register row at 0xFFFC over RAM with mask 0x1FFF, the buffer starts at offset
			// 0x1FFC.
			if (base->buffer && !(base->flags & MMAP_PTR_IDX)) {
				row->buffer = base->buffer + (row->start & base->mask);
			}
			return;
		}
	}
}

static void sms_heuristic_map(map_iter_state *state, memmap_chunk const *base_map, int base_chunks)
{
	rom_info *info = state->info;
	uint8_t *rom = state->rom;
	uint32_t size = state->rom_size;
	memmap_chunk *row;
	// Up to 48 KB fits without banking. The mask repeats smaller images: 32 KB gives 0x7FFF, so
	// 0x8000 reads offset 0. Returning here also keeps codemasters_header away from images too
	// short for its header.
	if (size <= 0xC000) {
		info->mapper_type = MAPPER_NONE;
		add_row(state, 0, 0xC000, nearest_pow2(size) - 1, MMAP_READ, rom);
		romdb_add_rows(state, base_map, base_chunks);
		return;
	}
	if (codemasters_header(rom)) {
		printf("Detected codemasters mapper\n");
		info->mapper_type = MAPPER_SMS_CODEMASTERS;
		static const write_8_fun banks[3] = {
			sms_codemasters_bank0_write, sms_codemasters_bank1_write, sms_codemasters_bank2_write,
		};
		for (uint16_t i = 0; i < 3; i++) {
			row = add_row(state, i * 0x4000, (i + 1) * 0x4000, 0x3FFF, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX, nullptr);
			row->ptr_index = i;
			row->write_8 = banks[i];
		}
		romdb_add_rows(state, base_map, base_chunks);
		return;
	}
	info->mapper_type = MAPPER_SMS_SEGA;
	// The first 1 KB stays fixed on the start of the image, so the first banked slot begins at
	// 0x400 instead of 0.
	add_row(state, 0, 0x400, 0xFFFF, MMAP_READ, rom);
	static const uint32_t slots[3][2] = {{0x400, 0x4000}, {0x4000, 0x8000}, {0x8000, 0xC000}};
	for (uint16_t i = 0; i < 3; i++) {
		row = add_row(state, slots[i][0], slots[i][1], 0x3FFF, MMAP_READ | MMAP_CODE | MMAP_PTR_IDX, nullptr);
		row->ptr_index = i;
	}
	// After the loop, row is still the slot at 0x8000, the only one of the three that takes
	// writes.
	row->write_8 = sms_cart_ram_write;
	for (int i = 0; i < base_chunks; i++) {
		row = romdb_row(state);
		*row = base_map[i];
		// Copies of the base rows are cut short so that the mapper registers at 0xFFFC to 0xFFFF
		// get a row of their own; base_map itself is not changed.
		if (row->end > 0xFFFC) {
			row->end = 0xFFFC;
		}
	}
	row = add_row(state, 0xFFFC, 0x10000, 3, MMAP_READ, nullptr);
	row->write_8 = sms_sega_mapper_write;
	register_reads_ram(row, base_map, base_chunks);
}

rom_info configure_rom_sms(tern_node *db, void *vrom, uint32_t rom_size, memmap_chunk const *base_map,
                           int base_chunks)
{
	uint8_t *rom = (uint8_t *)vrom;
	uint32_t rom_buffer = romdb_buffer_size(rom_size);
	// Mirroring does not affect the lookup, because the hash below covers only rom_size bytes.
	romdb_mirror(rom, rom_size, rom_buffer);
	char code[16] = "sms:000000";
	static const uint32_t header_at[3] = {0x7FF0, 0x3FF0, 0x1FF0};
	// The first place holding the signature wins, tried from the highest address down. If none has
	// it, the code stays "sms:000000".
	for (uint32_t at : header_at) {
		if (rom_size > at + 0xF && !memcmp(rom + at, "TMR SEGA", 8)) {
			sms_product_code(rom + at, code);
			break;
		}
	}
	debug_message("Product Code: %s\n", code);
	char sha[41];
	romdb_sha1_text(rom, rom_size, sha);
	debug_message("SHA1: %s\n", sha);
	char const *keys[2] = {sha, code};
	tern_node *entry = romdb_lookup(db, keys, 2);

	rom_info info;
	map_iter_state state;
	// info is uninitialised until this call, so nothing may be stored in it earlier; the regions
	// below are only added by OR.
	romdb_begin(&state, &info, rom, rom_size, rom_buffer, true);
	state.db = db;
	state.entry = entry;
	state.sms = 1;
	if (!entry) {
		debug_message("Not found in ROM DB, examining header\n\n");
		sms_heuristic_map(&state, base_map, base_chunks);
	} else {
		char const *letters = (char const *)tern_find_path(entry, "regions\0", TVAL_PTR).ptrval;
		// An entry without regions yields a null pointer, which simply ends the loop.
		for (; letters && *letters; letters++) {
			info.regions |= translate_region_char((uint8_t)*letters);
		}
		tern_val none;
		none.ptrval = nullptr;
		tern_node *map = (tern_node *)tern_find_path_default(entry, "map\0", none, TVAL_NODE).ptrval;
		// An entry with no map, or an empty one, still gets the heuristic map, so the database can
		// describe a cartridge without listing its rows.
		if (map && tern_count(map)) {
			romdb_entry_map(&state, map, base_map, base_chunks);
			// The Z80 mappers' register rows read the RAM under them.
			for (uint32_t i = 0; i < state.index; i++) {
				memmap_chunk *row = info.map + i;
				if ((row->write_8 == sms_sega_mapper_write || row->write_8 == super_game_30_write) && !row->buffer) {
					register_reads_ram(row, base_map, base_chunks);
				}
			}
		} else {
			sms_heuristic_map(&state, base_map, base_chunks);
		}
		romdb_apply_overrides(&state);
	}
	romdb_finish(&state);
	return info;
}
