// The 32X add-on on a machine loaded the way a user loads it: the test
// cartridge's handshake between the 68000 and both SH-2s, the arbitration of
// the frame buffer, the boot image of the 68000. Component: 32x tests.
#include "s32x_fixture.h"

#include "common/test_support.h"
#include "core/libretro.h"
#include "core/system.h"

namespace {

TEST_F(S32xMachine, CartridgeHandshake)
{
	ASSERT_TRUE(load(s32x_cart_image(), s32x_system_dir()));
	frames(60);
	struct { uint32_t offset; uint16_t want; char const *what; } const rows[] = {
		{0x00, 0x4D4F, "main CPU up"},
		{0x02, 0x534F, "sub CPU up"},
		{0x04, 0x1236, "number through both SH-2s"},
		{0x06, 1,      "first CMD interrupt"},
		{0x08, 0,      "CMD bit cleared by the sub"},
		{0x0A, 2,      "second CMD interrupt"},
		{0x0C, 0x0084, "FIFO full, 68S"},
		{0x0E, 0x2424, "sum of the FIFO words"},
		{0x10, 0,      "68S cleared at length 0"},
		{0x12, 0x8001, "request 1 done"},
		{0x14, 0xBEEF, "stalled read retried"},
		{0x16, 0x0101, "pixel top left"},
		{0x18, 0x0202, "pixel top right"},
		{0x1A, 0x0303, "pixel bottom left"},
		{0x1C, 0x0404, "pixel bottom right"},
		{0x1E, 0x0101, "68000 read waited for FM = 0"},
		{0x20, 0x0083, "FM given back by main"},
		{0x22, 0x8002, "request 2 done"},
		{0x24, 0x600D, "done"},
	};
	for (auto const &r : rows) {
		EXPECT_EQ(ram_word(r.offset), r.want) << r.what;
	}
}

// An unloaded 32X machine gives its code memory back, the SH-2s' generated
// memory functions included.
TEST_F(S32xMachine, UnloadedMachinesGiveTheirCodeMemoryBack)
{
	std::vector<uint8_t> image = s32x_cart_image();
	std::string dir = s32x_system_dir();
	test_expect_code_memory_given_back([&] { return load(image, dir); });
	gen = nullptr;
}

// Both CPUs count their H interrupts frame by frame (from one V interrupt to
// the next) under the mask, H count and 32X display height of each case.
// Without HEN the counter steps at the H-blanks of lines 0 to active - 2 and
// of the frame's last line and holds its reload value through the rest of
// vertical blanking; with HEN every line of the frame steps it. An H count
// of n raises one interrupt every n + 1 stepped lines. Every H-blank must
// reach each CPU as its own interrupt: none may merge with the next.
TEST_F(S32xMachine, HInterruptsPerFrame)
{
	struct hint_case { uint16_t mode, mask, hcount, per_frame; char const *what; };
	struct region_cases { char const *region; std::vector<hint_case> cases; } const regions[] = {
		{"U", {
			{0,    0x0008, 0,  0,   "H masked off"},
			{0,    0x000C, 0,  224, "H on"},
			{0,    0x008C, 0,  262, "H on with HEN"},
			{0,    0x0088, 0,  0,   "HEN alone"},
			{0x40, 0x000C, 0,  224, "the 240-line bit is PAL's alone"},
			{0,    0x000C, 15, 14,  "every 16th line"},
		}},
		{"E", {
			{0,    0x000C, 0,  224, "H on"},
			{0,    0x008C, 0,  313, "H on with HEN"},
			{0x40, 0x000C, 0,  240, "240 lines"},
			{0x40, 0x008C, 0,  313, "240 lines with HEN"},
			{0x40, 0x000C, 15, 15,  "240 lines, every 16th line"},
		}},
	};
	for (auto const &r : regions) {
		SCOPED_TRACE(r.region);
		ASSERT_TRUE(load(s32x_cart_image("s32x_min_68k", "s32x_hint_sh2"), s32x_system_dir(),
		                 {{"korvane_region", r.region}}));
		uint16_t toggle = 0;
		for (auto const &c : r.cases) {
			SCOPED_TRACE(c.what);
			s32x_68k_write(0xA15180, m68k(), c.mode);
			s32x_68k_write(0xA15126, m68k(), c.hcount);
			// Bit 12 has no place in the mask register: it only makes every
			// case a change the CPUs see, so that they start a new record.
			toggle ^= 0x1000;
			s32x_68k_write(0xA15122, m68k(), c.mask | toggle);
			frames(8);
			ASSERT_EQ(s32x->sh2_sys_regs[0] & 0x8F, c.mask) << "the main CPU took the mask";
			ASSERT_EQ(s32x->sub_int_mask, c.mask & 0xF) << "the sub CPU took the mask";
			struct { uint16_t frames; uint32_t record; char const *cpu; } const cpus[] = {
				{s32x->sys_regs[16], 0x800, "main"},
				{s32x->sys_regs[18], 0x1000, "sub"},
			};
			for (auto const &cpu : cpus) {
				// The first frame began before the case did, and the one
				// after it may still count with the previous H count.
				ASSERT_GE(cpu.frames, 6) << cpu.cpu;
				for (uint32_t i = 2; i < cpu.frames && i < 64; i++) {
					EXPECT_EQ(s32x->sdram[cpu.record + i], c.per_frame) << cpu.cpu << " frame " << i;
				}
			}
		}
		retro_unload_game();
		gen = nullptr;
	}
}

// The main CPU reads the frame buffer through its cache and then moves
// frame-buffer words by DMA, each time while the 68000 side owns the video:
// both wait, and once the SH-2 side owns it they see the real words (no
// cache line filled with the refused read's all ones, no DMA unit moved).
TEST_F(S32xMachine, StalledCacheFillAndDmaWaitForTheVideo)
{
	ASSERT_TRUE(load(s32x_cart_image("s32x_min_68k", "s32x_stall_sh2"), s32x_system_dir()));
	s32x_video_fb_write_w(0x100, &s32x->video, 0x1234);
	for (uint16_t i = 0; i < 4; i++) {
		s32x_video_fb_write_w(0x200 + 2 * i, &s32x->video, i + 1);
	}
	uint16_t const *port = &s32x->sys_regs[16];
	frames(3);
	EXPECT_EQ(port[0], 0) << "the cached read waits";
	EXPECT_EQ(s32x->sdram[0], 0);
	s32x_68k_write(0xA15100, m68k(), 0x8003);
	frames(2);
	ASSERT_EQ(port[0], 2);
	EXPECT_EQ(s32x->sdram[0], 0x1234);

	s32x_68k_write(0xA15100, m68k(), 0x0003);
	s32x_68k_write(0xA15122, m68k(), 1);
	frames(3);
	EXPECT_EQ(port[0], 2) << "the DMA waits";
	uint8_t const *tcr0 = &s32x->main_sh2->onchip_regs[0x188];
	EXPECT_EQ(tcr0[3], 4) << "no unit counted";
	EXPECT_EQ(s32x->sdram[0x80], 0);
	s32x_68k_write(0xA15100, m68k(), 0x8003);
	frames(2);
	ASSERT_EQ(port[0], 3);
	for (uint16_t i = 0; i < 4; i++) {
		EXPECT_EQ(s32x->sdram[0x80 + i], i + 1) << i;
	}
}

// The main CPU moves the words the 68000 feeds through the DREQ FIFO into the
// frame buffer by DMA while the video changes hands block by block: the
// first unit of each block pops its word while the 68000 owns the video and
// has its write refused. Its retry must write that same word, so that every
// word arrives once and in order and the channel's count runs out with the
// 68000's length.
TEST_F(S32xMachine, DreqDmaIntoTheFrameBufferArrivesWhole)
{
	ASSERT_TRUE(load(s32x_cart_image("s32x_dreq_68k", "s32x_dreq_sh2"), s32x_system_dir()));
	uint32_t const words = 64;
	for (uint32_t i = 0; i < 30 && ram_word(4) != 0x600D; i++) {
		frames(1);
	}
	EXPECT_EQ(ram_word(0), words) << "words the 68000 pushed";
	EXPECT_EQ(ram_word(4), 0x600D) << "the main CPU saw its transfer end";
	EXPECT_EQ(ram_word(2), 0) << "68S cleared at length 0";
	for (uint32_t i = 0; i < words; i++) {
		EXPECT_EQ(s32x_video_fb_read_w(0x100 + 2 * i, &s32x->video), 0x1001 + i) << "word " << i;
	}
	EXPECT_EQ(s32x_video_fb_read_w(0x100 + 2 * words, &s32x->video), 0) << "nothing past the transfer";
}

// DMA units take emulated time whatever their accesses cost. Both CPUs
// restart transfers between on-chip addresses for ever, with counts of
// 0xFFFFFF and 0 (2^24 units), and read each one back: it is still running,
// and every frame ends with both CPUs going on. Before that a timed transfer
// of bytes from 0xFFFFFE00 to 0xFFFFFE00 lasts at least a read and a write
// of three clocks per unit by the free-running timer, polled all the while,
// and an ordinary copy from ROM into SDRAM moves its longs and raises its end
// interrupt once.
TEST_F(S32xMachine, DmaUnitsTakeEmulatedTime)
{
	ASSERT_TRUE(load(s32x_cart_image("s32x_min_68k", "s32x_dma_time_sh2"), s32x_system_dir()));
	uint16_t const *sdram = s32x->sdram;
	auto sdram_long = [sdram](uint32_t offset) { return (uint32_t)sdram[offset / 2] << 16 | sdram[offset / 2 + 1]; };
	for (uint32_t i = 0; i < 30 && sdram[0] != 2; i++) {
		frames(1);
	}
	ASSERT_EQ(sdram[0], 2) << "the main CPU reached its restarts";

	EXPECT_EQ(sdram[1], 1) << "end interrupts of the copy";
	uint32_t const copied[8] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF01,
	                            0x0F1E2D3C, 0x4B5A6978, 0x8796A5B4, 0xC3D2E1F0};
	for (uint32_t i = 0; i < 8; i++) {
		EXPECT_EQ(sdram_long(0x100 + 4 * i), copied[i]) << "long " << i;
	}
	EXPECT_EQ(sdram_long(0x120), 0u) << "nothing past the copy";

