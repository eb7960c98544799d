// Tests of GST save-state files: a machine's state written and read back
// into a fresh machine, and damaged or crafted files refused cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/util.h"
#include "cpu/z80_to_x86.h"
#include "genesis/gst.h"
#include "genesis_fixture.h"
#include "sound/ym2612.h"
#include "video/vdp.h"

namespace {

// What a GST file carries, copied out of a machine.
struct gst_snapshot {
	// The ninth address slot holds the stack pointer of the mode that is not running: the user one
	// while status has bit 0x20 set, the supervisor one otherwise.
	uint32_t dregs[8], aregs[9];
	uint8_t  flags[5], status;
	uint8_t  vdp_regs[VDP_REGS];
	uint16_t cram[CRAM_SIZE], vsram[GST_VSRAM_WORDS];
	std::vector<uint8_t> vram, zram;
	std::vector<uint16_t> work_ram;
	// Covers registers 0x21 up to and including 0xB7, which is 0x97 or 151 bytes.
	uint8_t  part1[0xB8 - 0x21];
	uint8_t  z80_regs[Z80_A + 1], z80_alt[Z80_A + 1], z80_flags[6];
	uint16_t z80_pc, z80_sp;
	uint8_t  z80_iff, z80_reset, z80_busreq;
	uint16_t bank;
};

// Copies values instead of keeping pointers, so the result stays usable after build() has put a
// new machine into gen.
gst_snapshot snapshot(genesis_context *gen)
{
	gst_snapshot s;
	memcpy(s.dregs, gen->m68k->dregs, sizeof(s.dregs));
	memcpy(s.aregs, gen->m68k->aregs, sizeof(s.aregs));
	memcpy(s.flags, gen->m68k->flags, sizeof(s.flags));
	s.status = gen->m68k->status;
	memcpy(s.vdp_regs, gen->vdp->regs, sizeof(s.vdp_regs));
	memcpy(s.cram, gen->vdp->cram, sizeof(s.cram));
	memcpy(s.vsram, gen->vdp->vsram, sizeof(s.vsram));
	s.vram.assign(gen->vdp->vram, gen->vdp->vram + VRAM_SIZE);
	s.zram.assign(gen->zram, gen->zram + GEN_ZRAM_SIZE);
	s.work_ram.assign(gen->work_ram, gen->work_ram + GEN_WORK_RAM_WORDS);
	memcpy(s.part1, gen->ym->part1_regs, sizeof(s.part1));
	memcpy(s.z80_regs, gen->z80->regs, sizeof(s.z80_regs));
	memcpy(s.z80_alt, gen->z80->alt_regs, sizeof(s.z80_alt));
	// The file has no R, and of the second set only A, BC, DE and HL.
	s.z80_regs[Z80_R] = 0;
	// The range ends just before Z80_A, so the second set's A is still compared while the entries
	// from Z80_IXL up to it are cleared.
	memset(s.z80_alt + Z80_IXL, 0, Z80_A - Z80_IXL);
	memcpy(s.z80_flags, gen->z80->flags, sizeof(s.z80_flags));
	s.z80_pc = gen->z80->pc;
	s.z80_sp = gen->z80->sp;
	s.z80_iff = gen->z80->iff1;
	s.z80_reset = gen->z80->reset;
	s.z80_busreq = gen->z80->busreq;
	s.bank = gen->z80_bank_reg;
	return s;
}

// Compares field by field because the vectors hold pointers that differ between two snapshots with
// equal contents. Plain arrays go through memcmp, as EXPECT_EQ would compare their addresses.
void expect_same(gst_snapshot const &a, gst_snapshot const &b)
{
	EXPECT_EQ(0, memcmp(a.dregs, b.dregs, sizeof(a.dregs)));
	EXPECT_EQ(0, memcmp(a.aregs, b.aregs, sizeof(a.aregs)));
	EXPECT_EQ(0, memcmp(a.flags, b.flags, sizeof(a.flags)));
	EXPECT_EQ(a.status, b.status);
	EXPECT_EQ(0, memcmp(a.vdp_regs, b.vdp_regs, sizeof(a.vdp_regs)));
	EXPECT_EQ(0, memcmp(a.cram, b.cram, sizeof(a.cram)));
	EXPECT_EQ(0, memcmp(a.vsram, b.vsram, sizeof(a.vsram)));
	EXPECT_TRUE(a.vram == b.vram);
	EXPECT_TRUE(a.zram == b.zram);
	EXPECT_TRUE(a.work_ram == b.work_ram);
	EXPECT_EQ(0, memcmp(a.part1, b.part1, sizeof(a.part1)));
	EXPECT_EQ(0, memcmp(a.z80_regs, b.z80_regs, sizeof(a.z80_regs)));
	EXPECT_EQ(0, memcmp(a.z80_alt, b.z80_alt, sizeof(a.z80_alt)));
	EXPECT_EQ(0, memcmp(a.z80_flags, b.z80_flags, sizeof(a.z80_flags)));
	EXPECT_EQ(a.z80_pc, b.z80_pc);
	EXPECT_EQ(a.z80_sp, b.z80_sp);
	EXPECT_EQ(a.z80_iff, b.z80_iff);
	EXPECT_EQ(a.z80_reset, b.z80_reset);
	EXPECT_EQ(a.z80_busreq, b.z80_busreq);
	EXPECT_EQ(a.bank, b.bank);
}

// Puts recognisable values into every part a GST file carries.
void scribble(genesis_context *gen, uint8_t status)
{
	m68k_context *m68k = gen->m68k;
	for (int i = 0; i < 8; i++) {
		// Gives 0x11111111 in d0 up to 0x88888888 in d7. The line below gives a7 the value
		// 0x00FF0700, which the user-mode run expects as the user stack pointer.
		m68k->dregs[i] = 0x11111111u * (i + 1);
		m68k->aregs[i] = 0x00FF0000u + i * 0x100;
	}
	m68k->aregs[8] = 0x00FFF000;
	// In the order X, N, Z, V, C, so the low status byte becomes 0x10 + 0x04 + 0x01 = 0x15.
	uint8_t flags[5] = {1, 0, 1, 0, 1};
	memcpy(m68k->flags, flags, sizeof(flags));
	m68k->status = status;
	vdp_context *vdp = gen->vdp;
	vdp_control_port_write(vdp, 0x8F02, vdp->cycles);   // auto-increment 2
	vdp_control_port_write(vdp, 0x8C81, vdp->cycles);   // H40
	for (int i = 0; i < CRAM_SIZE; i++) {
		// The mask keeps the three bits per colour that CRAM has: entry 9 gives 0x1332, stored as
		// 0x222.
		write_cram_internal(vdp, i, (i * 0x222) & 0xEEE);
	}
	for (uint32_t i = 0; i < GST_VSRAM_WORDS; i++) {
		vdp->vsram[i] = i * 3 & 0x7FF;
	}
	for (uint32_t i = 0; i < VRAM_SIZE; i++) {
		// Without the shifted term the bytes would repeat every 256, and a page loaded to the
		// wrong place would still compare equal.
		vdp->vram[i] = i * 7 + (i >> 8);
	}
	for (uint32_t i = 0; i < GEN_ZRAM_SIZE; i++) {
		gen->zram[i] = i ^ 0x5A;
	}
	for (uint32_t i = 0; i < GEN_WORK_RAM_WORDS; i++) {
		// Word 1 becomes 0x0104. Its two bytes differ, so the big-endian check on the written file
		// would notice swapped bytes.
		gen->work_ram[i] = i * 0x101 + 3;
	}
	// The address write selects the register that the next data write fills, so each pair must
	// stay in this order.
	ym_address_write_part1(gen->ym, 0x30);
	ym_data_write(gen->ym, 0x71);
	ym_address_write_part1(gen->ym, 0xB0);
	ym_data_write(gen->ym, 0x32);
	z80_context *z80 = gen->z80;
	for (int i = 0; i <= Z80_A; i++) {
		// The two sets get different values, so loading one in place of the other shows up.
		z80->regs[i] = 0x10 + i;
		z80->alt_regs[i] = 0x80 + i;
	}
	uint8_t zflags[6] = {1, 1, 0, 1, 0, 1};
	memcpy(z80->flags, zflags, sizeof(zflags));
	z80->pc = 0x1234;
	z80->sp = 0x1FF0;
	z80->iff1 = z80->iff2 = 1;
	z80->reset = 0;
	z80->busreq = 1;
	// Bank 3 starts at 3 << 15 = 0x18000. In a 64 KB image mirrored through the cartridge area
	// that is offset 0x8000, where the window pointer is expected after the load.
	gen->z80_bank_reg = 0x003;
}

std::vector<uint8_t> read_file(std::string const &path)
{
	return test_read_file(path);
}

std::vector<uint8_t> program_image()
{
	// moveq #0,d0 ; bra.s . at 0x200 (and at the PCs the tests load)
	std::vector<uint8_t> code(0x400, 0);
	// Every multiple of 4 in the code starts a moveq followed by a branch to itself, so 0x204 is a
	// valid place to resume. The byte left at zero is the moveq's operand.
	for (size_t at = 0; at + 4 <= code.size(); at += 4) {
		code[at] = 0x70;
		code[at + 2] = 0x60;
		code[at + 3] = 0xFE;
	}
	return gen_test_image("JUE", code);
}

} // namespace

