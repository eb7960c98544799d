// The gate array through both CPUs' maps: the register tables of the main
// and sub side, sub CPU reset and bus request with the PRG-RAM window, Word
// RAM handed over in 2M mode and swapped in 1M mode, the cell image over
// every offset and the dot image's priority modes. Component: segacd tests.
#include <cstring>

#include "segacd/segacd_fixture.h"
#include "segacd/segacd_internal.h"
#include "video/vdp_services.h"

namespace {

class GateArray : public SegaCdTest {
protected:
	void SetUp() override { ASSERT_TRUE(load()); }
};

TEST_F(GateArray, MainRegisterZeroHoldsAndReleasesTheSubCpu)
{
	EXPECT_EQ(main16(0xA12000), 0x0003);   // held by the bus request, out of reset
	cd->prg_ram[0] = 0x42;                 // host order: the byte at address 1
	main16(0xA12000, 0x0000);              // reset asserted: still halted
	EXPECT_EQ(main16(0xA12000), 0x0002);
	EXPECT_EQ(main16(0x020000), 0x0042);
	main16(0xA12000, 0x0001);              // out of reset, bus free
	EXPECT_EQ(main16(0xA12000), 0x0001);
	EXPECT_EQ(cd->reset_pending, 1);
	EXPECT_EQ(main16(0x020000), 0xFFFF);   // the window is gone while the sub CPU runs
	main16(0x020000, 0x1234);
	EXPECT_EQ(cd->prg_ram[0], 0x42);
	main16(0xA12000, 0x0003);              // bus requested again: the window is back
	EXPECT_EQ(main16(0x020000), 0x0042);
	// The bank bits of register 1 move the window.
	cd->prg_ram[0x20000] = 0x99;
	main16(0xA12002, 0x0040);
	EXPECT_EQ(main16(0x020000), 0x0099);
}

TEST_F(GateArray, LevelTwoRequestFollowsTheMask)
{
	main16(0xA12000, 0x0102);              // level 2 masked: nothing raised
	EXPECT_EQ(cd->int2_cycle, SCD_NO_CYCLE);
	EXPECT_EQ(main16(0xA12000) & 0x8100, 0x0000);
	sub16(0xFF8032, 0x0004);               // enable level 2
	EXPECT_EQ(main16(0xA12000) & 0x8000, 0x8000);
	main8(0xA12000, 0x01);                 // even byte: bit 8, reset and bus bits kept
	EXPECT_NE(cd->int2_cycle, SCD_NO_CYCLE);
	EXPECT_EQ(main16(0xA12000), 0x8102);
	// The acknowledge clears the request.
	cd->sub_m68k->int_pending = 2;
	scd_int_ack(cd->sub_m68k);
	EXPECT_EQ(main16(0xA12000), 0x8002);
}

TEST_F(GateArray, MainAndSubRegisterTables)
{
	// Main side: the H-INT vector, the flags and the communication words.
	main8(0xA12006, 0x12);
	EXPECT_EQ(main16(0xA12006), 0x1212);
	EXPECT_EQ(main16(0x000072), 0x1212);
	main16(0xA1200E, 0xABCD);
	sub8(0xFF800F, 0x34);
	EXPECT_EQ(main16(0xA1200E), 0xAB34);
	EXPECT_EQ(sub16(0xFF800E), 0xAB34);
	main16(0xA12010, 0x1234);
	main8(0xA1201F, 0x56);
	EXPECT_EQ(sub16(0xFF8010), 0x1234);
	EXPECT_EQ(sub16(0xFF801E), 0x0056);
	main16(0xA12020, 0x1111);              // the sub CPU's status words are read-only here
	sub16(0xFF8020, 0x5678);
	EXPECT_EQ(main16(0xA12020), 0x5678);
	EXPECT_EQ(main16(0xA12210), 0x1234);   // the block repeats every 512 bytes
	EXPECT_EQ(main16(0xA1200A), 0xFFFF);
	EXPECT_EQ(main16(0xA12030), 0xFFFF);

	// Sub side.
	sub16(0xFF8044, 0x1234);
	EXPECT_EQ(sub16(0xFF8044), 0x0204);
	cd->gate_regs[128] = 0xBEEF;
	EXPECT_EQ(sub16(0xFF8180), 0xBEEF);
	EXPECT_EQ(sub16(0xFF8100), 0xBEEF);
	sub16(0xFF804C, 0x0021);
	sub16(0xFF804E, 0x8000);
	EXPECT_EQ(sub16(0xFF8050), 0x2111);
	EXPECT_EQ(sub16(0xFF8056), 0x1111);
	sub16(0xFF804E, 0x0003);
	EXPECT_EQ(sub16(0xFF8056), 0x1122);
	EXPECT_EQ(sub16(0xFF8066), 0xFFFF);
	sub16(0xFF8030, 0x1234);
	EXPECT_EQ(sub16(0xFF8030), 0x0034);
	sub16(0xFF8032, 0xFFFF);
	EXPECT_EQ(sub16(0xFF8032), 0x007E);

	testing::internal::CaptureStdout();
	sub16(0xFF8010, 0x4321);               // the main CPU's command words
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Unhandled gate array write FF8010:4321"), std::string::npos) << out;
	EXPECT_EQ(sub16(0xFF8010), 0x1234);
}

TEST_F(GateArray, PeripheralResetReadsZeroForATenthOfASecond)
{
	m68k_context *sub = cd->sub_m68k;
	sub->current_cycle = 1000;
	cd->refresh_cycle = 1000;
	EXPECT_EQ(sub16(0xFF8000) & 1, 1);
	sub16(0xFF8000, 0x0301);
	EXPECT_EQ(sub16(0xFF8000), 0x0300);
	// The refresh charge of the access is kept out of the way.
	sub->current_cycle = cd->refresh_cycle = cd->periph_reset_cycle + 5000000;
	EXPECT_EQ(sub16(0xFF8000) & 1, 0);
	sub->current_cycle = cd->refresh_cycle = cd->periph_reset_cycle + 5000001;
	EXPECT_EQ(sub16(0xFF8000) & 1, 1);
}

TEST_F(GateArray, TwoMegModeHandsWordRamOverAndBack)
{
	main16(0x200000, 0x1111);
	EXPECT_EQ(sub16(0x080000), 0xFFFF);     // the main CPU owns it
	main16(0xA12002, 0x0002);               // DMNA: to the sub CPU
	EXPECT_EQ(sub16(0xFF8002) & 3, 2);
	EXPECT_EQ(main16(0xA12002) & 3, 2);
	EXPECT_EQ(sub16(0x080000), 0x1111);
	sub16(0x0BFFFE, 0x2222);
	EXPECT_EQ(main16(0x200000), 0xFFFF);
	EXPECT_EQ(main16(0x23FFFE), 0xFFFF);
	sub16(0xFF8002, 0x0001);                // RET: back to the main CPU
	EXPECT_EQ(main16(0xA12002) & 3, 1);
	EXPECT_EQ(main16(0x23FFFE), 0x2222);
	EXPECT_EQ(cd->sub_stalled, 0);
	// A sub CPU write to Word RAM it does not own lands, and stalls it.
	sub16(0x080010, 0x3333);
	EXPECT_EQ(main16(0x200010), 0x3333);
	EXPECT_EQ(cd->sub_stalled, 1);
	main16(0xA12002, 0x0002);
	EXPECT_EQ(cd->sub_stalled, 0);
}

TEST_F(GateArray, OneMegModeSwapsBanks)
{
	uint16_t *w = scd_word_ram_words(cd);
	for (uint32_t i = 0; i < 8; i++) {
		w[i] = uint16_t(0x100 + i);
	}
	sub16(0xFF8002, 0x0004);                // 1M, RET 0: the main CPU has the even words
	EXPECT_EQ(main16(0x200002), 0x0102);
	EXPECT_EQ(sub16(0x0C0002), 0x0103);
	main16(0xA12002, 0x0000);               // swap request: DMNA reads 1
	EXPECT_EQ(main16(0xA12002) & 2, 2);
	sub16(0xFF8002, 0x0004);                // same RET: no swap
	EXPECT_EQ(main16(0xA12002) & 2, 2);
	sub16(0xFF8002, 0x0005);                // other RET: swapped
	EXPECT_EQ(main16(0xA12002) & 3, 1);
	EXPECT_EQ(main16(0x200002), 0x0103);
	EXPECT_EQ(sub16(0x0C0002), 0x0102);
	main16(0x200004, 0xAAAA);
	EXPECT_EQ(w[5], 0xAAAA);
	main8(0x200005, 0x55);
	EXPECT_EQ(w[5], 0xAA55);
	// Back to 2M with the main CPU owning it.
	sub16(0xFF8002, 0x0001);
	EXPECT_EQ(main16(0xA12002) & 7, 1);
	EXPECT_EQ(main16(0x200002), 0x0101);
}

// Where the cell image puts main-CPU offset `a` (0-0x1FFFF) in its bank, as
// geometry: stripes of 64 cell columns, 8 x 8 pixels of 4 bits each, the
// stripes 32, 16, 8, 4 and 4 cells high, each cell line two words.
uint32_t cell_word(uint32_t a)
{
	struct stripe {
		uint32_t start, cells_high;
	} const stripes[] = {{0x00000, 32}, {0x10000, 16}, {0x18000, 8}, {0x1C000, 4}, {0x1E000, 4}};
	stripe const *s = stripes;
	for (auto const &c : stripes) {
		if (a >= c.start) {
			s = &c;
		}
	}
	uint32_t rel = a - s->start;
	uint32_t lines = s->cells_high * 8;
	uint32_t line = (rel >> 2) % lines;
	uint32_t column = (rel >> 2) / lines;
	return s->start + line * 256 + column * 4 + (rel & 2);   // bank byte offset = word index
}

TEST_F(GateArray, CellImageCoversEveryOffset)
{
	uint16_t *w = scd_word_ram_words(cd);
	for (uint32_t i = 0; i < SCD_WORD_RAM_SIZE / 2; i++) {
		w[i] = uint16_t(i * 7 + 3);
	}
	for (uint8_t bank : {0, 1}) {
		sub16(0xFF8002, uint16_t(0x0004 | bank));
		ASSERT_EQ(cd->bank_select, bank);
		for (uint32_t a = 0; a < 0x20000; a += 2) {
			uint32_t t = cell_word(a) + bank;
			ASSERT_EQ(main16(0x220000 + a), uint16_t(t * 7 + 3)) << std::hex << a << " bank " << int(bank);
		}
	}
	EXPECT_EQ(scd_cell_translate(0x00002), 2u);
	EXPECT_EQ(scd_cell_translate(0x00100), 0x4000u);
	// Writes land on the same word; bytes take their half.
	main16(0x220100, 0x1234);
	EXPECT_EQ(w[0x4001], 0x1234);
	main8(0x220101, 0x56);
	EXPECT_EQ(w[0x4001], 0x1256);
	EXPECT_EQ(main8(0x220100), 0x12);
}

TEST_F(GateArray, DotImagePriorityOverAllPixelPairs)
{
	sub16(0xFF8002, 0x0004);                // 1M; the sub CPU has the odd words
	uint16_t *w = scd_word_ram_words(cd);
	for (uint8_t mode = 0; mode < 4; mode++) {
		sub16(0xFF8002, uint16_t(0x0004 | mode << 3));
		ASSERT_EQ((cd->gate_regs[1] >> 3) & 3, mode);
		for (uint8_t old = 0; old < 16; old++) {
			for (uint8_t add = 0; add < 16; add++) {
				w[1] = 0xFFFF;
				w[1] = uint16_t((w[1] & 0xF0FF) | old << 8);   // pixel 1 of bank word 0
				sub8(0x080001, uint8_t(0xF0 | add));             // only the low 4 bits count
				bool stores = mode == 0 || mode == 3 || (mode == 1 && add && !old) || (mode == 2 && add);
				uint8_t want = stores ? add : old;
				ASSERT_EQ(sub8(0x080001), want) << int(mode) << " " << int(old) << " " << int(add);
				ASSERT_EQ(w[1] & 0xF0FF, 0xF0FF);                // the other pixels untouched
			}
		}
	}
	// Word access: two pixels, the first in the high byte.
	sub16(0xFF8002, 0x0004);
	sub16(0x080002, 0x0A0B);
	EXPECT_EQ(w[1] & 0x00FF, 0x00AB);
	EXPECT_EQ(sub16(0x080002), 0x0A0B);
	EXPECT_EQ(w[0], 0x0000);                // the main CPU's bank is not touched
}

}  // namespace

