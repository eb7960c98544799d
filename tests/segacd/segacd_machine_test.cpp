// The Sega CD machine record: the BIOS and its padding, the region's BIOS
// key, both boot kinds of the main CPU's rows, PRG-RAM write protection, the
// backup-RAM cartridge window and the backup-RAM format, and a failed disc
// load between good ones. Component: segacd tests.
#include <cstring>
#include <filesystem>

#include "common/test_support.h"
#include "core/config.h"
#include "core/libretro.h"
#include "core/system.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "segacd/disc_fixture.h"
#include "segacd/segacd_fixture.h"

namespace {

class SegaCdMachine : public SegaCdTest {};

TEST_F(SegaCdMachine, ShortBiosIsPaddedBeforeItIsPatched)
{
	// 96 KB: the rows map 128 KB, whose last 32 KB must read as zero.
	std::vector<uint8_t> bios = test_program("scd_bios");
	ASSERT_FALSE(bios.empty());
	bios.resize(0x18000, 0x11);
	ASSERT_TRUE(load(bios));
	EXPECT_EQ(main16(0x000004), bios[4] << 8 | bios[5]);
	EXPECT_EQ(main16(0x017FFE), 0x1111);
	EXPECT_EQ(main16(0x018000), 0x0000);
	EXPECT_EQ(main16(0x01FFFE), 0x0000);
	// The main CPU's copy carries the H-INT register, the sub-side copy does not.
	EXPECT_EQ(main16(0x000072), 0xFFFF);
	EXPECT_EQ(main16(0x040072), bios[0x72] << 8 | bios[0x73]);
}

TEST_F(SegaCdMachine, BiosTooShortOrMissingRefusesTheLoad)
{
	std::vector<uint8_t> tiny(0x40, 0);
	EXPECT_FALSE(load(tiny));
	unload();
	// A folder without any BIOS.
	std::string empty = test_temp_dir();
	disc_fixture disc = disc_fixture_write(empty);
	fe.system_dir = empty;
	EXPECT_FALSE(test_frontend_load(&fe, disc.cue_bin));
	EXPECT_EQ(current_system, nullptr);
}

TEST_F(SegaCdMachine, RegionPicksTheBiosKey)
{
	ASSERT_TRUE(load());
	// The default region is U: it wins whenever the ROM allows it.
	struct {
		uint8_t forced, rom;
		char const *file;
	} const cases[] = {
		{0, 0, "bios_CD_U.bin"}, {0, 5, "bios_CD_E.bin"}, {0, 1, "bios_CD_J.bin"},
		{0, 6, "bios_CD_U.bin"}, {4, 2, "bios_CD_E.bin"}, {1, 7, "bios_CD_J.bin"},
	};
	for (auto const &c : cases) {
		rom_info info = {};
		info.regions = c.rom;
		uint32_t size = 0;
		char const *path = nullptr;
		uint8_t *bios = load_bios(c.forced, &info, &size, &path);
		ASSERT_NE(path, nullptr);
		std::string p = path;
		EXPECT_EQ(p.substr(p.size() - strlen(c.file)), c.file) << int(c.forced) << " " << int(c.rom);
		EXPECT_NE(bios, nullptr);
		EXPECT_GT(size, 0u);
		free(bios);
	}
}

TEST_F(SegaCdMachine, MainRowsFollowTheBootKind)
{
	ASSERT_TRUE(load());
	uint32_t n = 0;
	memmap_chunk *rows = segacd_main_cpu_map(cd, 1, &n);
	ASSERT_EQ(n, 6u);
	uint32_t const cart_starts[] = {0x400000, 0x420000, 0x440000, 0x600000, 0x620000, 0xA12000};
	for (uint32_t i = 0; i < n; i++) {
		EXPECT_EQ(rows[i].start, cart_starts[i]) << i;
	}
	EXPECT_EQ(rows[0].buffer, cd->bios_main);
	EXPECT_EQ(rows[2].buffer, cd->bios);
	rows = segacd_main_cpu_map(cd, 0, &n);
	ASSERT_EQ(n, 7u);
	uint32_t const disc_starts[] = {0x000000, 0x020000, 0x040000, 0x200000, 0x220000, 0xA12000, 0x400000};
	for (uint32_t i = 0; i < n; i++) {
		EXPECT_EQ(rows[i].start, disc_starts[i]) << i;
	}
	EXPECT_EQ(rows[4].buffer, cd->word_ram + 0x20000);
}

TEST_F(SegaCdMachine, PrgRamWriteProtectionDropsWritesBelowTheBound)
{
	ASSERT_TRUE(load());
	main16(0xA12002, 0x0200);   // bound 2 x 512 bytes
	sub16(0x0003FE, 0x1234);
	sub8(0x0003FD, 0x56);
	sub16(0x000400, 0xABCD);
	sub8(0x000403, 0xEF);
	EXPECT_EQ(sub16(0x0003FC), 0x0000);
	EXPECT_EQ(sub16(0x0003FE), 0x0000);
	EXPECT_EQ(sub16(0x000400), 0xABCD);
	EXPECT_EQ(sub16(0x000402), 0x00EF);
	// Above the protected rows the map writes directly.
	sub16(0x020000, 0x7777);
	EXPECT_EQ(sub16(0x020000), 0x7777);
	// The main CPU sees the same RAM through its window while the sub CPU is held.
	EXPECT_EQ(main16(0x020400), 0xABCD);
}

// The backup-RAM cartridge of size id `id`, fresh and write-protected.
void set_cart(segacd_context *cd, uint8_t id)
{
	free(cd->bram_cart);
	cd->bram_cart_id = id;
	cd->bram_cart = (uint8_t *)calloc(1, 8192u << id);
	cd->bram_cart_write_enable = 0;
}

TEST_F(SegaCdMachine, BramCartridgeWindow)
{
	ASSERT_TRUE(load());
	uint16_t bus = gen_open_bus_value(gen);

	set_cart(cd, 4);
	EXPECT_EQ(main8(0x400001), 4);
	EXPECT_EQ(main8(0x400000), uint8_t(bus >> 8));           // even: open bus
	main8(0x600001, 0x11);                                   // protected: dropped
	EXPECT_EQ(main8(0x600001), 0x00);
	main8(0x7FFFFF, 1);                                      // enable
	EXPECT_EQ(cd->bram_cart_write_enable, 1);
	main8(0x600001, 0x22);
	main16(0x63FFFE, 0x0033);                                // last byte of 128 KB
	EXPECT_EQ(cd->bram_cart[0], 0x22);
	EXPECT_EQ(cd->bram_cart[0x1FFFF], 0x33);
	EXPECT_EQ(main8(0x63FFFF), 0x33);
	EXPECT_EQ(main8(0x640001), uint8_t(bus));                // past the data: open bus
	EXPECT_EQ(main16(0x600000), (bus & 0xFF00) | 0x22);
	main8(0x700001, 0);                                      // any address above 0x700000 sets it
	EXPECT_EQ(cd->bram_cart_write_enable, 0);

	set_cart(cd, 7);
	main8(0x700001, 1);                                      // inside the data now: no switch
	EXPECT_EQ(cd->bram_cart_write_enable, 0);
	main8(0x7FFFFF, 1);                                      // switches, and is data too
	EXPECT_EQ(cd->bram_cart_write_enable, 1);
	EXPECT_EQ(cd->bram_cart[0xFFFFF], 0x00);                 // it was not yet enabled
	main8(0x7FFFFF, 3);
	EXPECT_EQ(cd->bram_cart[0xFFFFF], 0x03);
	EXPECT_EQ(main8(0x7FFFFF), 0x03);

	// No cartridge: open bus, writes lost.
	free(cd->bram_cart);
	cd->bram_cart = nullptr;
	cd->bram_cart_id = SCD_NO_BRAM_CART;
	EXPECT_EQ(main8(0x400001), uint8_t(bus));
	main8(0x7FFFFF, 1);
}

TEST(SegaCdFormat, BramFooter)
{
	std::vector<uint8_t> b(8192, 0xEE);
	segacd_format_bram(b.data(), 8192);
	uint8_t const *f = b.data() + 8192 - 64;
	EXPECT_EQ(std::string((char const *)f, 11), "___________");
	EXPECT_EQ(f[0x0F], 0x40);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(f[0x10 + 2 * i] << 8 | f[0x11 + 2 * i], 125);
	}
	EXPECT_EQ(std::string((char const *)f + 0x20, 11), "SEGA_CD_ROM");
	EXPECT_EQ(f[0x2C], 1);
	EXPECT_EQ(std::string((char const *)f + 0x30, 16), "RAM_CARTRIDGE___");
	for (int i = 0; i < 8192 - 64; i++) {
		ASSERT_EQ(b[i], 0) << i;
	}
}

}  // namespace

