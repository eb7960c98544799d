// SH-2 on-chip cache: the replaced way for every order of use of the four
// ways (four-way and two-way mode), hits and misses with replacement turned
// off, write-through without allocation, purge, the address and data arrays,
// switching the cache off and on, and a program that shows the cache at work.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "common/test_support.h"
#include "s32x/sh2_harness.h"

namespace {

uint32_t const LINE = 5;

// Address of `tag` (any number) in line LINE, inside the rig's RAM.
uint32_t addr_of(uint32_t tag) { return tag << 10 | LINE << 4; }
uint32_t entry_of(uint32_t address) { return (address & 0x1FFFFC00) | 4; }

sh2_rig *cached_rig()
{
	sh2_rig *rig = rig_new({});
	for (uint32_t a = 0; a < 0x10000; a += 4) {
		rig_write32(rig, a, a * 3 + 1);
	}
	sh2_set_cache_enabled(rig->cpu, 1);
	return rig;
}

uint32_t rd32(sh2_context *c, uint32_t a) { return c->read_32[a >> 29](a, c); }
uint16_t rd16(sh2_context *c, uint32_t a) { return c->read_16[a >> 29](a, c); }
uint8_t  rd8(sh2_context *c, uint32_t a) { return c->read_8[a >> 29](a, c); }
void wr32(sh2_context *c, uint32_t a, uint32_t v) { c->write_32[a >> 29](a, c, v); }
void wr16(sh2_context *c, uint32_t a, uint16_t v) { c->write_16[a >> 29](a, c, v); }
void wr8(sh2_context *c, uint32_t a, uint8_t v) { c->write_8[a >> 29](a, c, v); }

// Address-array write of way `way`: the address carries tag and valid bit.
void set_tag(sh2_context *c, uint32_t way, uint32_t address, uint32_t lru)
{
	c->cache_way = way * 64;
	wr32(c, 0x60000000 | (address & 0x1FFFFFF0) | 4, lru);
}

}  // namespace

// The LRU keeps the order in which the ways were last used: after using all
// four in some order, a miss replaces the least recently used one. In
// two-way mode only ways 2 and 3 are replaced, the less recent of the two.
TEST(Sh2Cache, ReplacesTheLeastRecentlyUsedWay)
{
	sh2_rig *rig = cached_rig();
	sh2_context *c = rig->cpu;
	c->pc = 0xFFFFFFF0;  // data accesses
	std::array<int, 4> order = {0, 1, 2, 3};
	int permutations = 0;
	do {
		for (uint8_t two_way : {0, 1}) {
			SCOPED_TRACE(testing::Message() << "order " << order[0] << order[1] << order[2] << order[3]
			                                << " two-way " << (int)two_way);
			c->two_way = 0;
			for (uint32_t way = 0; way < 4; way++) {
				set_tag(c, way, addr_of(way + 1), 0);
			}
			for (int way : order) {
				rd32(c, addr_of(way + 1));  // a hit (the tags were set, the data not)
			}
			for (uint32_t way = 0; way < 4; way++) {
				ASSERT_EQ(c->cache_tags[way * 64 + LINE], entry_of(addr_of(way + 1))) << "hits replace nothing";
			}
			c->two_way = two_way;
			uint32_t miss = addr_of(9);
			EXPECT_EQ(rd32(c, miss), miss * 3 + 1);
			int want = order[0];
			if (two_way) {
				want = std::find(order.begin(), order.end(), 2) < std::find(order.begin(), order.end(), 3) ? 2 : 3;
			}
			for (int way = 0; way < 4; way++) {
				EXPECT_EQ(c->cache_tags[way * 64 + LINE] == entry_of(miss), way == want) << "way " << way;
			}
		}
		permutations++;
	} while (std::next_permutation(order.begin(), order.end()));
	EXPECT_EQ(permutations, 24);
	rig_free(rig);
}

TEST(Sh2Cache, ReadMissesAndReplacementControl)
{
	sh2_rig *rig = cached_rig();
	sh2_context *c = rig->cpu;
	uint32_t a = addr_of(3) + 8;
	// Replacement off for data: memory through region 1, nothing changes.
	c->pc = 0x100;
	c->data_replace_off = 1;
	EXPECT_EQ(rd32(c, a), a * 3 + 1);
	for (uint32_t way = 0; way < 4; way++) {
		EXPECT_EQ(c->cache_tags[way * 64 + LINE], 0u);
	}
	EXPECT_EQ(c->cache_lru[LINE], 0u);
	// The same address as an instruction fetch (address = pc) is cached
	// while only code replacement is off.
	c->code_replace_off = 1;
	c->data_replace_off = 0;
	c->pc = a;
	EXPECT_EQ(rd32(c, a), a * 3 + 1);
	EXPECT_EQ(c->cache_tags[3 * 64 + LINE], 0u);
	c->pc = 0x100;
	EXPECT_EQ(rd32(c, a), a * 3 + 1);
	EXPECT_EQ(c->cache_tags[3 * 64 + LINE], entry_of(a)) << "LRU 0 replaces way 3";
	EXPECT_EQ(c->cache_lru[LINE], 0x0B0u);
	// Parts of the word: 16-bit ignores bit 0, 32-bit bits 0-1; big-endian lanes.
	uint32_t w = a * 3 + 1;
	rig_write32(rig, a, 0);  // memory changes behind the cache
	EXPECT_EQ(rd32(c, a + 3), w);
	EXPECT_EQ(rd16(c, a + 1), (uint16_t)(w >> 16));
	EXPECT_EQ(rd16(c, a + 2), (uint16_t)w);
	EXPECT_EQ(rd8(c, a), (uint8_t)(w >> 24));
	EXPECT_EQ(rd8(c, a + 3), (uint8_t)w);
	// In two-way mode a line in way 0 or 1 still hits.
	c->two_way = 1;
	set_tag(c, 0, addr_of(7), 0);
	rig_write32(rig, addr_of(7), 0x5555);
	c->cache_data[0 * 256 + LINE * 4] = 0x1234;
	EXPECT_EQ(rd32(c, addr_of(7)), 0x1234u);
	rig_free(rig);
}

