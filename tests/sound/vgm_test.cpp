// VGM log writer: byte-exact headers of every form, the wait encodings, the
// sample count across many writes and a rebase, and a log stopped by a
// failed write. Owner: vgm tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/util.h"
#include "sound/vgm.h"

namespace {

std::string temp_file(char const *name)
{
	return test_temp_dir() + "/" + name;
}

std::vector<uint8_t> body(std::vector<uint8_t> const &file, size_t header)
{
	return std::vector<uint8_t>(file.begin() + header, file.end());
}

std::vector<std::string> logged;
void capture_log(int level, char const *text)
{
	if (level >= LOG_WARNING) {
		logged.push_back(text);
	}
}

} // namespace

// With a master clock of 44,100 Hz one cycle is one sample, so a write at
// cycle n after one at cycle 0 carries a wait of exactly n.
TEST(Vgm, WaitEncodings)
{
	struct {
		uint32_t             samples;
		std::vector<uint8_t> wait;
	} const cases[] = {
		{0, {}},
		{1, {0x70}},
		{16, {0x7F}},
		{17, {0x61, 0x11, 0x00}},
		{735, {0x62}},
		{740, {0x62, 0x74}},
		{751, {0x62, 0x7F}},
		{752, {0x61, 0xF0, 0x02}},
		{882, {0x63}},
		{898, {0x63, 0x7F}},
		{65535, {0x61, 0xFF, 0xFF}},
		{70000, {0x61, 0xFF, 0xFF, 0x61, 0x71, 0x11}},
		{65535 + 735, {0x61, 0xFF, 0xFF, 0x62}},
	};
	for (auto const &c : cases) {
		std::string path = temp_file("wait.vgm");
		vgm_writer *vgm  = vgm_write_open(path.c_str(), 60, VGM_SAMPLE_RATE, 0);
		ASSERT_NE(vgm, nullptr);
		vgm_sn76489_write(vgm, 0, 0x9F);
		vgm_sn76489_write(vgm, c.samples, 0xBF);
		ASSERT_TRUE(vgm_close(vgm));
		std::vector<uint8_t> f = test_read_file(path);
		std::vector<uint8_t> expected = {0x50, 0x9F};
		expected.insert(expected.end(), c.wait.begin(), c.wait.end());
		expected.insert(expected.end(), {0x50, 0xBF, 0x66});
		EXPECT_EQ(body(f, 64), expected) << c.samples;
		EXPECT_EQ(read_le_32(f.data() + VGM_OFS_TOTAL_SAMPLES), c.samples);
		EXPECT_EQ(read_le_32(f.data() + VGM_OFS_EOF), f.size() - 4);
	}
}

TEST(Vgm, HeaderForms)
{
	// A log closed right after opening: header and the end command.
	std::string path = temp_file("empty.vgm");
	vgm_writer *vgm  = vgm_write_open(path.c_str(), 50, 53203395, 1234);
	ASSERT_NE(vgm, nullptr);
	ASSERT_TRUE(vgm_close(vgm));
	std::vector<uint8_t> expected(65, 0);
	memcpy(expected.data(), "Vgm ", 4);
	write_le_32(expected.data() + 0x04, 61);
	write_le_32(expected.data() + 0x08, 0x150);
	write_le_32(expected.data() + 0x24, 50);
	write_le_32(expected.data() + 0x34, 12);
	expected[64] = 0x66;
	EXPECT_EQ(test_read_file(path), expected);

	// YM2612 and SN76489 without flags stay at 1.50; flags raise it to 1.51.
	struct {
		uint8_t  sn_flags;
		bool     ymf262;
		uint32_t version, header, data_offset;
	} const cases[] = {
		{0, false, 0x150, 64, 12},
		{1, false, 0x151, 64, 12},
		{0, true, 0x151, 96, 44},
	};
	for (auto const &c : cases) {
		path = temp_file("chips.vgm");
		vgm  = vgm_write_open(path.c_str(), 60, 53693175, 0);
		ASSERT_NE(vgm, nullptr);
		vgm_sn76489_init(vgm, 3579545, 9, 16, c.sn_flags);
		vgm_ym2612_init(vgm, 7670453);
		if (c.ymf262) {
			vgm_ymf262_init(vgm, 14318180);
		}
		vgm_ym2612_part2_write(vgm, 0, 0xB4, 0xC0);
		ASSERT_TRUE(vgm_close(vgm));
		std::vector<uint8_t> f = test_read_file(path);
		ASSERT_EQ(f.size(), c.header + 4);
		EXPECT_EQ(read_le_32(f.data() + 0x08), c.version);
		EXPECT_EQ(read_le_32(f.data() + 0x0C), 3579545u);
		EXPECT_EQ(read_le_16(f.data() + 0x28), 9);
		EXPECT_EQ(f[0x2A], 16);
		EXPECT_EQ(f[0x2B], c.sn_flags);
		EXPECT_EQ(read_le_32(f.data() + 0x2C), 7670453u);
		EXPECT_EQ(read_le_32(f.data() + 0x34), c.data_offset);
		EXPECT_EQ(0x34 + c.data_offset, c.header);
		if (c.ymf262) {
			EXPECT_EQ(read_le_32(f.data() + 0x5C), 14318180u);
		}
		EXPECT_EQ(body(f, c.header), (std::vector<uint8_t>{0x53, 0xB4, 0xC0, 0x66}));
	}
}

