// VDP bus side driven through the ports: FIFO writes to VRAM, CRAM and VSRAM,
// fill, copy and 68000 DMA, reads with their latched bits, the 8-bit ports,
// registers per type, KDEBUG output and the colour tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "core/render.h"
#include "core/system.h"
#include "vdp_test_support.h"

namespace {

// The context lives in the fixture so that a test stopped by a failed ASSERT still gets it freed
// in TearDown. Tests that free it themselves must then store null or a new context here, or
// TearDown would free the same one twice.
struct VdpPorts : testing::Test {
	vdp_context *vdp = nullptr;
	void SetUp() override { reset_dma_records(); }
	void TearDown() override { vdp_free(vdp); }
};

struct port_case {
	char const *name;
	std::function<void(vdp_context *)> act;
	std::function<void(vdp_context *)> check;
};

// Each word goes to the address left by the one before it, so a command must come first. The words
// may still sit in the FIFO on return; call drain before looking at memory.
void write_words(vdp_context *vdp, std::initializer_list<uint16_t> words)
{
	for (uint16_t w : words) {
		vdp_data_port_write(vdp, w);
	}
}

// Sets registers 19-23 for a DMA of `length` units from `source`
// (68000 byte address, or VRAM byte address for copy) of kind `kind`.
void dma_regs(vdp_context *vdp, uint32_t length, uint32_t source, uint8_t kind)
{
	set_reg(vdp, REG_DMALEN_L, length & 0xFF);
	set_reg(vdp, REG_DMALEN_H, (length >> 8) & 0xFF);
	// Copy takes its source in bytes, the 68000 kind in words, hence the extra shift. Source
	// 0x123456 becomes word address 0x91A2B, so the registers get 0x2B, 0x1A and 0x09.
	if (kind == DMA_TYPE_COPY) {
		set_reg(vdp, REG_DMASRC_L, source & 0xFF);
		set_reg(vdp, REG_DMASRC_M, (source >> 8) & 0xFF);
	} else {
		set_reg(vdp, REG_DMASRC_L, (source >> 1) & 0xFF);
		set_reg(vdp, REG_DMASRC_M, (source >> 9) & 0xFF);
	}
	set_reg(vdp, REG_DMASRC_H, kind | ((source >> 17) & 0x3F));
}

uint16_t vram_word(vdp_context *vdp, uint32_t a)
{
	return (vdp->vram[a & 0xFFFF] << 8) | vdp->vram[(a + 1) & 0xFFFF];
}

} // namespace

