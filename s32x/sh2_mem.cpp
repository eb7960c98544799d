// SH-2 memory regions and the on-chip cache: the eight 512 MB regions picked
// by address bits 31-29, the 4 KB four-way write-through cache with its
// six-bit LRU, and the cache's purge, address-array and data-array spaces.
// Component: sh2 (32X).
#include <cstring>

#include "s32x/sh2.h"
#include "s32x/sh2_internal.h"

// Supplies the handlers that an SH-2 memory access reaches through tables indexed by address >>
// 29. With the cache on, a region 0 read looks for its tag, marks the way it hit as newest, and on
// a miss fills a line or falls back to region 1's handler. Writes refresh a line that hits and
// then go on to region 1's handler, so that region must stay uncached. Purge, address-array and
// data-array handlers work on the same tags, LRU words and data. sh2_init_regions must run before
// the first access, after the generated 8- and 16-bit functions are in place.
static inline sh2_context *ctx(void *c) { return (sh2_context *)c; }

// ---- parts of a big-endian 32-bit word --------------------------------------

static inline uint16_t half_of(uint32_t word, uint32_t address)
{
	// Bit 1 of the address picks the half: offset 0 is bits 31-16, offset 2 is bits 15-0.
	return (uint16_t)(address & 2 ? word : word >> 16);
}

static inline uint8_t byte_of(uint32_t word, uint32_t address)
{
	return (uint8_t)(word >> (8 * (3 - (address & 3))));
}

static inline uint32_t merge_16(uint32_t word, uint32_t address, uint16_t value)
{
	return address & 2 ? (word & 0xFFFF0000) | value : (word & 0xFFFF) | (uint32_t)value << 16;
}

static inline uint32_t merge_8(uint32_t word, uint32_t address, uint8_t value)
{
	// Offset 0 is the top byte. For offset 1 the shift is 8 * (3 - 1) = 16, so bits 23-16 are
	// replaced and the rest of the word is kept.
	uint32_t shift = 8 * (3 - (address & 3));
	return (word & ~(0xFFu << shift)) | (uint32_t)value << shift;
}

// ---- external memory (regions 0 and 1 without the cache) ---------------------

uint32_t sh2_read_external_32_native_wrapper(uint32_t address, void *context)
{
	sh2_context *c = ctx(context);
	// Goes through entry 1, not 0: entry 0 becomes the cached handler when the cache is on, and
	// this function also serves misses that must bypass it. The address has to be a multiple of 4
	// for address | 2 to name the low half.
	uint32_t high = c->read_16[1](address, c);
	return high << 16 | c->read_16[1](address | 2, c);
}

void *sh2_write_external_32_native_wrapper(uint32_t address, void *context, uint32_t value)
{
	sh2_context *c = ctx(context);
	// High half first, then low, as two separate 16-bit bus writes; handlers with side effects see
	// them in that order.
	c->write_16[1](address, c, (uint16_t)(value >> 16));
	return c->write_16[1](address | 2, c, (uint16_t)value);
}

// ---- LRU ----------------------------------------------------------------------

// The six LRU bits sit in bits 4-9 of the line's word; bit (i,j) for ways
// i < j is set when way j was used after way i.
static inline uint32_t lru_touch(uint32_t w, uint32_t way)
{
	// Pair bits are (0,1) 0x200, (0,2) 0x100, (0,3) 0x080, (1,2) 0x040, (1,3) 0x020 and (2,3)
	// 0x010. Touching a way sets its pairs with lower ways and clears its pairs with higher ones,
	// leaving the others alone.
	switch (way) {
	case 0:  return w & 0x070;
	case 1:  return (w | 0x200) & 0x390;
	case 2:  return (w | 0x140) & 0x3E0;
	default: return w | 0x0B0;
	}
}

static inline uint32_t lru_victim(uint32_t w)
{
	// A way is the victim when its pair bits all say the other way was used later. Starting from
	// 0, successive fills take way 3 (word becomes 0x0B0), way 2 (0x1E0), way 1 (0x380) and way 0
	// (back to 0).
	if (!(w & 0x0B0)) {
		return 3;
	}
	if ((w & 0x150) == 0x010) {
		return 2;
	}
	if ((w & 0x380) == 0x380) {
		return 0;
	}
	// Also catches bit patterns that no sequence of touches produces but an address-array write
	// can store, so there is always a victim.
	return 1;
}

