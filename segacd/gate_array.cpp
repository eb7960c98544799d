// The Sega CD gate array: the register windows of the main 68000 (0xA12000)
// and the sub 68000 (0xFF8000), Word RAM in its 2M and 1M modes with the cell
// and dot views, the PRG-RAM window, the font expander and the byte sink of
// the CD data controller's transfers. Component: segacd.
#include <cstdio>
#include <cstring>

#include "cpu/m68k_core.h"
#include "genesis/genesis.h"
#include "segacd/segacd_internal.h"

// Both CPUs reach shared state in segacd_context through these handlers. Accesses from the main
// side mostly charge refresh and run the sub side up to the main CPU's time before touching a
// register, while sub side accesses charge refresh and catch up only the unit the register belongs
// to. Bits in gate_regs[1], together with main_owns_word_ram and bank_select, decide which CPU
// sees which part of Word RAM; a change there moves direct memory pointers and drops translated
// code. The CDC sink returns 0 when its destination cannot take a byte, and the handlers that
// remove such an obstacle call lc8951_resume_transfer.
static segacd_context *cd_of_sub(void *context)
{
	return (segacd_context *)((m68k_context *)context)->system;
}

static genesis_context *gen_of_main(void *context)
{
	return (genesis_context *)((m68k_context *)context)->system;
}

static segacd_context *cd_of_main(void *context)
{
	return gen_of_main(context)->segacd;
}

static m68k_context *main_cpu(segacd_context *cd)
{
	return cd->genesis ? cd->genesis->m68k : nullptr;
}

// Converts the main CPU's current cycle to the Sega CD time base, so it can be compared with sub
// CPU cycles. Needs cd->genesis to be set, unlike the helpers that go through main_cpu.
uint32_t scd_main_now(segacd_context *cd)
{
	return gen_cycle_to_scd(cd->genesis->m68k->current_cycle, cd->genesis);
}

// ---- views ----------------------------------------------------------------------------------

static void invalidate_main(segacd_context *cd, uint32_t start, uint32_t end)
{
	m68k_context *m = main_cpu(cd);
	if (m) {
		m68k_invalidate_code_range(m, start + cd->main_base, end + cd->main_base);
	}
}

static void main_code_write(segacd_context *cd, uint32_t address)
{
	m68k_context *m = main_cpu(cd);
	if (m) {
		m68k_handle_code_write(address + cd->main_base, m);
	}
}

// Sets the two 128 KB pointer slots that follow the PRG-RAM window's slot. They must be null in 1M
// mode, because there the banks interleave word by word and a flat pointer would show both banks
// mixed.
void scd_map_main_word_ram(segacd_context *cd, bool mapped)
{
	m68k_context *m = main_cpu(cd);
	if (!m) {
		return;
	}
	m->mem_pointers[cd->main_ptr_base + 1] = mapped ? cd->word_ram : nullptr;
	m->mem_pointers[cd->main_ptr_base + 2] = mapped ? cd->word_ram + 0x20000 : nullptr;
}

// Needed whenever ownership, mode or bank changes: the same CPU addresses then show different
// bytes, so code translated from the old contents must go on both sides.
void scd_invalidate_word_ram_code(segacd_context *cd)
{
	invalidate_main(cd, SCD_MAIN_WORD_RAM, SCD_MAIN_WORD_RAM + 0x40000);
	m68k_invalidate_code_range(cd->sub_m68k, SCD_SUB_WORD_RAM, 0x0E0000);
}

// The window has memory behind it only while the sub CPU is halted. Bits 6 and 7 of register 1
// pick a 128 KB bank: 0x0080 gives bank 2, which starts at PRG-RAM offset 0x40000. Call it after
// the halt state or those bits have been stored, since it reads both.
void scd_point_prg_window(segacd_context *cd)
{
	m68k_context *m = main_cpu(cd);
	if (!m) {
		return;
	}
	uint32_t bank = (cd->gate_regs[1] >> 6) & 3;
	m->mem_pointers[cd->main_ptr_base] = scd_sub_halted(cd) ? cd->prg_ram + bank * 0x20000 : nullptr;
	invalidate_main(cd, SCD_MAIN_PRG_WINDOW, SCD_MAIN_PRG_WINDOW + 0x20000);
}

// Word n of the sub CPU's bank sits at word index 2n when ret is 1 and at 2n + 1 when ret is 0.
// The + 2 is in bytes, hence one word.
static void point_sub_bank(segacd_context *cd, uint8_t ret)
{
	cd->sub_m68k->mem_pointers[1] = ret ? cd->word_ram : cd->word_ram + 2;
}

// ---- main CPU Word RAM handlers ------------------------------------------------------------------

static bool one_meg(segacd_context const *cd)
{
	return cd->gate_regs[1] & SCD_MM_MODE;
}

