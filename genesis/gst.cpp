// GST save-state files: reading one into a running Mega Drive and writing
// one from it, part by part at the format's fixed offsets. Component: gst.
#include "genesis/gst.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/saves.h"
#include "core/util.h"
#include "cpu/m68k_core.h"
#include "cpu/z80_to_x86.h"
#include "genesis/genesis.h"
#include "sound/ym2612.h"
#include "video/vdp.h"

static char const gst_ident[5] = {'G', 'S', 'T', 0x40, (char)0xE0};
enum { GST_RAM_BLOCK = 4096 };

static bool gst_read_at(FILE *file, uint32_t offset, void *buffer, size_t size)
{
	return !fseek(file, offset, SEEK_SET) && fread(buffer, 1, size, file) == size;
}

static bool gst_write_at(FILE *file, uint32_t offset, void const *buffer, size_t size)
{
	return !fseek(file, offset, SEEK_SET) && fwrite(buffer, 1, size, file) == size;
}

// ---- 68000 ------------------------------------------------------------------------

// SR bits 0-4 and the context's flag bytes (X, N, Z, V, C).
static uint8_t const m68k_flag_bits[5] = {4, 3, 2, 1, 0};
enum { SR_SUPERVISOR = 0x2000 };

uint32_t m68k_load_gst(m68k_context *context, FILE *file)
{
	uint8_t block[GST_68K_SIZE];
	if (!gst_read_at(file, GST_68K_REGS, block, sizeof(block))) {
		fputs("Failed to read 68K registers from savestate\n", stderr);
		return 0;
	}
	uint8_t *p = block;
	for (int i = 0; i < 8; i++, p += 4) {
		context->dregs[i] = read_le_32(p);
	}
	for (int i = 0; i < 8; i++, p += 4) {
		context->aregs[i] = read_le_32(p);
	}
	uint32_t pc = read_le_32(block + 0x48);
	uint16_t sr = read_le_16(block + 0x50);
	context->trace_pending = 0;
	// Bits the 68000 does not have (SR 0x58E0) read as 0 there, whatever the file says.
	context->status = (sr >> 8) & M68K_STATUS_BITS;
	for (int i = 0; i < 5; i++) {
		context->flags[i] = sr >> m68k_flag_bits[i] & 1;
	}
	context->aregs[8] = read_le_32(block + ((sr & SR_SUPERVISOR) ? 0x52 : 0x56));
	return pc;
}

bool m68k_save_gst(m68k_context *context, uint32_t pc, FILE *file)
{
	uint8_t block[GST_68K_SIZE] = {0};
	uint8_t *p = block;
	for (int i = 0; i < 8; i++, p += 4) {
		write_le_32(p, context->dregs[i]);
	}
	for (int i = 0; i < 8; i++, p += 4) {
		write_le_32(p, context->aregs[i]);
	}
	write_le_32(block + 0x48, pc);
	uint16_t sr = context->status << 8;
	for (int i = 0; i < 5; i++) {
		sr |= (context->flags[i] & 1) << m68k_flag_bits[i];
	}
	write_le_16(block + 0x50, sr);
	// 0xD2 always holds the user stack pointer, 0xD6 the supervisor one.
	bool super = sr & SR_SUPERVISOR;
	write_le_32(block + 0x52, super ? context->aregs[8] : context->aregs[7]);
	write_le_32(block + 0x56, super ? context->aregs[7] : context->aregs[8]);
	if (!gst_write_at(file, GST_68K_REGS, block, sizeof(block))) {
		fputs("Failed to write 68K registers to savestate\n", stderr);
		return false;
	}
	return true;
}

// ---- VDP --------------------------------------------------------------------------

bool vdp_load_gst(vdp_context *vdp, FILE *file)
{
	uint8_t regs[VDP_REGS];
	if (!gst_read_at(file, GST_VDP_REGS, regs, sizeof(regs))) {
		fputs("Failed to read VDP registers from savestate\n", stderr);
		return false;
	}
	for (uint16_t i = 0; i < VDP_REGS; i++) {
		vdp_control_port_write(vdp, 0x8000 | i << 8 | regs[i], vdp->cycles);
	}
	uint8_t words[CRAM_SIZE * 2];
	if (fread(words, 1, sizeof(words), file) != sizeof(words)) {
		fputs("Failed to read CRAM from savestate\n", stderr);
		return false;
	}
	for (uint16_t i = 0; i < CRAM_SIZE; i++) {
		write_cram_internal(vdp, i, read_le_16(words + i * 2));
	}
	if (fread(words, 1, GST_VSRAM_WORDS * 2, file) != GST_VSRAM_WORDS * 2) {
		fputs("Failed to read VSRAM from savestate\n", stderr);
		return false;
	}
	for (uint32_t i = 0; i < GST_VSRAM_WORDS; i++) {
		vdp->vsram[i] = read_le_16(words + i * 2);
	}
	uint8_t *vram = (uint8_t *)malloc(VRAM_SIZE);
	bool ok = vram && gst_read_at(file, GST_VRAM, vram, VRAM_SIZE);
	if (ok) {
		for (uint32_t i = 0; i < VRAM_SIZE; i++) {
			vdp->vram[i] = vram[i];
			vdp_check_update_sat_byte(vdp, i, vram[i]);
		}
	} else {
		fputs("Failed to read VRAM from savestate\n", stderr);
	}
	free(vram);
	return ok;
}