TEST_F(VdpPorts, Mode5WritesAndDmaTable)
{
	port_case const cases[] = {
		{"word to VRAM",
		 [](vdp_context *v) { command(v, 1, 0x1234); write_words(v, {0xABCD}); },
		 [](vdp_context *v) { EXPECT_EQ(vram_word(v, 0x1234), 0xABCD); }},
		{"auto-increment wraps at the end of VRAM",
		 [](vdp_context *v) { command(v, 1, 0xFFFE); write_words(v, {0x1122, 0x3344}); },
		 [](vdp_context *v) {
			 EXPECT_EQ(vram_word(v, 0xFFFE), 0x1122);
			 EXPECT_EQ(vram_word(v, 0x0000), 0x3344);
		 }},
		{"CRAM and VSRAM words",
		 [](vdp_context *v) {
			 command(v, 3, 0x0004); write_words(v, {0x0E0E});
			 command(v, 5, 0x0006); write_words(v, {0x03FF});
		 },
		 [](vdp_context *v) {
			 EXPECT_EQ(v->cram[2], 0x0E0E);
			 EXPECT_EQ(v->colors[2], render_map_color(255, 0, 255));
			 EXPECT_EQ(v->vsram[3], 0x03FF);
		 }},
		{"VSRAM write past the 40 entries in use is dropped",
		 [](vdp_context *v) { command(v, 5, 0x0050); write_words(v, {0x1234}); },
		 [](vdp_context *v) {
			 // Address 0x50 is byte 80, so entry 40, the first one past 0 to 39. Scanning the
			 // whole array also catches a write that wrapped to some other entry.
			 for (uint16_t word : v->vsram) {
				 EXPECT_EQ(word, 0);
			 }
		 }},
		{"fill writes the word, then the high byte at address ^ 1 per step",
		 [](vdp_context *v) {
			 dma_regs(v, 4, 0, DMA_TYPE_FILL);
			 // This command arms the fill; the data word written next starts it and supplies the
			 // fill byte. The length must be in the registers before that.
			 command(v, 0x21, 0x0100);
			 write_words(v, {0xABCD});
		 },
		 [](vdp_context *v) {
			 // The word lands at 0x100, then the address steps by 2. The four units go to 0x102,
			 // 0x104, 0x106 and 0x108 with bit 0 inverted, so 0xAB appears at offsets 3, 5, 7 and
			 // 9.
			 uint8_t want[12] = {0xAB, 0xCD, 0, 0xAB, 0, 0xAB, 0, 0xAB, 0, 0xAB, 0, 0};
			 EXPECT_EQ(0, memcmp(v->vram + 0x100, want, sizeof(want)));
			 EXPECT_EQ(v->cd & 0x20, 0);
		 }},
		{"fill wraps at the end of VRAM",
		 [](vdp_context *v) {
			 dma_regs(v, 3, 0, DMA_TYPE_FILL);
			 command(v, 0x21, 0xFFFC);
			 write_words(v, {0x5AA5});
		 },
		 [](vdp_context *v) {
			 EXPECT_EQ(vram_word(v, 0xFFFC), 0x5AA5);
			 // The units go to 0xFFFE, 0x0000 and 0x0002, each with bit 0 inverted. Three units
			 // end there, so 0x0005 must stay clear.
			 EXPECT_EQ(v->vram[0xFFFF], 0x5A);
			 EXPECT_EQ(v->vram[0x0001], 0x5A);
			 EXPECT_EQ(v->vram[0x0003], 0x5A);
			 EXPECT_EQ(v->vram[0x0005], 0x00);
		 }},
		{"copy moves bytes in order",
		 [](vdp_context *v) {
			 for (int i = 0; i < 6; i++) {
				 v->vram[0x2000 + i] = 0x10 + i;
			 }
			 // A step of 1 makes the destination advance byte by byte with the source; the step of
			 // 2 left by make_vdp would leave gaps.
			 set_reg(v, REG_AUTOINC, 1);
			 dma_regs(v, 5, 0x2000, DMA_TYPE_COPY);
			 command(v, 0x30, 0x3000);
		 },
		 [](vdp_context *v) {
			 // Source and destination both invert bit 0: the fifth unit moves 0x2005 to 0x3005.
			 uint8_t want[6] = {0x10, 0x11, 0x12, 0x13, 0x00, 0x15};
			 EXPECT_EQ(0, memcmp(v->vram + 0x3000, want, sizeof(want)));
			 EXPECT_EQ(v->regs[REG_DMASRC_L], 0x05);
		 }},
		{"128 KB mode stores the low byte at the interleaved index",
		 [](vdp_context *v) {
			 set_reg(v, REG_MODE_2, BIT_MODE_5 | BIT_DMA_ENABLE | BIT_128K_VRAM);
			 command(v, 1, 0x0002); write_words(v, {0x1177});
			 command(v, 1, 0x0400); write_words(v, {0x2288});
		 },
		 [](vdp_context *v) {
			 // Address bit 1 becomes index bit 0 and address bit 10 becomes index bit 1, then bit
			 // 0 is inverted: 0x0002 gives 1 and then 0, 0x0400 gives 2 and then 3.
			 EXPECT_EQ(v->vram[0x0000], 0x77);   // (1 | 0 | 0) ^ 1
			 EXPECT_EQ(v->vram[0x0003], 0x88);   // (0 | 2 | 0) ^ 1
		 }},
		{"data written while a read code is set changes nothing",
		 [](vdp_context *v) { command(v, 0, 0x0010); write_words(v, {0xFFFF}); },
		 [](vdp_context *v) { EXPECT_EQ(vram_word(v, 0x0010), 0); }},
	};
	for (port_case const &c : cases) {
		SCOPED_TRACE(c.name);
		vdp = make_vdp(VDP_GENESIS, false, true);
		c.act(vdp);
		ASSERT_TRUE(drain(vdp));
		c.check(vdp);
		vdp_free(vdp);
		vdp = nullptr;
	}
}

