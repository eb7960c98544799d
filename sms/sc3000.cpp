// The SC-3000's keyboard matrix, the text paste that types a UTF-8 string on
// it, and the WAVE cassette on the 8255's port B: the 8255's two callbacks
// and the keyboard, cassette and lock-on slots. Component: sms.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/render.h"
#include "core/system.h"
#include "core/util.h"
#include "cpu/z80_to_x86.h"
#include "sms/i8255.h"
#include "sms/sms.h"

enum : uint32_t {
	JOYSTICK_ROW  = 7,
	TAPE_BIT      = 0x80,
	PORT_B_FIXED  = 0x10,   // port B bit 4 reads 1
	// Bounds scancode_table and is tested in matrix_key before the lookup. The highest code in
	// key_positions is 0x8D, so a key added at 0x90 or above needs this raised first.
	SCANCODES     = 0x90,   // codes the matrix can hold (0x00-0x8F)
	// load_cassette copies this many bytes and puts the 8-byte header of the next chunk right
	// behind them, so cassette_header holds 44 bytes in use.
	WAVE_HEAD     = 36,     // RIFF header and the "fmt " chunk as far as we read it
	// Header fields (little-endian) inside cassette_header.
	WAVE_RIFF_SIZE = 4, WAVE_FMT_SIZE = 16, WAVE_FORMAT = 20, WAVE_CHANNELS = 22,
	WAVE_RATE = 24, WAVE_BITS = 34,
	WAVE_PCM = 1,
};

// Keys of the paste: the shift key, the graphics lock and the kana lock, and
// the voiced marks that follow a kana.
enum : uint8_t {
	K_SHIFT   = 0x12,
	K_GRAPH   = 0x11,
	K_KANA    = 0x81,
	// This and K_SEMI are ordinary keys when the kana lock is off: paste_chars types @ with 0x85
	// and [ with 0x54.
	K_VOICED  = 0x85,
	K_SEMI    = 0x54,
};

// ---- keyboard matrix ---------------------------------------------------------

// Matrix position of each scan code the SC-3000 has, by row and bit.
struct key_position {
	// Bits 0-7 of a row are read through port A and bits 8-11 through the low half of port B, so
	// bit may not exceed 11.
	uint8_t code, row, bit;
};
// Row 7 has no entries because i8255_input_poll answers it from the joysticks. Two codes may share
// one contact, as 0x12 and 0x59 do at row 6, bit 11.
static constexpr key_position key_positions[] = {
	{0x16, 0, 0}, {0x15, 0, 1}, {0x1C, 0, 2}, {0x1A, 0, 3}, {0x81, 0, 4}, {0x41, 0, 5}, {0x42, 0, 6}, {0x43, 0, 7}, {0x3E, 0, 8},
	{0x1E, 1, 0}, {0x1D, 1, 1}, {0x1B, 1, 2}, {0x22, 1, 3}, {0x29, 1, 4}, {0x49, 1, 5}, {0x4B, 1, 6}, {0x44, 1, 7}, {0x46, 1, 8},
	{0x26, 2, 0}, {0x24, 2, 1}, {0x23, 2, 2}, {0x21, 2, 3}, {0x87, 2, 4}, {0x4A, 2, 5}, {0x4C, 2, 6}, {0x4D, 2, 7}, {0x45, 2, 8},
	{0x25, 3, 0}, {0x2D, 3, 1}, {0x2B, 3, 2}, {0x2A, 3, 3}, {0x66, 3, 4}, {0x0E, 3, 5}, {0x52, 3, 6}, {0x85, 3, 7}, {0x4E, 3, 8},
	{0x2E, 4, 0}, {0x2C, 4, 1}, {0x34, 4, 2}, {0x32, 4, 3},               {0x8A, 4, 5}, {0x5B, 4, 6}, {0x54, 4, 7}, {0x55, 4, 8},
	{0x36, 5, 0}, {0x35, 5, 1}, {0x33, 5, 2}, {0x31, 5, 3},               {0x86, 5, 5}, {0x5A, 5, 6},               {0x5D, 5, 8},
	{0x0D, 5, 11},
	{0x3D, 6, 0}, {0x3C, 6, 1}, {0x3B, 6, 2}, {0x3A, 6, 3},               {0x8D, 6, 5}, {0x89, 6, 6},               {0x88, 6, 8},
	{0x11, 6, 9}, {0x17, 6, 9}, {0x14, 6, 10}, {0x12, 6, 11}, {0x59, 6, 11},
};

// Scan code -> row << 12 | bit mask; 0 for keys the SC-3000 lacks.
struct scancode_table {
	// The row takes the top four bits and the mask the lower twelve. Code 0x0D at row 5, bit 11
	// becomes 0x5000 | 0x0800 = 0x5800. A mask is never 0, so a key in row 0 still differs from a
	// missing one: 0x16 is stored as 0x0001.
	uint16_t map[SCANCODES];
	constexpr scancode_table() : map()
	{
		for (auto const &k : key_positions) {
			map[k.code] = (uint16_t)(k.row << 12 | 1 << k.bit);
		}
	}
};
static constexpr scancode_table scancode_map;

