// SHA-1 (FIPS 180-4) over a whole image in place, and the digest of the image
// being loaded, held for the load. Component: hash.
#include "core/hash.h"

#include <cstring>

#include "core/util.h"

// Full blocks are compressed straight from the caller's buffer, and only the tail is copied, into
// a stack block for padding. sha1_hold_image runs that pass and records pointer, length and
// digest. Until sha1_release_image clears the pointer, sha1_image answers a matching request from
// the record; any other request gets a full pass.
uint64_t sha1_bytes_read;

// The image being loaded and its digest; data is null when none is held.
static struct {
	uint8_t const *data;
	uint32_t       length;
	uint8_t        digest[20];
} held;

static uint32_t rol(uint32_t v, int n)
{
	// n must stay within 1 to 31, since a shift by 32 is undefined; the callers pass 1, 5 and 30.
	return v << n | v >> (32 - n);
}

void sha1_chunk(uint32_t state[5], uint8_t const block[64])
{
	uint32_t w[80];
	for (int i = 0; i < 16; i++) {
		w[i] = read_be_32(block + i * 4);
	}
	for (int i = 16; i < 80; i++) {
		w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
	}
	uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
	for (int i = 0; i < 80; i++) {
		uint32_t f, k;
		if (i < 20) {
			f = (b & c) | (~b & d);
			k = 0x5A827999;
		} else if (i < 40) {
			f = b ^ c ^ d;
			k = 0x6ED9EBA1;
		} else if (i < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8F1BBCDC;
		} else {
			f = b ^ c ^ d;
			k = 0xCA62C1D6;
		}
		// Computed before the shuffle below overwrites a and e; the sum wraps modulo 2^32, as
		// SHA-1 requires.
		uint32_t t = rol(a, 5) + f + e + k + w[i];
		e = d;
		d = c;
		c = rol(b, 30);
		b = a;
		a = t;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
}

void sha1(uint8_t const *data, uint32_t length, uint8_t digest[20])
{
	sha1_bytes_read += length;
	uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
	// Clearing the low six bits rounds down to full blocks: 150 gives 128, leaving a rest of 22.
	uint32_t whole = length & ~63u;
	for (uint32_t off = 0; off < whole; off += 64) {
		sha1_chunk(state, data + off);
	}
	uint8_t block[64];
	uint32_t rest = length - whole;
	memcpy(block, data + whole, rest);
	block[rest] = 0x80;
	// The length fills bytes 56 to 63, so a rest of 55 still fits with its 0x80 at byte 55.
	if (rest >= 56) {
		// no room for the bit length: it goes into a second padding block
		memset(block + rest + 1, 0, 63 - rest);
		sha1_chunk(state, block);
		memset(block, 0, 56);
	} else {
		memset(block + rest + 1, 0, 55 - rest);
	}
	// Widened before multiplying, because 32 bits would overflow from 512 MiB up.
	uint64_t bits = (uint64_t)length * 8;
	for (int i = 0; i < 8; i++) {
		block[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
	}
	sha1_chunk(state, block);
	for (int i = 0; i < 5; i++) {
		digest[i * 4]     = (uint8_t)(state[i] >> 24);
		digest[i * 4 + 1] = (uint8_t)(state[i] >> 16);
		digest[i * 4 + 2] = (uint8_t)(state[i] >> 8);
		digest[i * 4 + 3] = (uint8_t)state[i];
	}
}

void sha1_hold_image(uint8_t const *data, uint32_t length, uint8_t digest[20])
{
	sha1(data, length, digest);
	held.data = data;
	held.length = length;
	memcpy(held.digest, digest, sizeof(held.digest));
}

void sha1_release_image()
{
	held.data = nullptr;
}

void sha1_image(uint8_t const *data, uint32_t length, uint8_t digest[20])
{
	// Compares address and length, not contents; the null test stops a null `data` from matching a
	// released record.
	if (held.data && data == held.data && length == held.length) {
		memcpy(digest, held.digest, sizeof(held.digest));
		return;
	}
	sha1(data, length, digest);
}