	EXPECT_EQ(sdram[3], 0) << "the timed transfer ended";
	uint32_t const timed_units = 0x8000, unit_clocks = 3 + 3, frc_clocks = 8;
	EXPECT_GE(sdram[2], timed_units * unit_clocks / frc_clocks) << "FRC ticks of the timed transfer";

	struct { uint32_t restarts, ended; char const *cpu; } const cpus[] = {
		{0x08, 0x0C, "main"},
		{0x10, 0x14, "sub"},
	};
	uint32_t before[2] = {sdram_long(cpus[0].restarts), sdram_long(cpus[1].restarts)};
	uint32_t const presented = fe.frames_presented;
	frames(3);
	EXPECT_EQ(fe.frames_presented, presented + 3);
	for (uint32_t i = 0; i < 2; i++) {
		SCOPED_TRACE(cpus[i].cpu);
		EXPECT_EQ(sdram_long(cpus[i].ended), 0u) << "a restarted transfer had already ended";
		EXPECT_GT(sdram_long(cpus[i].restarts), before[i] + 3 * 1000) << "restarts over three frames";
	}
}

// A 68000 waiting for a frame buffer the SH-2 side never gives back still
// lets every run of the host end with its frame, and goes on waiting; once
// the video comes back the read completes with the real word.
TEST_F(S32xMachine, HeldWaitGivesTheHostItsFrames)
{
	ASSERT_TRUE(load(s32x_cart_image("s32x_hold_68k", "s32x_stall_sh2"), s32x_system_dir()));
	s32x_video_fb_write_w(0, &s32x->video, 0x4242);
	frames(4);
	EXPECT_EQ(fe.frames_presented, 4u);
	EXPECT_TRUE(s32x_m68k_held(s32x));
	EXPECT_EQ(ram_word(2), 0) << "still waiting";
	size_t size = 1;
	EXPECT_EQ(gen->header.serialize(&gen->header, &size), nullptr) << "the 32X machine gives no state";
	EXPECT_EQ(size, 0u);
	s32x_68k_write(0xA15100, m68k(), 0x0003);
	frames(1);
	EXPECT_FALSE(s32x_m68k_held(s32x));
	EXPECT_EQ(ram_word(0), 0x4242);
	EXPECT_EQ(ram_word(2), 0x600D);
	retro_reset();
	frames(2);
	EXPECT_TRUE(s32x_m68k_held(s32x)) << "after a reset the program holds again";
}

// The 32X keeps no state of its own: the machine gives and takes no state
// rather than one of the Mega Drive alone, and says so once a request.
TEST_F(S32xMachine, KeepsNoSaveStates)
{
	ASSERT_TRUE(load(s32x_cart_image(), s32x_system_dir()));
	frames(3);
	test_expect_no_states(&gen->header, "32X", [](void *) { retro_run(); }, nullptr);
	EXPECT_EQ(gen->header.save_state_request, 0) << "the event-log request is served";
}

}  // namespace