// Turns a cell-ordered address into a linear one in a bitmap 256 bytes wide, so that successive
// longs of a cell lie one line apart. Address 0x0004 becomes 0x0100, and 0x0406 becomes 0x0106:
// second column, second line, second word. The ranges differ in column height, 256, 128, 64 and
// then 32 lines, so the bits that select the column move down by one in each.
uint32_t scd_cell_translate(uint32_t a)
{
	if (a <= 0xFFFF) {
		return ((a >> 8) & 0xFC) | ((a << 6) & 0xFF00) | (a & 2);
	}
	if (a <= 0x17FFF) {
		return ((a >> 7) & 0xFC) | ((a << 6) & 0x7F00) | (a & 2) | 0x10000;
	}
	if (a <= 0x1BFFF) {
		return ((a >> 6) & 0xFC) | ((a << 6) & 0x3F00) | (a & 2) | 0x18000;
	}
	// Keeping bits 13 to 16 of the address makes this case serve two separate 8 KB areas, at
	// 0x1C000 and 0x1E000. For example, 0x1C080 becomes 0x1C004, the top of the second column.
	return ((a >> 5) & 0xFC) | ((a << 6) & 0x1F00) | (a & 0x1E002);
}

// Word RAM word index of a main CPU access in 1M mode; `cell` picks the
// cell-image translation.
static uint32_t main_1m_word(segacd_context *cd, uint32_t a, bool cell)
{
	uint32_t t = cell ? scd_cell_translate(a & 0x1FFFE) : (a & 0x1FFFE);
	// The byte offset t is even, so it already equals twice the word number, and adding
	// bank_select picks the main CPU's half of the interleaved pair. Offset 4 with bank 1 gives
	// index 5.
	return (t + cd->bank_select) & 0x1FFFF;
}

static uint16_t main_view_read_16(void *context, uint32_t a, bool cell)
{
	segacd_context *cd = cd_of_main(context);
	if (!one_meg(cd)) {
		return 0xFFFF;
	}
	return scd_word_ram_words(cd)[main_1m_word(cd, a, cell)];
}

// The byte argument is -1 for a whole word, 0 for the high (even) byte and 1 for the low (odd)
// byte. Outside 1M mode the write is dropped, matching the 0xFFFF that reads return.
static void main_view_write(void *context, uint32_t a, bool cell, uint16_t value, int byte)
{
	segacd_context *cd = cd_of_main(context);
	if (!one_meg(cd)) {
		return;
	}
	uint32_t t = cell ? scd_cell_translate(a & 0x1FFFE) : (a & 0x1FFFE);
	uint16_t *w = scd_word_ram_words(cd) + ((t + cd->bank_select) & 0x1FFFF);
	if (byte < 0) {
		*w = value;
	} else if (byte) {
		*w = (*w & 0xFF00) | (value & 0xFF);
	} else {
		*w = (uint16_t)((*w & 0x00FF) | (value << 8));
	}
	// Uses the translated offset t, so a write through the cell view reports the linear address
	// whose contents changed.
	main_code_write(cd, SCD_MAIN_WORD_RAM + t);
}

uint16_t scd_main_word_ram_read_16(uint32_t address, void *context)
{
	return main_view_read_16(context, address, false);
}

uint8_t scd_main_word_ram_read_8(uint32_t address, void *context)
{
	uint16_t w = main_view_read_16(context, address, false);
	return (address & 1) ? (uint8_t)w : (uint8_t)(w >> 8);
}

void *scd_main_word_ram_write_16(uint32_t address, void *context, uint16_t value)
{
	main_view_write(context, address, false, value, -1);
	return context;
}

void *scd_main_word_ram_write_8(uint32_t address, void *context, uint8_t value)
{
	main_view_write(context, address, false, value, address & 1);
	return context;
}

uint16_t scd_main_cell_read_16(uint32_t address, void *context)
{
	return main_view_read_16(context, address, true);
}

uint8_t scd_main_cell_read_8(uint32_t address, void *context)
{
	uint16_t w = main_view_read_16(context, address, true);
	return (address & 1) ? (uint8_t)w : (uint8_t)(w >> 8);
}

void *scd_main_cell_write_16(uint32_t address, void *context, uint16_t value)
{
	main_view_write(context, address, true, value, -1);
	return context;
}

void *scd_main_cell_write_8(uint32_t address, void *context, uint8_t value)
{
	main_view_write(context, address, true, value, address & 1);
	return context;
}

// ---- sub CPU dot image (1M) and the stall on Word RAM it does not own (2M) -----------------------

static uint16_t *sub_dot_word(segacd_context *cd, uint32_t a)
{
	uint32_t bank_word = (a >> 2) & 0xFFFF;
	return scd_word_ram_words(cd) + 2 * bank_word + (cd->bank_select ^ 1);
}

static uint8_t dot_pixel(segacd_context *cd, uint32_t a)
{
	return (*sub_dot_word(cd, a) >> (12 - 4 * (a & 3))) & 0xF;
}

static void dot_write(segacd_context *cd, uint32_t a, uint8_t pixel)
{
	pixel &= 0xF;
	uint16_t *w = sub_dot_word(cd, a);
	uint32_t shift = 12 - 4 * (a & 3);
	uint8_t old = (*w >> shift) & 0xF;
	// Bits 3 and 4 of register 1 select the priority mode. Mode 1 writes a non-zero pixel only
	// over a zero one, mode 2 lets any non-zero pixel replace the old one, and the other values
	// store the pixel unconditionally, zero included.
	switch ((cd->gate_regs[1] >> 3) & 3) {
	case 1:
		if (!pixel || old) {
			return;
		}
		break;
	case 2:
		if (!pixel) {
			return;
		}
		break;
	default:
		break;
	}
	*w = (uint16_t)((*w & ~(0xF << shift)) | (pixel << shift));
}