static void matrix_key(sms_context *sms, uint8_t code, bool down)
{
	// The range test has to come first because it guards the table index. keyboard_rows is null on
	// machines built without the 8255, where key events still arrive through the slots.
	if (code >= SCANCODES || !sms->keyboard_rows || !scancode_map.map[code]) {
		return;
	}
	uint16_t entry = scancode_map.map[code];
	uint16_t *row = sms->keyboard_rows + (entry >> 12);
	// The rows are active low: a press clears the key's bit and a release sets it.
	uint16_t mask = entry & 0x0FFF;
	*row = down ? (*row & ~mask) : (*row | mask);
}

// A code goes to a keyboard device on the ports first and then to the
// matrix, so the paste, which types through these slots, reaches both.
void sms_keyboard_down(system_header *sys, uint8_t code)
{
	sms_context *sms = (sms_context *)sys;
	io_keyboard_down(sms->io, code);
	matrix_key(sms, code, true);
}

void sms_keyboard_up(system_header *sys, uint8_t code)
{
	sms_context *sms = (sms_context *)sys;
	io_keyboard_up(sms->io, code);
	matrix_key(sms, code, false);
}

// ---- paste -----------------------------------------------------------------------

// How a character is typed: a character-set lock L held through it, a
// modifier M held with the main key K, and a follow-up key F.
struct paste_keys {
	// A 0 means no key. A follow equal to lock is not typed; it records that the lock stays on for
	// the next character. Any other non-zero follow is pressed and released after the main key.
	uint8_t lock, mod, key, follow;
};
struct paste_char {
	uint32_t   code_point;
	paste_keys keys;
};

