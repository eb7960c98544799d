// SHA-1 digests (FIPS 180-4) that identify cartridges in the ROM database and
// name the game a save state was taken of.
// Component: hash.
#pragma once
#include <cstdint>

// The digest bytes come out in the standard order (each state word big-endian).
void sha1(uint8_t const *data, uint32_t length, uint8_t digest[20]);
// The compression function on one 64-byte block.
void sha1_chunk(uint32_t state[5], uint8_t const block[64]);

// Bytes sha1 has read since the process started: how a test or a benchmark
// sees how many passes a load makes over its image.
extern uint64_t sha1_bytes_read;

// ---- the image being loaded -------------------------------------------------
// A load wants the image's digest twice: the save states name their game by
// it, and the ROM database looks the cartridge up by it while the machine is
// built. The libretro layer hashes the image once, before the machine is
// built, and holds the digest here until the load ends; a digest of those
// same bytes asked for meanwhile (sha1_image) is the held one, not a second
// pass over megabytes of image. The holder vouches that the bytes stay as
// they are while held: the machines change an image (byte order) only after
// looking it up.

// sha1 of `data`, held for sha1_image.
void sha1_hold_image(uint8_t const *data, uint32_t length, uint8_t digest[20]);
// The load has ended, however it ended: nothing is held.
void sha1_release_image();
// sha1 of `data`: the held digest when these are the held bytes.
void sha1_image(uint8_t const *data, uint32_t length, uint8_t digest[20]);
