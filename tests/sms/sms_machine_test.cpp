// The Master System machine end to end: the test cartridge through the
// headless host (its RAM and cartridge RAM dumped) and through the libretro
// layer (its picture and tone). Component: sms tests.
#include "sms_fixture.h"

#include "common/test_support.h"
#include "video/vdp.h"

namespace {

std::string machine_cartridge()
{
	std::vector<uint8_t> program = test_program("sms_machine");
	return program.empty() ? "" : sms_image_file(sms_image(program, 0x40000, true), "machine.sms");
}

TEST(SmsHeadless, TestCartridgeLeavesItsAnswersInTheDump)
{
	std::string image = machine_cartridge();
	ASSERT_FALSE(image.empty());
	std::string dir = test_temp_dir();
	ASSERT_EQ(sms_headless("-n 30 --system sms --dump " + dir + "/m_", image), 0);
	std::vector<uint8_t> ram = test_read_file(dir + "/m_work_ram.bin");
	std::vector<uint8_t> cart = test_read_file(dir + "/m_cart_ram.bin");
	std::vector<uint8_t> vram = test_read_file(dir + "/m_vram.bin");
	std::vector<uint8_t> cram = test_read_file(dir + "/m_cram.bin");
	ASSERT_EQ(ram.size(), 0x2000u);
	ASSERT_EQ(cart.size(), 0x8000u);
	ASSERT_EQ(vram.size(), 0x4000u);
	ASSERT_EQ(cram.size(), 32u);
	EXPECT_EQ(ram[0x0F], 0x42) << "the program finished";
	EXPECT_EQ(ram[0x00], ram[0x01]) << "0xC0 and 0xDC read the same";
	EXPECT_EQ(ram[0x02], 0xFF) << "0xC2 reads 0xFF";
	EXPECT_EQ(ram[0x03] & 0x30, 0x10) << "0xDD bit 4 reads 1, bit 5 reads 0";
	EXPECT_EQ(ram[0x04], 0x5A) << "0xE000-0xFFFF mirror the RAM";
	EXPECT_EQ(ram[0x05], 5) << "slot 2 on bank 5";
	EXPECT_EQ(ram[0x06], 9) << "slot 1 on bank 9";
	EXPECT_EQ(ram[0x07], 5) << "0xDFFF mirrors the last write to 0xFFFF";
	EXPECT_EQ(ram[0x08], 0xA5) << "cartridge RAM keeps its lower half";
	EXPECT_EQ(ram[0x0A], 0xA5) << "a bank write under the cartridge RAM is only recorded";
	EXPECT_EQ(ram[0x09], 6) << "the recorded bank comes in with the RAM out";
	EXPECT_EQ(cart[0x0000], 0xA5);
	EXPECT_EQ(cart[0x4001], 0x3C);
	EXPECT_GE(ram[0x10], 12) << "vertical interrupts counted";
	EXPECT_LE(ram[0x10], 31);
	EXPECT_GE(ram[0x12], 0xC0) << "the V counter of the interrupt is the first blank line";
	EXPECT_LE(ram[0x12], 0xC1);
	EXPECT_EQ(vram[0x20], 0xFF);
	EXPECT_EQ(vram[0x21], 0x00);
	EXPECT_EQ(vram[0x3886], 0x01);
	EXPECT_EQ(cram[0], 0x30);
	EXPECT_EQ(cram[1], 0x0C);
}

// An instruction at the end of a slot with its operand in the next one loads
// the operand of the bank there now, not of the bank it first ran with.
TEST(SmsHeadless, InstructionAcrossTwoSlotsFollowsBothBanks)
{
	std::vector<uint8_t> program = test_program("sms_straddle");
	ASSERT_FALSE(program.empty());
	std::string image = sms_image_file(sms_image(program, 0x20000, false), "straddle.sms");
	std::string dir = test_temp_dir();
	ASSERT_EQ(sms_headless("-n 5 --system sms --dump " + dir + "/s_", image), 0);
	std::vector<uint8_t> ram = test_read_file(dir + "/s_work_ram.bin");
	ASSERT_EQ(ram.size(), 0x2000u);
	EXPECT_EQ(ram[0x0F], 0x42) << "the program finished";
	EXPECT_EQ(ram[0x00], 0x55) << "0x3FFF with slot 1 on bank 5";
	EXPECT_EQ(ram[0x01], 0x66) << "0x3FFF with slot 1 on bank 6";
	EXPECT_EQ(ram[0x02], 0x55) << "0x7FFF with slot 2 on bank 5";
	EXPECT_EQ(ram[0x03], 0x66) << "0x7FFF with slot 2 on bank 6";
}

// The Z80 rewrites each byte of long prefixed instructions it runs from RAM,
// and runs an ldir behind a prefix: the cases of the Z80 tests' rewrite
// program, checked by hardware semantics.
TEST(SmsHeadless, ProgramRewritesLongPrefixedInstructionsInRam)
{
	std::vector<uint8_t> program = test_program("sms_prefix_rewrite");
	ASSERT_FALSE(program.empty());
	std::string image = sms_image_file(sms_image(program, 0x8000, false), "rewrite.sms");
	std::string dir = test_temp_dir();
	ASSERT_EQ(sms_headless("-n 5 --system sms --dump " + dir + "/r_", image), 0);
	std::vector<uint8_t> ram = test_read_file(dir + "/r_work_ram.bin");
	ASSERT_EQ(ram.size(), 0x2000u);
	ASSERT_EQ(ram[0x1FF], 0x42) << "the program finished";
	EXPECT_EQ(test_z80_prefix_rewrite_check(ram.data()), "");
}

TEST_F(SmsMachine, TestCartridgeDrawsItsTileAndPlaysItsTone)
{
	ASSERT_TRUE(load(machine_cartridge(), "sms"));
	ASSERT_EQ(sms->header.type, (uint32_t)SYSTEM_SMS);
	frames(60);
	ASSERT_GE(sf.frames_presented, 50u);
	// The active area is the blue block; the green tile sits at (24, 16) of it.
	uint32_t blue = 0, green = 0;
	int left = -1, top = -1;
	for (unsigned y = 0; y < sf.height && top < 0; y++) {
		for (unsigned x = 0; x < sf.width; x++) {
			uint32_t p = sf.picture[y * sf.width + x];
			if ((p & 0xFF) > 0x80 && !(p & 0xFF0000)) {
				blue = p;
				left = x;
				top = y;
				break;
			}
		}
	}
	ASSERT_GE(top, 0) << "no blue pixel";
	green = sf.picture[(top + 16) * sf.width + left + 24];
	EXPECT_NE(green, blue);
	EXPECT_GT((green >> 8) & 0xFF, 0x80u);
	EXPECT_EQ(sf.picture[(top + 16) * sf.width + left + 31], green);
	EXPECT_EQ(sf.picture[(top + 23) * sf.width + left + 24], green);
	EXPECT_EQ(sf.picture[(top + 16) * sf.width + left + 32], blue);
	EXPECT_EQ(sf.picture[(top + 24) * sf.width + left + 24], blue);
	EXPECT_EQ(sf.picture[(top + 15) * sf.width + left + 24], blue);
	EXPECT_EQ(sf.picture[(top + 191) * sf.width + left + 255], blue);
	EXPECT_NE(sf.picture[(top + 192) * sf.width + left + 255], blue);
	// 3,579,545 / 32 / 254
	double hz = sms_tone_hz(sf.left, sf.left.size() / 2, sf.sample_rate);
	EXPECT_NEAR(hz, 440.4, 4.0);
}

}  // namespace

