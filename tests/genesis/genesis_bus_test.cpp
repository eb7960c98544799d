// The Mega Drive's buses driven the way the 68000 and the Z80 reach them:
// Z80 bus arbitration and RAM, the bank register and window, the FM and PSG
// ports, VDP ports and DMA, open bus, the unmapped area and its reports.
// Component: genesis tests.
#include <cstring>

#include "common/test_support.h"
#include "core/util.h"
#include "genesis_fixture.h"
#include "sound/psg.h"
#include "sound/ym2612.h"
#include "video/vdp.h"
#include "video/vdp_services.h"

namespace {

class GenesisBus : public GenesisTest {
protected:
	m68k_context *m = nullptr;
	void SetUp() override
	{
		GenesisTest::SetUp();
		build(gen_test_image("U"));
		m = gen->m68k;
	}
	// Moves the 68000 on by CPU cycles, as running code would.
	void run(uint32_t cycles) { m->current_cycle += cycles * MCLKS_PER_68K; }
	uint8_t *work_ram() { return (uint8_t *)gen->work_ram; }
	void grant_z80_bus()
	{
		io_write_w(0x11200, m, 0x0100);   // out of reset
		io_write_w(0x11100, m, 0x0100);   // request the bus
		run(20);
		ASSERT_EQ(io_read_w(0x11100, m) & 0x100, 0);
	}
};

TEST_F(GenesisBus, Z80BusRequestAndResetSequencing)
{
	EXPECT_TRUE(gen->z80->reset);                        // held in reset after power-on
	EXPECT_EQ(io_read(0x11200, m) & 1, 0);
	io_write_w(0x11200, m, 0x0100);
	EXPECT_EQ(io_read(0x11200, m) & 1, 1);               // running
	// The request reads 1 until the Z80 grants the bus, 0 afterwards.
	io_write_w(0x11100, m, 0x0100);
	EXPECT_EQ(io_read(0x11100, m) & 1, 1);
	run(20);
	EXPECT_EQ(io_read(0x11100, m) & 1, 0);
	// Z80 RAM through the bus, at 0xA00000 and its mirror 0xA08000.
	io_write(0x0123, m, 0x5A);
	io_write_w(0x1FFE, m, 0xA5FF);                        // the high byte of a word
	EXPECT_EQ(gen->zram[0x123], 0x5A);
	EXPECT_EQ(gen->zram[0x1FFE], 0xA5);
	EXPECT_EQ(io_read(0x8123, m), 0x5A);                 // bit 15 ignored
	EXPECT_EQ(io_read(0x2123, m), 0x5A);                 // 8 KiB mirrored
	EXPECT_EQ(io_read_w(0x0122, m), 0x0000);
	// Releasing the bus: RAM reads give open bus again and writes are lost.
	io_write_w(0x11100, m, 0);
	uint32_t before = m->current_cycle;
	uint8_t open = io_read(0x0123, m);
	EXPECT_EQ(m->current_cycle - before, MCLKS_PER_68K);   // one CPU cycle more
	EXPECT_EQ(open, gen_open_bus_value(gen) & 0xFF);
	io_write(0x0123, m, 0x11);
	EXPECT_EQ(gen->zram[0x123], 0x5A);
	// Reset asserted: reads as 0 and the FM chip is reset with it.
	io_write_w(0x11200, m, 0);
	EXPECT_EQ(io_read(0x11200, m) & 1, 0);
	EXPECT_TRUE(gen->z80->reset);
}

TEST_F(GenesisBus, ArbiterAreaReadsOpenBusAroundItsBit)
{
	uint16_t open = gen_open_bus_value(gen);
	EXPECT_EQ(io_read(0x11000, m), open >> 8);
	EXPECT_EQ(io_read(0x11301, m), open & 0xFF);
	EXPECT_EQ(io_read(0x11101, m), open & 0xFF);
	EXPECT_EQ(io_read_w(0x11100, m), ((open >> 8 & 0xFE) | 1) << 8 | (open & 0xFF));
	EXPECT_EQ(io_read(0x11401, m), 0xFF);
	EXPECT_TRUE(gen_test_logged("68K read of unmapped IO location 0xA11401"));
	io_write(0x11500, m, 1);
	EXPECT_TRUE(gen_test_logged("68K write to unmapped address 0xA11500"));
}

TEST_F(GenesisBus, NineBankWritesAndTheWindow)
{
	// 0x1234 into the cartridge so the window shows something.
	grant_z80_bus();
	uint16_t bank = 0x0A5;   // 68000 address 0x528000
	for (int i = 0; i < 9; i++) {
		io_write(0x6000, m, bank >> i & 1);
	}
	EXPECT_EQ(gen->z80_bank_reg, bank);
	// From the Z80's side, first write in bit 0 as well.
	for (int i = 0; i < 9; i++) {
		z80_write_bank_reg(0, gen->z80, 0x1FF >> i & 1 ? 0xFF : 0);
	}
	EXPECT_EQ(gen->z80_bank_reg, 0x1FF);
	EXPECT_EQ(gen->z80->mem_pointers[1], nullptr);   // 0xFF8000: no direct pointer
	// Bank 0x1FF is work RAM 0xFF8000-0xFFFFFF: writes land there.
	z80_write_bank(0x1234, gen->z80, 0x77);
	EXPECT_EQ(work_ram()[0x9234 ^ 1], 0x77);
	// A write to cartridge space is reported on standard error and dropped.
	for (int i = 0; i < 9; i++) {
		z80_write_bank_reg(0, gen->z80, 0);
	}
	testing::internal::CaptureStderr();
	z80_write_bank(0x0010, gen->z80, 0x99);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Unhandled write by Z80 to address 10 through banked memory area"), std::string::npos);
}

TEST_F(GenesisBus, BankWindowCopiesTheCartridgeAndCharges)
{
	// The image is 64 KiB: bank 1 is cartridge bytes 0x8000-0xFFFF.
	std::vector<uint8_t> image = gen_test_image("U");
	for (size_t i = 0x8000; i < 0x10000; i++) {
		image[i] = (i * 13) & 0xFF;
	}
	build(image);
	m = gen->m68k;
	z80_write_bank_reg(0, gen->z80, 1);
	for (int i = 1; i < 9; i++) {
		z80_write_bank_reg(0, gen->z80, 0);
	}
	ASSERT_EQ(gen->z80_bank_reg, 1);
	ASSERT_NE(gen->z80->mem_pointers[1], nullptr);   // one row covers the whole window
	uint32_t z_before = gen->z80->current_cycle;
	uint32_t m_before = m->current_cycle;
	for (uint32_t a = 0; a < 0x8000; a += 0x0FFF) {
		EXPECT_EQ(z80_read_bank(a, gen->z80), ((0x8000 + a) * 13) & 0xFF) << a;
	}
	EXPECT_EQ(gen->z80->current_cycle - z_before, 9 * 45u);
	EXPECT_EQ(m->current_cycle - m_before, 9 * 8 * MCLKS_PER_68K);
}

// A row narrower than the 32 KB window gets no direct pointer: the window
// reads through the row, mirrored, and never past the row's buffer.
TEST_F(GenesisBus, SmallRowIsReadThroughTheRow)
{
	std::vector<uint8_t> image = gen_test_image("U");
	build(std::vector<uint8_t>(image.begin(), image.begin() + 0x1000));   // 4 KiB: row mask 0xFFF
	ASSERT_LT(gen->header.info.rom_size, 0x8000u);
	for (int i = 0; i < 9; i++) {
		z80_write_bank_reg(0, gen->z80, 0);
	}
	EXPECT_EQ(gen->z80->mem_pointers[1], nullptr);
	EXPECT_EQ(z80_read_bank(0x100, gen->z80), 'S');
	EXPECT_EQ(z80_read_bank(0x7100, gen->z80), 'S');   // 0x7100 mirrors 0x100
}

TEST_F(GenesisBus, FmFromBothCpus)
{
	grant_z80_bus();
	// 68000 at 0xA04000-0xA04003: address then data, part 1 and part 2.
	io_write(0x4000, m, 0x2B);
	io_write(0x4001, m, 0x80);
	EXPECT_EQ(gen->ym->dac_enable, 0x80);
	io_write(0x4002, m, 0x30);
	io_write(0x4003, m, 0x71);
	EXPECT_EQ(gen->ym->part2_regs[0], 0x71);
	// The sound was brought up to the 68000 before the write.
	EXPECT_GE(gen->ym->current_cycle, m->current_cycle - gen->ym->clock_inc);
	// The Z80's own FM port, mirrored every 4 bytes up to 0x5FFF.
	z80_write_ym(0x5FFC & 3, gen->z80, 0x2B);
	z80_write_ym(0x5FFD & 3, gen->z80, 0x00);
	EXPECT_EQ(gen->ym->dac_enable, 0);
	EXPECT_EQ(io_read(0x4000, m) & 0xFC, 0);   // status: only the timer bits
}

// On the board the YM2612 shares the Z80's reset line: a sound driver that
// resets the Z80 silences the FM chip with it, so notes keyed on before stop
// and the registers start again from zero. Letting the Z80 out of reset
// leaves the chip alone.
TEST_F(GenesisBus, Z80ResetLineResetsTheFmChip)
{
	grant_z80_bus();
	auto fm = [&](uint8_t reg, uint8_t value) {
		io_write(0x4000, m, reg);
		io_write(0x4001, m, value);
		run(40);
	};
	fm(0xB0, 0x07);                 // channel 1: algorithm 7
	fm(0x50, 0x1F);                 // operator 1: fastest attack
	fm(0xA4, 0x22);
	fm(0xA0, 0x69);                 // a pitch
	fm(0x28, 0xF0);                 // all four operators of channel 1 keyed on
	ym2612_context *ym = gen->ym;
	ASSERT_EQ(ym->channels[0].keyon, 0xF0);
	ASSERT_NE(ym->operators[0].env_phase, YM_RELEASE);
	io_write_w(0x11200, m, 0x0100);  // released again: nothing changes
	EXPECT_EQ(ym->channels[0].keyon, 0xF0);
	EXPECT_EQ(ym->part1_regs[0xB0 - 0x21], 0x07);
	io_write_w(0x11200, m, 0);       // reset asserted
	EXPECT_TRUE(gen->z80->reset);
	EXPECT_EQ(ym->channels[0].keyon, 0);
	EXPECT_EQ(ym->part1_regs[0xB0 - 0x21], 0);
	EXPECT_EQ(ym->part1_regs[0xA4 - 0x21], 0);
	for (int op = 0; op < 4; op++) {
		EXPECT_EQ(ym->operators[op].env_phase, YM_RELEASE) << op;
		EXPECT_EQ(ym->operators[op].envelope, YM_MAX_ENVELOPE) << op;
	}
}

TEST_F(GenesisBus, PsgThroughTheVdpPortsFromBothCpus)
{
	// A byte at 0xC00011 is the PSG byte; at 0xC00010 a 0 goes to the PSG.
	vdp_port_write_b(0x11, m, 0x9F);           // channel 0 off
	EXPECT_EQ(gen->psg->volume[0], 15);
	vdp_port_write_b(0x11, m, 0x94);           // channel 0 attenuation 4
	EXPECT_EQ(gen->psg->volume[0], 4);
	vdp_port_write_b(0x11, m, 0x8F);           // channel 0 period, low bits 0xF
	vdp_port_write_b(0x11, m, 0x3F);           // high bits
	EXPECT_EQ(gen->psg->counter_load[0], 0x3FF);
	vdp_port_write_b(0x10, m, 0xFF);           // the even address sends 0 as the high bits
	EXPECT_EQ(gen->psg->counter_load[0], 0x00F);
	vdp_port_write(0x12, m, 0x00DF);           // word: the low byte, channel 2 off
	EXPECT_EQ(gen->psg->volume[2], 15);
	z80_vdp_port_write(0x11, gen->z80, 0xD3);  // the Z80 at 0x7F11
	EXPECT_EQ(gen->psg->volume[2], 3);
	EXPECT_TRUE(gen_test_log().empty());
}

TEST_F(GenesisBus, VdpRegistersDataAndIllegalPorts)
{
	vdp_port_write(4, m, 0x8708);               // register 7 through the control port
	EXPECT_EQ(gen->vdp->regs[REG_BG_COLOR], 0x08);
	vdp_port_write_b(5, m, 0x87);               // a byte goes into both halves: 0x8787
	EXPECT_EQ(gen->vdp->regs[REG_BG_COLOR], 0x87 & 0x3F);
	// CRAM through the data port, in Mode 5.
	vdp_port_write(4, m, 0x8104);
	vdp_port_write(4, m, 0xC000);
	vdp_port_write(4, m, 0x0000);
	vdp_port_write(0, m, 0x0E00);
	run(100);
	sync_components(m, 0);
	EXPECT_EQ(gen->vdp->cram[0], 0x0E00);
	// Mirrors at bits 8-15 are ports too; 0xC00020 is reported, then port 0.
	vdp_port_write(0x0904, m, 0x8702);
	EXPECT_EQ(gen->vdp->regs[REG_BG_COLOR], 0x02);
	EXPECT_TRUE(gen_test_log().empty());
	vdp_port_read(0x20, m);
	EXPECT_TRUE(gen_test_logged("Read from unmapped part of VDP memory region, address 0xC00020"));
	vdp_port_write(0x08, m, 0);
	EXPECT_TRUE(gen_test_logged("Illegal write to HV Counter port 0x8"));
	vdp_port_read(0x10, m);
	EXPECT_TRUE(gen_test_logged("Illegal read from PSG  port 0x10"));
	// The status word and the HV counter read back through their ports.
	EXPECT_EQ(vdp_port_read(4, m), vdp_control_port_read(gen->vdp));
	EXPECT_EQ(vdp_port_read_b(9, m), vdp_hv_counter_read(gen->vdp) & 0xFF);
}

TEST_F(GenesisBus, TestRegisterSwitchesTheSoundClocks)
{
	EXPECT_EQ(gen->z80->options->gen.clock_divider, 15u);
	EXPECT_EQ(gen->psg->clock_inc, 240u);
	vdp_port_write(0x18, m, 0x0100);            // select test register 1
	vdp_port_write(0x1C, m, 1);                 // bit 0: fast clocks
	EXPECT_EQ(gen->vdp->test_regs[1] & 1, 1);
	EXPECT_EQ(gen->z80->options->gen.clock_divider, 7u);
	EXPECT_EQ(gen->psg->clock_inc, 112u);
	z80_vdp_port_write(0x1C, gen->z80, 0);      // the Z80 switches back
	EXPECT_EQ(gen->z80->options->gen.clock_divider, 15u);
	EXPECT_EQ(gen->psg->clock_inc, 240u);
}

TEST_F(GenesisBus, DmaFromWorkRamAndFromDeviceAreas)
{
	for (int i = 0; i < 16; i++) {
		gen->work_ram[0x100 + i] = 0x1100 + i;   // 0xFF0200 on
	}
	EXPECT_EQ(read_dma_value(0xFF0200 >> 1), 0x1100);
	EXPECT_EQ(read_dma_value(0xC00000 >> 1), 0);
	EXPECT_EQ(read_dma_value(0xA10000 >> 1), 0);
	EXPECT_EQ(read_dma_value(0x000100 >> 1), 'S' << 8 | 'E');
	// A 16-word DMA from 0xFF0200 to VRAM 0x2000, the 68000 held meanwhile.
	vdp_port_write(4, m, 0x8174);              // display, DMA enabled, Mode 5
	vdp_port_write(4, m, 0x8F02);              // auto-increment 2
	vdp_port_write(4, m, 0x9310);              // length 16 words
	vdp_port_write(4, m, 0x9400);
	vdp_port_write(4, m, (0x9500 | ((0xFF0200 >> 1) & 0xFF)));
	vdp_port_write(4, m, (0x9600 | ((0xFF0200 >> 9) & 0xFF)));
	vdp_port_write(4, m, (0x9700 | ((0xFF0200 >> 17) & 0x7F)));
	uint32_t before = m->current_cycle;
	vdp_port_write(4, m, 0x6000);               // VRAM write to 0x2000, DMA
	vdp_port_write(4, m, 0x0080);
	EXPECT_FALSE(gen->vdp->flags & FLAG_DMA_RUN);
	EXPECT_GT(m->current_cycle, before);
	EXPECT_EQ(gen->refresh_counter, 0u);
	EXPECT_EQ(gen->refresh_last_sync, m->current_cycle);
	run(2000);
	sync_components(m, 0);
	for (int i = 0; i < 16; i++) {
		uint16_t word = gen->vdp->vram[0x2000 + 2 * i] << 8 | gen->vdp->vram[0x2001 + 2 * i];
		EXPECT_EQ(word, 0x1100 + i) << i;
	}
}

// A DMA running past the frame end: the machine does its frame work there
// with the 68000 still held, then the DMA finishes.
TEST_F(GenesisBus, DmaAcrossTheFrameEnd)
{
	vdp_port_write(4, m, 0x8174);              // display on: few DMA slots in active lines
	vdp_port_write(4, m, 0x8F02);
	run((gen->frame_end - m->current_cycle) / MCLKS_PER_68K - 200);
	sync_components(m, 0);
	uint32_t frame = gen->vdp->frame;
	vdp_port_write(4, m, 0x93FF);              // 0x7FFF words from work RAM
	vdp_port_write(4, m, 0x947F);
	vdp_port_write(4, m, 0x9500);
	vdp_port_write(4, m, 0x9680);
	vdp_port_write(4, m, 0x977F);
	vdp_port_write(4, m, 0x4000);               // VRAM 0, DMA
	vdp_port_write(4, m, 0x0080);
	EXPECT_FALSE(gen->vdp->flags & FLAG_DMA_RUN);
	EXPECT_GT(gen->vdp->frame, frame);          // frames ended during the wait...
	EXPECT_GT(gen->last_frame, frame);          // ...and the machine did their work
	EXPECT_GT(gen->frame_end, gen->vdp->cycles - 1000);
	EXPECT_FALSE(gen->bus_busy);
	EXPECT_LT(gen->vdp->cycles - m->current_cycle + MCLKS_PER_68K, 2 * MCLKS_PER_68K);
}

TEST_F(GenesisBus, UnmappedAreaReportsAndIgnores)
{
	EXPECT_EQ(unused_read(0x900000, m), 0xFFFF);
	EXPECT_TRUE(gen_test_logged("Unmapped read from 0x900000"));
	EXPECT_EQ(unused_read_b(0x900001, m), 0xFF);
	unused_write(0x900000, m, 1);
	EXPECT_TRUE(gen_test_logged("Unmapped write to 0x900000"));
	unused_write_b(0x900001, m, 1);
	EXPECT_TRUE(gen_test_logged("Unmapped byte write to 0x900001"));
	gen_test_log().clear();
	// Below 0x800000 and in 0xA12000/0xA13000 nothing is reported.
	EXPECT_EQ(unused_read(0x500000, m), gen_open_bus_value(gen));
	EXPECT_EQ(unused_read(0xA13000, m), gen_open_bus_value(gen));
	unused_write(0x500000, m, 1);
	unused_write(0xA130F0, m, 1);
	unused_write_b(0xA12001, m, 1);
	EXPECT_TRUE(gen_test_log().empty());
	// Open bus is the word at the last fetch address; when that address is
	// itself open bus (code run from unmapped space) the answer is all ones.
	m->last_prefetch_address = 0x000100;
	EXPECT_EQ(unused_read(0x500000, m), 'S' << 8 | 'E');
	m->last_prefetch_address = 0x500000;
	EXPECT_EQ(unused_read(0x500000, m), 0xFFFF);
	// The Z80's VDP window is no place for the 68000.
	grant_z80_bus();
	EXPECT_EQ(io_read(0x7F11, m), 0xFF);
	EXPECT_TRUE(gen_test_logged("Read of Z80 VDP memory window by 68K: 0xA07F11"));
	EXPECT_EQ(io_read(0x6100, m), 0xFF);
}

// A 68000 write into the Z80's 0x6001-0x7FFF is a bus fault like the others:
// reported through the freeze action, and the machine goes on when it allows.
TEST_F(GenesisBus, BadZ80AreaWriteGoesThroughTheFreezeAction)
{
	grant_z80_bus();
	uint16_t bank = gen->z80_bank_reg;
	io_write(0x7F11, m, 0x9F);
	EXPECT_TRUE(gen_test_logged("68K write to unhandled Z80 address 0x7F11"));
	io_write_w(0x6002, m, 0x0100);
	EXPECT_TRUE(gen_test_logged("68K write to unhandled Z80 address 0x6002"));
	EXPECT_EQ(gen->z80_bank_reg, bank);
}

// The Z80 test program, loaded by the 68000's route and run by the scheduler:
// FM, PSG and the bank window in both directions from real Z80 code.
TEST_F(GenesisBus, Z80ProgramAgainstTheMachine)
{
	std::vector<uint8_t> program = test_program("genesis_z80");
	ASSERT_FALSE(program.empty());
	grant_z80_bus();
	for (size_t i = 0; i < program.size(); i++) {
		io_write(i, m, program[i]);
	}
	io_write_w(0x11200, m, 0);                 // reset, release the bus, run
	io_write_w(0x11100, m, 0);
	io_write_w(0x11200, m, 0x0100);
	for (int i = 0; i < 20; i++) {
		run(400);
		sync_components(m, 0);
	}
	EXPECT_EQ(gen->zram[0x1000], 0x2A + 0x15);
	EXPECT_EQ(gen->ym->dac_enable, 0x80);
	EXPECT_EQ(gen->psg->volume[0], 15);
	EXPECT_EQ(gen->zram[0x1001], 'S');         // cartridge byte 0x100
	EXPECT_EQ(gen->z80_bank_reg, 0x1FF);
	EXPECT_EQ(work_ram()[0x8010 ^ 1], 0x5A);
	EXPECT_TRUE(gen_test_log().empty());
}

// The Z80's interrupt comes once a frame at the VDP's vertical interrupt,
// whether or not the 68000's is enabled.
TEST_F(GenesisBus, Z80TakesOneInterruptPerFrame)
{
	std::vector<uint8_t> program = test_program("genesis_z80_int");
	ASSERT_FALSE(program.empty());
	grant_z80_bus();
	for (size_t i = 0; i < program.size(); i++) {
		io_write(i, m, program[i]);
	}
	io_write_w(0x11200, m, 0);
	io_write_w(0x11100, m, 0);
	io_write_w(0x11200, m, 0x0100);
	uint32_t first_frame = gen->vdp->frame;
	while (gen->vdp->frame < first_frame + 5) {
		run(3420 / 7);
		sync_components(m, 0);
	}
	EXPECT_GE(gen->zram[0x1100], 4);
	EXPECT_LE(gen->zram[0x1100], 5);
}

TEST(GenesisFreeze, DefaultActionEndsTheProgramWithTheMessage)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			genesis_context *gen = gen_test_machine(gen_test_image("U"));
			unused_read(0x900000, gen->m68k);
		},
		::testing::ExitedWithCode(1), "Unmapped read from 0x900000");
}

// The "debug" action hands the fault to the 68000's debugger entry: the
// machine comes back at the next instruction boundary, where (no debugger
// being attached) the request ends.
TEST(GenesisFreeze, DebugActionStopsAtTheNextInstruction)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			gen_test_config("ui\0machine_freeze_action\0", "debug");
			register_log_handler([](int, char const *text) { fputs(text, stderr); });
			genesis_context *gen = gen_test_machine(gen_test_image("U"));
			m68k_context *m = gen->m68k;
			m->current_cycle = 5000;
			unused_write(0x900000, m, 1);
			uint32_t next = m->current_cycle + 1;
			bool entered = gen->header.enter_debugger && m->sync_cycle == next && m->target_cycle == next;
			sync_components(m, 0x200);
			exit(entered && !gen->header.enter_debugger ? 0 : 3);
		},
		::testing::ExitedWithCode(0), "Unmapped write to 0x900000");
}

}  // namespace