TEST_F(VdpPorts, WordWriteTakesTwoSlotsLowByteFirst)
{
	vdp = make_vdp(VDP_GENESIS, false, true);
	command(vdp, 1, 0x1234);
	vdp_data_port_write(vdp, 0xABCD);
	uint32_t queued = vdp->cycles;
	while (vdp->vram[0x1235] == 0) {
		ASSERT_EQ(vdp->vram[0x1234], 0) << "high byte came first";
		step_slot(vdp);
		// Bounds the loop, so a write that fails to arrive ends the test instead of hanging it.
		ASSERT_LT(vdp->cycles - queued, 2000u);
	}
	EXPECT_EQ(vdp->vram[0x1234], 0);
	EXPECT_GE(vdp->cycles - queued, 48u);   // the FIFO latency in H40
	step_slot(vdp);
	EXPECT_EQ(vdp->vram[0x1234], 0xAB);
}

TEST_F(VdpPorts, FifoFullMakesTheWriterWait)
{
	vdp = make_vdp(VDP_GENESIS, false, false);
	command(vdp, 1, 0);
	uint32_t start = vdp->cycles;
	for (int i = 0; i < 4; i++) {
		vdp_data_port_write(vdp, 0x1111 * i);
	}
	EXPECT_EQ(vdp->cycles, start) << "four entries fit without waiting";
	EXPECT_EQ(vdp_status(vdp) & 0x300, 0x100) << "FIFO full";
	// With no free entry the write itself runs the VDP forward until one is released, which shows
	// as a later vdp->cycles.
	vdp_data_port_write(vdp, 0x4444);
	EXPECT_GT(vdp->cycles, start) << "the fifth waited for a slot";
	ASSERT_TRUE(drain(vdp));
	EXPECT_EQ(vram_word(vdp, 8), 0x4444);
	EXPECT_EQ(vdp_status(vdp) & 0x300, 0x200) << "FIFO empty";
}

TEST_F(VdpPorts, DmaFrom68000ToEachTarget)
{
	struct {
		char const *name;
		uint8_t     cd;
		uint32_t    address;
	} const targets[] = {
		{"VRAM", 0x21, 0x8000},
		{"CRAM", 0x23, 0x0000},
		{"VSRAM", 0x25, 0x0000},
	};
	for (auto const &t : targets) {
		SCOPED_TRACE(t.name);
		// SetUp runs once per test, not per target, so the records are cleared here for the checks
		// of one start and eight reads.
		reset_dma_records();
		vdp = make_vdp(VDP_GENESIS, false, true);
		for (uint32_t i = 0; i < 8; i++) {
			dma_source[((0x123456 >> 1) + i) & 0xFFFF] = 0x0100 + i * 0x0111;
		}
		dma_regs(vdp, 8, 0x123456, 0);
		// The two command words are written by hand because the return value of the second is
		// wanted. For VRAM at 0x8000 they are 0x4000 and 0x0082: the low two code bits and 14
		// address bits first, then the rest.
		vdp_control_port_write(vdp, ((t.cd & 3) << 14) | (t.address & 0x3FFF), vdp->cycles);
		int held = vdp_control_port_write(vdp, ((t.cd >> 2) << 4) | (t.address >> 14), vdp->cycles);
		EXPECT_EQ(held, 1);
		EXPECT_EQ(dma_started_calls, 1);
		// The largest cycle count sets no practical limit, so the run ends with the transfer. The
		// last words can still be in the FIFO then, hence the drain.
		vdp_run_dma_done(vdp, 0xFFFFFFFF);
		ASSERT_TRUE(drain(vdp));
		ASSERT_EQ(dma_reads.size(), 8u) << "read_dma_value stand-in not in use";
		for (uint32_t i = 0; i < 8; i++) {
			EXPECT_EQ(dma_reads[i], (0x123456u >> 1) + i);
			uint16_t want = 0x0100 + i * 0x0111;
			if (t.cd == 0x21) {
				EXPECT_EQ(vram_word(vdp, 0x8000 + 2 * i), want);
			} else if (t.cd == 0x23) {
				// The word is expected whole, including bits outside the colour bits 0x0EEE, as in
				// 0x0211 for entry 1.
				EXPECT_EQ(vdp->cram[i], want);
			} else {
				EXPECT_EQ(vdp->vsram[i], want);
			}
		}
		EXPECT_EQ(vdp_status(vdp) & 2, 0) << "DMA busy cleared";
		vdp_free(vdp);
		vdp = nullptr;
	}
}