namespace {

// A cartridge whose header asks for a Sega CD: vectors, "SEGA MEGA DRIVE",
// the devices field with 'C' and all three regions; code never runs here.
std::vector<uint8_t> cd_cartridge()
{
	std::vector<uint8_t> rom(0x10000, 0);
	uint8_t const vectors[] = {0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00};
	memcpy(rom.data(), vectors, sizeof(vectors));
	memcpy(rom.data() + 0x100, "SEGA MEGA DRIVE ", 16);
	memcpy(rom.data() + 0x120, "CD CARTRIDGE", 12);
	memset(rom.data() + 0x190, ' ', 16);
	memcpy(rom.data() + 0x190, "JC", 2);
	memcpy(rom.data() + 0x1F0, "JUE", 3);
	rom[0x200] = 0x60;   // bra.s *
	rom[0x201] = 0xFE;
	return rom;
}

TEST_F(SegaCdMachine, CartridgeThatWantsTheSegaCdBootsWithItAbove4M)
{
	std::string folder = test_temp_dir();
	std::vector<uint8_t> bios = test_program("scd_bios");
	ASSERT_TRUE(scd_write_bios(folder, bios));
	std::vector<uint8_t> rom = cd_cartridge();
	ASSERT_TRUE(test_write_file(folder + "/cart.md", rom.data(), rom.size()));
	fe.system_dir = folder;
	ASSERT_TRUE(test_frontend_load(&fe, folder + "/cart.md"));
	ASSERT_EQ(current_system->type, uint32_t(SYSTEM_SEGACD));
	gen = (genesis_context *)current_system;
	cd = gen->segacd;
	ASSERT_NE(cd, nullptr);
	EXPECT_EQ(cd->main_base, 0x400000u);
	EXPECT_EQ(gen->version_reg & 0x20, 0);
	EXPECT_EQ(main16(0x000000), 0x00FF);                        // the cartridge
	EXPECT_EQ(main16(0x400000), bios[0] << 8 | bios[1]);        // the BIOS above it
	EXPECT_EQ(main16(0x440004), bios[4] << 8 | bios[5]);
	cd->prg_ram[2] = 0x77;
	EXPECT_EQ(main16(0x420002), 0x0077);                        // PRG-RAM window
	main16(0x600000, 0x1234);
	EXPECT_EQ(((uint16_t *)cd->word_ram)[0], 0x1234);                     // Word RAM
	main16(0xA12010, 0x4321);
	EXPECT_EQ(sub16(0xFF8010), 0x4321);                         // the gate array stays put
	// The Sega CD's pointer entries sit above the cartridge's and below the limit.
	EXPECT_LE(cd->main_ptr_base + 3u, uint32_t(M68K_MEM_POINTERS));
	// It runs with no disc in the drive.
	frames(3);
	EXPECT_EQ(fe.frames_presented, 3u);
}

// A console with TMSS and a cartridge that asks for a Sega CD: the TMSS
// image hands over to the cartridge, whose program then finds the Sega CD's
// windows above it as they were. A state taken afterwards and loaded into a
// machine whose TMSS image is switched back in brings the cartridge back
// the same way.
TEST_F(SegaCdMachine, TmssHandsOverToACartridgeThatWantsTheSegaCd)
{
	std::string folder = test_temp_dir();
	std::vector<uint8_t> bios = test_program("scd_bios");
	ASSERT_TRUE(scd_write_bios(folder, bios));
	std::vector<uint8_t> tmss = test_program("genesis_tmss");
	std::vector<uint8_t> rom = test_program("scd_tmss_cart");
	ASSERT_FALSE(tmss.empty());
	ASSERT_FALSE(rom.empty());
	ASSERT_TRUE(test_write_file(folder + "/tmss.md", tmss.data(), tmss.size()));
	ASSERT_TRUE(test_write_file(folder + "/cart.md", rom.data(), rom.size()));
	fe.system_dir = folder;
	fe.options["korvane_model"] = "md1va6";
	auto boot = [&] {
		ASSERT_TRUE(test_frontend_load(&fe, folder + "/cart.md"));
		ASSERT_EQ(current_system->type, uint32_t(SYSTEM_SEGACD));
		gen = (genesis_context *)current_system;
		cd = gen->segacd;
		ASSERT_EQ(gen->version_reg & 1, 1);
		ASSERT_FALSE(gen->tmss_cart_enabled);
	};
	boot();
	if (HasFatalFailure()) {
		return;
	}
	frames(3);
	ASSERT_TRUE(gen->tmss_cart_enabled);
	ASSERT_EQ(work_ram(0x0A), 0xC0DE);
	EXPECT_EQ(work_ram(0x00), 0x5A01) << "PRG-RAM window";
	EXPECT_EQ(work_ram(0x02), 0x5A02) << "Word RAM, first half";
	EXPECT_EQ(work_ram(0x04), 0x5A03) << "Word RAM, second half";
	EXPECT_EQ(work_ram(0x06), bios[0] << 8 | bios[1]);
	EXPECT_EQ(work_ram(0x08), 'S' << 8 | 'E');
	EXPECT_EQ(sub16(0x000000), 0x5A01);
	EXPECT_EQ(((uint16_t *)cd->word_ram)[0], 0x5A02);

	size_t size = 0;
	uint8_t *state = gen->header.serialize(&gen->header, &size);
	ASSERT_NE(state, nullptr);
	unload();
	boot();
	if (HasFatalFailure()) {
		free(state);
		return;
	}
	frames(1);
	unused_write(0xA14100, gen->m68k, 0);
	unused_write(0xA14000, gen->m68k, 0);
	ASSERT_FALSE(gen->tmss_cart_enabled);
	ASSERT_NE(main16(0x100), 'S' << 8 | 'E');
	gen->header.deserialize(&gen->header, state, size);
	free(state);
	EXPECT_TRUE(gen->tmss_cart_enabled);
	EXPECT_TRUE(gen->vdp_unlocked);
	EXPECT_EQ(main16(0x100), 'S' << 8 | 'E');
	EXPECT_EQ(main16(0x420000), 0x5A01);
	EXPECT_EQ(main16(0x600000), 0x5A02);
	EXPECT_EQ(main16(0x620000), 0x5A03);
	frames(2);
	EXPECT_EQ(work_ram(0x0A), 0xC0DE);
	EXPECT_EQ(work_ram(0x02), 0x5A02);
}

TEST_F(SegaCdMachine, CartridgeRunsWithoutTheSegaCdWhenNoBiosLoads)
{
	std::string folder = test_temp_dir();
	std::vector<uint8_t> rom = cd_cartridge();
	ASSERT_TRUE(test_write_file(folder + "/cart.md", rom.data(), rom.size()));
	fe.system_dir = folder;
	ASSERT_TRUE(test_frontend_load(&fe, folder + "/cart.md"));
	ASSERT_EQ(current_system->type, uint32_t(SYSTEM_GENESIS));
	gen = (genesis_context *)current_system;
	EXPECT_EQ(gen->segacd, nullptr);
	EXPECT_EQ(gen->header.info.wants_cd, 0);
}

}  // namespace

