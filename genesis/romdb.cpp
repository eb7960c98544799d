// The ROM database: parsing the built-in "rom.db", identifying an image by
// SHA-1 and product id, describing it from its entry and building the memory
// map from the entry's "map" block (save RAM, EEPROM, NOR flash, mappers,
// lock-on). Component: romdb.
#include "genesis/romdb.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/hash.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/i2c.h"
#include "genesis/jcart.h"
#include "genesis/megawifi.h"
#include "genesis/multi_game.h"
#include "genesis/nor.h"
#include "genesis/radica.h"
#include "genesis/realtec.h"
#include "genesis/romdb_internal.h"
#include "genesis/sega_mapper.h"
#include "genesis/sft_mapper.h"
#include "genesis/xband.h"
#include "sms/sms.h"

// Save sizes beyond this are refused as invalid: no cartridge chip comes near
// it, and a typo in the database must not become a giant allocation.
enum { MAX_SAVE_SIZE = 0x1000000 };

// Loaders must allocate at least this much: romdb_mirror writes into the space past the image, and
// the bounds checks take this figure as the buffer's real length. An image of 3 MB asks for 4 MB;
// small ones are raised to ROMDB_MIN_BUFFER.
uint32_t romdb_buffer_size(uint32_t rom_size)
{
	uint32_t p = nearest_pow2(rom_size);
	return p < ROMDB_MIN_BUFFER ? (uint32_t)ROMDB_MIN_BUFFER : p;
}

// Null until get_rom_db first needs it, or whatever romdb_use_db last put here.
static tern_node *rom_db;

// Hands back the previous tree so that the caller can restore it afterwards; neither tree is freed
// here. Installing null makes the next get_rom_db parse the bundled file again.
tern_node *romdb_use_db(tern_node *replacement)
{
	tern_node *previous = rom_db;
	rom_db = replacement;
	return previous;
}

tern_node *get_rom_db()
{
	// Parsed once and then shared. The entry strings used while building point into this tree, so
	// anything kept in a rom_info is duplicated first.
	if (!rom_db) {
		rom_db = parse_bundled_config("rom.db");
		if (!rom_db) {
			fatal_error("Failed to load ROM DB\n");
		}
	}
	return rom_db;
}

// The lane variants of save RAM, and SAVE_NONE as well, fall to the default name.
char const *save_type_name(uint8_t save_type)
{
	switch (save_type) {
	case SAVE_EEPROM:            return "EEPROM";
	case SAVE_NOR_FLASH:         return "NOR Flash";
	case SAVE_HEARTBEAT_TRAINER: return "Heartbeat Personal Trainer";
	default:                     return "SRAM";
	}
}

// What is released depends on save_type and mapper_type, so both must still be as the builder left
// them when this runs.
void free_rom_save(rom_info *info)
{
	if (info->save_type != SAVE_NONE) {
		// The SSF mapper's save RAM is the tail of the image itself.
		if (info->mapper_type != MAPPER_SEGA_SSF) {
			free(info->save_buf);
		}
		if (info->save_type == SAVE_EEPROM) {
			free(info->eeprom_map);
		} else if (info->save_type == SAVE_NOR_FLASH && info->nor) {
			free(info->nor->page_buffer);
			free(info->nor);
		}
	}
	// Clearing the pointers and the type together makes a second call do nothing, which matters
	// because romdb_discard and a caller's cleanup may both get here.
	info->save_buf = nullptr;
	info->eeprom_map = nullptr;
	info->nor = nullptr;
	info->num_eeprom = 0;
	info->save_type = SAVE_NONE;
}

// The image itself is not released: info->rom stays with its owner. After romdb_finish the map and
// the buffers its rows own are one block, so a single free covers them.
void free_rom_info(rom_info *info)
{
	free(info->name);
	free(info->map);
	free_rom_save(info);
	free(info->port1_override);
	free(info->port2_override);
	free(info->ext_override);
	free(info->mouse_mode);
	info->name = nullptr;
	info->map = nullptr;
	info->port1_override = info->port2_override = info->ext_override = info->mouse_mode = nullptr;
	info->map_chunks = 0;
}

// ---- builds in progress ------------------------------------------------------------

static map_iter_state *building;   // innermost build; a failure frees them all

// Opens a build and puts it on top of the `building` stack. Both structures are wiped without
// freeing, so neither may own anything yet. The state usually sits on a caller's stack, so it must
// be taken off by romdb_finish or romdb_end before that frame goes.
void romdb_begin(map_iter_state *state, rom_info *info, uint8_t *rom, uint32_t rom_size,
                 uint32_t rom_buffer, bool top_level)
{
	memset(state, 0, sizeof(*state));
	memset(info, 0, sizeof(*info));
	info->save_type = SAVE_NONE;
	info->rom = rom;
	info->rom_size = rom_size;
	state->info = info;
	state->rom = rom;
	state->rom_size = rom_size;
	state->rom_buffer = rom_buffer;
	state->top_level = top_level;
	// Linking to the build already under way lets a failure in a lock-on cartridge's build release
	// the outer one too.
	state->outer = building;
	building = state;
}

// Pops without freeing anything. The state must be the innermost one, or the builds above it would
// drop out of the failure cleanup.
void romdb_end(map_iter_state *state)
{
	building = state->outer;
}

// Resetting the counts as well as the pointer leaves the state ready for another call, which then
// frees nothing.
static void free_owned(map_iter_state *state)
{
	for (uint32_t i = 0; i < state->num_owned; i++) {
		free(state->owned[i].data);
	}
	free(state->owned);
	state->owned = nullptr;
	state->num_owned = state->owned_cap = 0;
}

// Undoes a build completely but does not pop it: romdb_fail and map_lock_on take it off the stack
// first.
void romdb_discard(map_iter_state *state)
{
	free_owned(state);
	rom_info *info = state->info;
	// A multi-game build has put its doubled copy in info->rom. That copy is freed here and the
	// original pointer put back, so the caller is left holding what it passed in.
	if (state->replaced_rom) {
		// The copy is the builder's; the caller's image is still the caller's.
		aligned_free(info->rom);
		info->rom = state->replaced_rom;
		state->rom = state->replaced_rom;
		state->replaced_rom = nullptr;
	}
	free_rom_info(info);
}

// Turns the growing pieces of a build into the final form: one block with the rows first and then
// the owned buffers, so that freeing info->map is enough. Rows that own nothing keep the pointers
// they had.
void romdb_finish(map_iter_state *state)
{
	rom_info *info = state->info;
	info->map_chunks = state->index;
	if (state->num_owned) {
		// Sizes are rounded up to 16 so that every buffer in the block starts on a 16-byte step:
		// 100 bytes of rows take 112, and a 2-byte fixed value takes 16.
		size_t rows_bytes = ((size_t)state->index * sizeof(memmap_chunk) + 15) & ~(size_t)15;
		size_t total = rows_bytes;
		for (uint32_t i = 0; i < state->num_owned; i++) {
			total += (state->owned[i].size + 15) & ~15u;
		}
		uint8_t *block = (uint8_t *)calloc(1, total);
		// The build is still on the stack here, so romdb_fail can release its rows and owned
		// buffers.
		if (!block) {
			romdb_fail("Out of memory for the cartridge memory map\n");
		}
		memcpy(block, info->map, (size_t)state->index * sizeof(memmap_chunk));
		memmap_chunk *rows = (memmap_chunk *)block;
		size_t pos = rows_bytes;
		for (uint32_t i = 0; i < state->num_owned; i++) {
			// The row is found by number, because the row array has moved. The offset restores a
			// pointer that did not aim at the buffer's first byte, as happens with rows taken over
			// from a lock-on cartridge.
			romdb_owned *own = state->owned + i;
			memcpy(block + pos, own->data, own->size);
			rows[own->row].buffer = block + pos + own->offset;
			pos += (own->size + 15) & ~15u;
		}
		free(info->map);
		info->map = rows;
	}
	free_owned(state);
	// The doubled multi-game image now belongs to the result. The original goes to the caller if
	// it asked for it through hand_back, and is freed otherwise.
	if (state->replaced_rom && state->top_level) {
		if (state->hand_back) {
			*state->hand_back = state->replaced_rom;
		} else {
			aligned_free(state->replaced_rom);
		}
	}
	state->replaced_rom = nullptr;
	romdb_end(state);
}

