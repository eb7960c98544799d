// Cartridges loaded the way a user loads them: a table of headers and
// database entries through the libretro layer and the real allocator, each
// running a probe whose bus accesses must meet the banks its mapper says,
// random headers that must never crash the load, and an SSF cartridge
// through the headless host.
// Component: genesis tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "common/test_support.h"
#include "core/hash.h"
#include "core/libretro.h"
#include "core/tern.h"
#include "cpu/arena.h"
#include "genesis/romdb.h"
#include "genesis_program.h"
#include "romdb_fixture.h"

namespace {

// One step of the probe's script (cart_probe.s).
enum : uint16_t { OP_END = 0, OP_WRITE_W = 1, OP_READ_W = 2, OP_WRITE_B = 3 };
struct probe_step {
	uint16_t op;
	uint32_t address;
	uint16_t value;
};
probe_step W(uint32_t address, uint16_t value) { return {OP_WRITE_W, address, value}; }
probe_step R(uint32_t address) { return {OP_READ_W, address, 0}; }
probe_step B(uint32_t address, uint8_t value) { return {OP_WRITE_B, address, value}; }

enum : uint32_t { SCRIPT = 0x300, RESULTS = 0xFF0000, DONE = 0xFF0100, DONE_MARK = 0xD0DE };

void put16(std::vector<uint8_t> &image, uint32_t at, uint16_t v)
{
	image[at] = v >> 8;
	image[at + 1] = (uint8_t)v;
}

void put32(std::vector<uint8_t> &image, uint32_t at, uint32_t v)
{
	put16(image, at, v >> 16);
	put16(image, at + 2, (uint16_t)v);
}

void put_text(std::vector<uint8_t> &image, uint32_t at, char const *text)
{
	memcpy(image.data() + at, text, strlen(text));
}

// An image of `size` bytes holding the probe, a plain header and, in every
// 512 KB bank k, the word 0xC000 | k at offset 0x1234.
std::vector<uint8_t> probe_image(uint32_t size, std::vector<probe_step> const &script,
                                 char const *program = "cart_probe")
{
	std::vector<uint8_t> image(size, 0);
	std::vector<uint8_t> probe = test_program(program);
	if (probe.empty() || probe.size() > SCRIPT) {
		return {};
	}
	memcpy(image.data(), probe.data(), probe.size());
	memset(image.data() + 0x100, ' ', 0x100);
	put_text(image, 0x100, "SEGA MEGA DRIVE");
	put_text(image, 0x150, "CARTRIDGE PROBE");
	put32(image, 0x1A0, 0);
	put32(image, 0x1A4, size - 1);
	put_text(image, 0x1F0, "JUE");
	for (uint32_t bank = 0; bank * 0x80000 < size; bank++) {
		put16(image, bank * 0x80000 + 0x1234, 0xC000 | bank);
	}
	uint32_t at = SCRIPT;
	for (probe_step const &s : script) {
		put16(image, at, s.op);
		put32(image, at + 2, s.address);
		put16(image, at + 6, s.value);
		at += 8;
	}
	put16(image, at, OP_END);
	return image;
}

// Files the image under the key of the database entry `like` (its SHA-1),
// as a dump of that cartridge would be found.
void list_like(std::vector<uint8_t> const &image, char const *like)
{
	uint8_t digest[20];
	sha1(image.data(), (uint32_t)image.size(), digest);
	char key[41];
	for (int i = 0; i < 20; i++) {
		snprintf(key + 2 * i, 3, "%02x", digest[i]);
	}
	tern_node *db = get_rom_db();
	tern_node *entry = tern_find_node(db, like);
	ASSERT_NE(entry, nullptr) << like;
	ASSERT_EQ(tern_insert_node(db, key, entry), db);
}

struct load_case {
	char const *name;
	uint32_t    size;
	std::vector<probe_step> script;
	std::function<void(std::vector<uint8_t> &)> header;   // changes to the plain header
	uint8_t     mapper;
	uint8_t     save;
	std::vector<uint16_t> results;
};

class CartLoad : public GenesisProgram {};

} // namespace