class Gst : public GenesisTest {};

TEST_F(Gst, WrittenStateLoadsBackIntoAFreshMachine)
{
	for (uint8_t status : {0x27, 0x07}) {         // supervisor, then user mode
		SCOPED_TRACE(status);
		build(program_image());
		scribble(gen, status);
		std::string path = test_temp_dir() + "/state.gst";
		// The PC is passed in by the caller, and load_gst returns it below. A return of 0 means
		// the load was refused.
		ASSERT_TRUE(save_gst(gen, path.c_str(), 0x204, nullptr));
		std::vector<uint8_t> file = read_file(path);
		ASSERT_EQ(file.size(), (size_t)GST_FILE_SIZE);
		EXPECT_EQ(0, memcmp(file.data(), "GST\x40\xE0", 5));
		// 0xD2 holds the user stack pointer in either mode.
		uint32_t usp = status & 0x20 ? 0x00FFF000 : 0x00FF0700;
		EXPECT_EQ(read_le_32(&file[0xD2]), usp);
		EXPECT_EQ(read_le_16(&file[0xD0]), status << 8 | 0x15);   // X Z C
		EXPECT_EQ(file[GST_YM2612 + 0x20], 0xFF);                 // not kept by the chip
		EXPECT_EQ(file[GST_YM2612 + 0x30], 0x71);
		EXPECT_EQ(read_be_16(&file[GST_68K_RAM + 2]), 0x0104);
		// Must be taken before the next build(), which replaces the scribbled machine with a fresh
		// one.
		gst_snapshot saved = snapshot(gen);

		build(program_image());
		EXPECT_EQ(load_gst(gen, path.c_str()), 0x204u);
		expect_same(saved, snapshot(gen));
		EXPECT_EQ(gen->ports[0].control, 0x40);
		EXPECT_EQ(gen->ports[1].control, 0x40);
		EXPECT_NE(gen->m68k->resume_pc, nullptr);
		EXPECT_EQ(gen->z80->resume_pc, nullptr);
		// Checked on its own because the snapshot holds only iff1.
		EXPECT_EQ(gen->z80->iff2, 1);
		EXPECT_EQ(gen->z80->mem_pointers[1], (uint8_t *)gen->cart + 0x8000);   // 64 KB image mirrored
	}
}