// A 2M write while the main CPU owns Word RAM lands at once, and the sub CPU
// then waits until Word RAM is handed over.
static void sub_stall_write(segacd_context *cd, uint32_t a, uint16_t value, int byte)
{
	if (byte < 0) {
		memcpy(cd->word_ram + (a & 0x3FFFE), &value, 2);
	} else {
		// Words are kept in host order, so the ^ 1 turns a 68000 byte address into the matching
		// host byte.
		cd->word_ram[(a & 0x3FFFF) ^ 1] = (uint8_t)value;
	}
	main_code_write(cd, SCD_MAIN_WORD_RAM + (a & 0x3FFFF));
	cd->sub_stalled = 1;
	m68k_context *sub = cd->sub_m68k;
	sub->should_return = 1;
	// Pulling both limits back to the present, with should_return set, ends the sub CPU's current
	// run. The stall is lifted in main_mode_write when Word RAM is handed over.
	sub->sync_cycle = sub->target_cycle = sub->current_cycle;
}

uint16_t scd_sub_dot_read_16(uint32_t address, void *context)
{
	segacd_context *cd = cd_of_sub(context);
	if (!one_meg(cd)) {
		return 0xFFFF;
	}
	address &= ~1u;
	// Expands two neighbouring pixels into two bytes with zero upper nibbles, so pixels 0xA and
	// 0x3 read as 0x0A03.
	return (uint16_t)(dot_pixel(cd, address) << 8 | dot_pixel(cd, address + 1));
}

uint8_t scd_sub_dot_read_8(uint32_t address, void *context)
{
	segacd_context *cd = cd_of_sub(context);
	return one_meg(cd) ? dot_pixel(cd, address) : 0xFF;
}

void *scd_sub_dot_write_16(uint32_t address, void *context, uint16_t value)
{
	segacd_context *cd = cd_of_sub(context);
	if (!one_meg(cd)) {
		sub_stall_write(cd, address, value, -1);
		return context;
	}
	address &= ~1u;
	dot_write(cd, address, (uint8_t)(value >> 8));
	dot_write(cd, address + 1, (uint8_t)value);
	return context;
}

void *scd_sub_dot_write_8(uint32_t address, void *context, uint8_t value)
{
	segacd_context *cd = cd_of_sub(context);
	if (!one_meg(cd)) {
		sub_stall_write(cd, address, value, address & 1);
		return context;
	}
	dot_write(cd, address, value);
	return context;
}

// ---- main CPU registers ------------------------------------------------------------------------

static void main_sync(segacd_context *cd, m68k_context *m68k)
{
	gen_update_refresh_free_access(m68k);
	scd_run(cd, scd_main_now(cd));
}

// Has an effect only if the CPU asking is the selected destination. DSR must be cleared before the
// transfer resumes, because the byte sink refuses data while it is set.
static void host_data_read(segacd_context *cd, uint8_t dest)
{
	if (scd_cdc_dest(cd) != dest) {
		return;
	}
	if (cd->gate_regs[2] & SCD_CDC_DSR) {
		cd->gate_regs[2] &= ~SCD_CDC_DSR;
		lc8951_resume_transfer(&cd->cdc);
	}
	scd_calculate_target(cd);
}

static uint16_t main_reg_read(segacd_context *cd, uint32_t reg)
{
	switch (reg) {
	case 0: {
		// Register 0 is assembled from live state, not from gate_regs[0]. Bit 8 stays set until
		// the level-2 request has been taken, and bit 1 reads as set under either a bus request or
		// reset.
		uint16_t v = cd->reset_released;
		if (cd->gate_regs[25] & 4) {
			v |= 0x8000;
		}
		if (cd->int2_cycle != SCD_NO_CYCLE) {
			v |= 0x0100;
		}
		if (cd->busreq || !cd->reset_released) {
			v |= 2;
		}
		return v;
	}
	case 1:
		// Hides the priority mode bits from the main CPU.
		return cd->gate_regs[1] & ~0x18;
	case 2:
		return cd->gate_regs[2];
	case 3: {
		uint16_t v;
		// This register is the low word of the level-4 autovector at 0x70 in the main CPU's vector
		// table, the horizontal interrupt on the Genesis. Reads and writes work directly on the
		// BIOS image.
		memcpy(&v, cd->bios_main + 0x72, 2);
		return v;
	}
	case 4: {
		// The value is taken before host_data_read, which may resume the transfer and let the next
		// word overwrite the register.
		uint16_t v = cd->gate_regs[4];
		host_data_read(cd, SCD_DD_MAIN);
		return v;
	}
	case 5:
		return 0xFFFF;
	default:
		return reg < 24 ? cd->gate_regs[reg] : 0xFFFF;
	}
}

uint16_t scd_main_gate_read_16(uint32_t address, void *context)
{
	segacd_context *cd = cd_of_main(context);
	main_sync(cd, (m68k_context *)context);
	return main_reg_read(cd, (address >> 1) & 0xFF);
}

uint8_t scd_main_gate_read_8(uint32_t address, void *context)
{
	segacd_context *cd = cd_of_main(context);
	main_sync(cd, (m68k_context *)context);
	uint16_t v = main_reg_read(cd, (address & 0xFE) >> 1);
	return (address & 1) ? (uint8_t)v : (uint8_t)(v >> 8);
}