// Ends the program after freeing the builds in progress. Its callers have no error path of their
// own: they go on as if this call does not come back.
void romdb_fail(char const *fmt, ...)
{
	char text[512];
	va_list args;
	va_start(args, fmt);
	// The message is formatted before anything is freed, since its arguments may point into memory
	// the cleanup releases. Text past 511 characters is cut.
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	while (building) {
		// Each state is unlinked before it is discarded, so the loop moves from the innermost
		// build outwards and meets none twice.
		map_iter_state *state = building;
		building = state->outer;
		romdb_discard(state);
	}
	fatal_error("%s", text);
}

// Appends a zeroed row, so handlers, buffer and flags that a builder does not set stay null or
// zero. The array may move when it grows, so a row pointer must not be used after the next call;
// keep the row's number instead.
memmap_chunk *romdb_row(map_iter_state *state)
{
	rom_info *info = state->info;
	if (state->index == state->rows_cap) {
		// Capacity goes 16, 32, 64 and so on. If realloc fails, info->map still holds the old
		// array and the cleanup frees it.
		uint32_t cap = state->rows_cap ? state->rows_cap * 2 : 16;
		memmap_chunk *rows = (memmap_chunk *)realloc(info->map, cap * sizeof(memmap_chunk));
		if (!rows) {
			romdb_fail("Out of memory for the cartridge memory map\n");
		}
		info->map = rows;
		state->rows_cap = cap;
	}
	info->map_chunks = state->index + 1;
	memmap_chunk *row = info->map + state->index++;
	memset(row, 0, sizeof(*row));
	return row;
}

// The slot comes from realloc and is not cleared, so the caller must fill all of its fields. The
// pointer is good only until the next call, which may move the array.
static romdb_owned *add_owned(map_iter_state *state)
{
	if (state->num_owned == state->owned_cap) {
		uint32_t cap = state->owned_cap ? state->owned_cap * 2 : 8;
		romdb_owned *owned = (romdb_owned *)realloc(state->owned, cap * sizeof(romdb_owned));
		if (!owned) {
			romdb_fail("Out of memory for the cartridge memory map\n");
		}
		state->owned = owned;
		state->owned_cap = cap;
	}
	return state->owned + state->num_owned++;
}

// Gives a row a zero-filled buffer that lives as long as the map. The caller still has to point
// the row at it; romdb_finish later copies the contents into the final block and redirects that
// row.
uint8_t *romdb_own(map_iter_state *state, uint32_t row, uint32_t size)
{
	// A size of zero still gets one byte, so that a null result can only mean failure.
	uint8_t *data = (uint8_t *)calloc(1, size ? size : 1);
	if (!data) {
		romdb_fail("Out of memory for the cartridge memory map\n");
	}
	romdb_owned *own = add_owned(state);
	own->row = row;
	own->data = data;
	own->size = size;
	own->offset = 0;
	return data;
}

// A count of zero is fine even with null rows, which is how map_lock_on asks for no base map.
void romdb_add_rows(map_iter_state *state, memmap_chunk const *rows, int count)
{
	for (int i = 0; i < count; i++) {
		*romdb_row(state) = rows[i];
	}
}

// `size` is what the save declares and `alloc` what is really reserved; the larger of the two is
// used and kept in save_alloc for check_buffer. The old save_buf is overwritten without being
// freed, so call it only when there is no save yet.
uint8_t *romdb_save_buffer(map_iter_state *state, uint32_t size, uint32_t alloc)
{
	if (alloc < size) {
		alloc = size;
	}
	uint8_t *buf = (uint8_t *)calloc(1, alloc ? alloc : 1);
	if (!buf) {
		romdb_fail("Out of memory for %u bytes of save memory\n", alloc);
	}
	state->info->save_buf = buf;
	state->save_alloc = alloc;
	return buf;
}

// Gives the highest buffer offset that addresses start..last can produce under the mask, which
// must be one less than a power of two.
uint32_t romdb_reach(uint32_t start, uint32_t last, uint32_t mask)
{
	// The range covers a full period, so the whole mask is reachable. For example,
	// 0x200000-0x20FFFF under 0x3FFF reaches 0x3FFF.
	if (last - start >= mask) {
		return mask;
	}
	// For 0x3000-0x4FFF under 0x3FFF, first is 0x3000 and end is 0x0FFF: the range wrapped,
	// passing 0x3FFF on the way, so the mask is the answer. Without a wrap the last address gives
	// the highest offset.
	uint32_t first = start & mask;
	uint32_t end = last & mask;
	// A range shorter than the mask's period wraps at most once.
	return first > end ? mask : end;
}

// Chooses the mask that turns a bus address into an offset for `size` bytes shown at start..last.
uint32_t romdb_calc_mask(uint32_t size, uint32_t start, uint32_t last)
{
	uint32_t span = last - start + 1;
	// Smaller contents repeat through the range: 512 KB at 0-0x3FFFFF gives 0x7FFFF, so it appears
	// eight times.
	if (size < span) {
		return nearest_pow2(size) - 1;
	}
	// From address 0 the address already is the offset, so nothing needs masking off. Elsewhere
	// the mask removes the start: 0x200000-0x3FFFFF gives 0x1FFFFF, and address 0x200000 becomes
	// offset 0.
	return start ? nearest_pow2(span) - 1 : 0xFFFFFF;
}

// Fills the last quarter of the rounded-up size with the quarter before it, so a 3 MB image shows
// its third megabyte again as the fourth.
void romdb_mirror(uint8_t *rom, uint32_t rom_size, uint32_t rom_buffer)
{
	uint32_t p = nearest_pow2(rom_size);
	// An image longer than three quarters has data of its own in the last quarter and must not be
	// overwritten; one that is an exact power of two has no gap. The last test keeps the copy
	// inside the buffer.
	if (rom_size < p && rom_size <= p / 4 * 3 && p <= rom_buffer) {
		memcpy(rom + p / 4 * 3, rom + p / 2, p / 4);
	}
}

// ---- identification ------------------------------------------------------------------

void romdb_sha1_text(uint8_t const *rom, uint32_t rom_size, char out[41])
{
	// Twenty digest bytes become 40 hex digits, which with the terminator fill the 41 bytes of
	// `out`. Only rom_size bytes are hashed, so the mirrored tail does not change the result.
	uint8_t digest[20];
	sha1_image(rom, rom_size, digest);
	bin_to_hex(out, digest, 20);
}

// Keys are tried in order and the first hit wins. Empty keys are passed over, as a header with a
// blank at 0x183 leaves nothing after the three type characters.
tern_node *romdb_lookup(tern_node *db, char const *const *keys, int num_keys)
{
	for (int i = 0; i < num_keys; i++) {
		if (keys[i] && keys[i][0]) {
			tern_node *entry = tern_find_node(db, keys[i]);
			if (entry) {
				return entry;
			}
		}
	}
	return nullptr;
}

// The product id at 0x180: three bytes as they are, then up to the first byte
// at or below a blank, eleven bytes at most.
static void product_id(uint8_t const *rom, char out[12])
{
	// A header reading "GM T-12345-00" gives "GM T-12345-": the blank inside the first three is
	// kept, and the copy stops at eleven. Because three bytes are always written, `id + 3` in
	// identify points inside the string.
	int len = 0;
	for (; len < 3; len++) {
		out[len] = rom[0x180 + len];
	}
	for (; len < 11 && rom[0x180 + len] > 0x20; len++) {
		out[len] = rom[0x180 + len];
	}
	out[len] = 0;
}

// ---- the description from an entry ------------------------------------------------------

