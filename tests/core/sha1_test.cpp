// SHA-1 against the published FIPS 180 test vectors and the padding edges.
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