// Raises a level-2 interrupt on the sub CPU if that level is enabled, then applies bus request and
// reset. The request is stamped before the run to the present, and the halt state is compared only
// after that run, so sub CPU code due before this write still executes under the old state.
static void sub_control_write(segacd_context *cd, uint16_t value)
{
	m68k_context *sub = cd->sub_m68k;
	uint32_t divider = sub->options->gen.clock_divider;
	uint32_t now = scd_main_now(cd);
	if ((value & 0x100) && (cd->gate_regs[25] & 4)) {
		if (cd->int2_cycle != SCD_NO_CYCLE) {
			// The earlier request must be taken first: let the sub CPU reach it.
			if (now > 4 * divider) {
				scd_run(cd, now - 4 * divider);
			}
			// Steps one sub CPU clock at a time so that the run ends soon after the old request is
			// taken. The guard bounds the loop when the sub CPU cannot take the interrupt or makes
			// no progress.
			for (uint32_t guard = 0; cd->int2_cycle != SCD_NO_CYCLE && sub->current_cycle < now
			                         && guard < 4096; guard++) {
				scd_run(cd, sub->current_cycle + divider);
			}
		}
		cd->int2_cycle = now;
	}
	scd_run(cd, now);
	bool was_halted = scd_sub_halted(cd);
	uint8_t old_released = cd->reset_released;
	cd->busreq = (value >> 1) & 1;
	cd->reset_released = value & 1;
	// Only a change from held to released requests a reset; writing 1 again does nothing here.
	if (!old_released && cd->reset_released) {
		cd->reset_pending = 1;
	}
	bool halted = scd_sub_halted(cd);
	if (halted == was_halted) {
		return;
	}
	scd_point_prg_window(cd);
	if (!halted) {
		uint32_t bank = (cd->gate_regs[1] >> 6) & 3;
		// While halted, the sub CPU's PRG-RAM was open to the main CPU through this bank's window,
		// so code translated from it may be stale.
		m68k_invalidate_code_range(sub, bank * 0x20000, (bank + 1) * 0x20000);
		// The byte sink refuses PRG-RAM data while the sub CPU is halted, so a transfer held up
		// there has to be restarted now.
		if (scd_cdc_dest(cd) == SCD_DD_PRG_RAM) {
			lc8951_resume_transfer(&cd->cdc);
		}
	}
}

// Bits 0 to 4 are carried over from the old value and bits 6 to 15 come from the write; DMNA is
// then handled by mode. In 1M mode, writing it as 0 asks for a bank swap and shows DMNA set until
// the sub CPU flips RET. In 2M mode, setting it gives Word RAM to the sub CPU, while writing it as
// 0 takes nothing back.
static void main_mode_write(segacd_context *cd, uint16_t value)
{
	uint16_t old = cd->gate_regs[1];
	uint16_t r = (uint16_t)((old & 0x1F) | (value & 0xFFC0));
	if (old & SCD_MM_MODE) {
		if (value & SCD_MM_DMNA) {
			cd->main_owns_word_ram = 0;
		} else {
			cd->swap_request = 1;
			r |= SCD_MM_DMNA;
		}
	} else if ((value & SCD_MM_DMNA) && !(old & SCD_MM_DMNA)) {
		scd_map_main_word_ram(cd, false);
		cd->sub_m68k->mem_pointers[0] = cd->word_ram;
		r = (uint16_t)((r & ~SCD_MM_RET) | SCD_MM_DMNA);
		// Ownership has to change before the transfer resumes, since the byte sink refuses 2M Word
		// RAM data while the main CPU owns it.
		cd->main_owns_word_ram = 0;
		cd->sub_stalled = 0;
		if (scd_cdc_dest(cd) == SCD_DD_WORD_RAM) {
			lc8951_resume_transfer(&cd->cdc);
		}
		scd_invalidate_word_ram_code(cd);
	}
	// Stored before the window is repointed, because scd_point_prg_window reads the bank from this
	// register.
	cd->gate_regs[1] = r;
	if (((old ^ r) & 0xC0) && scd_sub_halted(cd)) {
		scd_point_prg_window(cd);
	}
}

static void main_reg_write(segacd_context *cd, m68k_context *m68k, uint32_t reg, uint16_t value)
{
	switch (reg) {
	case 0:
		sub_control_write(cd, value);
		return;
	case 1:
		main_sync(cd, m68k);
		main_mode_write(cd, value);
		return;
	case 3:
		main_sync(cd, m68k);
		memcpy(cd->bios_main + 0x72, &value, 2);
		return;
	case 4:
		main_sync(cd, m68k);
		// A write to the host data register counts as an access just as a read does: it
		// acknowledges the word and lets the transfer go on, and the value is dropped.
		host_data_read(cd, SCD_DD_MAIN);
		return;
	case 7:
		main_sync(cd, m68k);
		// The high byte belongs to the main CPU and the low byte to the sub CPU, so each side
		// keeps the other's half.
		cd->gate_regs[7] = (uint16_t)((cd->gate_regs[7] & 0xFF) | (value & 0xFF00));
		return;
	default:
		main_sync(cd, m68k);
		// Words 8 to 15 can be written only from this side, and words 16 to 23 only by the sub
		// CPU. Other registers ignore the write.
		if (reg >= 8 && reg <= 15) {
			cd->gate_regs[reg] = value;
		}
		return;
	}
}