static char const *entry_str(tern_node *node, char const *path)
{
	// A path is a run of names each closed by a zero byte, with an empty name at the end; the
	// literals spell out one zero and the compiler adds the last. The text returned belongs to the
	// database and must not be freed.
	return (char const *)tern_find_path(node, path, TVAL_PTR).ptrval;
}

// The copies are released by free_rom_info, so they cannot point into the database.
static char *dup_or_null(char const *text)
{
	return text ? strdup(text) : nullptr;
}

// Ors the bits of all letters together. A missing or empty string gives 0, which entry_description
// takes as the cue to use the header.
static uint8_t regions_of(char const *letters)
{
	uint8_t regions = 0;
	for (; letters && *letters; letters++) {
		regions |= translate_region_char((uint8_t)*letters);
	}
	return regions;
}

// The entry's own values come first, and the image's header fills in the name and regions it
// lacks. The save fields are left to the map builders.
static void entry_description(map_iter_state *state)
{
	rom_info *info = state->info;
	tern_node *entry = state->entry;
	info->mapper_type = MAPPER_NONE;
	char const *name = entry_str(entry, "name\0");
	if (name) {
		info->name = strdup(name);
		debug_message("Found name: %s\n\n", name);
	} else {
		info->name = get_header_name(state->rom);
	}
	info->regions = regions_of(entry_str(entry, "regions\0"));
	if (!info->regions) {
		info->regions = get_header_regions(state->rom);
	}
	info->is_save_lock_on = 0;
	info->mouse_mode = dup_or_null(entry_str(entry, "mouse_mode\0"));
	char const *wants = entry_str(entry, "wants_cd\0");
	info->wants_cd = wants && !strcmp(wants, "yes");
}

// Runs after the map is built, because the trainer's storage is set up only if no row has defined
// a save.
void romdb_apply_overrides(map_iter_state *state)
{
	rom_info *info = state->info;
	tern_node *entry = state->entry;
	tern_val none;
	none.ptrval = nullptr;
	tern_node *overrides = (tern_node *)tern_find_path_default(entry, "device_overrides\0", none, TVAL_NODE).ptrval;
	if (!overrides) {
		return;
	}
	info->port1_override = dup_or_null((char const *)tern_find_ptr(overrides, "1"));
	info->port2_override = dup_or_null((char const *)tern_find_ptr(overrides, "2"));
	info->ext_override = dup_or_null((char const *)tern_find_ptr(overrides, "ext"));
	// One cartridge has one save, so a trainer on a port does not replace one the map defined.
	if (info->save_type != SAVE_NONE) {
		return;
	}
	char const *ports[3] = {info->port1_override, info->port2_override, info->ext_override};
	bool trainer = false;
	for (char const *port : ports) {
		trainer = trainer || (port && startswith(port, "heartbeat_trainer."));
	}
	if (!trainer) {
		return;
	}
	char const *size_text = entry_str(entry, "HeartbeatTrainer\0size\0");
	// Decimal, with 512 bytes when the entry gives no size. That makes save_size 512 and the
	// allocation 525, since save_size leaves out the clock header.
	unsigned long size = strtoul(size_text ? size_text : "512", nullptr, 10);
	if (!size || size > MAX_SAVE_SIZE) {
		romdb_fail("Heartbeat Trainer size %s is invalid\n", size_text);
	}
	info->save_type = SAVE_HEARTBEAT_TRAINER;
	info->save_size = size;
	// The trainer's 13-byte clock header comes before its pages; blank
	// storage, the last page's tail included, is all ones.
	uint8_t *buf = romdb_save_buffer(state, size + 13, size + 13);
	memset(buf, 0xFF, size + 13);
}

// ---- save definitions --------------------------------------------------------------------

static uint32_t parse_size(char const *text, char const *invalid_fmt)
{
	char *end;
	unsigned long size = strtoul(text, &end, 10);
	// The whole text must be a decimal number, so "0" and "8K" are refused. The minus sign needs
	// its own test because strtoul accepts it and wraps the value, which could land back inside
	// the limit.
	if (!size || *end || size > MAX_SAVE_SIZE || text[0] == '-') {
		romdb_fail(invalid_fmt, text);
	}
	return (uint32_t)size;
}

// A missing or unknown bus setting means both lanes, that is, the full 16-bit bus.
static uint8_t lanes_of(char const *bus)
{
	if (bus && !strcmp(bus, "odd")) {
		return SAVE_SRAM_ODD;
	}
	if (bus && !strcmp(bus, "even")) {
		return SAVE_SRAM_EVEN;
	}
	return SAVE_SRAM_BOTH;
}

// A field the entry's device block must have; the entry fails without it.
static char const *required_field(map_iter_state *state, uint32_t index, char const *key, char const *device,
                                  char const *path, char const *field)
{
	// The path names the same field as `field`, but in the database's form; `field` is only for
	// the message.
	char const *text = entry_str(state->entry, path);
	if (!text) {
		romdb_fail("ROM DB map entry %d with address %s has device type %s, but the %s %s is not defined\n", index,
		           key, device, device, field);
	}
	return text;
}

// Save RAM from the entry's "SRAM" block. The buffer covers everything the
// save mask can address, not just the declared size.
static void define_sram(map_iter_state *state, uint32_t index, char const *key)
{
	rom_info *info = state->info;
	// The first save device in the map wins. Later SRAM rows come through here too, and share the
	// buffer already made.
	if (info->save_type != SAVE_NONE) {
		return;
	}
	char const *size_text = required_field(state, index, key, "SRAM", "SRAM\0size\0", "size");
	uint32_t size = parse_size(size_text, "SRAM size %s is invalid\n");
	info->save_size = size;
	// A size of 6000 gives mask 0x1FFF and 8192 bytes of storage, while save_size stays 6000.
	info->save_mask = nearest_pow2(size) - 1;
	info->save_type = lanes_of(entry_str(state->entry, "SRAM\0bus\0"));
	romdb_save_buffer(state, size, info->save_mask + 1);
}

static void define_eeprom(map_iter_state *state, uint32_t index, char const *key)
{
	rom_info *info = state->info;
	if (info->save_type != SAVE_NONE) {
		return;
	}
	char const *size_text = required_field(state, index, key, "EEPROM", "EEPROM\0size\0", "size");
	uint32_t size = parse_size(size_text, "EEPROM size %s is invalid\n");
	char const *type = entry_str(state->entry, "EEPROM\0type\0");
	// A missing type is accepted as i2c; any other word ends the build.
	if (type && strcmp(type, "i2c")) {
		romdb_fail("EEPROM type %s is invalid\n", type);
	}
	info->save_type = SAVE_EEPROM;
	info->save_size = size;
	// A blank EEPROM reads as all ones.
	memset(romdb_save_buffer(state, size, size), 0xFF, size);
}