TEST_F(VdpPorts, DmaSourceWrapsWithin128KAndLengthZeroMoves65536)
{
	vdp = make_vdp(VDP_GENESIS, false, true);
	dma_regs(vdp, 2, 0x03FFFE, 0);   // word address 0x1FFFF
	command(vdp, 0x21, 0);
	vdp_run_dma_done(vdp, 0xFFFFFFFF);
	ASSERT_EQ(dma_reads.size(), 2u);
	EXPECT_EQ(dma_reads[0], 0x1FFFFu);
	// The low 16 bits go from 0xFFFF to 0 while the bank in register 23 stays 1, so the next
	// address is 0x10000 and not 0x20000.
	EXPECT_EQ(dma_reads[1], 0x10000u) << "register 23 does not take the carry";

	reset_dma_records();
	// The two length registers hold 16 bits, so 65536 does not fit in them; zero stands for it.
	dma_regs(vdp, 0, 0, 0);
	command(vdp, 0x21, 0);
	vdp_run_dma_done(vdp, 0xFFFFFFFF);
	ASSERT_TRUE(drain(vdp));
	EXPECT_EQ(dma_reads.size(), 65536u);
}

TEST_F(VdpPorts, DmaDisabledKeepsCodeBit5)
{
	vdp = make_vdp(VDP_GENESIS, false, true);
	// Mode 5 stays on but BIT_DMA_ENABLE is left out, so the DMA command below must neither set
	// bit 5 of the code nor start a transfer.
	set_reg(vdp, REG_MODE_2, BIT_MODE_5);
	dma_regs(vdp, 4, 0, 0);
	command(vdp, 0x21, 0);
	EXPECT_EQ(vdp->cd & 0x20, 0);
	EXPECT_EQ(vdp->flags & FLAG_DMA_RUN, 0);
	EXPECT_EQ(dma_started_calls, 0);
}