void *scd_main_gate_write_16(uint32_t address, void *context, uint16_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	segacd_context *cd = cd_of_main(context);
	uint32_t reg = (address >> 1) & 0xFF;
	if (reg == 0) {
		// Register 0 orders the refresh charge, the level-2 request and the run itself.
		gen_update_refresh_free_access(m68k);
	}
	main_reg_write(cd, m68k, reg, value);
	return context;
}

void *scd_main_gate_write_8(uint32_t address, void *context, uint8_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	segacd_context *cd = cd_of_main(context);
	uint32_t reg = (address >> 1) & 0xFF;
	uint16_t word;
	if (reg == 3 || reg == 7) {
		// The byte is copied to both halves, so 0x12 becomes 0x1212 and register 7 takes it in its
		// high half even from the odd address.
		word = (uint16_t)(value << 8 | value);
	} else if (reg == 0) {
		gen_update_refresh_free_access(m68k);
		// An odd write leaves bit 8 clear and so cannot raise the level-2 interrupt. An even write
		// fills in the current reset and bus request bits so that they stay as they are.
		word = (address & 1) ? value : (uint16_t)(value << 8 | cd->reset_released | cd->busreq << 1);
	} else {
		uint16_t cur = reg < SCD_GATE_REGS ? cd->gate_regs[reg] : 0xFFFF;
		word = (address & 1) ? (uint16_t)((cur & 0xFF00) | value) : (uint16_t)((cur & 0x00FF) | value << 8);
	}
	main_reg_write(cd, m68k, reg, word);
	return context;
}

// ---- sub CPU registers --------------------------------------------------------------------------

void scd_refresh_access(segacd_context *cd)
{
	m68k_context *sub = cd->sub_m68k;
	uint32_t lag = 4 * sub->options->gen.clock_divider;
	uint32_t cycle = sub->current_cycle;
	if (cycle < lag || cycle - lag < cd->refresh_cycle) {
		return;
	}
	sub->current_cycle += 2 * ((cycle - lag - cd->refresh_cycle) / SCD_REFRESH_PERIOD);
	cd->refresh_cycle += SCD_REFRESH_PERIOD * ((cycle - cd->refresh_cycle) / SCD_REFRESH_PERIOD);
}

// Expands four font bits into four pixels: a 1 takes the high nibble of the colour register and a
// 0 the low one. Register 40 covers bits 15 to 12 and register 43 bits 3 to 0. With colour 0x21
// and bits 0xA000, register 40 reads 0x2121.
static uint16_t font_data(segacd_context *cd, uint32_t reg)
{
	uint16_t colour = cd->gate_regs[38];
	uint16_t bits = cd->gate_regs[39];
	uint16_t out = 0;
	for (uint32_t k = 0; k < 4; k++) {
		uint32_t bit = (43 - reg) * 4 + k;
		uint16_t nibble = (bits >> bit) & 1 ? (colour >> 4) & 0xF : colour & 0xF;
		out |= (uint16_t)(nibble << (4 * k));
	}
	return out;
}

static uint16_t sub_reg_read(segacd_context *cd, uint32_t reg)
{
	m68k_context *sub = cd->sub_m68k;
	if (reg >= 192) {
		// Words 192 to 255 mirror words 128 to 191.
		return cd->gate_regs[128 + (reg & 63)];
	}
	switch (reg) {
	case 0: {
		// Bit 0 reads 0 while a peripheral reset is still running and 1 otherwise.
		bool resetting = cd->periph_reset_cycle != SCD_NO_CYCLE
		                 && sub->current_cycle - cd->periph_reset_cycle <= SCD_PERIPH_RESET;
		return (uint16_t)((cd->gate_regs[0] & ~1) | (resetting ? 0 : 1));
	}
	case 1:
		return cd->gate_regs[1] & 0xFF1F;
	case 2:
		scd_run_drive(cd);
		return cd->gate_regs[2] | cd->cdc.ar;
	case 3:
		scd_run_drive(cd);
		return lc8951_reg_read(&cd->cdc);
	case 4: {
		scd_run_drive(cd);
		uint16_t v = cd->gate_regs[4];
		host_data_read(cd, SCD_DD_SUB);
		return v;
	}
	case 6:
	case 24:
		scd_run_timers(cd, sub->current_cycle);
		return cd->gate_regs[reg];
	case 28: case 29: case 30: case 31: case 32:
		scd_run_drive(cd);
		return cd->gate_regs[reg];
	case 40: case 41: case 42: case 43:
		return font_data(cd, reg);
	case 44:
	case 50:
		cd_graphics_run(cd, sub->current_cycle);
		return cd->gate_regs[reg];
	case 51:
		return 0xFFFF;
	default:
		return cd->gate_regs[reg];
	}
}

uint16_t scd_sub_gate_read_16(uint32_t address, void *context)
{
	segacd_context *cd = cd_of_sub(context);
	scd_refresh_access(cd);
	return sub_reg_read(cd, (address >> 1) & 0xFF);
}