// Looked up after the folding rules of fold_char; sorted by code point.
static constexpr paste_char paste_chars[] = {
	{0x000A, {0, 0, 0x5A, 0}},
	{0x0020, {0, 0, 0x29, 0}},
	{0x002A, {0, K_SHIFT, 0x52, 0}},
	{0x002B, {0, K_SHIFT, 0x4C, 0}},
	{0x002C, {0, 0, 0x41, 0}},
	{0x002D, {0, 0, 0x4E, 0}},
	{0x002E, {0, 0, 0x49, 0}},
	{0x002F, {0, 0, 0x4A, 0}},
	{0x0030, {0, 0, 0x45, 0}},
	{0x0031, {0, 0, 0x16, 0}},
	{0x0032, {0, 0, 0x1E, 0}},
	{0x0033, {0, 0, 0x26, 0}},
	{0x0034, {0, 0, 0x25, 0}},
	{0x0035, {0, 0, 0x2E, 0}},
	{0x0036, {0, 0, 0x36, 0}},
	{0x0037, {0, 0, 0x3D, 0}},
	{0x0038, {0, 0, 0x3E, 0}},
	{0x0039, {0, 0, 0x46, 0}},
	{0x003A, {0, 0, 0x52, 0}},
	{0x003B, {0, 0, 0x4C, 0}},
	{0x003C, {0, K_SHIFT, 0x41, 0}},
	{0x003D, {0, K_SHIFT, 0x4E, 0}},
	{0x003E, {0, K_SHIFT, 0x49, 0}},
	{0x003F, {0, K_SHIFT, 0x4A, 0}},
	{0x0040, {0, 0, 0x85, 0}},
	{0x0041, {0, 0, 0x1C, 0}},
	{0x0042, {0, 0, 0x32, 0}},
	{0x0043, {0, 0, 0x21, 0}},
	{0x0044, {0, 0, 0x23, 0}},
	{0x0045, {0, 0, 0x24, 0}},
	{0x0046, {0, 0, 0x2B, 0}},
	{0x0047, {0, 0, 0x34, 0}},
	{0x0048, {0, 0, 0x33, 0}},
	{0x0049, {0, 0, 0x43, 0}},
	{0x004A, {0, 0, 0x3B, 0}},
	{0x004B, {0, 0, 0x42, 0}},
	{0x004C, {0, 0, 0x4B, 0}},
	{0x004D, {0, 0, 0x3A, 0}},
	{0x004E, {0, 0, 0x31, 0}},
	{0x004F, {0, 0, 0x44, 0}},
	{0x0050, {0, 0, 0x4D, 0}},
	{0x0051, {0, 0, 0x15, 0}},
	{0x0052, {0, 0, 0x2D, 0}},
	{0x0053, {0, 0, 0x1B, 0}},
	{0x0054, {0, 0, 0x2C, 0}},
	{0x0055, {0, 0, 0x3C, 0}},
	{0x0056, {0, 0, 0x2A, 0}},
	{0x0057, {0, 0, 0x1D, 0}},
	{0x0058, {0, 0, 0x22, 0}},
	{0x0059, {0, 0, 0x35, 0}},
	{0x005A, {0, 0, 0x1A, 0}},
	{0x005B, {0, 0, 0x54, 0}},
	{0x005D, {0, 0, 0x5B, 0}},
	{0x005E, {0, 0, 0x55, 0}},
	{0x0060, {0, K_SHIFT, 0x85, 0}},
	{0x007B, {0, K_SHIFT, 0x54, 0}},
	{0x007C, {0, K_SHIFT, 0x5D, 0}},
	{0x007D, {0, K_SHIFT, 0x5B, 0}},
	{0x007E, {0, K_SHIFT, 0x55, 0}},
	{0x00A5, {0, 0, 0x5D, 0}},
	{0x00A6, {0, K_SHIFT, 0x5D, 0}},
	{0x00C0, {0, K_KANA, 0x1D, 0}},
	{0x00C6, {0, K_KANA, 0x31, 0x24}},
	{0x00D1, {0, K_KANA, 0x2C, 0}},
	{0x03A3, {0, K_KANA, 0x5B, 0}},
	{0x03C0, {0, K_SHIFT, 0x0E, 0}},
	{0x2500, {K_GRAPH, 0, 0x1E, K_GRAPH}},
	{0x2588, {K_GRAPH, 0, 0x2A, K_GRAPH}},
	// Katakana sit on the keys as the kana arrangement printed on them (the
	// JIS one) places them; small kana and the kana punctuation take shift.
	{0x3002, {K_KANA, K_SHIFT, 0x49, K_KANA}},
	{0x300C, {K_KANA, K_SHIFT, 0x54, K_KANA}},
	{0x300D, {K_KANA, K_SHIFT, 0x5B, K_KANA}},
	{0x3099, {K_KANA, 0, 0x85, K_KANA}},
	{0x309A, {K_KANA, 0, 0x54, K_KANA}},
	{0x309B, {K_KANA, 0, 0x85, K_KANA}},
	{0x309C, {K_KANA, 0, 0x54, K_KANA}},
	{0x30A1, {K_KANA, K_SHIFT, 0x26, K_KANA}},
	{0x30A2, {K_KANA, 0, 0x26, K_KANA}},
	{0x30A3, {K_KANA, K_SHIFT, 0x24, K_KANA}},
	{0x30A4, {K_KANA, 0, 0x24, K_KANA}},
	{0x30A5, {K_KANA, K_SHIFT, 0x25, K_KANA}},
	{0x30A6, {K_KANA, 0, 0x25, K_KANA}},
	{0x30A7, {K_KANA, K_SHIFT, 0x2E, K_KANA}},
	{0x30A8, {K_KANA, 0, 0x2E, K_KANA}},
	{0x30A9, {K_KANA, K_SHIFT, 0x36, K_KANA}},
	{0x30AA, {K_KANA, 0, 0x36, K_KANA}},
	{0x30AB, {K_KANA, 0, 0x2C, K_KANA}},
	{0x30AC, {K_KANA, 0, 0x2C, K_VOICED}},
	{0x30AD, {K_KANA, 0, 0x34, K_KANA}},
	{0x30AE, {K_KANA, 0, 0x34, K_VOICED}},
	{0x30AF, {K_KANA, 0, 0x33, K_KANA}},
	{0x30B0, {K_KANA, 0, 0x33, K_VOICED}},
	{0x30B1, {K_KANA, 0, 0x52, K_KANA}},
	{0x30B2, {K_KANA, 0, 0x52, K_VOICED}},
	{0x30B3, {K_KANA, 0, 0x32, K_KANA}},
	{0x30B4, {K_KANA, 0, 0x32, K_VOICED}},
	{0x30B5, {K_KANA, 0, 0x22, K_KANA}},
	{0x30B6, {K_KANA, 0, 0x22, K_VOICED}},
	{0x30B7, {K_KANA, 0, 0x23, K_KANA}},
	{0x30B8, {K_KANA, 0, 0x23, K_VOICED}},
	{0x30B9, {K_KANA, 0, 0x2D, K_KANA}},
	{0x30BA, {K_KANA, 0, 0x2D, K_VOICED}},
	{0x30BB, {K_KANA, 0, 0x4D, K_KANA}},
	{0x30BC, {K_KANA, 0, 0x4D, K_VOICED}},
	{0x30BD, {K_KANA, 0, 0x21, K_KANA}},
	{0x30BE, {K_KANA, 0, 0x21, K_VOICED}},
	{0x30BF, {K_KANA, 0, 0x15, K_KANA}},
	{0x30C0, {K_KANA, 0, 0x15, K_VOICED}},
	{0x30C1, {K_KANA, 0, 0x1C, K_KANA}},
	{0x30C2, {K_KANA, 0, 0x1C, K_VOICED}},
	{0x30C3, {K_KANA, K_SHIFT, 0x1A, K_KANA}},
	{0x30C4, {K_KANA, 0, 0x1A, K_KANA}},
	{0x30C5, {K_KANA, 0, 0x1A, K_VOICED}},
	{0x30C6, {K_KANA, 0, 0x1D, K_KANA}},
	{0x30C7, {K_KANA, 0, 0x1D, K_VOICED}},
	{0x30C8, {K_KANA, 0, 0x1B, K_KANA}},
	{0x30C9, {K_KANA, 0, 0x1B, K_VOICED}},
	{0x30CA, {K_KANA, 0, 0x3C, K_KANA}},
	{0x30CB, {K_KANA, 0, 0x43, K_KANA}},
	{0x30CC, {K_KANA, 0, 0x16, K_KANA}},
	{0x30CD, {K_KANA, 0, 0x41, K_KANA}},
	{0x30CE, {K_KANA, 0, 0x42, K_KANA}},
	{0x30CF, {K_KANA, 0, 0x2B, K_KANA}},
	{0x30D0, {K_KANA, 0, 0x2B, K_VOICED}},
	{0x30D1, {K_KANA, 0, 0x2B, K_SEMI}},
	{0x30D2, {K_KANA, 0, 0x2A, K_KANA}},
	{0x30D3, {K_KANA, 0, 0x2A, K_VOICED}},
	{0x30D4, {K_KANA, 0, 0x2A, K_SEMI}},
	{0x30D5, {K_KANA, 0, 0x1E, K_KANA}},
	{0x30D6, {K_KANA, 0, 0x1E, K_VOICED}},
	{0x30D7, {K_KANA, 0, 0x1E, K_SEMI}},
	{0x30D8, {K_KANA, 0, 0x55, K_KANA}},
	{0x30D9, {K_KANA, 0, 0x55, K_VOICED}},
	{0x30DA, {K_KANA, 0, 0x55, K_SEMI}},
	{0x30DB, {K_KANA, 0, 0x4E, K_KANA}},
	{0x30DC, {K_KANA, 0, 0x4E, K_VOICED}},
	{0x30DD, {K_KANA, 0, 0x4E, K_SEMI}},
	{0x30DE, {K_KANA, 0, 0x3B, K_KANA}},
	{0x30DF, {K_KANA, 0, 0x31, K_KANA}},
	{0x30E0, {K_KANA, 0, 0x5B, K_KANA}},
	{0x30E1, {K_KANA, 0, 0x4A, K_KANA}},
	{0x30E2, {K_KANA, 0, 0x3A, K_KANA}},
	{0x30E3, {K_KANA, K_SHIFT, 0x3D, K_KANA}},
	{0x30E4, {K_KANA, 0, 0x3D, K_KANA}},
	{0x30E5, {K_KANA, K_SHIFT, 0x3E, K_KANA}},
	{0x30E6, {K_KANA, 0, 0x3E, K_KANA}},
	{0x30E7, {K_KANA, K_SHIFT, 0x46, K_KANA}},
	{0x30E8, {K_KANA, 0, 0x46, K_KANA}},
	{0x30E9, {K_KANA, 0, 0x44, K_KANA}},
	{0x30EA, {K_KANA, 0, 0x4B, K_KANA}},
	{0x30EB, {K_KANA, 0, 0x49, K_KANA}},
	{0x30EC, {K_KANA, 0, 0x4C, K_KANA}},
	{0x30ED, {K_KANA, 0, 0x0E, K_KANA}},
	{0x30EF, {K_KANA, 0, 0x45, K_KANA}},
	{0x30F2, {K_KANA, K_SHIFT, 0x45, K_KANA}},
	{0x30F3, {K_KANA, 0, 0x35, K_KANA}},
	{0x30FB, {K_KANA, K_SHIFT, 0x4A, K_KANA}},
	{0x30FC, {K_KANA, 0, 0x5D, K_KANA}},
	{0x5E74, {K_GRAPH, 0, 0x4B, K_GRAPH}},
	{0xFF9E, {K_KANA, 0, 0x85, K_KANA}},
	{0xFF9F, {K_KANA, 0, 0x54, K_KANA}},
};

