// SHA-1 against the published FIPS 180 test vectors and the padding edges,
// and the digest a load holds for its image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/util.h"

static std::string digest_hex(uint8_t const *data, uint32_t len)
{
	uint8_t d[20];
	char hex[41];
	sha1(data, len, d);
	bin_to_hex(hex, d, 20);
	return hex;
}

static std::string digest_hex(std::string const &s)
{
	return digest_hex((uint8_t const *)s.data(), (uint32_t)s.size());
}

TEST(Sha1, PublishedVectors)
{
	EXPECT_EQ(digest_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
	EXPECT_EQ(digest_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
	EXPECT_EQ(digest_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
	          "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
	EXPECT_EQ(digest_hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
	          "a49b2446a02c645bf419f995b67091253a04a259");
	std::vector<uint8_t> million(1000000, 'a');
	EXPECT_EQ(digest_hex(million.data(), (uint32_t)million.size()),
	          "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PaddingBlockEdges)
{
	// 64 bytes: a whole extra padding block; 56..63: the length spills into a
	// second block. Reference digests of runs of 'a'.
	struct { uint32_t len; char const *hex; } cases[] = {
		{55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
		{56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
		{63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
		{64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
	};
	for (auto c : cases) {
		std::vector<uint8_t> data(c.len, 'a');
		EXPECT_EQ(digest_hex(data.data(), c.len), c.hex) << c.len;
	}
}

TEST(Sha1, TheHeldImageDigestServesOnlyItsBytesUntilReleased)
{
	std::vector<uint8_t> image(100000);
	for (size_t i = 0; i < image.size(); i++) {
		image[i] = (uint8_t)(i * 131 >> 3);
	}
	std::vector<uint8_t> copy = image;
	uint32_t size = (uint32_t)image.size();
	uint8_t held[20], d[20];
	sha1_hold_image(image.data(), size, held);
	sha1(copy.data(), size, d);
	EXPECT_EQ(memcmp(held, d, 20), 0);

	// The held bytes: no pass over them. Any other bytes: a pass of their own.
	struct { char const *what; uint8_t const *data; uint32_t length; uint64_t read; } cases[] = {
		{"the held bytes",           image.data(),     size,     0},
		{"fewer of them",            image.data(),     size - 1, size - 1},
		{"the same bytes elsewhere", copy.data(),      size,     size},
		{"from a later start",       image.data() + 1, size - 1, size - 1},
	};
	for (auto const &c : cases) {
		uint64_t before = sha1_bytes_read;
		sha1_image(c.data, c.length, d);
		EXPECT_EQ(sha1_bytes_read - before, c.read) << c.what;
		uint8_t fresh[20];
		sha1(c.data, c.length, fresh);
		EXPECT_EQ(memcmp(d, fresh, 20), 0) << c.what;
	}

	// Released, the buffer may change and be hashed again.
	sha1_release_image();
	image[5] ^= 1;
	uint64_t before = sha1_bytes_read;
	sha1_image(image.data(), size, d);
	EXPECT_EQ(sha1_bytes_read - before, size);
	EXPECT_NE(memcmp(d, held, 20), 0);
}
