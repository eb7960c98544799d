// The 32X system registers of both sides on a freshly loaded machine: write
// masks, the per-CPU views of register 0, the DREQ FIFO, the CMD interrupt,
// the 68000's cartridge windows and the boot image. The handlers are called
// as the CPUs' accesses would call them. Component: 32x tests.
#include "s32x_fixture.h"

#include <cstring>

#include "cpu/backend.h"
#include "s32x/32x_internal.h"
#include "s32x/sh7095.h"

namespace {

class S32xRegs : public S32xMachine {
protected:
	void SetUp() override { ASSERT_TRUE(load(s32x_cart_image(), s32x_system_dir())); }
	uint16_t r68k(uint32_t a) { return s32x_68k_read(a, m68k()); }
	void     w68k(uint32_t a, uint16_t v) { s32x_68k_write(a, m68k(), v); }
	void     w68k_b(uint32_t a, uint8_t v) { s32x_68k_write_b(a, m68k(), v); }
	uint16_t rsh2(sh2_context *c, uint32_t a) { return s32x_sh2_read(a, c); }
	void     wsh2(sh2_context *c, uint32_t a, uint16_t v) { s32x_sh2_write(a, c, v); }
	uint16_t cart_word(uint32_t a) { return read_word(a, m68k()->mem_pointers, &m68k()->options->gen, m68k()); }
	uint8_t  dreq0(sh2_context *c) { return ((sh7095_state *)c->peripherals)->dreq[0]; }
};

// Writing all ones through one side and reading it back on both shows the
// side's write mask and the shared storage of indexes 3 to 28.
TEST_F(S32xRegs, WriteMasksOfBothSides)
{
	struct { uint32_t index; uint16_t m68k_reads, sh2_reads; } const from_68k[] = {
		{1,  0x0003, 0x0000},   // interrupt control; the SH-2s see their stand-by register
		{2,  0x0003, 0x0000},   // bank; the SH-2s see their H count
		{4,  0x00FF, 0x00FF}, {5, 0xFFFE, 0xFFFE}, {6, 0x00FF, 0x00FF}, {7, 0xFFFF, 0xFFFF},
		{8,  0xFFFC, 0xFFFC}, {10, 0, 0}, {13, 0x0001, 0x0001}, {15, 0, 0},
		{16, 0xFFFF, 0xFFFF}, {23, 0xFFFF, 0xFFFF}, {24, 0x000F, 0x000F}, {25, 0x0FFF, 0x0FFF},
	};
	for (auto const &r : from_68k) {
		w68k(0xA15100 + 2 * r.index, 0xFFFF);
		EXPECT_EQ(r68k(0xA15100 + 2 * r.index), r.m68k_reads) << "68000 writes index " << r.index;
		EXPECT_EQ(rsh2(s32x->main_sh2, 0x4000 + 2 * r.index), r.sh2_reads) << "index " << r.index;
	}
	struct { uint32_t index; uint16_t reads; } const from_sh2[] = {
		{1, 0xFFFF}, {2, 0x00FF}, {4, 0x00FF}, {8, 0xFFFC}, {17, 0xFFFF}, {24, 0x0F8F}, {25, 0x0FFF},
	};
	for (auto const &r : from_sh2) {
		wsh2(s32x->sub_sh2, 0x4000 + 2 * r.index, 0xFFFF);
		EXPECT_EQ(rsh2(s32x->main_sh2, 0x4000 + 2 * r.index), r.reads) << "SH-2 writes index " << r.index;
	}
	EXPECT_EQ(r68k(0xA15104), 0x0003) << "the SH-2s' H count is not the 68000's bank";
	EXPECT_EQ(r68k(0xA1513A), 0xFFFF) << "no register";
	EXPECT_EQ(rsh2(s32x->main_sh2, 0x403A), 0xFFFF) << "no register";
}

TEST_F(S32xRegs, AdapterControlAndInterruptMaskViews)
{
	EXPECT_EQ(r68k(0xA15100), 0x0082) << "REN and RES after creation";
	w68k_b(0xA15101, 0xFF);
	EXPECT_EQ(r68k(0xA15100), 0x0083) << "the low byte reaches only RES and ADEN";
	w68k_b(0xA15100, 0xFF);
	EXPECT_EQ(r68k(0xA15100), 0x8083) << "the high byte only FM";
	EXPECT_EQ(rsh2(s32x->main_sh2, 0x4000), 0x8200) << "FM and the ADEN copy";

	wsh2(s32x->main_sh2, 0x4000, 0xFFFF);
	wsh2(s32x->sub_sh2, 0x4000, 0x0002);
	EXPECT_EQ(rsh2(s32x->main_sh2, 0x4000), 0x020F) << "the sub cleared FM and HEN, not the main's enables";
	EXPECT_EQ(rsh2(s32x->sub_sh2, 0x4000), 0x0202) << "the sub sees its own enables";
	EXPECT_EQ(r68k(0xA15100), 0x0083) << "FM is one bit for both sides";
	EXPECT_EQ(s32x->video.hen, 0);
}

// The 68000's CMD bit of a CPU is a pending interrupt at the CPU's current
// time while its enable is set and its mask is 7 or lower; the SH-2 clears it.
TEST_F(S32xRegs, CmdInterruptPerCpu)
{
	sh2_context *main = s32x->main_sh2, *sub = s32x->sub_sh2;
	sub->cycles = main->cycles = 1000;
	sub->sr = 0x70;
	wsh2(sub, 0x4000, 0x0002);
	wsh2(main, 0x4000, 0x0002);
	main->sr = 0xF0;
	w68k(0xA15102, 0x0002);
	EXPECT_EQ(sub->int_cycle, sub->cycles);
	EXPECT_EQ(sub->int_vector, 68u);
	EXPECT_EQ(sub->int_level, 8);
	main_sh2_next_int(main);
	EXPECT_EQ(main->int_cycle, 0xFFFFFFFFu) << "the main CPU's bit is clear and its mask is 15";

	sub->sr = 0x80;
	sub_sh2_next_int(sub);
	EXPECT_EQ(sub->int_cycle, 0xFFFFFFFFu) << "mask 8 holds it off";
	sub->sr = 0x70;
	sub_sh2_next_int(sub);
	EXPECT_EQ(sub->int_cycle, sub->cycles) << "still pending: taking it does not clear it";

	wsh2(sub, 0x401A, 0x0001);
	EXPECT_EQ(r68k(0xA15102), 0) << "cleared by the sub";
	EXPECT_EQ(sub->int_cycle, 0xFFFFFFFFu);
	EXPECT_EQ(r68k(0xA1511A), 0x0001) << "bit 0 of the write lands in the TV register";
}

TEST_F(S32xRegs, DreqFifo)
{
	sh2_context *main = s32x->main_sh2, *sub = s32x->sub_sh2;
	w68k(0xA15112, 0x1111);
	w68k(0xA15106, 0x0004);
	EXPECT_EQ(s32x->dreq_write, 0) << "pushes need 68S";
	w68k(0xA15110, 9);
	EXPECT_EQ(r68k(0xA15110), 8) << "length in fours";
	w68k(0xA15110, 0x100);
	for (uint16_t i = 1; i <= 9; i++) {
		w68k(0xA15112, i);
		EXPECT_EQ(dreq0(main) && dreq0(sub), i >= 4) << "DREQ0 after word " << i;
	}
	EXPECT_EQ(r68k(0xA15106), 0x0084) << "FULL";
	EXPECT_EQ(rsh2(sub, 0x4012), 2) << "the first word was dropped";
	EXPECT_EQ(r68k(0xA15106), 0x0004) << "FULL cleared by a pop";
	for (uint16_t want = 3; want <= 9; want++) {
		EXPECT_EQ(rsh2(main, 0x4012), want);
	}
	EXPECT_FALSE(dreq0(main) || dreq0(sub)) << "empty";
	EXPECT_EQ(rsh2(main, 0x4012), 0) << "a pop of an empty FIFO";
	EXPECT_EQ(r68k(0xA15110), 0x100 - 8);

	w68k(0xA15110, 4);
	w68k(0xA15112, 0xABCD);
	s32x->sys_regs[8] = 1;
	EXPECT_EQ(rsh2(sub, 0x4012), 0xABCD);
	EXPECT_EQ(r68k(0xA15106), 0) << "68S cleared when the length runs out";

	w68k(0xA15106, 0x0004);
	for (uint16_t i = 0; i < 5; i++) {
		w68k(0xA15112, i);
	}
	w68k(0xA15106, 0);
	EXPECT_EQ(s32x->dreq_write, 0);
	EXPECT_EQ(s32x->dreq_read, 0);
	EXPECT_FALSE(dreq0(main)) << "68S off empties the FIFO";
}

// ADEN moves the cartridge to the 0x880000 window and shows the boot image at
// the vectors; RV puts it back in its plain place; the bank picks what
// 0x900000 shows.
TEST_F(S32xRegs, CartridgeWindows)
{
	std::vector<uint8_t> const image = s32x_cart_image();
	auto be = [&](uint32_t a) { return (uint16_t)(image[a] << 8 | image[a + 1]); };
	EXPECT_EQ(cart_word(0x200), be(0x200));
	w68k(0xA15100, 0x0003);
	EXPECT_EQ(cart_word(4), 0x0088);
	EXPECT_EQ(cart_word(6), 0x0206) << "reset vector into the jump table";
	EXPECT_EQ(cart_word(0x200), 0xFFFF) << "nothing at the cartridge's own place";
	EXPECT_EQ(cart_word(0x880200), be(0x200));
	EXPECT_EQ(cart_word(0x900200), be(0x200)) << "bank 0";
	EXPECT_EQ(s32x->main_sh2->mem_pointers[0], (void *)gen->cart) << "the SH-2s' ROM window";

	w68k(0xA15104, 3);
	EXPECT_EQ(m68k()->mem_pointers[2], nullptr) << "bank 3 of a 64 KB cartridge has no buffer behind it";
	EXPECT_EQ(cart_word(0x900200), 0xFFFF);
	w68k(0xA15104, 0);
	w68k(0xA15106, 1);
	EXPECT_EQ(cart_word(0x200), be(0x200)) << "RV";
	EXPECT_EQ(cart_word(0x880200), 0xFFFF);
	EXPECT_EQ(cart_word(6), 0x0206) << "the vectors stay the boot image's while ADEN is set";
	w68k(0xA15106, 0);
	w68k(0xA15100, 0x0002);
	EXPECT_EQ(cart_word(6), be(6)) << "ADEN off: the cartridge's own vectors";
}

TEST_F(S32xRegs, HintVectorHook)
{
	w68k(0xA15100, 0x0003);
	s32x_write_hint(0x70, m68k(), 0x1234);
	s32x_write_hint_b(0x73, m68k(), 0x56);
	EXPECT_EQ(cart_word(0x70), 0x1234);
	EXPECT_EQ(cart_word(0x72), 0x0056 | (cart_word(0x72) & 0xFF00));
	w68k(0xA15106, 1);
	s32x_write_hint(0x70, m68k(), 0x9999);
	w68k(0xA15106, 0);
	EXPECT_EQ(cart_word(0x70), 0x1234) << "RV set: nothing changes";
	s32x_write_hint(0x74, m68k(), 0x9999);
	EXPECT_NE(cart_word(0x74), 0x9999) << "only the H-interrupt vector";
}

// Frame-buffer writes of both sides: whole words, zero bytes skipped on the
// byte and overwrite paths, and the 68000's plain writes lost while the SH-2
// side owns the video.
TEST_F(S32xRegs, FrameBufferWritesOfBothSides)
{
	sh2_context *main = s32x->main_sh2;
	auto fb = [&]() { return s32x_video_fb_read_w(0x10, &s32x->video); };
	s32x_fb_write_w(0x840010, m68k(), 0x1234);
	EXPECT_EQ(fb(), 0x1234);
	s32x_fb_write_b(0x840010, m68k(), 0);
	s32x_fb_write_b(0x840011, m68k(), 0x56);
	EXPECT_EQ(fb(), 0x1256) << "a zero byte leaves the pixel";
	s32x_overwrite_write_w(0x860010, m68k(), 0x0078);
	EXPECT_EQ(fb(), 0x1278);

	w68k(0xA15100, 0x8003);
	s32x_fb_write_w(0x840010, m68k(), 0xFFFF);
	EXPECT_EQ(s32x_sh2_fb_read_w(0x04000010, main), 0x1278) << "lost while FM = 1";
	s32x_sh2_fb_write_b(0x04000010, main, 0);
	s32x_sh2_overwrite_write_w(0x04020010, main, 0xAB00);
	EXPECT_EQ(fb(), 0xAB78);
	s32x_sh2_fb_write_w(0x04000010, main, 0x0001);
	EXPECT_EQ(fb(), 0x0001) << "a word write stores both bytes";
	EXPECT_EQ(s32x->stalled[0], 0);
}

// A rebase lowers every clock of the add-on without wrapping one below zero.
TEST_F(S32xRegs, RebaseSaturates)
{
	s32x->main_sh2->cycles = 9000;
	s32x->sub_sh2->cycles = 2000;
	s32x->pwm_cycle = 4000;
	s32x->video.cycle = 1500;
	s32x_adjust_cycles(s32x, 1000);
	EXPECT_EQ(s32x->main_sh2->cycles, 6000u);
	EXPECT_EQ(s32x->sub_sh2->cycles, 0u);
	EXPECT_EQ(s32x->pwm_cycle, 1000u);
	EXPECT_EQ(s32x->video.cycle, 500u);
}

// The Z80's bank window reaches the 68000's side of the registers.
TEST_F(S32xRegs, Z80BankWindow)
{
	w68k(0xA15120, 0x4D4F);
	gen->z80_bank_reg = 0xA15100 >> 15;
	gen_update_z80_bank_pointer(gen);
	EXPECT_EQ(z80_read_bank(0x8000 | (0xA15120 & 0x7FFF), gen->z80), 0x4D);
	EXPECT_EQ(z80_read_bank(0x8000 | (0xA15121 & 0x7FFF), gen->z80), 0x4F);
	z80_write_bank(0x8000 | (0xA15123 & 0x7FFF), gen->z80, 0x99);
	EXPECT_EQ(rsh2(s32x->main_sh2, 0x4022), 0x0099);
}

TEST_F(S32xRegs, BootImageFromTheBiosFile)
{
	TearDown();
	ASSERT_TRUE(load(s32x_cart_image(), s32x_system_dir(true)));
	w68k(0xA15100, 0x0003);
	EXPECT_EQ(cart_word(4), 0x1234);
	EXPECT_EQ(cart_word(6), 0x5678);
	EXPECT_EQ(((uint16_t *)s32x->boot_68k)[(0x100 + 6) / 2], 0x5678) << "the 256 bytes repeat";
}

}  // namespace