static void define_nor(map_iter_state *state, uint32_t index, char const *key)
{
	rom_info *info = state->info;
	if (info->save_type != SAVE_NONE) {
		return;
	}
	tern_node *entry = state->entry;
	char const *size_text = required_field(state, index, key, "NOR", "NOR\0size\0", "size");
	uint32_t size = parse_size(size_text, "NOR size %s is invalid\n");
	char const *page_text = required_field(state, index, key, "NOR", "NOR\0page_size\0", "page size");
	uint32_t page_size = parse_size(page_text, "NOR page size %s is invalid\n");
	char const *id_text = required_field(state, index, key, "NOR", "NOR\0product_id\0", "product ID");
	// The chip addresses its array and its pages with masks.
	if (size & (size - 1)) {
		romdb_fail("NOR size %s is invalid\n", size_text);
	}
	if ((page_size & (page_size - 1)) || page_size > size) {
		romdb_fail("NOR page size %s is invalid\n", page_text);
	}
	uint16_t product = (uint16_t)strtoul(id_text, nullptr, 16);
	info->save_bus = lanes_of(entry_str(entry, "NOR\0bus\0"));
	info->save_type = SAVE_NOR_FLASH;
	info->save_size = size;
	uint8_t *buf = romdb_save_buffer(state, size, size);
	char const *init = entry_str(entry, "NOR\0init\0");
	if (init && !strcmp(init, "ROM")) {
		// An image shorter than the chip leaves the rest erased, as all ones; a longer one is cut
		// to the chip's size.
		uint32_t copy = state->rom_size < size ? state->rom_size : size;
		memcpy(buf, state->rom, copy);
		memset(buf + copy, 0xFF, size - copy);
		if (!info->save_bus) {
			byteswap_rom(size, (uint16_t *)buf);
		}
	} else {
		// Without "ROM", init is a hex fill byte, and FF, the erased state, when it is missing.
		memset(buf, (int)strtoul(init ? init : "FF", nullptr, 16), size);
	}
	info->nor = (nor_state *)calloc(1, sizeof(nor_state));
	nor_flash_init(info->nor, buf, size, page_size, product, info->save_bus);
	char const *cmd1 = entry_str(entry, "NOR\0cmd_address1\0");
	char const *cmd2 = entry_str(entry, "NOR\0cmd_address2\0");
	// Set after nor_flash_init so that the entry's command addresses are the ones that remain.
	if (cmd1) {
		info->nor->cmd_address1 = strtoul(cmd1, nullptr, 16);
	}
	if (cmd2) {
		info->nor->cmd_address2 = strtoul(cmd2, nullptr, 16);
	}
}

// ---- EEPROM pins ----------------------------------------------------------------------------

struct pin_walk {
	// Passed through tern_foreach to eeprom_pin, which serves both pin lists; `write` tells it
	// which list it is reading.
	eeprom_map *row;
	bool        write;
};

// Records one line of an EEPROM's wiring. A bad pin is reported and skipped, and unlike the other
// map errors it does not stop the build.
static void eeprom_pin(char *key, tern_val val, uint8_t valtype, void *data)
{
	pin_walk *walk = (pin_walk *)data;
	char *end;
	unsigned long bit = strtoul(key, &end, 10);
	// The empty key needs its own test: strtoul turns it into 0 with nothing left over, which
	// would pass for data bit 0.
	if (bit > 15 || *end || !key[0]) {
		fprintf(stderr, "bit %s is out of range", key);
		return;
	}
	if (valtype != TVAL_PTR) {
		fprintf(stderr, "bit %s has a non-scalar value", key);
		return;
	}
	char const *pin = (char const *)val.ptrval;
	if (!walk->write) {
		if (!strcmp(pin, "sda")) {
			walk->row->sda_read_bit = (uint8_t)bit;
		} else {
			fprintf(stderr, "bit %s is connected to unrecognized read pin %s", key, pin);
		}
		return;
	}
	if (!strcmp(pin, "sda")) {
		// Writing keeps a mask and reading a bit number: data bit 7 is stored as 0x80 here but as
		// 7 in sda_read_bit.
		walk->row->sda_write_mask = 1 << bit;
	} else if (!strcmp(pin, "scl")) {
		walk->row->scl_mask = 1 << bit;
	} else {
		fprintf(stderr, "bit %s is connected to unrecognized write pin %s", key, pin);
	}
}

// Adds one address range with its pin wiring. An EEPROM can have several, for instance one for
// reading and one for writing, and they all share the single save buffer.
static void add_eeprom_row(map_iter_state *state, tern_node *node, uint32_t start, uint32_t last)
{
	rom_info *info = state->info;
	if (info->save_type != SAVE_EEPROM) {
		return;   // another save device came first
	}
	if (info->num_eeprom == state->eeprom_cap) {
		uint32_t cap = state->eeprom_cap ? state->eeprom_cap * 2 : 4;
		eeprom_map *rows = (eeprom_map *)realloc(info->eeprom_map, cap * sizeof(eeprom_map));
		if (!rows) {
			romdb_fail("Out of memory for the EEPROM map\n");
		}
		info->eeprom_map = rows;
		state->eeprom_cap = cap;
	}
	eeprom_map *row = info->eeprom_map + info->num_eeprom++;
	memset(row, 0, sizeof(*row));
	row->start = start;
	row->last = last;
	// Zero is a real bit number, so 0xFF marks a range with no readable data line.
	row->sda_read_bit = 0xFF;
	tern_val none;
	none.ptrval = nullptr;
	pin_walk walk = {row, false};
	tern_foreach((tern_node *)tern_find_path_default(node, "bits_read\0", none, TVAL_NODE).ptrval,
	             eeprom_pin, &walk);
	walk.write = true;
	tern_foreach((tern_node *)tern_find_path_default(node, "bits_write\0", none, TVAL_NODE).ptrval,
	             eeprom_pin, &walk);
	debug_message("EEPROM address %X: sda read: %X, sda write: %X, scl: %X\n", row->start,
	              row->sda_read_bit, row->sda_write_mask, row->scl_mask);
}

// ---- one map entry ------------------------------------------------------------------------------

struct entry_ctx {
	// What map_entry has parsed, handed to the builder for the device. `last` is inclusive, while
	// a row's `end` is one past it.
	map_iter_state *state;
	tern_node      *node;
	char const     *key;
	uint32_t        index;    // the row being filled, for messages
	uint32_t        start;
	uint32_t        last;
	uint32_t        offset;
};

// Refuses a row whose highest reachable offset falls outside its buffer. With offset 0x4000 in a
// 0x10000 buffer, 0xC000 bytes remain: mask 0x7FFF passes and a full 0xFFFF does not.
static void check_buffer(entry_ctx const *e, memmap_chunk const *row, uint32_t buffer_offset,
                         uint32_t buffer_size, int lane_shift)
{
	// On a single byte lane two addresses share one stored byte, so a reach of 0x3FFF becomes
	// 0x1FFF and fits 8 KB.
	uint32_t reach = romdb_reach(row->start, row->end - 1, row->mask) >> lane_shift;
	// The offset is compared first, because otherwise the subtraction in the second test could
	// wrap to a huge number.
	if (buffer_offset >= buffer_size || reach >= buffer_size - buffer_offset) {
		romdb_fail("ROM DB map entry %d with address %s reaches past the end of its buffer\n", e->index, e->key);
	}
}

static void check_rom_offset(entry_ctx const *e)
{
	// The limit is the rounded-up size, so an offset may lie in the padding or mirror behind the
	// image. It also keeps the size-minus-offset in map_rom and map_wukong above zero.
	uint32_t p = nearest_pow2(e->state->rom_size);
	if (e->offset >= p) {
		romdb_fail("offset of %X is invalid for ROM size of %X in map entry %d with address %s\n", e->offset,
		           e->state->rom_size, e->index, e->key);
	}
}

// Only a row on both lanes may hold code, since a single lane supplies half of each instruction
// word.
static void lane_flags(memmap_chunk *row, uint8_t lanes)
{
	row->flags = MMAP_READ | MMAP_WRITE;
	if (lanes == SAVE_SRAM_ODD) {
		row->flags |= MMAP_ONLY_ODD;
	} else if (lanes == SAVE_SRAM_EVEN) {
		row->flags |= MMAP_ONLY_EVEN;
	} else {
		row->flags |= MMAP_CODE;
	}
}

static void set_handlers(memmap_chunk *row, read_16_fun r16, write_16_fun w16, read_8_fun r8, write_8_fun w8)
{
	row->read_16 = r16;
	row->write_16 = w16;
	row->read_8 = r8;
	row->write_8 = w8;
}

static void save_handlers(memmap_chunk *row, bool eeprom)
{
	if (eeprom) {
		set_handlers(row, read_eeprom_i2c_w, write_eeprom_i2c_w, read_eeprom_i2c_b, write_eeprom_i2c_b);
	} else {
		set_handlers(row, read_sram_w, write_sram_area_w, read_sram_b, write_sram_area_b);
	}
}