// Writes go through to memory; a hit also updates the line (by lane), a miss
// allocates nothing and leaves the LRU as it was.
TEST(Sh2Cache, WriteThroughWithoutAllocation)
{
	sh2_rig *rig = cached_rig();
	sh2_context *c = rig->cpu;
	c->pc = 0x100;
	uint32_t a = addr_of(2);
	wr32(c, a, 0xAABBCCDD);
	EXPECT_EQ(rig_read32(rig, a), 0xAABBCCDDu);
	for (uint32_t way = 0; way < 4; way++) {
		EXPECT_EQ(c->cache_tags[way * 64 + LINE], 0u);
	}
	EXPECT_EQ(c->cache_lru[LINE], 0u);
	EXPECT_EQ(rd32(c, a), 0xAABBCCDDu);  // fills way 3
	c->cache_lru[LINE] = 0;
	wr8(c, a + 1, 0x11);
	wr16(c, a + 2, 0x2233);
	EXPECT_EQ(c->cache_data[3 * 256 + ((a >> 2) & 0xFF)], 0xAA112233u);
	EXPECT_EQ(rig_read32(rig, a), 0xAA112233u);
	EXPECT_EQ(c->cache_lru[LINE], 0x0B0u) << "a write hit counts as a use";
	rig_free(rig);
}

// Associative purge: every way whose tag matches loses its valid bit,
// whatever that bit was, at any access width.
TEST(Sh2Cache, Purge)
{
	sh2_rig *rig = cached_rig();
	sh2_context *c = rig->cpu;
	uint32_t a = addr_of(4);
	set_tag(c, 1, a, 0);
	set_tag(c, 2, a, 0);
	set_tag(c, 3, addr_of(5), 0);
	c->cache_tags[0 * 64 + LINE] = entry_of(a) & ~4u;
	wr8(c, 0x40000000 | a | 3, 0);
	EXPECT_EQ(c->cache_tags[1 * 64 + LINE], entry_of(a) & ~4u);
	EXPECT_EQ(c->cache_tags[2 * 64 + LINE], entry_of(a) & ~4u);
	EXPECT_EQ(c->cache_tags[0 * 64 + LINE], entry_of(a) & ~4u);
	EXPECT_EQ(c->cache_tags[3 * 64 + LINE], entry_of(addr_of(5)));
	wr16(c, 0x40000000 | addr_of(5), 0);
	EXPECT_EQ(c->cache_tags[3 * 64 + LINE], entry_of(addr_of(5)) & ~4u);
	EXPECT_EQ(rd32(c, 0x40000000), 0xFFFFFFFFu) << "purge area reads are unmapped";
	rig_free(rig);
}

// Address array: tag, LRU and valid bit read back as one value; a write
// takes tag and valid bit from the address and the LRU from the lanes that
// hold it; the way is the one selected in cache_way.
TEST(Sh2Cache, AddressArray)
{
	sh2_rig *rig = cached_rig();
	sh2_context *c = rig->cpu;
	c->cache_way = 2 * 64;
	uint32_t aa = 0x60000000 | addr_of(0x1F);
	wr32(c, aa | 4, 0xFFFFFFFF);
	EXPECT_EQ(c->cache_tags[2 * 64 + LINE], entry_of(addr_of(0x1F)));
	EXPECT_EQ(rd32(c, aa), entry_of(addr_of(0x1F)) | 0x3F0);
	wr32(c, aa, 0);  // bit 2 clear: the entry is invalid whatever the tag
	EXPECT_EQ(c->cache_tags[2 * 64 + LINE] & 4, 0u);
	EXPECT_EQ(rd16(c, aa | 2), (uint16_t)(entry_of(addr_of(0x1F)) & ~4u));
	struct { int width; uint32_t offset; uint32_t value; uint32_t lru_before, lru_after; } const cases[] = {
		{16, 2, 0xFFFF, 0, 0x3F0},
		{16, 0, 0xFFFF, 0x120, 0x120},   // upper half: LRU unchanged
		{8, 3, 0xF5, 0x300, 0x3F0},      // byte 3: LRU bits 0-3
		{8, 2, 0x02, 0x0F0, 0x2F0},      // byte 2: LRU bits 4-5
		{8, 1, 0xFF, 0x150, 0x150},
	};
	for (auto const &k : cases) {
		c->cache_lru[LINE] = k.lru_before;
		if (k.width == 16) {
			wr16(c, aa | 4 | k.offset, (uint16_t)k.value);
		} else {
			wr8(c, aa | 4 | k.offset, (uint8_t)k.value);
		}
		EXPECT_EQ(c->cache_lru[LINE], k.lru_after) << k.width << " at +" << k.offset;
		EXPECT_EQ(c->cache_tags[2 * 64 + LINE], entry_of(addr_of(0x1F)));
	}
	c->cache_lru[LINE] = 0x1B0;
	EXPECT_EQ(rd8(c, aa | 3), (uint8_t)(0x1B0 | (entry_of(addr_of(0x1F)) & 0xFF)));
	rig_free(rig);
}