// Runs at compile time. The >= also rejects a duplicate code point, of which the search could
// reach only one.
static constexpr bool paste_chars_sorted()
{
	for (size_t i = 1; i < sizeof(paste_chars) / sizeof(paste_chars[0]); i++) {
		if (paste_chars[i - 1].code_point >= paste_chars[i].code_point) {
			return false;
		}
	}
	return true;
}
static_assert(paste_chars_sorted(), "find_char searches the table by halves");

static paste_char const *find_char(uint32_t cp)
{
	// The candidates are always in [lo, hi). lo moves past mid and hi moves down to it, so the
	// range shrinks on each pass and ends empty when the code point is absent.
	size_t lo = 0, hi = sizeof(paste_chars) / sizeof(paste_chars[0]);
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (paste_chars[mid].code_point == cp) {
			return paste_chars + mid;
		}
		if (paste_chars[mid].code_point < cp) {
			lo = mid + 1;
		} else {
			hi = mid;
		}
	}
	return nullptr;
}

// One UTF-8 code point at s; *len gets its byte count (1 for a bad byte,
// which then decodes as U+FFFD and is skipped like any unmapped character).
static uint32_t decode_utf8(uint8_t const *s, uint32_t *len)
{
	// The lead byte gives the number of continuation bytes and the top bits of the code point. E3
	// 82 AB starts with cp = 3, then becomes 0xC2 and finally 0x30AB, with a length of 3.
	uint8_t c = s[0];
	uint32_t need, cp;
	if (c < 0x80) {
		*len = 1;
		return c;
	} else if ((c & 0xE0) == 0xC0) {
		need = 1;
		cp = c & 0x1F;
	} else if ((c & 0xF0) == 0xE0) {
		need = 2;
		cp = c & 0x0F;
	} else if ((c & 0xF8) == 0xF0) {
		need = 3;
		cp = c & 0x07;
	} else {
		*len = 1;
		// A stray continuation byte also ends here. Advancing by one byte lets the decoder find
		// the next valid lead byte by itself.
		return 0xFFFD;
	}
	for (uint32_t i = 1; i <= need; i++) {
		if ((s[i] & 0xC0) != 0x80) {   // also stops at the terminating zero
			*len = 1;
			return 0xFFFD;
		}
		cp = cp << 6 | (s[i] & 0x3F);
	}
	*len = need + 1;
	return cp;
}