TEST_F(VdpPorts, ReadsCarryLatchedFifoBits)
{
	vdp = make_vdp(VDP_GENESIS, false, true);
	// Four writes leave the slot the next write uses holding 0xFFFF.
	command(vdp, 3, 0x007E);
	// This goes to entry 63, away from entry 0 that is read back later. The three writes that
	// follow bring the four-entry ring round to this slot again.
	vdp_data_port_write(vdp, 0xFFFF);
	command(vdp, 3, 0x0000);
	write_words(vdp, {0x0EEE, 0x0EEE, 0x0EEE});
	ASSERT_TRUE(drain(vdp));
	ASSERT_EQ(vdp->fifo[vdp->fifo_write].value, 0xFFFF);
	vdp->vsram[0] = 0x0123;
	vdp->vram[0x0400] = 0x12;
	vdp->vram[0x0401] = 0x34;
	struct {
		uint8_t  cd;
		uint32_t address;
		uint16_t want;
	} const reads[] = {
		{8, 0x0000, 0xFFFF},   // CRAM 0x0EEE | latched 0xF111
		{4, 0x0000, 0xF923},   // VSRAM bits 0-10 | latched 0xF800
		{4, 0x0060, 0xF923},   // VSRAM index 48 >= 40 reads entry 0
		{0, 0x0400, 0x1234},   // VRAM word, big-endian
	};
	for (auto const &r : reads) {
		SCOPED_TRACE(r.address);
		command(vdp, r.cd, r.address);
		uint32_t cpu = vdp->cycles;
		EXPECT_EQ(vdp_data_port_read(vdp, &cpu, 7), r.want);
		EXPECT_GE(cpu, vdp->cycles);
		EXPECT_EQ((cpu - vdp->cycles) % 7 == 0 || cpu - vdp->cycles < 7, true);
	}
}

TEST_F(VdpPorts, DataPortReadNeverMovesTheCpuBackwards)
{
	vdp = make_vdp(VDP_GENESIS, false, true);
	command(vdp, 0, 0x0000);
	// The CPU is far ahead of the VDP: its cycle must stay, not wrap.
	uint32_t cpu = vdp->cycles + 100000;
	uint32_t before = cpu;
	vdp_data_port_read(vdp, &cpu, 7);
	EXPECT_EQ(cpu, before);
	// The subtraction is unsigned, so a start before the VDP's clock would wrap to a huge number
	// and fail too.
	EXPECT_LT(vdp->read_start_cycle - vdp->cycles, 100u);

	// Behind: it moves forward to the delivery in whole CPU clocks.
	command(vdp, 0, 0x0000);
	cpu = vdp->cycles;
	uint32_t start = cpu;
	vdp_data_port_read(vdp, &cpu, 7);
	EXPECT_GE(cpu, vdp->cycles);
	EXPECT_EQ((cpu - start) % 7, 0u);
}

TEST_F(VdpPorts, ReadWithWriteCodeFreezesAndReturnsPrefetch)
{
	system_header sys = {};
	vdp = make_vdp(VDP_GENESIS, false, true);
	vdp->system = &sys;
	vdp->prefetch = 0x5A5A;
	command(vdp, 1, 0);
	uint32_t cpu = vdp->cycles;
	testing::internal::CaptureStderr();
	EXPECT_EQ(vdp_data_port_read(vdp, &cpu, 7), 0x5A5A);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Read from VDP data port while writes are configured, CPU is now frozen."), std::string::npos);
	EXPECT_EQ(sys.enter_debugger, 1);
}