TEST_F(Gst, DamagedAndCraftedFilesAreRefused)
{
	build(program_image());
	scribble(gen, 0x27);
	std::string dir = test_temp_dir();
	std::string good = dir + "/good.gst";
	ASSERT_TRUE(save_gst(gen, good.c_str(), 0x204, nullptr));
	std::vector<uint8_t> file = read_file(good);

	struct bad_case {
		char const *name;
		// Cutting the file short makes the read of one particular part fail: 4 bytes end inside
		// the five-byte ident, and GST_VRAM + 100 ends inside VRAM.
		size_t      length;      // bytes kept
		uint32_t    patch_at;    // 0: none
		uint32_t    patch;
		char const *message;
	};
	bad_case const cases[] = {
		{"ident", GST_FILE_SIZE, 1, 0x41, "doesn't appear to be a GST savestate. The ident code is GAT"},
		{"short ident", 4, 0, 0, "Could not read ident code from"},
		{"registers", 0xC0, 0, 0, "Failed to read 68K registers from savestate"},
		{"VRAM", GST_VRAM + 100, 0, 0, "Failed to read VRAM from savestate"},
		{"zero PC", GST_FILE_SIZE, GST_68K_REGS + 0x48, 0, ""},
		{"odd PC", GST_FILE_SIZE, GST_68K_REGS + 0x48, 0x205, "Savestate has an odd 68K PC 205"},
	};
	for (bad_case const &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> bad(file.begin(), file.begin() + c.length);
		// Offset 1 changes a single byte, turning GST into GAT. Other offsets take a 32-bit
		// little-endian value, so the patched field must lie within the bytes kept.
		if (c.patch_at == 1) {
			bad[1] = c.patch;
		} else if (c.patch_at) {
			write_le_32(&bad[c.patch_at], c.patch);
		}
		std::string path = dir + "/bad.gst";
		ASSERT_TRUE(test_write_file(path, bad.data(), bad.size()));
		// Each case gets a fresh machine, so nothing from an earlier load attempt can affect the
		// result.
		build(program_image());
		testing::internal::CaptureStderr();
		EXPECT_EQ(load_gst(gen, path.c_str()), 0u);
		// Ends the capture as well as returning its text. GoogleTest allows one stderr capture at
		// a time, so this has to happen before the next case starts its own.
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.message), std::string::npos) << err;
	}
	EXPECT_EQ(load_gst(gen, (dir + "/missing.gst").c_str()), 0u);
}