TEST_F(CartLoad, HeadersAndDatabaseEntriesLoadAndAnswerAsTheirMappersSay)
{
	load_case const cases[] = {
		{"plain 512 KB", 0x80000, {R(0x001234), R(0x081234), R(0x3FFFFE)},
		 [](std::vector<uint8_t> &) {}, MAPPER_NONE, SAVE_NONE, {0xC000, 0xC000, 0x0000}},
		// Registers 1-7 pick the banks of windows 1-7 (a byte at an odd
		// address too); register 0 puts the odd-lane save RAM over windows
		// 4-7 and takes it away again.
		{"Sega mapper, save RAM", 0x500000,
		 {R(0x281234), W(0xA1300A, 9), R(0x281234), B(0xA1300D, 2), R(0x301234), W(0xA13000, 1),
		  W(0x200000, 0x1255), R(0x200000), W(0xA13000, 0), R(0x201234), W(0xA13000, 1), R(0x200000)},
		 [](std::vector<uint8_t> &image) {
			 put32(image, 0x1A4, 0x3FFFFF);
			 test_put_ram_block(image.data(), 0xF8, 0x200001, 0x203FFF);
		 },
		 MAPPER_SEGA, SAVE_SRAM_ODD, {0xC005, 0xC009, 0xC002, 0xFF55, 0xC004, 0xFF55}},
		// The image moves into the mapper's 16 MB space: window 1 shows the
		// image until switched to bank 3 (zeros), RAM mode writes stick.
		{"SSF 512 KB", 0x80000,
		 {R(0x001234), R(0x081234), W(0xA130F2, 3), R(0x081234), R(0xA130E4), W(0xA130F0, 0xA000),
		  W(0x081234, 0x4321), R(0x081234), W(0xA130F0, 0x8000), W(0x081234, 0x1111), R(0x081234)},
		 [](std::vector<uint8_t> &image) { put_text(image, 0x100, "SEGA SSF       "); },
		 MAPPER_SEGA_SSF, SAVE_SRAM_BOTH, {0xC000, 0xC000, 0x0000, 0x0002, 0x4321, 0x4321}},
		{"SSF 4 MB", 0x400000,
		 {R(0x381234), W(0xA130FE, 2), R(0x381234), W(0xA130F2, 5), R(0x081234)},
		 [](std::vector<uint8_t> &image) { put_text(image, 0x100, "SEGA SSF       "); },
		 MAPPER_SEGA_SSF, SAVE_SRAM_BOTH, {0xC007, 0xC002, 0xC005}},
		// Save RAM of a megabyte, both lanes, above the ROM.
		{"header save RAM of 1 MB", 0x100000,
		 {W(0x2FFFFE, 0x5AA5), W(0x200000, 0x0102), R(0x2FFFFE), R(0x200000), R(0x081234)},
		 [](std::vector<uint8_t> &image) { test_put_ram_block(image.data(), 0xE0, 0x200000, 0x2FFFFF); },
		 MAPPER_NONE, SAVE_SRAM_BOTH, {0x5AA5, 0x0102, 0xC001}},
		// The image is found by its SHA-1 as a multi-game cartridge, whose
		// mapper reads a copy holding the image twice.
		{"multi-game database entry", 0x80000, {R(0x001234), R(0x07FFFE), R(0x0FFFFE)},
		 [](std::vector<uint8_t> &image) {
			 put16(image, 0x7FFFE, 0xAAAA);
			 list_like(image, "7313c20071de0ab1cd84ac1352cb0ed1c4a4afa8");
		 },
		 MAPPER_MULTI_GAME, SAVE_NONE, {0xC000, 0xAAAA, 0xAAAA}},
		// Found by its product id: ROM below 0x200000, the EEPROM's data line
		// on bit 1 above, high while both lines are released.
		{"EEPROM database entry", 0x200000, {R(0x101234), W(0x200000, 0x0003), R(0x200000)},
		 [](std::vector<uint8_t> &image) { put_text(image, 0x180, "GM T-081326 -00"); },
		 MAPPER_NONE, SAVE_EEPROM, {0xC002, 0x0002}},
	};
	for (load_case const &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> image = probe_image(c.size, c.script);
		ASSERT_FALSE(image.empty());
		c.header(image);
		if (gen) {
			TearDown();
			gen = nullptr;
		}
		ASSERT_TRUE(load({}, cartridge_file(image, "cart.bin")));
		EXPECT_EQ(gen->mapper_type, c.mapper);
		EXPECT_EQ(gen->save_type, c.save);
		for (int i = 0; i < 20 && ram_word(DONE & 0xFFFF) != DONE_MARK; i++) {
			frames(1);
		}
		ASSERT_EQ(ram_word(DONE & 0xFFFF), DONE_MARK) << "the probe did not finish";
		for (size_t i = 0; i < c.results.size(); i++) {
			EXPECT_EQ(ram_word((RESULTS & 0xFFFF) + 2 * i), c.results[i]) << "result " << i;
		}
	}
}