namespace {

TEST_F(SegaCdMachine, DiscRegionByteChoosesTheBios)
{
	struct {
		uint8_t     byte;
		char const *bios;
	} const cases[] = {{0x7A, "/bios_CD_U.bin"}, {0xA1, "/bios_CD_J.bin"}, {0x64, "/bios_CD_E.bin"}};
	std::vector<uint8_t> bios = test_program("scd_bios");
	ASSERT_FALSE(bios.empty());
	for (auto const &c : cases) {
		SCOPED_TRACE(c.bios);
		// Only the region's own BIOS is there: the load needs the right one.
		std::string folder = test_temp_dir();
		ASSERT_TRUE(test_write_file(folder + c.bios, bios.data(), bios.size()));
		std::vector<uint8_t> payload = disc_fixture_default_payload();
		payload[0x20B] = c.byte;
		disc_fixture disc = disc_fixture_write(folder, &payload);
		fe.system_dir = folder;
		ASSERT_TRUE(test_frontend_load(&fe, disc.cue_bin));
		EXPECT_EQ(current_system->type, uint32_t(SYSTEM_SEGACD));
		unload();
	}
}

}  // namespace

namespace {

size_t open_files()
{
	size_t n = 0;
	for (auto const &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
		(void)entry;
		n++;
	}
	return n;
}

// In one process a CHD disc loads, then fails to (its BIOS missing), then
// loads again and runs its program, which reads a sector of the disc. The
// failed load once closed the disc's file twice, and the process crashed.
TEST_F(SegaCdMachine, FailedChdLoadBetweenGoodOnesLeavesTheNextWorking)
{
	std::string folder = test_temp_dir(), empty = test_temp_dir();
	ASSERT_TRUE(scd_write_bios(folder, test_program("scd_bios")));
	std::vector<uint8_t> chd = disc_fixture_chd();
	std::string disc = folder + "/disc.chd";
	ASSERT_TRUE(test_write_file(disc, chd.data(), chd.size()));
	size_t files = open_files();
	fe.system_dir = folder;
	ASSERT_TRUE(test_frontend_load(&fe, disc));
	frames(2);

	// The front end now answers another system folder: the next load reads it.
	fe.system_dir = empty;
	test_frontend_install(&fe);
	retro_game_info info = {disc.c_str(), nullptr, 0, nullptr};
	EXPECT_FALSE(retro_load_game(&info));
	EXPECT_EQ(current_system, nullptr);
	EXPECT_EQ(open_files(), files);

	fe.system_dir = folder;
	test_frontend_install(&fe);
	ASSERT_TRUE(retro_load_game(&info));
	ASSERT_EQ(current_system->type, uint32_t(SYSTEM_SEGACD));
	gen = (genesis_context *)current_system;
	for (int i = 0; i < 300 && work_ram(0x18) != 0xC0DE; i++) {
		retro_run();
	}
	ASSERT_EQ(work_ram(0x18), 0xC0DE) << "the disc program did not finish in 300 frames";
	EXPECT_EQ(work_ram(0x06), 0x0216);   // the header of the sector it read
	unload();
	EXPECT_EQ(open_files(), files);
}

}  // namespace