namespace {

std::string sg1000_cartridge()
{
	std::vector<uint8_t> program = test_program("sg1000_machine");
	return program.empty() ? "" : sms_image_file(sms_image(program, 0x8000, false), "machine.sg");
}

TEST(SmsHeadless, Sg1000CartridgeRunsOnTheTmsVdp)
{
	std::string image = sg1000_cartridge();
	ASSERT_FALSE(image.empty());
	std::string dir = test_temp_dir();
	ASSERT_EQ(sms_headless("-n 30 --system sg1000 --dump " + dir + "/s_", image), 0);
	std::vector<uint8_t> ram = test_read_file(dir + "/s_work_ram.bin");
	std::vector<uint8_t> vram = test_read_file(dir + "/s_vram.bin");
	ASSERT_EQ(ram.size(), 0x2000u);
	ASSERT_EQ(vram.size(), 0x4000u);
	EXPECT_EQ(ram[0x0F], 0x42);
	EXPECT_GE(ram[0x10], 12);
	EXPECT_EQ(vram[0x3843], 1);
	EXPECT_EQ(vram[0x2000], 0x34);
	EXPECT_EQ(vram[0x0008], 0xFF);
}

TEST_F(SmsMachine, Sg1000CartridgeDrawsItsBlockAndPlaysItsTone)
{
	ASSERT_TRUE(load(sg1000_cartridge(), "sg1000"));
	EXPECT_EQ(sms->i8255, nullptr) << "the SG-1000 runs on the plain ports";
	EXPECT_EQ(sms->vdp->type, VDP_TMS9918A);
	frames(60);
	ASSERT_GE(sf.frames_presented, 50u);
	// The green block: find its top-left corner, then check its size and the
	// backdrop around it.
	int gx = -1, gy = -1;
	for (unsigned y = 0; y < sf.height && gy < 0; y++) {
		for (unsigned x = 0; x < sf.width; x++) {
			uint32_t p = sf.picture[y * sf.width + x];
			if (((p >> 8) & 0xFF) > 0xA0 && (p >> 16) < 0xA0) {
				gx = x;
				gy = y;
				break;
			}
		}
	}
	ASSERT_GE(gy, 0) << "no green block";
	uint32_t green = sf.picture[gy * sf.width + gx];
	uint32_t backdrop = sf.picture[gy * sf.width + gx - 1];
	EXPECT_NE(backdrop, green);
	EXPECT_GT(backdrop & 0xFF, (backdrop >> 8) & 0xFF) << "dark blue";
	EXPECT_EQ(sf.picture[(gy + 7) * sf.width + gx + 7], green);
	EXPECT_EQ(sf.picture[(gy + 8) * sf.width + gx], backdrop);
	EXPECT_EQ(sf.picture[gy * sf.width + gx + 8], backdrop);
	// The active area starts 24 pixels left of and 16 lines above the block.
	EXPECT_EQ(sf.picture[(gy - 16) * sf.width + gx - 24], backdrop);
	double hz = sms_tone_hz(sf.left, sf.left.size() / 2, sf.sample_rate);
	EXPECT_NEAR(hz, 440.4, 4.0);
}

}  // namespace