bool vdp_save_gst(vdp_context *vdp, FILE *file)
{
	if (!gst_write_at(file, GST_VDP_REGS, vdp->regs, VDP_REGS)) {
		fputs("Error writing VDP regs to savestate\n", stderr);
		return false;
	}
	uint8_t words[CRAM_SIZE * 2];
	for (int i = 0; i < CRAM_SIZE; i++) {
		write_le_16(words + i * 2, vdp->cram[i]);
	}
	if (!gst_write_at(file, GST_CRAM, words, sizeof(words))) {
		fputs("Error writing CRAM to savestate\n", stderr);
		return false;
	}
	for (uint32_t i = 0; i < GST_VSRAM_WORDS; i++) {
		write_le_16(words + i * 2, vdp->vsram[i]);
	}
	if (!gst_write_at(file, GST_VSRAM, words, GST_VSRAM_WORDS * 2)) {
		fputs("Error writing VSRAM to savestate\n", stderr);
		return false;
	}
	if (!gst_write_at(file, GST_VRAM, vdp->vram, VRAM_SIZE)) {
		fputs("Error writing VRAM to savestate\n", stderr);
		return false;
	}
	return true;
}

// ---- YM2612 -----------------------------------------------------------------------

bool ym_load_gst(ym2612_context *ym, FILE *file)
{
	uint8_t regs[512];
	if (!gst_read_at(file, GST_YM2612, regs, sizeof(regs))) {
		return false;
	}
	for (uint32_t i = 0; i < sizeof(regs); i++) {
		if (i < 256) {
			ym_address_write_part1(ym, i);
		} else {
			ym_address_write_part2(ym, i & 0xFF);
		}
		ym_data_write(ym, regs[i]);
	}
	return true;
}

// Only the registers the chip keeps an image of are stored; the rest read 0xFF.
bool ym_save_gst(ym2612_context *ym, FILE *file)
{
	uint8_t regs[512];
	memset(regs, 0xFF, sizeof(regs));
	memcpy(regs + 0x21, ym->part1_regs, sizeof(ym->part1_regs));
	memcpy(regs + 256 + 0x30, ym->part2_regs, sizeof(ym->part2_regs));
	return gst_write_at(file, GST_YM2612, regs, sizeof(regs));
}

// ---- Z80 --------------------------------------------------------------------------

// F: S bit 7, Z bit 6, H bit 4, P/V bit 2, N bit 1, C bit 0.
static uint8_t const z80_flag_bits[6][2] = {
	{ZF_C, 0}, {ZF_N, 1}, {ZF_PV, 2}, {ZF_H, 4}, {ZF_Z, 6}, {ZF_S, 7},
};

static uint8_t z80_pack_flags(uint8_t const *flags)
{
	uint8_t f = 0;
	for (auto const &bit : z80_flag_bits) {
		f |= (flags[bit[0]] & 1) << bit[1];
	}
	return f;
}

static void z80_unpack_flags(uint8_t *flags, uint8_t f)
{
	for (auto const &bit : z80_flag_bits) {
		flags[bit[0]] = f >> bit[1] & 1;
	}
}

// Register pairs of the block: offset, then the low and high register.
static uint8_t const z80_pairs[5][3] = {
	{GST_Z80_BC, Z80_C, Z80_B}, {GST_Z80_DE, Z80_E, Z80_D}, {GST_Z80_HL, Z80_L, Z80_H},
	{GST_Z80_IX, Z80_IXL, Z80_IXH}, {GST_Z80_IY, Z80_IYL, Z80_IYH},
};