// The keys of the character at `s` after the folding rules; false when it
// cannot be typed. *len gets the bytes it spans.
static bool char_keys(uint8_t const *s, uint32_t *len, paste_keys *keys)
{
	uint32_t cp = decode_utf8(s, len);
	if (cp == 'N' || cp == 'n') {
		uint32_t mark_len;
		// An N followed by a combining circumflex is one typed character, so the mark's bytes are
		// added to the length. At the end of the text this decodes the terminating zero, which
		// does not match and is not counted.
		if (decode_utf8(s + *len, &mark_len) == 0x0302) {
			*len += mark_len;
			*keys = {0, K_KANA, 0x35, 0};
			return true;
		}
	}
	uint8_t mod = 0;
	// Small letters use the capital's table entry with shift added, so a and A press the same key.
	if (cp >= 'a' && cp <= 'z') {
		cp -= 0x20;
		mod = K_SHIFT;
	} else if (cp >= '!' && cp <= ')') {
		// The nine characters from ! to ) lie 0x10 below the digits 1 to 9 and are typed as those
		// digits with shift: & is 0x26 and becomes 0x36, the 6 key.
		cp += '1' - '!';
		// Accented small letters lie 0x20 above their capitals, so 0xE0 is looked up as 0xC0. 0xF7
		// is the division sign, not a letter. Capitals that the table lacks are still refused
		// below.
		mod = K_SHIFT;
	} else if (cp >= 0xE0 && cp <= 0xFC && cp != 0xF7) {
		cp -= 0x20;
	} else if (cp >= 0x101 && cp <= 0x16D && (cp & 1)) {
		cp -= 1;
	} else if (cp >= 0x1CE && cp <= 0x1D4 && !(cp & 1)) {
		cp -= 1;
	}
	paste_char const *pc = find_char(cp);
	if (!pc) {
		return false;
	}
	*keys = pc->keys;
	// Only the caller's copy changes. The letters and digits that get here with a modifier have
	// none in the table, so nothing is overwritten.
	if (mod) {
		keys->mod = mod;
	}
	return true;
}

// Moves past the character; the text goes once nothing follows.
static void consume(system_header *h, uint32_t len)
{
	h->paste_pos += len;
	// Freeing the text here, and not on the next poll, lets callers use a null paste as the sign
	// that typing is over. They must not touch the old text pointer after this call.
	if (!h->paste[h->paste_pos]) {
		free(h->paste);
		h->paste = nullptr;
		h->paste_pos = 0;
	}
}