// Way holding the address, or -1. Way 3 is tried first.
static inline int cache_lookup(sh2_context *c, uint32_t address, uint32_t *entry, uint32_t *line)
{
	*entry = (address & 0x1FFFFC00) | 4;
	*line = (address >> 4) & 63;
	for (int way = 3; way >= 0; way--) {
		if (c->cache_tags[way * 64 + *line] == *entry) {
			return way;
		}
	}
	return -1;
}

uint32_t sh2_cache_fill(uint32_t address, sh2_context *c, uint32_t entry, uint32_t line)
{
	uint32_t w = c->cache_lru[line];
	// In two-way mode only pair (2,3) is kept: clear selects way 3, set selects way 2. Ways 0 and
	// 1 are thus never replaced here, though cache_lookup still searches them.
	uint32_t way = lru_victim(c->two_way ? w & 0x010 : w);
	c->cache_lru[line] = lru_touch(w, way);
	c->cache_tags[way * 64 + line] = entry;
	// The whole 16-byte line is read from its aligned start, whichever word missed. Index bits 2-9
	// of the address equal line * 4 + word, so 0x06000124 returns word 18 * 4 + 1 = 73 of the way.
	c->burst_read(address & ~0xFu, c, &c->cache_data[way * 256 + line * 4]);
	return c->cache_data[way * 256 + ((address >> 2) & 0xFF)];
}

// The cached word at the address, or false when the miss is served from
// memory without a fill (replacement turned off for this kind of access).
static inline bool cached_word(sh2_context *c, uint32_t address, uint32_t *word)
{
	uint32_t entry, line;
	int way = cache_lookup(c, address, &entry, &line);
	if (way >= 0) {
		c->cache_lru[line] = lru_touch(c->cache_lru[line], (uint32_t)way);
		*word = c->cache_data[way * 256 + ((address >> 2) & 0xFF)];
		return true;
	}
	// Instruction fetches are the accesses at pc.
	if (address == c->pc ? c->code_replace_off : c->data_replace_off) {
		return false;
	}
	*word = sh2_cache_fill(address, c, entry, line);
	return true;
}

uint32_t sh2_cached_read_32(uint32_t address, void *context)
{
	sh2_context *c = ctx(context);
	uint32_t word;
	// The word is set only when cached_word returns true; otherwise region 1's handler supplies
	// the value and the cache stays unchanged.
	return cached_word(c, address, &word) ? word : c->read_32[1](address, c);
}

uint16_t sh2_cached_read_16(uint32_t address, void *context)
{
	sh2_context *c = ctx(context);
	uint32_t word;
	return cached_word(c, address, &word) ? half_of(word, address) : c->read_16[1](address, c);
}

uint8_t sh2_cached_read_8(uint32_t address, void *context)
{
	sh2_context *c = ctx(context);
	uint32_t word;
	return cached_word(c, address, &word) ? byte_of(word, address) : c->read_8[1](address, c);
}

// Write-through without allocation: a hit updates the line, a miss leaves
// the cache (LRU included) alone; memory is written either way.
static inline uint32_t *cached_write_word(sh2_context *c, uint32_t address)
{
	uint32_t entry, line;
	int way = cache_lookup(c, address, &entry, &line);
	if (way < 0) {
		return nullptr;
	}
	c->cache_lru[line] = lru_touch(c->cache_lru[line], (uint32_t)way);
	return &c->cache_data[way * 256 + ((address >> 2) & 0xFF)];
}

void *sh2_cached_write_32(uint32_t address, void *context, uint32_t value)
{
	sh2_context *c = ctx(context);
	if (uint32_t *word = cached_write_word(c, address)) {
		*word = value;
	}
	return c->write_32[1](address, c, value);
}

void *sh2_cached_write_16(uint32_t address, void *context, uint16_t value)
{
	sh2_context *c = ctx(context);
	if (uint32_t *word = cached_write_word(c, address)) {
		*word = merge_16(*word, address, value);
	}
	return c->write_16[1](address, c, value);
}