TEST_F(VdpPorts, EightBitPortsOnMode4)
{
	vdp = make_vdp(VDP_SMS2, false, false);
	// Two single-word commands: register 1 with bit 2 (Mode 5) stays off.
	vdp_control_port_write_pbc(vdp, 0x44);
	vdp_control_port_write_pbc(vdp, 0x81);
	EXPECT_EQ(vdp->regs[1], 0x40);
	// VRAM write at 0x0002, address bits 1 and 9 exchanged on the way.
	vdp_control_port_write_pbc(vdp, 0x02);
	vdp_control_port_write_pbc(vdp, 0x40);
	vdp_data_port_write_pbc(vdp, 0x77);
	vdp_data_port_write_pbc(vdp, 0x88);
	ASSERT_TRUE(drain(vdp));
	// Bytes are stored with bit 0 inverted, so address 2 goes to 3 and address 3 to 2 before
	// mapping. Exchanging bits 1 and 9 of 0x0003 gives 0x0201, the index checked below.
	EXPECT_EQ(vdp->vram[mode4_address_map[0x0003]], 0x77);
	EXPECT_EQ(vdp->vram[mode4_address_map[0x0002]], 0x88);
	EXPECT_EQ(vdp->vram[0x0201], 0x77);
	// CRAM write: Master System colour 0x15 is grey 87.
	vdp_control_port_write_pbc(vdp, 0x03);
	vdp_control_port_write_pbc(vdp, 0xC0);
	vdp_data_port_write_pbc(vdp, 0x15);
	ASSERT_TRUE(drain(vdp));
	EXPECT_EQ(vdp->colors[VDP_MODE4_COLORS + 3], render_map_color(87, 87, 87));
	// Read back through the 8-bit read code: the prefetch is armed by the command.
	vdp_control_port_write_pbc(vdp, 0x02);
	vdp_control_port_write_pbc(vdp, 0x00);
	// A command with both top bits clear gives the 8-bit port its own read code, apart from the 0
	// used for 16-bit VRAM reads.
	EXPECT_EQ(vdp->cd, 0xC);
	// The display is on, so the read waits for the line's next external slot.
	auto await_read = [&] {
		for (int i = 0; i < 64 && !(vdp->flags & FLAG_READ_FETCHED); i++) {
			step_slot(vdp);
		}
	};
	await_read();
	EXPECT_EQ(vdp_data_port_read_pbc(vdp), 0x77);
	// Reading hands out the prefetched byte and starts the next fetch, which needs its own slot
	// before a second read.
	await_read();
	EXPECT_EQ(vdp_data_port_read_pbc(vdp), 0x88) << "the read address moved on by one";
}

TEST_F(VdpPorts, GameGearCramTakesBytePairs)
{
	vdp = make_vdp(VDP_GAMEGEAR, false, false);
	vdp_control_port_write_pbc(vdp, 0x04);
	vdp_control_port_write_pbc(vdp, 0xC0);
	vdp_data_port_write_pbc(vdp, 0xF0);
	ASSERT_TRUE(drain(vdp));
	EXPECT_EQ(vdp->cram[2], 0) << "even byte only latched";
	vdp_data_port_write_pbc(vdp, 0x00);
	ASSERT_TRUE(drain(vdp));
	// The odd byte commits the pair, with the latched 0xF0 as low byte and 0x00 as high byte.
	// Green is the middle digit, so it comes out at 255.
	EXPECT_EQ(vdp->cram[2], 0x00F0);
	EXPECT_EQ(vdp->colors[VDP_MODE4_COLORS + 2], render_map_color(0, 255, 0));
}

TEST_F(VdpPorts, RegisterCountPerTypeAndMode)
{
	vdp = make_vdp(VDP_SMS2, false, false);
	set_reg(vdp, 12, 0x81);
	EXPECT_EQ(vdp->regs[12], 0) << "registers 11-23 do not exist here";
	set_reg(vdp, REG_BG_COLOR, 0xFF);
	EXPECT_EQ(vdp->regs[REG_BG_COLOR], 0x3F);
	vdp_free(vdp);
	vdp = make_vdp(VDP_GENESIS, false, false);
	set_reg(vdp, REG_MODE_2, 0);   // leave Mode 5: only 11 registers
	set_reg(vdp, 15, 0x40);
	EXPECT_EQ(vdp->regs[15], 2);
}

TEST_F(VdpPorts, KdebugTimerAndMessages)
{
	system_header sys = {};
	vdp = make_vdp(VDP_GENESIS, false, true);
	vdp->system = &sys;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	set_reg(vdp, 31, 0x40);             // start
	// The timer reports CPU clocks of 7 master clocks each, so 700 gives 100.
	vdp->cycles += 700;
	set_reg(vdp, 31, 0x00);             // report
	// Escape sequences and control bytes written by the guest never reach
	// the console, and a runaway message is cut.
	for (char c : std::string("hi\x1b[2J\tthere\x7f\x9b!")) {
		set_reg(vdp, 30, (uint8_t)c);
	}
	// A zero byte ends the message and prints it. ESC, tab, 0x7F and 0x9B drop out, while the
	// printable "[2J" stays.
	set_reg(vdp, 30, 0);
	for (int i = 0; i < 100000; i++) {
		set_reg(vdp, 30, 'x');
	}
	set_reg(vdp, 30, 0);
	set_reg(vdp, 29, 0);
	std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_NE(out.find("KDEBUG TIMER: 100\n"), std::string::npos);
	EXPECT_NE(out.find("KDEBUG MESSAGE: hi[2Jthere!\n"), std::string::npos);
	EXPECT_EQ(out.find('\x1b'), std::string::npos);
	EXPECT_LT(out.size(), 2000u);
	EXPECT_LE(vdp->kdebug_buffer_size, 2048u);
	EXPECT_EQ(sys.enter_debugger, 1);
}