bool z80_load_gst(z80_context *z80, FILE *file)
{
	genesis_context *gen = (genesis_context *)z80->system;
	uint8_t block[GST_Z80_SIZE];
	if (!gst_read_at(file, GST_Z80_REGS, block, sizeof(block))) {
		fputs("Failed to read Z80 registers from savestate\n", stderr);
		return false;
	}
	z80_unpack_flags(z80->flags, block[GST_Z80_F]);
	z80->regs[Z80_A] = block[GST_Z80_A];
	z80_unpack_flags(z80->alt_flags, block[GST_Z80_F2]);
	z80->alt_regs[Z80_A] = block[GST_Z80_A2];
	for (auto const &pair : z80_pairs) {
		z80->regs[pair[1]] = block[pair[0]];
		z80->regs[pair[2]] = block[pair[0] + 1];
	}
	for (int i = 0; i < 3; i++) {
		uint8_t const *pair = z80_pairs[i];
		z80->alt_regs[pair[1]] = block[pair[0] + 0x20];
		z80->alt_regs[pair[2]] = block[pair[0] + 0x21];
	}
	z80->pc = read_le_16(block + GST_Z80_PC);
	z80->sp = read_le_16(block + GST_Z80_SP);
	z80->regs[Z80_I] = block[GST_Z80_I];
	z80->iff1 = z80->iff2 = block[GST_Z80_IFF] != 0;
	z80->reset = !block[GST_Z80_RUNNING];
	z80->busreq = block[GST_Z80_BUSREQ];
	// The bank window is pointed through the 68000's map, which bounds it to
	// what the machine really maps there.
	gen->z80_bank_reg = (read_le_32(block + GST_Z80_BANK) >> 15) & 0x1FF;
	gen_update_z80_bank_pointer(gen);

	uint8_t ram[GEN_ZRAM_SIZE];
	if (!gst_read_at(file, GST_Z80_RAM, ram, sizeof(ram))) {
		fputs("Failed to read Z80 RAM from savestate\n", stderr);
		return false;
	}
	for (uint32_t i = 0; i < GEN_ZRAM_SIZE; i++) {
		if (gen->zram[i] != ram[i]) {
			gen->zram[i] = ram[i];
			z80_handle_code_write(i, z80);
		}
	}
	z80_halt_from_memory(z80);
	z80->resume_pc = nullptr;
	z80->extra_pc = nullptr;
	return true;
}

bool z80_save_gst(z80_context *z80, FILE *file)
{
	genesis_context *gen = (genesis_context *)z80->system;
	uint8_t block[GST_Z80_SIZE] = {0};
	block[GST_Z80_F] = z80_pack_flags(z80->flags);
	block[GST_Z80_A] = z80->regs[Z80_A];
	block[GST_Z80_F2] = z80_pack_flags(z80->alt_flags);
	block[GST_Z80_A2] = z80->alt_regs[Z80_A];
	for (auto const &pair : z80_pairs) {
		block[pair[0]] = z80->regs[pair[1]];
		block[pair[0] + 1] = z80->regs[pair[2]];
	}
	for (int i = 0; i < 3; i++) {
		uint8_t const *pair = z80_pairs[i];
		block[pair[0] + 0x20] = z80->alt_regs[pair[1]];
		block[pair[0] + 0x21] = z80->alt_regs[pair[2]];
	}
	write_le_16(block + GST_Z80_PC, z80->pc);
	write_le_16(block + GST_Z80_SP, z80->sp);
	block[GST_Z80_I] = z80->regs[Z80_I];
	block[GST_Z80_IFF] = z80->iff1;
	block[GST_Z80_RUNNING] = !z80->reset;
	block[GST_Z80_BUSREQ] = z80->busreq;
	write_le_32(block + GST_Z80_BANK, gen->z80_bank_reg * 0x8000u);
	if (!gst_write_at(file, GST_Z80_REGS, block, sizeof(block))) {
		return false;
	}
	if (!gst_write_at(file, GST_Z80_RAM, gen->zram, GEN_ZRAM_SIZE)) {
		fputs("Failed to write Z80 RAM to savestate\n", stderr);
		return false;
	}
	return true;
}

// ---- whole files ------------------------------------------------------------------

static bool gst_load_ram(genesis_context *gen, FILE *file)
{
	if (fseek(file, GST_68K_RAM, SEEK_SET)) {
		return false;
	}
	uint8_t block[GST_RAM_BLOCK];
	for (uint32_t offset = 0; offset < GEN_WORK_RAM_WORDS * 2; offset += GST_RAM_BLOCK) {
		if (fread(block, 1, sizeof(block), file) != sizeof(block)) {
			return false;
		}
		for (uint32_t i = 0; i < GST_RAM_BLOCK; i += 2) {
			uint16_t word = read_be_16(block + i);
			uint16_t *ram = gen->work_ram + (offset + i) / 2;
			if (*ram != word) {
				*ram = word;
				m68k_handle_code_write(0xFF0000 + offset + i, gen->m68k);
			}
		}
	}
	return true;
}

// The format holds a Mega Drive's FM chip and Z80: a Pico or Copera, which
// has neither, can neither read nor write it.
static bool gst_fits(genesis_context const *gen, char const *path)
{
	if (gen->ym && gen->z80) {
		return true;
	}
	fprintf(stderr, "%s: GST save states are for machines with an FM chip and a Z80\n", path);
	return false;
}

