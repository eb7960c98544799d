// SHA-1 digests (FIPS 180-4) that identify cartridges in the ROM database.
// Component: hash.
#pragma once
#include <cstdint>

// The digest bytes come out in the standard order (each state word big-endian).
void sha1(uint8_t const *data, uint32_t length, uint8_t digest[20]);
// The compression function on one 64-byte block.
void sha1_chunk(uint32_t state[5], uint8_t const block[64]);