TEST_F(VdpPorts, ColourKeys)
{
	// The key layout leaves bits 0 and 4 free of SMS colour bits. Colour 0x15 is 010 101: its low
	// three bits move up by one to 0x0A and the upper three by two to 0x40, giving 0x4A. TMS
	// colour 15 goes the same way to 0x2E.
	struct {
		uint8_t  type;
		uint32_t key;
		uint8_t  r, g, b;
	} const keys[] = {
		{VDP_GENESIS, 0x101, 0, 0, 0},            // TMS colour 0
		{VDP_SMS2, 0x103, 0, 0, 0},               // TMS colour 1
		{VDP_GENESIS, 0x12F, 255, 255, 255},      // TMS colour 15 -> SMS 0x3F
		{VDP_TMS9918A, 0x105, 33, 200, 66},       // TMS palette colour 2
		{VDP_SMS2, 0x100 | 0x4A, 87, 87, 87},     // SMS 0x15 in the Mode 4 key layout
		{VDP_GENESIS, 0x001, 0, 0, 0},            // shadowed black
		{VDP_GENESIS, 0x010, 130, 130, 130},      // highlighted black
		{VDP_GENESIS, 0xEEE, 255, 255, 255},
		{VDP_GENESIS, 0xEEF, 130, 130, 130},      // shadow of white
		{VDP_GAMEGEAR, 0x0F0, 0, 255, 0},
	};
	for (auto const &k : keys) {
		SCOPED_TRACE(k.key);
		vdp_context *v = init_vdp_context_int(0, 0, k.type);
		EXPECT_EQ(v->color_map[k.key], render_map_color(k.r, k.g, k.b));
		vdp_free(v);
	}
	// The four tables of one CRAM entry sit 64 apart in one array.
	vdp = make_vdp(VDP_GENESIS, false, true);
	write_cram_internal(vdp, 5, 0x0EEE);
	EXPECT_EQ(vdp->colors[VDP_NORMAL_COLORS + 5], render_map_color(255, 255, 255));
	EXPECT_EQ(vdp->colors[VDP_SHADOW_COLORS + 5], render_map_color(130, 130, 130));
	EXPECT_EQ(vdp->colors[VDP_HIGHLIGHT_COLORS + 5], render_map_color(255, 255, 255));
}

TEST_F(VdpPorts, SpriteAttributeCacheFollowsVramWrites)
{
	vdp = make_vdp(VDP_GENESIS, false, true);
	set_reg(vdp, REG_SAT, 0x78);   // 0xF000
	command(vdp, 1, 0xF008);       // entry 1 bytes 0-1
	write_words(vdp, {0x1234, 0x5678, 0x9ABC});   // bytes 2-3, then byte 4 (not cached)
	ASSERT_TRUE(drain(vdp));
	// The cache holds the first four bytes of each eight-byte entry, so entry 1 is at 4 to 7.
	// Index 8 belongs to entry 2 and shows that the fifth byte, 0x9A, was left out.
	EXPECT_EQ(vdp->sat_cache[4], 0x12);
	EXPECT_EQ(vdp->sat_cache[5], 0x34);
	EXPECT_EQ(vdp->sat_cache[6], 0x56);
	EXPECT_EQ(vdp->sat_cache[7], 0x78);
	EXPECT_EQ(vdp->sat_cache[8], 0x00);
}