uint8_t scd_sub_gate_read_8(uint32_t address, void *context)
{
	segacd_context *cd = cd_of_sub(context);
	scd_refresh_access(cd);
	uint16_t v = sub_reg_read(cd, (address >> 1) & 0xFF);
	return (address & 1) ? (uint8_t)v : (uint8_t)(v >> 8);
}

// Destinations 0, 1 and 6 have no receiver; for them the byte sink ends in its refusing default
// case.
static bool dest_is_target(uint8_t dd)
{
	return dd != 0 && dd != 1 && dd != 6;
}

// Graphics work due before this write must be done with the old parameter, so the unit is run up
// to the present first.
static void graphics_write(segacd_context *cd, uint32_t reg, uint16_t value)
{
	cd_graphics_run(cd, cd->sub_m68k->current_cycle);
	cd->gate_regs[reg] = value;
}

// Applies the sub CPU's RET and mode bits. RET = 1 marks the main CPU as owner in either mode, but
// RET = 0 never takes ownership back; that happens in main_mode_write. Upper bits set by the main
// CPU are kept, and the low bits are rebuilt from the resulting state, so a 2M read shows the real
// owner and not the value written.
static void sub_word_ram_control(segacd_context *cd, uint16_t value)
{
	uint16_t old = cd->gate_regs[1];
	uint8_t old_owner = cd->main_owns_word_ram;
	uint8_t old_bank = cd->bank_select;
	uint8_t ret = value & 1;
	bool mode = value & SCD_MM_MODE;
	bool old_mode = old & SCD_MM_MODE;
	if (ret) {
		cd->main_owns_word_ram = 1;
	}
	cd->bank_select = ret;
	uint16_t r = old & 0xFFC0;
	m68k_context *sub = cd->sub_m68k;
	if (mode != old_mode) {
		if (mode) {
			cd->swap_request = !old_bank && ret;
			scd_map_main_word_ram(cd, false);
			// In 1M mode this range is the dot image, which needs the pixel handlers instead of
			// direct memory.
			sub->mem_pointers[0] = nullptr;
			point_sub_bank(cd, ret);
			r |= value & 0x1D;
			if (cd->swap_request) {
				r |= SCD_MM_DMNA;
			}
		} else {
			r |= value & 0x1C;
			// Returning to 2M follows the ownership recorded during 1M mode, not just the RET bit
			// of this write.
			if (cd->main_owns_word_ram) {
				scd_map_main_word_ram(cd, true);
				sub->mem_pointers[0] = sub->mem_pointers[1] = nullptr;
				r |= SCD_MM_RET;
			} else {
				scd_map_main_word_ram(cd, false);
				sub->mem_pointers[0] = cd->word_ram;
				sub->mem_pointers[1] = nullptr;
				r |= SCD_MM_DMNA;
			}
		}
		scd_invalidate_word_ram_code(cd);
	} else if (mode) {
		// RET is unchanged, so no swap takes place and a request still waiting stays visible as
		// DMNA. The other branch performs the swap and clears the request.
		if (ret == old_bank) {
			r |= value & 0x1D;
			if (cd->swap_request) {
				r |= SCD_MM_DMNA;
			}
		} else {
			point_sub_bank(cd, ret);
			scd_invalidate_word_ram_code(cd);
			cd->swap_request = 0;
			r |= value & 0x1D;
		}
	} else if (cd->main_owns_word_ram == old_owner) {
		r |= value & 0x18;
		r |= cd->main_owns_word_ram ? SCD_MM_RET : SCD_MM_DMNA;
	} else {
		scd_map_main_word_ram(cd, true);
		sub->mem_pointers[0] = nullptr;
		scd_invalidate_word_ram_code(cd);
		r |= (value & 0x18) | SCD_MM_RET;
	}
	cd->gate_regs[1] = r;
}