void *sh2_cached_write_8(uint32_t address, void *context, uint8_t value)
{
	sh2_context *c = ctx(context);
	if (uint32_t *word = cached_write_word(c, address)) {
		*word = merge_8(*word, address, value);
	}
	// The merge concerns the cached copy only. Memory receives just the byte, so its neighbours
	// are not written again.
	return c->write_8[1](address, c, value);
}

void sh2_set_cache_enabled(sh2_context *c, uint8_t enabled)
{
	if (enabled == c->cache_enabled) {
		return;
	}
	c->cache_enabled = enabled;
	if (enabled) {
		// Only region 0 is switched. Tags, data and LRU bits are left as they are, so lines valid
		// when the cache was turned off can hit again once it is back on.
		c->read_32[0] = sh2_cached_read_32;
		c->read_16[0] = sh2_cached_read_16;
		c->read_8[0] = sh2_cached_read_8;
		c->write_32[0] = sh2_cached_write_32;
		c->write_16[0] = sh2_cached_write_16;
		c->write_8[0] = sh2_cached_write_8;
	} else {
		c->read_32[0] = c->read_32[1];
		c->read_16[0] = c->read_16[1];
		c->read_8[0] = c->read_8[1];
		c->write_32[0] = c->write_32[1];
		c->write_16[0] = c->write_16[1];
		c->write_8[0] = c->write_8[1];
	}
}

// ---- purge area (region 2) ------------------------------------------------------

// Every way whose tag matches loses its valid bit, whatever that bit was.
void sh2_write_purge(uint32_t address, sh2_context *c)
{
	uint32_t line = (address >> 4) & 63;
	// No early exit at a match, because address-array writes can put the same tag in several ways.
	for (uint32_t way = 0; way < 4; way++) {
		uint32_t *tag = &c->cache_tags[way * 64 + line];
		if ((*tag & 0x1FFFFC00) == (address & 0x1FFFFC00)) {
			*tag &= ~4u;
		}
	}
}

static void *sh2_write_purge_32(uint32_t a, void *c, uint32_t) { sh2_write_purge(a, ctx(c)); return c; }
static void *sh2_write_purge_16(uint32_t a, void *c, uint16_t) { sh2_write_purge(a, ctx(c)); return c; }
static void *sh2_write_purge_8(uint32_t a, void *c, uint8_t) { sh2_write_purge(a, ctx(c)); return c; }

// ---- address array (region 3) -----------------------------------------------------

static inline uint32_t addrarr_value(sh2_context *c, uint32_t address)
{
	uint32_t line = (address >> 4) & 63;
	// The fields do not overlap: the tag uses bits 10-28 and 2, the LRU bits 4-9. cache_way is
	// already multiplied by 64. The LRU word belongs to the line, so it reads the same for
	// whichever way is selected.
	return c->cache_tags[c->cache_way + line] | c->cache_lru[line];
}

static uint32_t sh2_read_addrarr_32(uint32_t a, void *c) { return addrarr_value(ctx(c), a); }
static uint16_t sh2_read_addrarr_16(uint32_t a, void *c) { return half_of(addrarr_value(ctx(c), a), a); }
static uint8_t  sh2_read_addrarr_8(uint32_t a, void *c) { return byte_of(addrarr_value(ctx(c), a), a); }

// Tag and valid bit come from the address; the LRU bits from the value's
// lanes that hold them.
static inline uint32_t *addrarr_write_tag(sh2_context *c, uint32_t address)
{
	uint32_t line = (address >> 4) & 63;
	c->cache_tags[c->cache_way + line] = address & 0x1FFFFC04;
	return &c->cache_lru[line];
}

static void *sh2_write_addrarr_32(uint32_t a, void *c, uint32_t v)
{
	*addrarr_write_tag(ctx(c), a) = v & 0x3F0;
	return c;
}

static void *sh2_write_addrarr_16(uint32_t a, void *c, uint16_t v)
{
	uint32_t *lru = addrarr_write_tag(ctx(c), a);
	// All LRU bits lie in the low half, so a write to the upper half changes the tag alone.
	if (a & 2) {
		*lru = v & 0x3F0;
	}
	return c;
}