// The mapper registers at 0xA13000-0xA130FF. No read handlers are given, so those stay null from
// romdb_row.
static void register_row(map_iter_state *state, write_16_fun w16, write_8_fun w8)
{
	memmap_chunk *row = romdb_row(state);
	row->start = 0xA13000;
	row->end = 0xA13100;
	row->mask = 0xFF;
	row->write_16 = w16;
	row->write_8 = w8;
}

static memmap_chunk *entry_row(entry_ctx const *e)
{
	memmap_chunk *row = romdb_row(e->state);
	row->start = e->start;
	row->end = e->last + 1;
	return row;
}

static void map_rom(entry_ctx const *e)
{
	map_iter_state *state = e->state;
	check_rom_offset(e);
	memmap_chunk *row = entry_row(e);
	row->buffer = state->rom + e->offset;
	// The size passed is what is left after the offset: 4 MB with offset 0x200000, shown at
	// 0x200000-0x3FFFFF, leaves 2 MB and gives mask 0x1FFFFF.
	row->mask = romdb_calc_mask(nearest_pow2(state->rom_size) - e->offset, e->start, e->last);
	char const *writeable = entry_str(e->node, "writeable\0");
	row->flags = writeable && !strcmp(writeable, "yes") ? MMAP_READ | MMAP_WRITE | MMAP_CODE : MMAP_READ;
	check_buffer(e, row, e->offset, state->rom_buffer, 0);
}

static void map_sram(entry_ctx const *e)
{
	map_iter_state *state = e->state;
	rom_info *info = state->info;
	define_sram(state, e->index, e->key);
	memmap_chunk *row = entry_row(e);
	// Read from info and not from the entry, because define_sram leaves an earlier save definition
	// in place.
	uint8_t lanes = info->save_type;
	bool one_lane = lanes == SAVE_SRAM_ODD || lanes == SAVE_SRAM_EVEN;
	// An 8 KB chip on one lane fills 16 KB of addresses, so the mask becomes 0x3FFF for a range of
	// that length. The entry's offset counts bytes of the buffer, not addresses.
	uint32_t span = one_lane ? 2 * info->save_size : info->save_size;
	lane_flags(row, lanes);
	row->buffer = info->save_buf + e->offset;
	row->mask = romdb_calc_mask(span, e->start, e->last);
	check_buffer(e, row, e->offset, state->save_alloc, one_lane ? 1 : 0);
}

static void map_ram(entry_ctx const *e)
{
	map_iter_state *state = e->state;
	uint32_t length = e->last - e->start + 1;
	char const *size_text = entry_str(e->node, "size\0");
	// Hexadecimal here, unlike the decimal save sizes. A size that is missing, zero or longer than
	// the range means the whole range.
	uint32_t size = size_text ? strtoul(size_text, nullptr, 16) : 0;
	if (!size || size > length) {
		size = length;
	}
	char const *bus = entry_str(e->node, "bus\0");
	uint8_t lanes = lanes_of(bus);
	bool one_lane = lanes != SAVE_SRAM_BOTH;
	// Taken before entry_row advances the count, because romdb_own needs the number of this very
	// row.
	uint32_t index = state->index;
	memmap_chunk *row = entry_row(e);
	lane_flags(row, lanes);
	row->mask = romdb_calc_mask(one_lane ? size * 2 : size, e->start, e->last);
	// Room for every offset the mask lets an access reach.
	uint32_t reach = romdb_reach(row->start, row->end - 1, row->mask) >> (one_lane ? 1 : 0);
	// For 0x200000-0x203FFF on the odd lane without a size, the mask is 0x3FFF and the reach
	// 0x1FFF, so the declared 0x4000 bytes are the larger and are used.
	row->buffer = romdb_own(state, index, reach + 1 > size ? reach + 1 : size);
}

static void map_fixed(entry_ctx const *e)
{
	map_iter_state *state = e->state;
	char const *value_text = entry_str(e->node, "value\0");
	uint16_t value = (uint16_t)strtoul(value_text ? value_text : "0", nullptr, 16);
	uint32_t index = state->index;
	memmap_chunk *row = entry_row(e);
	// With a zero mask all addresses of the range fall on offset 0 and so read the same word.
	row->mask = 0;
	row->flags = MMAP_READ;
	// Host word order, as the CPU reads direct buffers.
	uint8_t *buf = romdb_own(state, index, 2);
	memcpy(buf, &value, 2);
	row->buffer = buf;
}

static void map_sega_mapper(entry_ctx const *e)
{
	map_iter_state *state = e->state;
	rom_info *info = state->info;
	info->mapper_type = MAPPER_SEGA;
	// The mapper takes its first pointer index here, ahead of the bank rows, whose indexes follow
	// it.
	info->mapper_start_index = state->ptr_index++;
	char const *save = entry_str(e->node, "save\0device\0");
	bool eeprom = false;
	if (save && !strcmp(save, "EEPROM")) {
		define_eeprom(state, e->index, e->key);
		add_eeprom_row(state, e->node, e->start, e->last);
		// Checked again after define_eeprom, which does nothing if another save device came first;
		// the rows then get the save RAM handlers.
		eeprom = info->save_type == SAVE_EEPROM;
	} else if (save && !strcmp(save, "SRAM")) {
		define_sram(state, e->index, e->key);
	} else if (info->save_type == SAVE_NONE && has_ram_header(state->rom, state->rom_size)) {
		read_ram_header(info, state->rom);
		// This path does not go through romdb_save_buffer, so the allocated length has to be
		// recorded by hand. map_lock_on relies on it when it takes over the save.
		state->save_alloc = info->save_buf ? info->save_size : 0;
	}
	char const *variant = entry_str(e->node, "variant\0");
	uint32_t p = nearest_pow2(state->rom_size);
	if (variant && !strcmp(variant, "save-only")) {
		// The offset wraps within the rounded-up image: for 3 MB, rounded to 4 MB, an offset of
		// 0x400000 comes back to 0.
		uint32_t base = e->offset & (p - 1);
		memmap_chunk *row = entry_row(e);
		row->buffer = state->rom + base;
		row->mask = romdb_calc_mask(base < state->rom_size ? state->rom_size - base : 0, e->start, e->last);
		row->flags = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX | MMAP_FUNC_NULL;
		row->ptr_index = info->mapper_start_index;
		save_handlers(row, eeprom);
		check_buffer(e, row, base, state->rom_buffer, 0);
	} else {
		// Seven banks of 512 KB. From a start of 0x80000 they cover 0x80000-0x3FFFFF, each with a
		// pointer index of its own; the entry's `last` does not shape them.
		for (uint32_t k = 0; k < 7; k++) {
			memmap_chunk *row = romdb_row(state);
			row->start = e->start + k * 0x80000;
			row->end = row->start + 0x80000;
			uint32_t bank = e->offset + k * 0x80000;
			// A bank the buffer does not hold shows the image's start, as the
			// header's mapper rows do.
			row->buffer = bank < state->rom_buffer && state->rom_buffer - bank >= 0x80000
			            ? state->rom + bank : state->rom;
			row->mask = 0x7FFFF;
			row->ptr_index = state->ptr_index++;
			row->flags = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX;
			// With that same start the fourth bank begins at 0x200000, and from there on the rows
			// also carry the save handlers.
			if (k >= 3) {
				row->flags |= MMAP_FUNC_NULL;
				save_handlers(row, eeprom);
			}
		}
	}
	register_row(state, write_bank_reg_w, write_bank_reg_b);
}