namespace {

TEST_F(SmsMachine, GameGearCartridgeShowsItsPalette)
{
	std::vector<uint8_t> program = test_program("gg_machine");
	ASSERT_FALSE(program.empty());
	ASSERT_TRUE(load(sms_image_file(sms_image(program, 0x8000, false), "machine.gg"), "gg"));
	frames(30);
	ASSERT_EQ(sms->ram[0x0F], 0x42);
	// Entry 0 is pure blue, entry 1 orange (red 15, green 10, blue 0).
	uint32_t blue = 0x0000FF, orange = 0xFFAA00;
	int gx = -1, gy = -1;
	for (unsigned y = 0; y < sf.height && gy < 0; y++) {
		for (unsigned x = 0; x < sf.width; x++) {
			if (sf.picture[y * sf.width + x] == orange) {
				gx = x;
				gy = y;
				break;
			}
		}
	}
	ASSERT_GE(gy, 0) << "no orange tile";
	EXPECT_EQ(sf.picture[(gy + 7) * sf.width + gx + 7], orange);
	EXPECT_EQ(sf.picture[(gy + 8) * sf.width + gx], blue);
	EXPECT_EQ(sf.picture[gy * sf.width + gx - 1], blue);
	EXPECT_EQ(sf.picture[(gy - 16) * sf.width + gx - 16], blue);
	EXPECT_EQ(sf.picture[(gy + 127) * sf.width + gx + 143], blue);
}

}  // namespace
