// YMF262 register model: which writes are kept and mirrored into a VGM log,
// status reads, and the silent stream's rate. Owner: ymf262 tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"
#include "sound/ymf262.h"

namespace {

uint32_t const MD_CLOCK = 53693175;

struct YmfTest : testing::Test {
	ymf262_context *ymf = nullptr;
	void SetUp() override
	{
		render_audio_initialized(AUDIO_FORMAT_NONE, 48000, 2, 512, 2);
		ymf = (ymf262_context *)calloc(1, sizeof(ymf262_context));
		ymf262_init(ymf, MD_CLOCK, 3, 0);
	}
	void TearDown() override { ymf262_free(ymf); }
	void write(uint8_t part, uint8_t reg, uint8_t value)
	{
		(part ? ymf262_address_write_part2 : ymf262_address_write_part1)(ymf, reg);
		ymf262_data_write(ymf, value);
	}
};

// Only changed values of kept registers reach the log; channel registers of
// channels 9-15 are kept but never logged, the rhythm register 0xBD is.
TEST_F(YmfTest, WritesMirroredIntoTheLog)
{
	std::string path = test_temp_dir() + "/opl3.vgm";
	vgm_writer *vgm = vgm_write_open(path.c_str(), 60, MD_CLOCK, 0);
	ASSERT_NE(vgm, nullptr);
	ymf262_vgm_log(ymf, MD_CLOCK, vgm);
	write(0, 0x20, 0x01);
	write(0, 0x20, 0x01);   // same value: not logged
	write(1, 0x20, 0x01);   // other bank: logged
	write(0, 0x02, 0x55);   // bank 0 timer: neither kept nor logged
	write(1, 0x02, 0x55);   // bank 1 keeps it
	write(1, 0x05, 0x01);   // bank 1 does not keep 0x05
	write(0, 0x05, 0x01);   // bank 0 does
	write(0, 0xA9, 0x77);   // channel 9: kept, not logged
	write(0, 0xBD, 0x20);
	write(0, 0x00, 0x12);   // register 0: ignored
	write(0, 0xF6, 0x12);   // above the bank: ignored
	EXPECT_EQ(ymf->bank_regs[0][0xA9 - 0x20], 0x77);
	EXPECT_TRUE(vgm_close(vgm));
	std::vector<uint8_t> file = test_read_file(path);
	ASSERT_GE(file.size(), 96u);
	std::vector<uint8_t> body(file.begin() + 96, file.end());
	EXPECT_EQ(body, (std::vector<uint8_t>{0x5E, 0x20, 0x01, 0x5F, 0x20, 0x01, 0x5F, 0x02, 0x55, 0x5E, 0x05, 0x01,
	                                      0x5E, 0xBD, 0x20, 0x66}));
	// A 96-byte header, version 1.51, the chip clock (master / 3).
	EXPECT_EQ(file[8] | file[9] << 8, 0x151);
	EXPECT_EQ(file[0x34], 44);
	uint32_t clock = file[0x5C] | file[0x5D] << 8 | file[0x5E] << 16 | (uint32_t)file[0x5F] << 24;
	EXPECT_EQ(clock, MD_CLOCK / 3);
}

TEST_F(YmfTest, StatusPorts)
{
	EXPECT_EQ(ymf262_read_status(ymf, 0, 0), 0);
	for (uint32_t port = 1; port < 4; port++) {
		EXPECT_EQ(ymf262_read_status(ymf, 0, port), 0xFF);
	}
}

// One zero sample every 36 steps: 864 master clocks at divider 3.
TEST_F(YmfTest, SilentStreamRate)
{
	ymf->audio->lowpass_alpha = 65536;
	ymf->audio->inc = 1ull << 30;
	uint32_t start = ymf->audio->buffer_pos;
	ymf262_run(ymf, 864 * 11);
	// Eleven inputs: ten outputs (the source is one input late), two values each.
	EXPECT_EQ((ymf->audio->buffer_pos - start) & ymf->audio->mask, 20u);
	ymf262_adjust_cycles(ymf, 864 * 10);
	EXPECT_EQ(ymf->current_cycle, 864u);
}

}  // namespace