static void map_multi_game(entry_ctx const *e)
{
	map_iter_state *state = e->state;
	rom_info *info = state->info;
	info->mapper_type = MAPPER_MULTI_GAME;
	info->mapper_start_index = state->ptr_index++;
	uint32_t size = state->rom_size;
	// Doubling happens once per build and only for the cartridge in the slot. The size limit keeps
	// size * 2 within 32 bits: 0x40000000 becomes 0x80000000.
	if (state->top_level && !state->replaced_rom && size <= 0x40000000u) {
		// The mapper's banks wrap through a copy holding the image twice.
		uint32_t buffer = romdb_buffer_size(size * 2);
		uint8_t *copy = (uint8_t *)aligned_calloc(buffer, 1, 16);
		if (!copy) {
			romdb_fail("Out of memory for the multi-game image\n");
		}
		memcpy(copy, state->rom, size);
		memcpy(copy + size, state->rom, size);
		// The original is kept until romdb_finish hands it back or frees it, or romdb_discard
		// restores it.
		state->replaced_rom = state->rom;
		state->rom = copy;
		state->rom_size = size * 2;
		state->rom_buffer = buffer;
		// info must name the copy at once, because after this point romdb_discard frees info->rom
		// as the builder's own memory.
		info->rom = copy;
		info->rom_size = size * 2;
	}
	memmap_chunk *row = entry_row(e);
	row->buffer = state->rom;
	row->mask = romdb_calc_mask(state->rom_size, e->start, e->last);
	row->flags = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX;
	row->ptr_index = info->mapper_start_index;
	check_buffer(e, row, 0, state->rom_buffer, 0);
	register_row(state, write_multi_game_w, write_multi_game_b);
}

// The fixed and remappable rows differ only in the pointer index. Writes go to the mapper in both,
// and mapper_start_index is set by the remappable row alone.
static void map_wukong(entry_ctx const *e, bool remap)
{
	map_iter_state *state = e->state;
	rom_info *info = state->info;
	info->mapper_type = MAPPER_SFT_WUKONG;
	check_rom_offset(e);
	memmap_chunk *row = entry_row(e);
	row->buffer = state->rom + e->offset;
	row->mask = romdb_calc_mask(nearest_pow2(state->rom_size) - e->offset, e->start, e->last);
	row->write_16 = sft_wukong_write_w;
	row->write_8 = sft_wukong_write_b;
	row->flags = MMAP_READ;
	if (remap) {
		row->flags |= MMAP_CODE | MMAP_PTR_IDX;
		row->ptr_index = state->ptr_index;
		info->mapper_start_index = state->ptr_index++;
	}
	check_buffer(e, row, e->offset, state->rom_buffer, 0);
}

// Rows of growing then shrinking size across the range (64 KB up to 1 MB
// and back down again for a 4 MB cartridge).
static void map_radica(entry_ctx const *e)
{
	map_iter_state *state = e->state;
	rom_info *info = state->info;
	info->mapper_type = MAPPER_RADICA;
	info->mapper_start_index = state->ptr_index;
	uint32_t span = e->last - e->start + 1;
	uint32_t size = 0x10000;
	uint32_t number = 0;
	// For 4 MB this makes twelve rows: 64, 64, 128, 256 and 512 KB, twice 1 MB, then 512, 256,
	// 128, 64 and 64 KB. At offset 0x20000 the size doubles for the first time, and at 0x300000 it
	// halves for the first time.
	for (uint32_t offset = 0; offset < span; offset += size, number++) {
		if (offset > 0x10000 && offset <= 0x100000) {
			size *= 2;
		} else if (offset > 0x200000 && offset < 0x3F0000) {
			size /= 2;
		}
		memmap_chunk *row = romdb_row(state);
		row->start = e->start + offset;
		// The last row is clipped when the range ends before a full step.
		row->end = span - offset < size ? e->last + 1 : row->start + size;
		row->buffer = state->rom + offset;
		row->mask = size - 1;
		row->flags = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX;
		row->ptr_index = info->mapper_start_index + number;
		check_buffer(e, row, offset, state->rom_buffer, 0);
	}
	// Every bank row holds its own pointer index.
	state->ptr_index += number;
	memmap_chunk *row = romdb_row(state);
	row->start = 0xA13000;
	row->end = 0xA13100;
	row->mask = 0xFF;
	set_handlers(row, radica_read_w, radica_write_w, radica_read_b, radica_write_b);
}

static void map_lock_on(entry_ctx const *e);

// Callback for one key of the "map" block. The key is the start address in hex, and the node under
// it names the device; a missing device means plain ROM. An entry it cannot use ends the build.
static void map_entry(char *key, tern_val val, uint8_t valtype, void *data)
{
	map_iter_state *state = (map_iter_state *)data;
	entry_ctx e;
	e.state = state;
	e.key = key;
	// The number of the next row, so messages count finished rows and not keys of the map block.
	e.index = state->index;
	if (valtype != TVAL_NODE) {
		romdb_fail("ROM DB map entry %d with address %s is not a node\n", e.index, key);
	}
	e.node = val.treeval;
	e.start = strtoul(key, nullptr, 16);
	char const *last = entry_str(e.node, "last\0");
	e.last = last ? strtoul(last, nullptr, 16) : 0;
	// Beyond the 68000's 24-bit bus a row means nothing, and a RAM row that
	// long would have the loader allocate gigabytes.
	if (!e.last || e.last < e.start || e.last > 0xFFFFFF) {
		romdb_fail("'last' value is missing or invalid for ROM DB map entry %d with address %s\n", e.index, key);
	}
	char const *offset = entry_str(e.node, "offset\0");
	e.offset = offset ? strtoul(offset, nullptr, 16) : 0;
	char const *device = entry_str(e.node, "device\0");
	if (!device) {
		device = "ROM";
	}
	rom_info *info = state->info;

	if (!strcmp(device, "ROM")) {
		map_rom(&e);
	} else if (!strcmp(device, "EEPROM")) {
		define_eeprom(state, e.index, key);
		add_eeprom_row(state, e.node, e.start, e.last);
		memmap_chunk *row = entry_row(&e);
		// The full 24-bit mask leaves the bus address whole for the handlers, since the pin ranges
		// in eeprom_map are stored as bus addresses.
		row->mask = 0xFFFFFF;
		save_handlers(row, true);
	} else if (!strcmp(device, "SRAM")) {
		map_sram(&e);
	} else if (!strcmp(device, "RAM")) {
		map_ram(&e);
	} else if (!strcmp(device, "NOR")) {
		define_nor(state, e.index, key);
		memmap_chunk *row = entry_row(&e);
		row->mask = 0xFFFFFF;
		set_handlers(row, nor_flash_read_w, nor_flash_write_w, nor_flash_read_b, nor_flash_write_b);
		// Direct code access needs the array in full words, so it is offered only on a 16-bit bus,
		// and only if this chip is the save that was actually defined.
		if (info->save_type == SAVE_NOR_FLASH && !info->save_bus) {
			row->buffer = info->save_buf;
			row->flags = MMAP_CODE | MMAP_READ_CODE;
			check_buffer(&e, row, 0, state->save_alloc, 0);
		}
	} else if (!strcmp(device, "fixed")) {
		map_fixed(&e);
	} else if (state->sms) {
		// The Z80 map knows its own mappers; the 68000's are not for it.
		if (!strcmp(device, "Sega mapper")) {
			info->mapper_type = MAPPER_SMS_SEGA;
			info->mapper_start_index = state->ptr_index;
			state->ptr_index += 3;
			char const *save = entry_str(e.node, "save\0device\0");
			if (save && !strcmp(save, "EEPROM")) {
				define_eeprom(state, e.index, key);
				add_eeprom_row(state, e.node, e.start, e.last);
			} else if (save && !strcmp(save, "SRAM")) {
				define_sram(state, e.index, key);
			}
			// The first 1 KB stays on the start of the image whatever bank slot 0 holds, so slot
			// 0's own row begins at 0x400.
			memmap_chunk *row = romdb_row(state);
			row->start = 0;
			row->end = 0x400;
			row->mask = 0xFFFF;
			row->flags = MMAP_READ;
			row->buffer = state->rom;
			static const uint32_t slots[3][2] = {{0x400, 0x4000}, {0x4000, 0x8000}, {0x8000, 0xC000}};
			for (int i = 0; i < 3; i++) {
				row = romdb_row(state);
				row->start = slots[i][0];
				row->end = slots[i][1];
				row->mask = 0x3FFF;
				// The three slots use the consecutive pointer indexes reserved above.
				row->ptr_index = info->mapper_start_index + i;
				row->flags = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX;
			}
			// After the loop `row` is still the slot at 0x8000-0xBFFF, the one where cartridge RAM
			// can appear.
			if (info->save_type == SAVE_SRAM_EVEN || info->save_type == SAVE_SRAM_ODD) {
				row->write_8 = sms_cart_ram_write;
			}
			row = romdb_row(state);
			row->start = 0xFFFC;
			row->end = 0x10000;
			// Leaves 0 to 3, one for each of the four register addresses 0xFFFC-0xFFFF.
			row->mask = 3;
			row->flags = MMAP_READ;
			row->write_8 = sms_sega_mapper_write;
		} else if (!strcmp(device, "Super Game 30")) {
			info->mapper_type = MAPPER_SMS_SUPER_GAME_30;
			info->mapper_start_index = state->ptr_index;
			state->ptr_index += 3;
			// Unlike the Sega mapper there is no fixed first kilobyte: slot 0 is switched as a
			// whole.
			static const uint32_t slots[3][3] = {{0, 0x4000, 0xFFFF}, {0x4000, 0x8000, 0x3FFF}, {0x8000, 0xC000, 0x3FFF}};
			for (int i = 0; i < 3; i++) {
				memmap_chunk *row = romdb_row(state);
				row->start = slots[i][0];
				row->end = slots[i][1];
				row->mask = slots[i][2];
				row->ptr_index = info->mapper_start_index + i;
				row->flags = MMAP_READ | MMAP_CODE | MMAP_PTR_IDX;
			}
			memmap_chunk *row = romdb_row(state);
			row->start = 0xFFF0;
			row->end = 0x10000;
			row->mask = 0xF;
			row->flags = MMAP_READ;
			row->write_8 = super_game_30_write;
		} else {
			romdb_fail("Invalid device type %s for ROM DB map entry %d with address %s\n", device, e.index, key);
		}
	} else if (!strcmp(device, "LOCK-ON")) {
		map_lock_on(&e);
	} else if (!strcmp(device, "Sega mapper")) {
		map_sega_mapper(&e);
	} else if (!strcmp(device, "multi-game")) {
		map_multi_game(&e);
	} else if (!strcmp(device, "megawifi")) {
		tern_val off;
		off.ptrval = (void *)"off";
		char const *setting = (char const *)tern_find_path_default(config, "system\0megawifi\0", off, TVAL_PTR).ptrval;
		// Anything but "on" adds no row, and the rest of the map is still built.
		if (strcmp(setting, "on")) {
			warning("ROM uses MegaWiFi, but it is disabled\n");
			return;
		}
		memmap_chunk *row = entry_row(&e);
		row->mask = 0xFFFFFF;
		set_handlers(row, megawifi_read_w, megawifi_write_w, megawifi_read_b, megawifi_write_b);
	} else if (!strcmp(device, "jcart")) {
		info->mapper_type = MAPPER_JCART;
		memmap_chunk *row = entry_row(&e);
		row->mask = 0xFFFFFF;
		set_handlers(row, jcart_read_w, jcart_write_w, jcart_read_b, jcart_write_b);
	} else if (!strcmp(device, "sft-wukong-fixed")) {
		map_wukong(&e, false);
	} else if (!strcmp(device, "sft-wukong-remap")) {
		map_wukong(&e, true);
	} else if (!strcmp(device, "radica")) {
		map_radica(&e);
	} else {
		romdb_fail("Invalid device type %s for ROM DB map entry %d with address %s\n", device, e.index, key);
	}
}