// One key transition of the paste; the key acted on, or 0. `previous` is a
// key this poll already released: pressing it again now would hide the
// release from the program, so that press waits for the next step.
static uint8_t paste_internal(sms_context *sms, uint8_t previous)
{
	system_header *h = &sms->header;
	// The character is decoded again on every step. paste_pos therefore stays on it until its last
	// key is released, and paste_step alone tells how far it has got.
	uint8_t const *s = (uint8_t const *)h->paste + h->paste_pos;
	if (!*s) {
		consume(h, 0);
		return 0;
	}
	uint32_t len;
	paste_keys k;
	// An untypable character is dropped without any key moving. The 0 returned keeps paste_step
	// from restarting the interval, so the next poll can go straight on to the following
	// character.
	if (!char_keys(s, &len, &k)) {
		consume(h, len);
		return 0;
	}
	// The lock key the paste has left switched on, or 0. It outlives the text: after a paste that
	// ends in katakana, the next one starting with a Latin letter first switches the lock off.
	uint8_t held = sms->paste_lock_key;
	auto press_main = [&]() -> uint8_t {
		if (k.key == previous) {
			return 0;
		}
		// Key and modifier go down in the same poll, before the row is read, so the program cannot
		// see one without the other.
		sms_keyboard_down(h, k.key);
		if (k.mod) {
			sms_keyboard_down(h, k.mod);
		}
		sms->paste_step = 4;
		return k.key;
	};
	// The order of steps is not numeric. A plain key goes 0, 4, 0. Switching a lock on first makes
	// it 0, 3, 1, 4, and a follow-up key adds 2 and 5 after 4. Step 6 ends the release of an old
	// lock. With no lock on, U+30AC takes 0, 3, 1, 4, 2, 5 and leaves the kana lock on.
	switch (sms->paste_step) {
	case 0:
		if (k.lock != held) {
			// A lock is switched by pressing and releasing its key, so the old one is pressed once
			// more to switch it off. The character is not consumed and starts again from step 0
			// with no lock on.
			if (held) {
				sms_keyboard_down(h, held);
				sms->paste_step = 6;
				return held;
			}
			if (k.lock == previous) {
				return 0;
			}
			sms_keyboard_down(h, k.lock);
			sms->paste_step = 3;
			return k.lock;
		}
		return press_main();
	case 1:
		return press_main();
	case 2:
		if (k.follow == previous) {
			return 0;
		}
		sms_keyboard_down(h, k.follow);
		sms->paste_step = 5;
		return k.follow;
	case 3:
		sms_keyboard_up(h, k.lock);
		sms->paste_step = 1;
		return k.lock;
	case 4:
		sms_keyboard_up(h, k.key);
		if (k.mod) {
			sms_keyboard_up(h, k.mod);
		}
		// A follow equal to the lock, or 0, ends the character here and becomes the new lock
		// state. For U+30AB that keeps K_KANA, so a second katakana goes straight to its main key.
		if (k.follow && k.follow != k.lock) {
			sms->paste_step = 2;
			return k.key;
		}
		sms->paste_lock_key = k.follow;
		sms->paste_step = 0;
		consume(h, len);
		return k.key;
	case 5:
		sms_keyboard_up(h, k.follow);
		sms->paste_step = 0;
		// The follow-up key was a voiced mark here, not the lock key, so the lock has to be
		// recorded as still on. Without this the next katakana would press the kana key again and
		// switch it off.
		if (k.lock == K_KANA && (k.follow == K_VOICED || k.follow == K_SEMI)) {
			sms->paste_lock_key = K_KANA;
		}
		consume(h, len);
		return k.follow;
	// Step 6: the old lock key comes up and no lock is recorded. Nothing is consumed, since the
	// waiting character has not been typed yet.
	default:
		sms_keyboard_up(h, held);
		sms->paste_lock_key = 0;
		sms->paste_step = 0;
		return held;
	}
}

static void paste_step(sms_context *sms, uint32_t cycle)
{
	uint8_t k = paste_internal(sms, 0);
	if (!k) {
		return;
	}
	sms->last_paste_cycle = cycle;
	// A return to step 0 means a key has just been released, so the next press can share this
	// poll. For AB, the poll that releases A also presses B; for AA, the second press waits one
	// more interval. paste is tested because the release may have freed the text.
	if (sms->header.paste && !sms->paste_step) {
		paste_internal(sms, k);
	}
}

// ---- cassette --------------------------------------------------------------------

static uint32_t frame_bytes(sms_context const *sms)
{
	// Size of one sample across all channels: 16-bit stereo gives 2 * 16 / 8 = 4. wave_usable
	// admits only headers for which this is at least 1.
	return read_le_16(sms->cassette_header + WAVE_CHANNELS) * read_le_16(sms->cassette_header + WAVE_BITS) / 8;
}

static uint32_t first_sample(sms_context const *sms)
{
	// The format data starts at byte 20 and the next chunk's 8-byte header follows it. A 16-byte
	// format chunk thus puts the first sample at byte 44.
	return read_le_32(sms->cassette_header + WAVE_FMT_SIZE) + 28;
}

static bool refuse_tape(system_media const *media, char const *why)
{
	// The false result lets wave_usable warn and refuse in one statement.
	warning("%s: The cassette image is not a usable WAVE file: %s\n", media_label(media), why);
	return false;
}