// A load that ends after the image was moved into the SSF mapper's own
// buffer (here: a TMSS model without its ROM) leaves the loader's buffer to
// the loader, which frees it once; the mapper's copy goes with the rest of
// the half-built machine.
TEST_F(CartLoad, FailedSsfLoadLeavesTheImageToTheLoader)
{
	std::vector<uint8_t> image = probe_image(0x80000, {});
	ASSERT_FALSE(image.empty());
	put_text(image, 0x100, "SEGA SSF       ");
	std::string path = cartridge_file(image, "ssf.bin");
	bool loaded = load({{"korvane_model", "md2va1"}}, path, test_temp_dir());
	EXPECT_FALSE(loaded);
	// The next load goes through as if nothing had happened.
	EXPECT_TRUE(load({}, path));
	EXPECT_EQ(gen->mapper_type, MAPPER_SEGA_SSF);
}

// Code run out of save RAM with one byte lane is fetched by the lane rules
// of data reads: the missing lane reads as open bus (0xFF). The jump lands
// in the middle of the row: taken at the full offset, that is just past the
// end of its half-size buffer.
TEST_F(CartLoad, CodeInOneLaneSaveRamIsFetchedByTheLaneRules)
{
	struct {
		char const *name;
		char const *system;      // the header's system text
		char const *machine;     // korvane_system_type
		uint8_t     machine_type;
		uint8_t     type;
		uint32_t    start, end;
		uint32_t    pc;          // where the line-F exception was taken
		uint32_t    d0, d2;
		uint16_t    data;        // the first word read as data
	} const cases[] = {
		// 0xFF11: a line-F word at once.
		{"odd lane", "SEGA MEGA DRIVE", "auto", SYSTEM_GENESIS, 0xF8, 0x200001, 0x203FFF, 0x202000, 0, 0, 0xFF11},
		// 0x70FF, 0x74FF: moveq #-1 into d0 and d2, then 0xF0FF.
		{"even lane", "SEGA MEGA DRIVE", "auto", SYSTEM_GENESIS, 0xF0, 0x200000, 0x203FFE, 0x202004, 0xFFFFFFFF, 0xFFFFFFFF, 0x70FF},
		{"Pico, odd lane", "SEGA PICO      ", "pico", SYSTEM_PICO, 0xF8, 0x200001, 0x203FFF, 0x202000, 0, 0, 0xFF11},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> image = probe_image(0x10000, {}, "lane_exec");
		ASSERT_FALSE(image.empty());
		put_text(image, 0x100, c.system);
		test_put_ram_block(image.data(), c.type, c.start, c.end);
		if (gen) {
			TearDown();
			gen = nullptr;
		}
		load({{"korvane_system_type", c.machine}}, cartridge_file(image, "lane.bin"));
		ASSERT_NE(gen, nullptr);
		ASSERT_EQ(gen->header.type, c.machine_type);
		ASSERT_EQ(gen->save_type, c.type & 0x18);
		for (int i = 0; i < 20 && ram_word(DONE & 0xFFFF) != DONE_MARK; i++) {
			frames(1);
		}
		ASSERT_EQ(ram_word(DONE & 0xFFFF), DONE_MARK) << "the program did not reach its line-F handler";
		EXPECT_EQ(ram_long(0), c.pc);
		EXPECT_EQ(ram_long(4), c.d0);
		EXPECT_EQ(ram_long(8), c.d2);
		EXPECT_EQ(ram_word(12), c.data);
	}
}