namespace {

TEST_F(GateArray, DmaFromWordRamComesOneWordLate)
{
	uint16_t *w = scd_word_ram_words(cd);
	w[0] = 0x1111;
	w[1] = 0x2222;
	w[2] = 0x3333;
	gen->m68k->last_prefetch_address = 0x000004;
	uint16_t fetched = main16(0x000004);
	vdp_dma_started();
	EXPECT_EQ(read_dma_value(0x200000 >> 1), fetched);
	EXPECT_EQ(read_dma_value(0x200002 >> 1), 0x1111);
	EXPECT_EQ(read_dma_value(0x200004 >> 1), 0x2222);
	// A new DMA starts over; other memory is not delayed.
	vdp_dma_started();
	EXPECT_EQ(read_dma_value(0x200004 >> 1), fetched);
	EXPECT_EQ(read_dma_value(0x000004 >> 1), fetched);
	EXPECT_EQ(read_dma_value(0x200000 >> 1), 0x3333);
}

}  // namespace

namespace {

// Two bytes handed to the sink as the LC8951 would; how many it took.
int sink_pair(segacd_context *cd, uint8_t hi, uint8_t lo)
{
	return scd_cdc_byte_sink(cd, hi) + scd_cdc_byte_sink(cd, lo);
}

TEST_F(GateArray, CdcSinkDeliversToEachDestination)
{
	// PRG-RAM: refused while the sub CPU is held, then stored as words.
	cd->gate_regs[2] = SCD_DD_PRG_RAM << 8;
	cd->gate_regs[5] = 0x0100;               // byte address 0x800
	cd->cdc_dma_pos = 0;
	EXPECT_EQ(sink_pair(cd, 0x12, 0x34), 1);   // the high byte is latched, the low one refused
	cd->cdc_dma_pos = 0;
	cd->busreq = 0;
	cd->reset_released = 1;
	EXPECT_EQ(sink_pair(cd, 0x12, 0x34), 2);
	EXPECT_EQ(sub16(0x000800), 0x1234);
	EXPECT_EQ(cd->gate_regs[5] * 8u + cd->cdc_dma_pos, 0x802u);

	// Word RAM, 2M: refused while the main CPU owns it.
	cd->gate_regs[2] = SCD_DD_WORD_RAM << 8;
	cd->gate_regs[5] = 0;
	cd->cdc_dma_pos = 0;
	EXPECT_EQ(sink_pair(cd, 0x56, 0x78), 1);
	main16(0xA12002, 0x0002);                  // to the sub CPU
	cd->cdc_dma_pos = 0;
	EXPECT_EQ(sink_pair(cd, 0x56, 0x78), 2);
	EXPECT_EQ(scd_word_ram_words(cd)[0], 0x5678);
	// Word RAM, 1M: the sub CPU's bank.
	sub16(0xFF8002, 0x0005);                   // 1M, RET 1: the sub CPU has the even words
	cd->gate_regs[5] = 0;
	cd->cdc_dma_pos = 0;
	EXPECT_EQ(sink_pair(cd, 0x9A, 0xBC), 2);
	EXPECT_EQ(sink_pair(cd, 0xDE, 0xF0), 2);
	EXPECT_EQ(scd_word_ram_words(cd)[0], 0x9ABC);
	EXPECT_EQ(scd_word_ram_words(cd)[2], 0xDEF0);
	EXPECT_EQ(sub16(0x0C0002), 0xDEF0);

	// Host read: the word waits behind DSR until the CPU takes it.
	cd->gate_regs[2] = SCD_DD_SUB << 8;
	cd->cdc_dma_pos = 0;
	EXPECT_EQ(sink_pair(cd, 0x11, 0x22), 2);
	EXPECT_TRUE(cd->gate_regs[2] & SCD_CDC_DSR);
	EXPECT_EQ(scd_cdc_byte_sink(cd, 0x33), 0);
	EXPECT_EQ(sub16(0xFF8008), 0x1122);
	EXPECT_FALSE(cd->gate_regs[2] & SCD_CDC_DSR);

	// No destination takes nothing.
	cd->gate_regs[2] = 6 << 8;
	cd->cdc_dma_pos = 1;
	EXPECT_EQ(scd_cdc_byte_sink(cd, 0x44), 0);
}

}  // namespace