// Waits come from absolute positions, so many small gaps add up to the
// whole time without rounding drift, across a rebase too; a write dated
// before the last one gets no wait.
TEST(Vgm, SampleCountAcrossWritesAndRebase)
{
	uint32_t const clock = 53693175;
	std::string path     = temp_file("count.vgm");
	vgm_writer *vgm      = vgm_write_open(path.c_str(), 60, clock, 1000);
	ASSERT_NE(vgm, nullptr);
	uint32_t cycle = 1000;
	for (int i = 0; i < 5000; i++) {
		cycle += 3001;
		vgm_ym2612_part1_write(vgm, cycle, 0x2A, uint8_t(i));
	}
	uint64_t expected = uint64_t(cycle) * 44100 / clock - uint64_t(1000) * 44100 / clock;
	// Rebase by more than last_cycle: the excess is carried into the next gap.
	uint32_t deduction = cycle + 500000;
	vgm_adjust_cycles(vgm, deduction);
	vgm_ym2612_part1_write(vgm, 100000, 0x2A, 0);
	expected += (uint64_t(100000) + 500000) * 44100 / clock;
	vgm_ym2612_part1_write(vgm, 50, 0x2A, 1);   // earlier than the last: no wait
	ASSERT_TRUE(vgm_close(vgm));
	std::vector<uint8_t> f = test_read_file(path);
	EXPECT_EQ(read_le_32(f.data() + VGM_OFS_TOTAL_SAMPLES), expected);

	// The waits in the body add up to the same count.
	uint64_t waited = 0;
	for (size_t i = 64; i < f.size();) {
		uint8_t op = f[i];
		if (op == 0x52) {
			i += 3;
		} else if (op == 0x61) {
			waited += read_le_16(f.data() + i + 1);
			i += 3;
		} else if (op == 0x62) {
			waited += 735, i++;
		} else if (op == 0x63) {
			waited += 882, i++;
		} else if (op >= 0x70 && op <= 0x7F) {
			waited += op - 0x6F, i++;
		} else {
			ASSERT_EQ(op, 0x66);
			ASSERT_EQ(i, f.size() - 1);
			i++;
		}
	}
	EXPECT_EQ(waited, expected);
}

// A write that fails stops the log with a message; the writer keeps
// accepting calls without writing and close reports the failure.
TEST(Vgm, FailedWriteStopsTheLog)
{
	logged.clear();
	register_log_handler(capture_log);
	vgm_writer *vgm = vgm_write_open("/dev/full", 60, 53693175, 0);
	ASSERT_NE(vgm, nullptr);
	for (int i = 0; i < 20000 && vgm->file; i++) {
		vgm_sn76489_write(vgm, uint32_t(i) * 1000, 0x9F);
	}
	EXPECT_EQ(vgm->file, nullptr);
	ASSERT_EQ(logged.size(), 1u);
	EXPECT_NE(logged[0].find("VGM"), std::string::npos);
	vgm_sn76489_write(vgm, 0xFFFFFFF0u, 0x9F);
	EXPECT_FALSE(vgm_close(vgm));
	EXPECT_EQ(logged.size(), 1u);
	register_log_handler(nullptr);
}

TEST(Vgm, UnopenablePath)
{
	EXPECT_EQ(vgm_write_open("/nonexistent-dir/x.vgm", 60, 53693175, 0), nullptr);
}