// Every field that the tape's timing divides by or its reads index with is
// checked here, before the image is taken.
static bool wave_usable(system_media const *media)
{
	uint8_t const *data = (uint8_t const *)media->buffer;
	uint32_t size = media->size;
	// Must precede the other tests, which read header fields up to byte 35.
	if (!data || size < WAVE_HEAD) {
		return refuse_tape(media, "it is too short");
	}
	if (memcmp(data + 8, "WAVE", 4) || read_le_32(data + WAVE_RIFF_SIZE) <= 35 || memcmp(data + 12, "fmt ", 4)) {
		return refuse_tape(media, "it has no RIFF/WAVE header with a \"fmt \" chunk");
	}
	uint32_t fmt_size = read_le_32(data + WAVE_FMT_SIZE);
	uint16_t bits = read_le_16(data + WAVE_BITS);
	// tape_bit knows just these two sample widths, and a width of 0 would make the frame size 0.
	if (fmt_size < 16 || (bits != 8 && bits != 16)) {
		return refuse_tape(media, "its format chunk is short or its samples are not 8 or 16 bits");
	}
	if (!read_le_32(data + WAVE_RATE) || !read_le_16(data + WAVE_CHANNELS)) {
		return refuse_tape(media, "its sample rate or channel count is 0");
	}
	// The sum is taken in 64 bits so that a huge chunk size cannot wrap round and pass. It also
	// keeps the 8 bytes that load_cassette copies from fmt_size + 20 inside the image.
	if ((uint64_t)fmt_size + 28 > size) {
		return refuse_tape(media, "it ends inside its headers");
	}
	return true;
}

void load_cassette(sms_context *sms, system_media *media)
{
	// The old tape goes before the new one is examined, so a refused image leaves the deck empty.
	sms->cassette_state = CASSETTE_NONE;
	sms->cassette = nullptr;
	// No medium: the tape was taken out.
	if (!media || !wave_usable(media)) {
		return;
	}
	uint8_t const *data = (uint8_t const *)media->buffer;
	memcpy(sms->cassette_header, data, WAVE_HEAD);
	uint32_t fmt_size = read_le_32(data + WAVE_FMT_SIZE);
	memcpy(sms->cassette_header + WAVE_HEAD, data + fmt_size + 20, 8);
	sms->cassette_state = CASSETTE_STOPPED;
	// Only the pointer is kept and the samples are read from the medium's own buffer, so the
	// medium must outlive its stay in the deck.
	sms->cassette = media;
	sms->cassette_offset = fmt_size + 28;
	// Counting starts now, otherwise the cycles run before the tape went in would count as tape
	// time. The Z80 must already exist when a tape is loaded.
	sms->cassette_cycle = sms->z80->current_cycle;
}

void cassette_run(sms_context *sms, uint32_t cycle)
{
	if (!sms->cassette || sms->cassette_state == CASSETTE_NONE || cycle <= sms->cassette_cycle) {
		return;
	}
	static int64_t last_printed = -1;
	uint32_t rate = read_le_32(sms->cassette_header + WAVE_RATE);
	// Whole frames since the last call, in 64 bits because the product can exceed 32. It uses
	// normal_clock, which set_speed_percent leaves alone, so the tape keeps its pace relative to
	// the Z80 at any speed setting.
	uint64_t n = (uint64_t)(cycle - sms->cassette_cycle) * rate / sms->normal_clock;
	uint32_t f = frame_bytes(sms);
	if (sms->cassette_state == CASSETTE_PLAYING) {
		uint32_t size = sms->cassette->size;
		// Start of the last whole frame. The position is held there so that tape_bit can still
		// read that frame before it stops the tape.
		uint64_t last = size >= f ? size - f : 0;
		uint64_t p = n * f + sms->cassette_offset;
		if (p > last) {
			p = last;
		}
		sms->cassette_offset = (uint32_t)p;
		uint64_t first = first_sample(sms);
		// Bytes past the first sample divided by bytes per second, printed only when the second
		// changes. For 8-bit mono at 44100 Hz, an offset 441000 bytes past the first sample prints
		// 00:10.
		int64_t t = p > first ? (int64_t)((p - first) / ((uint64_t)rate * f)) : 0;
		if (t != last_printed) {
			last_printed = t;
			printf("Cassette: %02d:%02d\n", (int)(t / 60), (int)(t % 60));
		}
	}
	// Moves on only by the cycles the counted frames took, so the remainder carries over to the
	// next call. With a clock of 1000 and a rate of 300, 5 cycles give one frame and advance this
	// by 3, leaving 2. It also moves while stopped, so idle time is never played later.
	sms->cassette_cycle += (uint32_t)(n * sms->normal_clock / rate);
}