// Builds the whole map of an entry: the cartridge's rows first, the machine's base rows after
// them.
void romdb_entry_map(map_iter_state *state, tern_node *map, memmap_chunk const *base_map, int base_chunks)
{
	rom_info *info = state->info;
	// The device builders test for SAVE_NONE to let the first save win, so it has to hold before
	// the walk begins.
	info->save_type = SAVE_NONE;
	state->num_els = tern_count(map);
	tern_foreach(map, map_entry, state);
	romdb_add_rows(state, base_map, base_chunks);
	// A multi-game row may have switched the state to a doubled copy of the image.
	info->rom = state->rom;
	info->rom_size = state->rom_size;
}

// ---- configure ---------------------------------------------------------------------------------

// Mirrors the image into its buffer and looks it up by SHA-1, then by the
// header's product ID, whole and without its three type characters; null when
// the database has no entry.
static tern_node *identify(tern_node *db, uint8_t *rom, uint32_t rom_size, uint32_t rom_buffer)
{
	// Writes into the buffer past the image, so `rom` must be writable for rom_buffer bytes.
	romdb_mirror(rom, rom_size, rom_buffer);
	char id[12];
	product_id(rom, id);
	// Room for four characters for each byte of the id once it is escaped.
	char shown[4 * sizeof(id)];
	escape_text(shown, sizeof(shown), id);
	debug_message("Product ID: %s\n", shown);
	char sha[41];
	romdb_sha1_text(rom, rom_size, sha);
	debug_message("SHA1: %s\n", sha);
	// From the most exact to the loosest: the hash names one dump, while the ids may be shared by
	// several.
	char const *keys[3] = {sha, id, id + 3};
	return romdb_lookup(db, keys, 3);
}

// Runs a build up to, but not including, its end: the state is left on the stack. The caller then
// calls romdb_finish, or, for a lock-on image, takes what it needs and discards the rest.
static void configure_into(map_iter_state *state, rom_info *info, tern_node *db, uint8_t *rom, uint32_t rom_size,
                           uint32_t rom_buffer, uint8_t *lock_on, uint32_t lock_on_size,
                           memmap_chunk const *base_map, int base_chunks, bool top_level)
{
	tern_node *entry = identify(db, rom, rom_size, rom_buffer);

	romdb_begin(state, info, rom, rom_size, rom_buffer, top_level);
	state->db = db;
	state->entry = entry;
	state->lock_on = lock_on;
	state->lock_on_size = lock_on_size;
	if (!entry) {
		debug_message("Not found in ROM DB, examining header\n\n");
		// Their rows hold buffers of their own that a lock-on build could not
		// carry over, and neither sits behind another cartridge: a second
		// image is described from its header.
		if (top_level && xband_detect(rom, rom_size)) {
			*info = xband_configure_rom(info, db, rom, rom_size, lock_on, lock_on_size, base_map, base_chunks);
			// The array came from the other builder and holds exactly these rows. Recording it as
			// full makes romdb_finish keep the count, and any further row would grow the array
			// first.
			state->index = info->map_chunks;
			state->rows_cap = info->map_chunks;
			return;
		}
		if (top_level && realtec_detect(rom, rom_size)) {
			*info = realtec_configure_rom(info, rom, rom_size, base_map, base_chunks);
			state->index = info->map_chunks;
			state->rows_cap = info->map_chunks;
			return;
		}
		romdb_header_description(info, rom, rom_size);
		romdb_header_map(state, base_map, base_chunks);
		return;
	}
	entry_description(state);
	tern_val none;
	none.ptrval = nullptr;
	tern_node *map = (tern_node *)tern_find_path_default(entry, "map\0", none, TVAL_NODE).ptrval;
	// An entry with no map, or an empty one, still supplies the name, regions and overrides; only
	// the map comes from the header.
	if (map && tern_count(map)) {
		romdb_entry_map(state, map, base_map, base_chunks);
	} else {
		romdb_header_map(state, base_map, base_chunks);
	}
	romdb_apply_overrides(state);
}

// If the image has to be replaced by a doubled copy, the buffer passed in is freed with
// aligned_free, so the caller must go on with the returned info.rom and not with its old pointer.
rom_info configure_rom(tern_node *db, void *rom, uint32_t rom_size, void *lock_on, uint32_t lock_on_size,
                       memmap_chunk const *base_map, int base_chunks)
{
	return configure_rom_handing_back(db, rom, rom_size, lock_on, lock_on_size, base_map, base_chunks, nullptr);
}