// A 4 MB cartridge of zero words is one unbroken run of ORI.B #0,D0 from
// 0x200 to the end of the ROM. A frame runs about 16,000 of its million
// instructions; the translator takes the run a stretch at a time as it is
// reached, so a frame adds a few 1 MB blocks of code memory, not the tens
// of them that the whole run takes as host code.
TEST_F(CartLoad, LongStraightRunIsTranslatedAsItIsReached)
{
	std::vector<uint8_t> image(0x400000, 0);
	put32(image, 0, 0x00FFFE00);
	put32(image, 4, 0x200);
	memset(image.data() + 0x100, ' ', 0x100);
	put_text(image, 0x100, "SEGA MEGA DRIVE");
	put32(image, 0x1A4, 0x3FFFFF);
	put_text(image, 0x1F0, "JUE");
	uint32_t before = get_current_arena()->used;
	ASSERT_TRUE(load({}, cartridge_file(image, "run.bin")));
	frames(1);
	uint32_t blocks = get_current_arena()->used - before;
	EXPECT_LE(blocks, 8u) << "1 MB code blocks taken by loading and one frame";
}

// Each CPU's translated code goes back to the code arena when its machine is
// unloaded.
TEST_F(CartLoad, UnloadedMachinesGiveTheirCodeMemoryBack)
{
	std::vector<uint8_t> image = probe_image(0x10000, {});
	ASSERT_FALSE(image.empty());
	std::string path = cartridge_file(image, "plain.bin");
	test_expect_code_memory_given_back([&] { return load({}, path); });
	gen = nullptr;
}

namespace {

// A cartridge whose header is random within the forms the loader tells
// apart: system texts of the mappers, ROM ends, save RAM blocks, product ids
// of database entries, region and device letters. Its code is a loop.
std::vector<uint8_t> random_cartridge(std::mt19937 &rng)
{
	// Mostly small images: the large ones cost the sanitizer build most.
	static const uint32_t sizes[] = {0x1000,  0x8000,   0x10000,  0x20000,  0x40000,  0x80000,
	                                 0x80000, 0x100000, 0x180000, 0x200000, 0x300000, 0x480000};
	static char const *const systems[] = {"SEGA MEGA DRIVE", "SEGA SSF", "SEGA MEGAWIFI", "SEGA GENESIS"};
	static char const *const ids[] = {"T-081326", "T-081276", "T-50176", "MK-1228", "T-120106", "T-120096",
	                                  "T-172196", "T-172116", "MK-12056", "MK-1079", "MK-1563", "SF-002",
	                                  "T-122026", "T-76076", "T-16201F"};
	static const uint8_t ram_types[] = {0xA0, 0xB0, 0xB8, 0xE0, 0xE8, 0xF0, 0xF8};
	static char const letters[] = "JUEW0123456789ABCDEFaefx C46";
	auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };

	uint32_t size = sizes[pick(sizeof(sizes) / sizeof(sizes[0]))];
	std::vector<uint8_t> image(size, 0);
	for (uint32_t i = 0x100; i < 0x200; i++) {
		image[i] = (uint8_t)rng();
	}
	put32(image, 0, 0x00FFFE00);
	put32(image, 4, 0x200);
	put16(image, 0x200, 0x60FE);   // bra.s .
	if (pick(5)) {
		put_text(image, 0x100, systems[pick(4)]);
	}
	uint32_t const ends[] = {size - 1, 0x3FFFFF, (uint32_t)rng(), 0xFFFFFFFF, (uint32_t)rng() & 0xFFFFFF};
	put32(image, 0x1A4, ends[pick(5)]);
	if (pick(2)) {
		uint32_t starts[] = {0x200001, 0x200000, 0x3C0001, (uint32_t)rng() & 0xFFFFFF, (uint32_t)rng()};
		uint32_t start = starts[pick(5)];
		uint32_t ends2[] = {start + (1u << pick(24)) - 1, start + 0x3FFE, (uint32_t)rng(), start - 2};
		test_put_ram_block(image.data(), pick(4) ? ram_types[pick(7)] : (uint8_t)rng(), start, ends2[pick(4)]);
	}
	if (pick(3)) {
		memset(image.data() + 0x180, ' ', 14);
		put_text(image, 0x180, "GM ");
		put_text(image, 0x183, ids[pick(sizeof(ids) / sizeof(ids[0]))]);
	}
	for (uint32_t i = 0; i < 3; i++) {
		image[0x1F0 + i] = (uint8_t)letters[pick(sizeof(letters) - 1)];
	}
	for (uint32_t i = 0; i < 16; i++) {
		image[0x190 + i] = (uint8_t)letters[pick(sizeof(letters) - 1)];
	}
	return image;
}

} // namespace

// 200 random headers, in four runs of 50 from fixed seeds (run side by side
// by the test driver), are each loaded through the libretro layer and run for
// a frame: a load may be refused with a message, but nothing may crash, and
// under the sanitizers nothing may be touched after its release or leak.
class CartLoadRandom : public GenesisProgram, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CartLoadRandom, RandomHeadersNeverCrashTheLoad)
{
	std::mt19937 rng(GetParam());
	uint32_t loaded = 0, ssf = 0;
	for (uint32_t round = 0; round < 50; round++) {
		std::vector<uint8_t> image = random_cartridge(rng);
		ssf += !memcmp(image.data() + 0x100, "SEGA SSF", 8);
		std::string path = cartridge_file(image, "random.md");
		ASSERT_FALSE(path.empty());
		if (round) {
			TearDown();
			gen = nullptr;
		}
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		load({}, path);
		if (current_system) {
			loaded++;
			frames(1);
		}
		testing::internal::GetCapturedStdout();
		testing::internal::GetCapturedStderr();
	}
	// The seeds give SSF headers, and most loads go through to a frame.
	EXPECT_GE(ssf, 5u);
	EXPECT_GE(loaded, 35u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CartLoadRandom, ::testing::Values(20231u, 20232u, 20233u, 20234u));

// The user's road end to end: the headless host loads a 512 KB image with
// the SSF header, a reset vector and a loop, and runs it.
TEST(CartLoadHeadless, SsfCartridgeRunsInTheHeadlessHost)
{
	std::vector<uint8_t> image(0x80000, 0);
	put32(image, 0, 0x00FFFE00);
	put32(image, 4, 0x200);
	put_text(image, 0x100, "SEGA SSF        ");
	put16(image, 0x200, 0x60FE);   // bra.s .
	std::string dir = test_temp_dir();
	ASSERT_TRUE(test_write_file(dir + "/ssf.md", image.data(), image.size()));
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n 3 " + dir + "/ssf.md >" + dir + "/out 2>&1";
	int raw = std::system(cmd.c_str());
	std::vector<uint8_t> out = test_read_file(dir + "/out");
	std::string text(out.begin(), out.end());
	ASSERT_TRUE(WIFEXITED(raw)) << text;
	EXPECT_EQ(WEXITSTATUS(raw), 0) << text;
	EXPECT_NE(text.find("ran 3 frames"), std::string::npos) << text;
}