static void sub_reg_write(segacd_context *cd, uint32_t address, uint16_t value)
{
	m68k_context *sub = cd->sub_m68k;
	uint32_t reg = (address >> 1) & 0xFF;
	switch (reg) {
	case 0:
		cd->gate_regs[0] = (uint16_t)((value & 0x0300) | (cd->gate_regs[0] & 0x00F0));
		if (value & 1) {
			cd->periph_reset_cycle = sub->current_cycle;
		}
		return;
	case 1:
		sub_word_ram_control(cd, value);
		return;
	case 2: {
		scd_run_drive(cd);
		lc8951_ar_write(&cd->cdc, (uint8_t)value);
		uint8_t old_dd = scd_cdc_dest(cd);
		// Storing only the destination bits also clears EDT and DSR. It precedes the resume
		// because the sink reads its destination from this register.
		cd->gate_regs[2] = value & 0x0700;
		uint8_t dd = scd_cdc_dest(cd);
		if (dd != old_dd) {
			lc8951_set_dma_multiple(&cd->cdc, dd == SCD_DD_PCM ? 21 : 6);
			// A transfer refused for lack of a receiver must be restarted once a real destination
			// is chosen.
			if (!dest_is_target(old_dd) && dest_is_target(dd)) {
				lc8951_resume_transfer(&cd->cdc);
			}
			scd_calculate_target(cd);
		}
		cd->cdc_dma_pos = 0;
		cd->gate_regs[5] = 0;
		return;
	}
	case 3:
		scd_run_drive(cd);
		if (cd->cdc.ar == 6) {
			cd->cdc_dma_pos = 0;
		}
		lc8951_reg_write(&cd->cdc, (uint8_t)value);
		if (!lc8951_dtbsy_state(&cd->cdc)) {
			cd->gate_regs[2] &= ~(SCD_CDC_EDT | SCD_CDC_DSR);
		}
		scd_calculate_target(cd);
		return;
	case 4:
		scd_run_drive(cd);
		host_data_read(cd, SCD_DD_SUB);
		return;
	case 5:
		scd_run_drive(cd);
		cd->gate_regs[5] = value;
		cd->cdc_dma_pos = 0;
		return;
	case 6:
		// The timers are brought up to date first, so time already passed is not added to the
		// cleared value later.
		scd_run_timers(cd, sub->current_cycle);
		cd->gate_regs[6] = 0;
		return;
	case 7:
		cd->gate_regs[7] = (uint16_t)((cd->gate_regs[7] & 0xFF00) | (value & 0xFF));
		return;
	case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
		cd->gate_regs[reg] = value;
		return;
	case 24:
		scd_run_timers(cd, sub->current_cycle);
		cd->gate_regs[24] = value & 0xFF;
		cd->timer_counter = 0;
		scd_calculate_target(cd);
		return;
	case 25:
		// Tests the old mask: if the subcode interrupt was disabled until now, a pending one is
		// dropped and enabling it does not fire a stale request.
		if (!(cd->gate_regs[25] & 0x40)) {
			cd->cdd.subcode_int_pending = 0;
		}
		cd->gate_regs[25] = value & 0x7E;
		scd_calculate_target(cd);
		return;
	case 26:
		scd_run_drive(cd);
		cdd_fader_attenuation_write(&cd->fader, value & 0x7FFF);
		cd->gate_regs[26] = (uint16_t)((cd->gate_regs[26] & 0x8000) | (value & 0x7FFF));
		return;
	case 27:
		scd_run_drive(cd);
		if ((cd->gate_regs[27] ^ value) & CDD_CTRL_HOCK) {
			cd->gate_regs[27] ^= CDD_CTRL_HOCK;
			if (value & CDD_CTRL_HOCK) {
				cdd_hock_enabled(&cd->cdd);
			} else {
				cdd_hock_disabled(&cd->cdd);
				cd->gate_regs[27] |= CDD_CTRL_DATA;
			}
		}
		scd_calculate_target(cd);
		return;
	case 33: case 34: case 35: case 36:
		scd_run_drive(cd);
		cd->gate_regs[reg] = value & 0x0F0F;
		return;
	case 37:
		scd_run_drive(cd);
		cd->gate_regs[37] = value & 0x0F0F;
		// The last command word triggers reception, so words 33 to 36 have to be written before
		// it.
		cdd_mcu_start_cmd_recv(&cd->cdd, &cd->gate_regs[27]);
		return;
	case 38:
		cd->gate_regs[38] = value & 0xFF;
		return;
	case 39:
		cd->gate_regs[39] = value;
		return;
	case 44:
		// Bit 15 is status and survives the write.
		graphics_write(cd, reg, (uint16_t)((value & 7) | (cd->gate_regs[44] & 0x8000)));
		return;
	case 45:
		graphics_write(cd, reg, value & 0xFFE0);
		return;
	case 46:
		graphics_write(cd, reg, value & 0x1F);
		return;
	case 47:
		graphics_write(cd, reg, value & 0xFFF8);
		return;
	case 48:
		graphics_write(cd, reg, value & 0x3F);
		return;
	case 49:
		graphics_write(cd, reg, value & 0x1FF);
		return;
	case 50:
		graphics_write(cd, reg, value & 0xFF);
		return;
	case 51:
		graphics_write(cd, reg, value & 0xFFFE);
		// Writing this register starts the operation, so the other graphics parameters must be in
		// place by then.
		cd_graphics_start(cd);
		return;
	default:
		printf("Unhandled gate array write %X:%X\n", 0xFF8000 | (address & 0x1FF), value);
		return;
	}
}

void *scd_sub_gate_write_16(uint32_t address, void *context, uint16_t value)
{
	segacd_context *cd = cd_of_sub(context);
	scd_refresh_access(cd);
	sub_reg_write(cd, address & ~1u, value);
	return context;
}

void *scd_sub_gate_write_8(uint32_t address, void *context, uint8_t value)
{
	segacd_context *cd = cd_of_sub(context);
	scd_refresh_access(cd);
	uint32_t reg = (address >> 1) & 0xFF;
	uint16_t word;
	switch (reg) {
	case 1: case 4: case 5: case 6: case 7: case 16: case 18: case 38:
		word = (uint16_t)(value << 8 | value);
		break;
	case 2:
		if (address & 1) {
			// An odd byte write changes only the CDC's address register. Going through
			// sub_reg_write would also clear the status bits and the DMA address.
			scd_run_drive(cd);
			lc8951_ar_write(&cd->cdc, value);
			return context;
		}
		word = (uint16_t)(value << 8 | cd->cdc.ar);
		break;
	default: {
		uint16_t cur = reg < SCD_GATE_REGS ? cd->gate_regs[reg] : cd->gate_regs[128 + (reg & 63)];
		word = (address & 1) ? (uint16_t)((cur & 0xFF00) | value) : (uint16_t)((cur & 0x00FF) | value << 8);
		break;
	}
	}
	sub_reg_write(cd, address & ~1u, word);
	return context;
}