static uint8_t tape_bit(sms_context *sms, uint32_t cycle)
{
	// The position has to be brought up to this cycle before the frame is picked.
	cassette_run(sms, cycle);
	if (sms->cassette_state != CASSETTE_PLAYING) {
		return 0;
	}
	uint32_t size = sms->cassette->size;
	uint32_t f = frame_bytes(sms);
	uint32_t offset = sms->cassette_offset;
	if ((uint64_t)offset + f > size) {
		// No whole frame left (the data chunk is empty or cut short).
		sms->cassette_state = CASSETTE_STOPPED;
		puts("Cassette reached end of file, playback stoped");
		return 0;
	}
	uint8_t const *frame = (uint8_t const *)sms->cassette->buffer + offset;
	int32_t sum = 0;
	// Any other format leaves the sum at 0, so the bit reads 0 although the tape still advances.
	if (read_le_16(sms->cassette_header + WAVE_FORMAT) == WAVE_PCM) {
		uint32_t channels = read_le_16(sms->cassette_header + WAVE_CHANNELS);
		bool wide = read_le_16(sms->cassette_header + WAVE_BITS) == 16;
		for (uint32_t c = 0; c < channels; c++) {
			// 8-bit samples are unsigned around 128 and 16-bit ones are signed. The channels are
			// added, so an 8-bit stereo frame of 200 and 100 gives 72 - 28 = 44 and reads as 1.
			sum += wide ? (int16_t)read_le_16(frame + 2 * c) : frame[c] - 128;
		}
	}
	// The last frame still delivers its bit; only later polls find the tape stopped.
	if (offset == size - f) {
		sms->cassette_state = CASSETTE_STOPPED;
		puts("Cassette reached end of file, playback stoped");
	}
	return sum > 0 ? (uint8_t)TAPE_BIT : 0;
}

void cassette_action(system_header *sys, uint8_t action)
{
	sms_context *sms = (sms_context *)sys;
	if (!sms->cassette) {
		return;
	}
	// Time up to now is settled under the old state, so play does not skip over the stopped time
	// and stop keeps what was played.
	cassette_run(sms, sms->z80->current_cycle);
	switch (action) {
	case CASSETTE_PLAY:
		// A tape that has run out still stands on its last frame, so it needs a rewind before it
		// plays again from the start.
		sms->cassette_state = CASSETTE_PLAYING;
		puts("Cassette playback started");
		break;
	case CASSETTE_STOP:
		sms->cassette_state = CASSETTE_STOPPED;
		puts("Cassette playback stoped");
		break;
	case CASSETTE_REWIND:
		// The state is untouched: a playing tape goes on from the first sample and a stopped one
		// stays stopped.
		sms->cassette_offset = first_sample(sms);
		break;
	default:
		break;
	}
}

void sms_lockon_change(system_header *sys, system_media *media)
{
	sms_context *sms = (sms_context *)sys;
	// Only a machine with the 8255 can read a tape, so other models ignore the medium.
	if (sms->i8255) {
		load_cassette(sms, media);
	}
}

// ---- the 8255's callbacks ----------------------------------------------------------

void i8255_output_updated(i8255 *chip, uint32_t, uint32_t port, uint8_t value)
{
	// The low three bits of port C choose the row that the next reads of ports A and B return.
	if (port == I8255_PORT_C) {
		((sms_context *)chip->data)->keyboard_row_select = value & 7;
	}
}

uint8_t i8255_input_poll(i8255 *chip, uint32_t cycle, uint32_t port)
{
	sms_context *sms = (sms_context *)chip->data;
	if (port > I8255_PORT_B) {
		return 0xFF;
	}
	// Polled before the row is considered, because the tape bit appears on port B whichever row is
	// selected.
	uint8_t tape = port == I8255_PORT_B ? tape_bit(sms, cycle) : 0;
	if (sms->keyboard_row_select == JOYSTICK_ROW) {
		uint8_t a = io_data_read(sms->io, cycle);
		uint8_t b = io_data_read(sms->io + 1, cycle);
		// Port A takes six lines of the first pad and two of the second, and port B takes the
		// second pad's next four. With a = 0x3F and b = 0x3E, port A reads 0xBF.
		return port == I8255_PORT_A ? (uint8_t)((a & 0x3F) | (b << 6)) : (uint8_t)(((b >> 2) & 0x0F) | tape | PORT_B_FIXED);
	}
	process_events();
	// The paste moves on only when the program reads a keyboard row, so text waits while nothing
	// scans the keys. rebase in sms.cpp lowers last_paste_cycle together with the Z80's cycle,
	// which keeps this difference valid.
	if (sms->header.paste && cycle - sms->last_paste_cycle >= SMS_PASTE_INTERVAL) {
		paste_step(sms, cycle);
	}
	// Read after the paste step so that a key it has just moved shows in this same poll.
	uint16_t row = sms->keyboard_rows[sms->keyboard_row_select];
	return port == I8255_PORT_A ? (uint8_t)row : (uint8_t)(tape | (row >> 8) | PORT_B_FIXED);
}