static void *sh2_write_addrarr_8(uint32_t a, void *c, uint8_t v)
{
	uint32_t *lru = addrarr_write_tag(ctx(c), a);
	if (a & 2) {
		// Offset 3 carries LRU bits 4-7 and offset 2 carries bits 8-9; each keeps the other's
		// part. Offsets 0 and 1 update only the tag.
		if (a & 1) {
			*lru = (*lru & 0x300) | (v & 0xF0);
		} else {
			*lru = (*lru & 0x0F0) | (uint32_t)(v & 3) << 8;
		}
	}
	return c;
}

// ---- data array (region 6) -----------------------------------------------------

static inline uint32_t *data_word(void *c, uint32_t address)
{
	return &ctx(c)->cache_data[(address >> 2) & 0x3FF];
}

static uint32_t sh2_read_cache_32(uint32_t a, void *c) { return *data_word(c, a); }
static uint16_t sh2_read_cache_16(uint32_t a, void *c) { return half_of(*data_word(c, a), a); }
static uint8_t  sh2_read_cache_8(uint32_t a, void *c) { return byte_of(*data_word(c, a), a); }
static void *sh2_write_cache_32(uint32_t a, void *c, uint32_t v) { *data_word(c, a) = v; return c; }
static void *sh2_write_cache_16(uint32_t a, void *c, uint16_t v) { uint32_t *w = data_word(c, a); *w = merge_16(*w, a, v); return c; }
static void *sh2_write_cache_8(uint32_t a, void *c, uint8_t v) { uint32_t *w = data_word(c, a); *w = merge_8(*w, a, v); return c; }

// ---- unmapped ----------------------------------------------------------------------

static uint32_t sh2_read_unmapped_32(uint32_t, void *) { return 0xFFFFFFFF; }
static uint16_t sh2_read_unmapped_16(uint32_t, void *) { return 0xFFFF; }
static uint8_t  sh2_read_unmapped_8(uint32_t, void *) { return 0xFF; }
// Writes are dropped; the context is returned because the handler type requires a pointer.
static void *sh2_write_unmapped_32(uint32_t, void *c, uint32_t) { return c; }
static void *sh2_write_unmapped_16(uint32_t, void *c, uint16_t) { return c; }
static void *sh2_write_unmapped_8(uint32_t, void *c, uint8_t) { return c; }

void sh2_init_regions(sh2_context *c)
{
	c->read_32[0] = c->read_32[1] = sh2_read_external_32_native_wrapper;
	c->write_32[0] = c->write_32[1] = sh2_write_external_32_native_wrapper;
	// Defaults go in first and the special regions overwrite them below. Region 2 gets only write
	// handlers, so its reads keep returning all ones.
	for (int r = 2; r < 8; r++) {
		c->read_32[r] = sh2_read_unmapped_32;
		c->read_16[r] = sh2_read_unmapped_16;
		c->read_8[r] = sh2_read_unmapped_8;
		c->write_32[r] = sh2_write_unmapped_32;
		c->write_16[r] = sh2_write_unmapped_16;
		c->write_8[r] = sh2_write_unmapped_8;
	}
	c->write_32[2] = sh2_write_purge_32;
	c->write_16[2] = sh2_write_purge_16;
	c->write_8[2] = sh2_write_purge_8;
	c->read_32[3] = sh2_read_addrarr_32;
	c->read_16[3] = sh2_read_addrarr_16;
	c->read_8[3] = sh2_read_addrarr_8;
	c->write_32[3] = sh2_write_addrarr_32;
	c->write_16[3] = sh2_write_addrarr_16;
	c->write_8[3] = sh2_write_addrarr_8;
	c->read_32[6] = sh2_read_cache_32;
	c->read_16[6] = sh2_read_cache_16;
	c->read_8[6] = sh2_read_cache_8;
	c->write_32[6] = sh2_write_cache_32;
	c->write_16[6] = sh2_write_cache_16;
	c->write_8[6] = sh2_write_cache_8;
}