// As configure_rom, but a replaced image is returned through `replaced` for the caller to free;
// null there means the image was kept.
rom_info configure_rom_handing_back(tern_node *db, void *rom, uint32_t rom_size, void *lock_on,
                                    uint32_t lock_on_size, memmap_chunk const *base_map, int base_chunks,
                                    uint8_t **replaced)
{
	rom_info info;
	map_iter_state state;
	configure_into(&state, &info, db, (uint8_t *)rom, rom_size, romdb_buffer_size(rom_size), (uint8_t *)lock_on,
	               lock_on_size, base_map, base_chunks, true);
	// Set only now because romdb_begin, inside configure_into, clears the whole state;
	// romdb_finish is what reads it.
	if (replaced) {
		*replaced = nullptr;
		state.hand_back = replaced;
	}
	romdb_finish(&state);
	return info;
}

// An entry's map block is not used for these images: the entry gives only the description and
// overrides, and the map comes from the header.
rom_info configure_rom_32x(tern_node *db, void *vrom, uint32_t rom_size, memmap_chunk const *base_map,
                           int base_chunks)
{
	uint8_t *rom = (uint8_t *)vrom;
	uint32_t rom_buffer = romdb_buffer_size(rom_size);
	tern_node *entry = identify(db, rom, rom_size, rom_buffer);

	rom_info info;
	map_iter_state state;
	romdb_begin(&state, &info, rom, rom_size, rom_buffer, true);
	state.db = db;
	state.entry = entry;
	if (!entry) {
		debug_message("Not found in ROM DB, examining header\n\n");
		romdb_header_description(&info, rom, rom_size);
		romdb_header_map_32x(&state, base_map, base_chunks);
	} else {
		entry_description(&state);
		romdb_header_map_32x(&state, base_map, base_chunks);
		romdb_apply_overrides(&state);
	}
	romdb_finish(&state);
	return info;
}

// ---- lock-on --------------------------------------------------------------------------------

// Takes over a row of the second cartridge whose buffer the second build
// allocated, or that points into its save memory when that stays behind.
static void adopt_row_buffer(map_iter_state *outer, map_iter_state *inner, uint32_t inner_row,
                             uint32_t outer_row, bool save_moved)
{
	memmap_chunk *row = outer->info->map + outer_row;
	// The second build's buffers die with it, so the contents are copied into a buffer the outer
	// build owns. The outer row keeps its old pointer until romdb_finish redirects it.
	for (uint32_t i = 0; i < inner->num_owned; i++) {
		romdb_owned *own = inner->owned + i;
		if (own->row == inner_row) {
			romdb_owned *copy = add_owned(outer);
			copy->row = outer_row;
			copy->size = own->size;
			// map_lock_on may already have moved the row's pointer forward, so its distance from
			// the buffer's start is kept.
			copy->offset = (uint32_t)(row->buffer - own->data);
			copy->data = (uint8_t *)malloc(own->size ? own->size : 1);
			if (!copy->data) {
				// The entry is already counted but has no data, so it is dropped before the
				// failure cleanup runs.
				outer->num_owned--;
				romdb_fail("Out of memory for the cartridge memory map\n");
			}
			memcpy(copy->data, own->data, own->size);
			return;
		}
	}
	rom_info *second = inner->info;
	// When the outer cartridge keeps its own save, the second one's save memory is about to be
	// freed, so the row gets a copy of all of it. If the save moves over, the pointer stays good
	// as it is.
	if (!save_moved && second->save_buf && row->buffer >= second->save_buf &&
	    row->buffer < second->save_buf + inner->save_alloc) {
		uint32_t offset = (uint32_t)(row->buffer - second->save_buf);
		uint8_t *data = romdb_own(outer, outer_row, inner->save_alloc);
		memcpy(data, second->save_buf, inner->save_alloc);
		// romdb_own sets the offset to 0; the entry it just added is the last one, and is
		// corrected here.
		outer->owned[outer->num_owned - 1].offset = offset;
	}
}

static void map_lock_on(entry_ctx const *e)
{
	// Only the cartridge in the slot carries another: a second image's own
	// lock-on row is not followed, or an entry whose row shows its own image
	// again would describe it without end.
	map_iter_state *state = e->state;
	if (!state->top_level) {
		return;
	}
	rom_info *info = state->info;
	uint8_t *image;
	uint32_t size;
	uint32_t buffer;
	// With no image attached, the part of this image that begins at the row's start address is
	// treated as the second cartridge, if there is enough of it.
	bool attached = state->lock_on != nullptr;
	if (attached) {
		image = state->lock_on;
		size = state->lock_on_size;
		buffer = romdb_buffer_size(size);
	} else if (e->start < state->rom_size &&
	           state->rom_buffer - e->start >= romdb_buffer_size(state->rom_size - e->start)) {
		// The builders read a second image as they read any loaded one, so
		// the rest of the buffer must be as large as a loader's would be.
		image = state->rom + e->start;
		size = state->rom_size - e->start;
		buffer = state->rom_buffer - e->start;
	} else {
		return;
	}
	rom_info second;
	map_iter_state inner;
	// The second build stays innermost while its rows move over, so that a
	// failure frees it too.
	configure_into(&inner, &second, state->db, image, size, buffer, nullptr, 0, nullptr, 0, false);

	// Settled before the rows are copied, since adopt_row_buffer has to know whether the save
	// memory will survive.
	bool save_moved = info->save_type == SAVE_NONE && second.save_type != SAVE_NONE;
	bool copied = false;
	for (uint32_t i = 0; i < second.map_chunks; i++) {
		memmap_chunk src = second.map[i];
		// Only rows touching 0x200000-0xBFFFFF are taken. `end` is exclusive, so a row ending at
		// 0x200000 lies wholly below.
		if (src.start > 0xBFFFFF || src.end <= 0x200000) {
			continue;
		}
		// A row crossing 0x200000 is cut there. For one from 0 with mask 0x3FFFFF, address
		// 0x200000 still masks to 0x200000, so the pointer needs no move.
		if (src.start < 0x200000) {
			uint32_t mask = (src.flags & MMAP_AUX_BUFF) ? src.aux_mask : src.mask;
			if (mask <= 0x3FFFFE && src.buffer) {
				src.buffer += (0x200000 - src.start) & mask;
			}
			src.start = 0x200000;
		}
		uint32_t row_index = state->index;
		*romdb_row(state) = src;
		adopt_row_buffer(state, &inner, i, row_index, save_moved);
		copied = true;
	}
	if (copied) {
		// The copied rows keep the pointer indexes the second build gave them, so its starting
		// index has to come along.
		info->mapper_start_index = second.mapper_start_index;
	}
	if (save_moved) {
		info->save_buf = second.save_buf;
		info->save_size = second.save_size;
		info->save_mask = second.save_mask;
		info->save_type = second.save_type;
		info->save_bus = second.save_bus;
		info->nor = second.nor;
		info->eeprom_map = second.eeprom_map;
		info->num_eeprom = second.num_eeprom;
		// Marks only a separately attached cartridge; a save found in the tail of the same image
		// is not flagged.
		info->is_save_lock_on = attached ? 1 : 0;
		state->save_alloc = inner.save_alloc;
		state->eeprom_cap = inner.eeprom_cap;
		// Ownership has passed to the outer cartridge. Without this the discard below would free
		// the save, its EEPROM map and the NOR state while they are in use.
		second.save_buf = nullptr;
		second.eeprom_map = nullptr;
		second.nor = nullptr;
		second.save_type = SAVE_NONE;
	}
	// Popped before being discarded, because `inner` is on this function's stack and a later
	// failure must not reach it. The second build never goes through romdb_finish; its rows and
	// buffers were copied, and the originals go here.
	romdb_end(&inner);
	romdb_discard(&inner);
}