// Reads the GST file open as `file` (`path` names it in messages).
static uint32_t read_gst(genesis_context *gen, FILE *file, char const *path)
{
	char ident[5];
	if (fread(ident, 1, sizeof(ident), file) != sizeof(ident)) {
		fprintf(stderr, "Could not read ident code from %s\n", path);
		return 0;
	}
	if (memcmp(ident, gst_ident, 3)) {
		fprintf(stderr, "%s doesn't appear to be a GST savestate. The ident code is %c%c%c\\x%X\\x%X instead of GST\\x40\\xE0.\n",
		        path, ident[0], ident[1], ident[2], ident[3], ident[4]);
		return 0;
	}
	// The 68000 sees 24 address bits. A PC it cannot fetch from (zero, odd,
	// outside memory it can run) is refused before any code is looked up for
	// it: no state taken at an instruction boundary holds one, and going on
	// there would freeze the machine.
	uint32_t pc = m68k_load_gst(gen->m68k, file) & 0xFFFFFF;
	bool ok = pc && m68k_pc_runnable(gen->m68k, pc) && vdp_load_gst(gen->vdp, file)
	          && ym_load_gst(gen->ym, file) && z80_load_gst(gen->z80, file);
	if (!ok) {
		if (pc & 1) {
			fprintf(stderr, "Savestate has an odd 68K PC %X\n", pc);
		} else if (pc && !m68k_pc_runnable(gen->m68k, pc)) {
			fprintf(stderr, "Savestate has a 68K PC outside memory it can run %X\n", pc);
		}
		return 0;
	}
	gen->ports[0].control = 0x40;
	gen->ports[1].control = 0x40;
	if (!gst_load_ram(gen, file)) {
		fputs("Failed to read 68K RAM from savestate\n", stderr);
		return 0;
	}
	gen->m68k->resume_pc = get_native_address_trans(gen->m68k, pc);
	gen->m68k->stack_storage_count = 0;   // a 68000 taken waiting in a STOP had its wait's
	gen->m68k->boundary_address = pc;
	return pc;
}

uint32_t load_gst(genesis_context *gen, char const *path)
{
	if (!gst_fits(gen, path)) {
		return 0;
	}
	FILE *file = fopen(path, "rb");
	if (!file) {
		fprintf(stderr, "Could not open file %s for reading\n", path);
		return 0;
	}
	uint32_t pc = read_gst(gen, file, path);
	fclose(file);
	return pc;
}

uint32_t load_gst_from(genesis_context *gen, FILE *file, char const *path)
{
	return gst_fits(gen, path) ? read_gst(gen, file, path) : 0;
}

// The file is put together in memory and written in one piece, so that it
// replaces a slot's old file whole or not at all.
bool save_gst(genesis_context *gen, char const *path, uint32_t pc, char **why)
{
	if (!gst_fits(gen, path)) {
		return false;
	}
	uint8_t *image = (uint8_t *)calloc(GST_FILE_SIZE, 1);
	FILE    *file  = image ? fmemopen(image, GST_FILE_SIZE, "r+") : nullptr;
	if (!file) {
		fprintf(stderr, "Could not make %s in memory: %s\n", path, strerror(errno));
		free(image);
		return false;
	}
	if (fwrite(gst_ident, 1, sizeof(gst_ident), file) != sizeof(gst_ident)) {
		fputs("Error writing signature to savestate\n", stderr);
		fclose(file);
		free(image);
		return false;
	}
	bool ok = m68k_save_gst(gen->m68k, pc, file) && z80_save_gst(gen->z80, file)
	          && vdp_save_gst(gen->vdp, file) && ym_save_gst(gen->ym, file);
	if (ok) {
		uint8_t block[GST_RAM_BLOCK];
		ok = !fseek(file, GST_68K_RAM, SEEK_SET);
		for (uint32_t offset = 0; ok && offset < GEN_WORK_RAM_WORDS * 2; offset += GST_RAM_BLOCK) {
			for (uint32_t i = 0; i < GST_RAM_BLOCK; i += 2) {
				write_be_16(block + i, gen->work_ram[(offset + i) / 2]);
			}
			ok = fwrite(block, 1, sizeof(block), file) == sizeof(block);
		}
		if (!ok) {
			fputs("Failed to write 68K RAM to savestate\n", stderr);
		}
	}
	// Writes past the end fail only when the stream is flushed.
	ok = fclose(file) == 0 && ok;
	ok = ok && saves_write_slot(path, nullptr, 0, image, GST_FILE_SIZE, why);
	free(image);
	return ok;
}