// The 68000's 0x900000 window banked onto save RAM that holds one byte lane:
// the window reads a megabyte straight through its pointer, four times what
// this RAM holds, so it gets no pointer and goes through its handlers.
TEST_F(S32xMachine, WindowOnOneLaneSaveRamHasNoPointer)
{
	std::vector<uint8_t> image = s32x_cart_image();
	ASSERT_FALSE(image.empty());
	uint8_t const block[] = {'R', 'A', 0xF8, 0x20, 0x00, 0x20, 0x00, 0x01, 0x00, 0x20, 0x3F, 0xFF};
	memcpy(image.data() + 0x1B0, block, sizeof(block));
	ASSERT_TRUE(load(image, s32x_system_dir()));
	ASSERT_EQ(gen->save_type, SAVE_SRAM_ODD);
	m68k_context *cpu = m68k();
	auto cart_word = [&](uint32_t a) { return read_word(a, cpu->mem_pointers, &cpu->options->gen, cpu); };
	s32x_68k_write(0xA15100, cpu, 0x0003);
	gen->save_storage[0] = 0x5A;
	gen->save_storage[0x1FFF] = 0xA5;
	s32x_68k_write(0xA15104, cpu, 2);
	EXPECT_EQ(cpu->mem_pointers[2], nullptr);
	// The RAM's odd bytes, 16 KB mirrored through the megabyte.
	EXPECT_EQ(cart_word(0x900000), 0xFF5A);
	EXPECT_EQ(cart_word(0x903FFE), 0xFFA5);
	EXPECT_EQ(cart_word(0x9FC000), 0xFF5A);
}