// ---- CDC byte sink -----------------------------------------------------------------------------

static void dma_advance(segacd_context *cd, uint32_t a)
{
	cd->gate_regs[5] = (uint16_t)(a >> 3);
	cd->cdc_dma_pos = a & 7;
}

static uint8_t pcm_sink(segacd_context *cd, uint32_t a, uint8_t byte)
{
	a &= 0x1FFF;
	rf5c164_run(&cd->pcm, cd->cdc.cycle);
	// Lets a queued write drain before the next one is made. The limit of 1024 steps keeps this
	// from looping forever.
	for (int i = 0; i < 1024 && (cd->pcm.flags & RF5C164_WRITE_QUEUED) && !(cd->pcm.flags & RF5C164_SOUNDING); i++) {
		rf5c164_run(&cd->pcm, cd->pcm.current_cycle + 4);
	}
	rf5c164_write(&cd->pcm, (uint16_t)((a >> 1) | 0x1000), byte);
	// Each PCM byte takes two address steps. From address 0 the sink passes 1, then 3, then 5,
	// which select wave bytes 0, 1 and 2, so the position stays odd after the first byte.
	dma_advance(cd, a + 2);
	cd->sub_m68k->current_cycle += 2 * cd->sub_m68k->options->gen.bus_cycles;
	return 1;
}

// Takes one byte from the CDC and returns 1 if it was accepted. Except for PCM, bytes are paired
// in register 4: the even one waits in the high half and the odd one completes the word and
// delivers it. Refusals come before the position moves, so the same byte can be offered again.
uint8_t scd_cdc_byte_sink(void *data, uint8_t byte)
{
	segacd_context *cd = (segacd_context *)data;
	uint16_t *regs = cd->gate_regs;
	if (regs[2] & SCD_CDC_DSR) {
		return 0;
	}
	if (cd->cdc.cycle == cd->cdc.transfer_end) {
		regs[2] |= SCD_CDC_EDT;
	}
	uint8_t dd = scd_cdc_dest(cd);
	if (!(cd->cdc_dma_pos & 1)) {
		regs[4] = (uint16_t)((regs[4] & 0x00FF) | byte << 8);
		cd->cdc_dma_pos++;
		if (dd == SCD_DD_PCM) {
			return pcm_sink(cd, regs[5] * 8u + cd->cdc_dma_pos, byte);
		}
		return 1;
	}
	uint32_t a = regs[5] * 8u + cd->cdc_dma_pos;
	switch (dd) {
	case SCD_DD_MAIN:
	case SCD_DD_SUB:
		regs[4] = (uint16_t)((regs[4] & 0xFF00) | byte);
		regs[2] |= SCD_CDC_DSR;
		// The position restarts because CPU reads use no memory address; DSR now blocks the sink
		// until host_data_read clears it.
		cd->cdc_dma_pos = 0;
		return 1;
	case SCD_DD_PRG_RAM: {
		if (scd_sub_halted(cd)) {
			return 0;
		}
		regs[4] = (uint16_t)((regs[4] & 0xFF00) | byte);
		// a is the odd address of the pair, so a - 1 is where the word starts. With register 5 at
		// 2 and position 1, a is 17 and the word goes to 16. The mask wraps at 512 KB.
		uint32_t at = (a - 1) & 0x7FFFE;
		memcpy(cd->prg_ram + at, &regs[4], 2);
		m68k_handle_code_write(at, cd->sub_m68k);
		dma_advance(cd, a + 1);
		cd->sub_m68k->current_cycle += 2 * cd->sub_m68k->options->gen.bus_cycles;
		return 1;
	}
	case SCD_DD_WORD_RAM:
		if (one_meg(cd)) {
			regs[4] = (uint16_t)((regs[4] & 0xFF00) | byte);
			uint32_t word = (a >> 1) & 0xFFFF;
			// In 1M mode the data goes to the sub CPU's bank, so main CPU ownership is not checked
			// here.
			scd_word_ram_words(cd)[2 * word + (cd->bank_select ^ 1)] = regs[4];
			m68k_handle_code_write(SCD_SUB_BANK + ((a & ~1u) & 0x1FFFF), cd->sub_m68k);
		} else {
			if (cd->main_owns_word_ram) {
				return 0;
			}
			regs[4] = (uint16_t)((regs[4] & 0xFF00) | byte);
			// Graphics work due before this byte's cycle must see Word RAM as it was, so it is run
			// before the word is stored.
			cd_graphics_run(cd, cd->cdc.cycle);
			a &= 0x3FFFF;
			memcpy(cd->word_ram + (a & ~1u), &regs[4], 2);
			m68k_handle_code_write(SCD_SUB_WORD_RAM + a, cd->sub_m68k);
		}
		dma_advance(cd, a + 1);
		return 1;
	case SCD_DD_PCM:
		regs[4] = (uint16_t)((regs[4] & 0xFF00) | byte);
		return pcm_sink(cd, a, byte);
	default:
		return 0;
	}
}