TEST_F(Gst, BankAddressFromTheFileGoesThroughTheMap)
{
	build(program_image());
	scribble(gen, 0x27);
	std::string path = test_temp_dir() + "/bank.gst";
	ASSERT_TRUE(save_gst(gen, path.c_str(), 0x204, nullptr));
	std::vector<uint8_t> file = read_file(path);
	struct bank_case {
		uint32_t address;
		bool     direct;
	};
	bank_case const cases[] = {
		{0x3F8000, true},     // inside the cartridge rows (a mirror of the small image)
		{0x400000, false},    // past the cartridge: no direct pointer
		{0xFF8000, false},
	};
	for (bank_case const &c : cases) {
		SCOPED_TRACE(c.address);
		// Overwrites the same four bytes on each pass, so the rest of the file stays as saved.
		write_le_32(&file[GST_Z80_REGS + (uint32_t)GST_Z80_BANK], c.address);
		ASSERT_TRUE(test_write_file(path, file.data(), file.size()));
		build(program_image());
		// A bank outside the cartridge does not make the file invalid: the load still succeeds,
		// and only the direct pointer is absent.
		ASSERT_EQ(load_gst(gen, path.c_str()), 0x204u);
		// The register counts 32 KB steps: 0x3F8000 gives 0x7F, 0x400000 gives 0x80 and 0xFF8000
		// gives 0x1FF.
		EXPECT_EQ(gen->z80_bank_reg, c.address >> 15);
		uint8_t *window = (uint8_t *)gen->z80->mem_pointers[1];
		if (c.direct) {
			ASSERT_NE(window, nullptr);
			uint8_t *cart = (uint8_t *)gen->cart;
			// The whole 32 KB window has to fit, not just its first byte, since the Z80 can read
			// anywhere in it through this pointer.
			EXPECT_TRUE(window >= cart && window + 0x8000 <= cart + 0x80000);
		} else {
			EXPECT_EQ(window, nullptr);
		}
	}
}