// Data array: the 4 KB repeat through region 6, way 0 first; reads extract
// and writes merge by lane; no tag or LRU effect.
TEST(Sh2Cache, DataArray)
{
	sh2_rig *rig = cached_rig();
	sh2_context *c = rig->cpu;
	wr32(c, 0xC0000C10, 0x01020304);
	EXPECT_EQ(c->cache_data[3 * 256 + 4], 0x01020304u);
	EXPECT_EQ(rd32(c, 0xC0ABCC12), 0x01020304u) << "the array repeats; bits 0-1 ignored";
	wr8(c, 0xC0000C12, 0xEE);
	wr16(c, 0xC0000C10, 0xBEEF);
	EXPECT_EQ(rd32(c, 0xC0000C10), 0xBEEFEE04u);
	EXPECT_EQ(rd16(c, 0xC0000C13), 0xEE04u);
	EXPECT_EQ(rd8(c, 0xC0000C11), 0xEFu);
	for (uint32_t i = 0; i < 64; i++) {
		EXPECT_EQ(c->cache_lru[i], 0u);
	}
	rig_free(rig);
}

// Off: region 0 is region 1 again and the lines are left alone; on again:
// the old lines are served (stale) until purged.
TEST(Sh2Cache, SwitchingOffAndOn)
{
	sh2_rig *rig = cached_rig();
	sh2_context *c = rig->cpu;
	c->pc = 0x100;
	uint32_t a = addr_of(6);
	uint32_t old = rd32(c, a);
	sh2_set_cache_enabled(c, 0);
	EXPECT_EQ(c->read_32[0], c->read_32[1]);
	EXPECT_EQ(c->write_8[0], c->write_8[1]);
	wr32(c, a, 0x77777777);
	EXPECT_EQ(rd32(c, a), 0x77777777u);
	sh2_set_cache_enabled(c, 1);
	EXPECT_EQ(rd32(c, a), old) << "the line was not updated while off";
	EXPECT_EQ(rd32(c, 0x20000000 | a), 0x77777777u) << "region 1 is never cached";
	rig_free(rig);
}

// A line fill costs the memory's burst time; a hit costs nothing.
TEST(Sh2Cache, FillCostsTheBurstHitIsFree)
{
	sh2_rig *rig = rig_new({}, 4);
	sh2_context *c = rig->cpu;
	sh2_set_cache_enabled(c, 1);
	c->pc = 0x100;
	c->cycles = 0;
	rd32(c, 0x2000);
	EXPECT_EQ(c->cycles, 4u * 7);
	rd16(c, 0x200E);
	rd8(c, 0x2003);
	wr32(c, 0x2004, 1);
	EXPECT_EQ(c->cycles, 4u * 7);
	rig_free(rig);
}

// Without the 32X's own functions, 32-bit accesses of regions 0 and 1 are
// two 16-bit accesses at address and address | 2.
TEST(Sh2Cache, UncachedLongAccessIsTwoWords)
{
	sh2_rig *rig = rig_new({});
	sh2_context *c = rig->cpu;
	rig_write32(rig, 0x1000, 0x11223344);
	EXPECT_EQ(rd32(c, 0x1000), 0x11223344u);
	EXPECT_EQ(rd32(c, 0x20001002), 0x33443344u) << "bit 1 set: the same word twice";
	wr32(c, 0x1006, 0xAAAABBBB);
	EXPECT_EQ(rig_read32(rig, 0x1004), 0x0000BBBBu);
	rig_free(rig);
}

// A program running from the cache: stale reads after memory changes behind
// it, write-through on a hit, no allocation on a write miss, and a purge.
TEST(Sh2Cache, ProgramSeesWriteThroughAndNoAllocate)
{
	std::vector<uint8_t> image = test_program("sh2_cache");
	ASSERT_FALSE(image.empty());
	sh2_rig *rig = rig_new(image);
	sh2_set_cache_enabled(rig->cpu, 1);
	EXPECT_EQ(rig_run_program(rig), "");
	rig_free(rig);
}
