// The 32X system registers as the 68000 (0xA15100-0xA153FF) and the SH-2s
// (0x4000-0x43FF) see them: write masks per side, the DREQ FIFO, the
// communication ports, the 68000's cartridge windows that follow ADEN, RV and
// the bank, and the V, H, CMD and PWM interrupts of each SH-2. Component: 32x.
#include "s32x/32x_internal.h"
#include "s32x/sh7095.h"

// Write masks by register index; 0 is read-only. Indexes 26-28 (PWM FIFOs)
// take the whole value whatever the mask says.
static uint16_t const mask_68k[S32X_SYS_REGS] = {
	0x8003, 0x0003, 0x0003, 0x0007, 0x00FF, 0xFFFE, 0x00FF, 0xFFFF,   //  0- 7
	0xFFFC, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001, 0x0000, 0x0000,   //  8-15
	0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,   // 16-23 communication
	0x000F, 0x0FFF, 0xFFFF, 0xFFFF, 0xFFFF,                           // 24-28 PWM
};

static uint16_t const mask_sh2[S32X_SYS_REGS] = {
	0x808F, 0xFFFF, 0x00FF, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
	0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001, 0x0000, 0x0000,
	0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
	0x0F8F, 0x0FFF, 0xFFFF, 0xFFFF, 0xFFFF,
};

enum : uint32_t {
	REG_68K_LAST   = 0xA15139,   // last byte of the 68000's register block
	REG_68K_VIDEO  = 0xA15180,   // 32X VDP registers and palette from here
	REG_SH2_LAST   = 0x4039,
	REG_SH2_VIDEO  = 0x4100,
	SH2_SYSREG_CLOCKS = 3,       // an SH-2 register write
	SH2_VIDEO_CLOCKS  = 6,       // an SH-2 write to the 32X VDP
};

static inline uint16_t masked(uint16_t old, uint16_t mask, uint16_t value)
{
	return (uint16_t)((old & ~mask) | (value & mask));
}

// A byte access uses the half of the word's mask on its lane.
static inline uint16_t byte_mask(uint16_t mask, uint32_t address)
{
	return address & 1 ? mask & 0xFF : mask & 0xFF00;
}

static inline uint16_t byte_value(uint8_t value, uint32_t address)
{
	return address & 1 ? value : (uint16_t)(value << 8);
}

static inline uint8_t byte_of(uint16_t word, uint32_t address)
{
	return address & 1 ? (uint8_t)word : (uint8_t)(word >> 8);
}

static void both_dreq0(s32x_context *s, void (*fn)(sh2_context *))
{
	fn(s->main_sh2);
	fn(s->sub_sh2);
}

static void next_int_of(sh2_context *cpu)
{
	if (cpu->master) {
		main_sh2_next_int(cpu);
	} else {
		sub_sh2_next_int(cpu);
	}
}

// ---- 68000 side ----------------------------------------------------------------------

uint16_t s32x_68k_read(uint32_t address, void *context)
{
	m68k_context *m68k = (m68k_context *)context;
	s32x_context *s = s32x_of_68k(m68k);
	s32x_run(s, m68k->current_cycle);
	if (address <= REG_68K_LAST) {
		uint32_t i = (address >> 1) & 0x7F;
		if (i == 28) {
			return s->sys_regs[26] & s->sys_regs[27];
		}
		if (i == 8) {
			return s->sys_regs[8] & 0xFFFC;
		}
		return s->sys_regs[i];
	}
	if (address < REG_68K_VIDEO) {
		return 0xFFFF;
	}
	s32x_68k_wait(s32x_gen_of_68k(m68k), s, m68k);
	return s32x_video_68k_read(address, &s->video);
}

uint8_t s32x_68k_read_b(uint32_t address, void *context)
{
	return byte_of(s32x_68k_read(address & ~1u, context), address);
}

// A write to the 32X VDP that the video asks to wait for holds the 68000 and
// runs the machine until the video takes it.
static void video_write_68k(m68k_context *m68k, s32x_context *s, uint32_t address, uint16_t value, bool byte)
{
	if (s32x_fm(s)) {
		return;
	}
	genesis_context *gen = s32x_gen_of_68k(m68k);
	gen->bus_busy = 1;
	for (;;) {
		s32x_run(s, m68k->current_cycle);
		uint32_t wait = byte ? s32x_video_68k_write_b(address, &s->video, (uint8_t)value)
		                     : s32x_video_68k_write(address, &s->video, value);
		if (!wait) {
			break;
		}
		uint32_t next = m68k->current_cycle + wait;
		if (next > m68k->target_cycle) {
			next = m68k->current_cycle >= m68k->target_cycle ? m68k->target_cycle + 1 : m68k->target_cycle;
		}
		m68k->current_cycle = next;
		m68k->options->sync_components(m68k, 0);
	}
	gen->bus_busy = 0;
}

void *s32x_68k_write(uint32_t address, void *context, uint16_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	s32x_context *s = s32x_of_68k(m68k);
	s32x_run(s, m68k->current_cycle);
	if (address <= REG_68K_LAST) {
		uint32_t i = (address >> 1) & 0x7F;
		s32x_68k_sysreg_write(i, m68k, s, mask_68k[i], value);
	} else if (address >= REG_68K_VIDEO) {
		video_write_68k(m68k, s, address, value, false);
	}
	return context;
}

void *s32x_68k_write_b(uint32_t address, void *context, uint8_t value)
{
	m68k_context *m68k = (m68k_context *)context;
	s32x_context *s = s32x_of_68k(m68k);
	s32x_run(s, m68k->current_cycle);
	if (address <= REG_68K_LAST) {
		uint32_t i = (address >> 1) & 0x7F;
		s32x_68k_sysreg_write(i, m68k, s, byte_mask(mask_68k[i], address), byte_value(value, address));
	} else if (address >= REG_68K_VIDEO) {
		video_write_68k(m68k, s, address, value, true);
	}
	return context;
}

// Pushes a 68000 word into the DREQ FIFO. A push into a full FIFO drops the
// oldest word; DREQ0 of both SH-2s is raised once four or more words wait.
static void dreq_push(s32x_context *s, uint16_t value)
{
	uint16_t *control = &s->sys_regs[3];
	if (!(*control & S32X_DREQ_68S)) {
		return;
	}
	s->dreq_fifo[s->dreq_write] = value;
	s->dreq_write = (s->dreq_write + 1) & 7;
	if (*control & S32X_DREQ_FULL) {
		s->dreq_read = (s->dreq_read + 1) & 7;
		both_dreq0(s, sh7095_assert_dreq0);
	} else if (s->dreq_write == s->dreq_read) {
		*control |= S32X_DREQ_FULL;
		both_dreq0(s, sh7095_assert_dreq0);
	} else if ((uint8_t)(s->dreq_write - s->dreq_read) & 4) {
		both_dreq0(s, sh7095_assert_dreq0);
	}
}

static void pwm_push(s32x_context *s, uint32_t index, uint16_t value)
{
	if (index != 27) {
		pwm_fifo_write(&s->pwm_fifo_l, &s->sys_regs[26], value);
	}
	if (index != 26) {
		pwm_fifo_write(&s->pwm_fifo_r, &s->sys_regs[27], value);
	}
	maybe_update_pwm_dreq(s);
}

void s32x_68k_sysreg_write(uint32_t index, m68k_context *m68k, s32x_context *s, uint16_t mask, uint16_t value)
{
	genesis_context *gen = s32x_gen_of_68k(m68k);
	uint16_t *reg = &s->sys_regs[index];
	uint16_t next = masked(*reg, mask, value);
	uint16_t changed = *reg ^ next;
	switch (index) {
	case 0:
		if (changed & S32X_RES) {
			if (next & S32X_RES) {
				sh2_clear_reset(s->main_sh2);
				sh2_clear_reset(s->sub_sh2);
			} else {
				sh2_assert_reset(s->main_sh2);
				sh2_assert_reset(s->sub_sh2);
			}
		}
		if (changed & S32X_ADEN) {
			uint16_t keep = changed & S32X_FM ? S32X_SH2_ADEN | S32X_FM : S32X_SH2_ADEN;
			uint16_t bits = (next & S32X_ADEN ? S32X_SH2_ADEN : 0) | (next & S32X_FM);
			s->sh2_sys_regs[0] = (uint16_t)((s->sh2_sys_regs[0] & ~keep) | (bits & keep));
			*reg = next;
			s32x_update_mapping(gen, s, 0x000000, 0x000100);
		} else if (changed & S32X_FM) {
			*reg = next;
			s->sh2_sys_regs[0] = (uint16_t)((s->sh2_sys_regs[0] & ~S32X_FM) | (next & S32X_FM));
		} else {
			*reg = next;
		}
		return;
	case 1:
		*reg = next;
		if (changed & 1) {
			main_sh2_next_int(s->main_sh2);
		}
		if (changed & 2) {
			sub_sh2_next_int(s->sub_sh2);
		}
		return;
	case 2:
		*reg = next;
		if (changed & 3) {
			s32x_update_mapping(gen, s, 0x900000, 0xA00000);
		}
		return;
	case 3:
		if (changed & S32X_DREQ_68S) {
			if (next & S32X_DREQ_68S) {
				if ((uint8_t)(s->dreq_write - s->dreq_read) & 4) {
					both_dreq0(s, sh7095_assert_dreq0);
				}
			} else {
				s->dreq_write = s->dreq_read = 0;
				next &= ~S32X_DREQ_FULL;
				both_dreq0(s, sh7095_clear_dreq0);
			}
		}
		*reg = next;
		if (changed & S32X_DREQ_RV) {
			s32x_update_mapping(gen, s, 0, 0);
		}
		return;
	case 8:
		*reg = next & 0xFFFC;
		return;
	case 9:
		dreq_push(s, value);
		return;
	case 26:
	case 27:
	case 28:
		pwm_push(s, index, value);
		return;
	default:
		*reg = next;
		return;
	}
}

// ---- 68000 cartridge windows ------------------------------------------------------------

void s32x_update_mapping(genesis_context *gen, s32x_context *s, uint32_t inv_start, uint32_t inv_end)
{
	m68k_context *m68k = gen->m68k;
	void **slots = m68k->mem_pointers;
	cpu_options const *opts = &m68k->options->gen;
	// A machine that booted a disc has no cartridge: pointer slots 0 to 3
	// belong to the Sega CD's rows (PRG-RAM window, Word RAM), which the
	// cartridge windows must not overwrite, and the SH-2s' ROM window stays
	// open.
	if (!gen->cart) {
		if (inv_start != inv_end) {
			m68k_invalidate_code_range(m68k, inv_start, inv_end);
		}
		return;
	}
	bool aden = s->sys_regs[0] & S32X_ADEN;
	if (aden && !(s->sys_regs[3] & S32X_DREQ_RV)) {
		s->main_sh2->mem_pointers[0] = s->sub_sh2->mem_pointers[0] = gen->cart;
		slots[0] = nullptr;
		slots[1] = gen->cart;
		slots[3] = nullptr;
		uint32_t bank = (uint32_t)(s->sys_regs[2] & 3) * 0x100000;
		memmap_chunk const *chunk = find_map_chunk(gen->save_type == SAVE_EEPROM ? bank + 2 : bank, opts, 0, nullptr);
		// Only a row with a buffer can give the window a direct pointer; a
		// bank that lands on handler rows (unmapped space) leaves it unmapped.
		// The window reads its megabyte straight from the pointer, which only
		// the ROM holds: save RAM is smaller, and one-lane save RAM keeps one
		// byte per pair, so a bank on it goes through the window's handlers.
		if (!chunk || !chunk->buffer || !(chunk->flags & MMAP_READ)
		    || (chunk->flags & (MMAP_ONLY_ODD | MMAP_ONLY_EVEN)) || chunk->buffer == gen->save_storage) {
			slots[2] = nullptr;
		} else {
			uint32_t offset = (bank - (chunk->start & ~chunk->mask)) & chunk->mask;
			uint8_t *p = chunk->buffer + offset;
			if (gen->mapper_type == MAPPER_SEGA_SRAM && chunk->write_16 == s32x_write_sram_area_w
			    && (gen->bank_regs[0] & 3) == SRAM_SWITCHED_IN) {
				gen->mapper_temp = p;
				slots[2] = nullptr;
			} else {
				slots[2] = p;
				gen->mapper_temp = nullptr;
			}
		}
	} else {
		slots[0] = gen->cart;
		slots[1] = slots[2] = nullptr;
		for (uint32_t i = 0; i < opts->memmap_chunks; i++) {
			memmap_chunk const *row = opts->memmap + i;
			if ((row->flags & MMAP_PTR_IDX) && row->ptr_index == 3) {
				slots[3] = row->buffer;
				break;
			}
		}
		if (gen->mapper_type == MAPPER_SEGA_SRAM) {
			if ((gen->bank_regs[0] & 3) == SRAM_SWITCHED_IN) {
				slots[3] = nullptr;
			} else {
				gen->mapper_temp = nullptr;
			}
		}
	}
	slots[9] = aden ? (void *)s->boot_68k : (void *)gen->cart;
	if (inv_start != inv_end) {
		m68k_invalidate_code_range(m68k, inv_start, inv_end);
	}
	gen_update_z80_bank_pointer(gen);
}

s32x_cart_view s32x_cart_view_of(genesis_context *gen)
{
	s32x_context *s = (s32x_context *)gen->s32x;
	return s32x_cart_view{(uint8_t)(s->sys_regs[0] & S32X_ADEN), (uint8_t)(s->sys_regs[3] & S32X_DREQ_RV),
	                      (uint8_t)(s->sys_regs[2] & 3)};
}

// ---- SH-2 side -----------------------------------------------------------------------

// A pop of the DREQ FIFO by an SH-2 (register 9); 0 when nothing waits.
static uint16_t dreq_pop(s32x_context *s)
{
	uint16_t *control = &s->sys_regs[3];
	if (!(*control & S32X_DREQ_68S) || (!(*control & S32X_DREQ_FULL) && s->dreq_write == s->dreq_read)) {
		return 0;
	}
	uint16_t value = s->dreq_fifo[s->dreq_read];
	*control &= ~S32X_DREQ_FULL;
	s->dreq_read = (s->dreq_read + 1) & 7;
	s->sys_regs[8]--;
	if (s->dreq_read == s->dreq_write) {
		both_dreq0(s, sh7095_clear_dreq0);
	}
	if (!s->sys_regs[8]) {
		*control &= ~S32X_DREQ_68S;
	}
	return value;
}

uint16_t s32x_sh2_read(uint32_t address, void *context)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	s32x_sync_sub(s, cpu);
	if (address <= REG_SH2_LAST) {
		uint32_t i = (address >> 1) & 0x7F;
		switch (i) {
		case 0:
			return cpu->master ? s->sh2_sys_regs[0] : (uint16_t)((s->sh2_sys_regs[0] & 0xFFF0) | s->sub_int_mask);
		case 1:
		case 2:
			return s->sh2_sys_regs[i];
		case 8:
			return s->sys_regs[8] & 0xFFFC;
		case 9:
			return dreq_pop(s);
		case 26:
		case 27:
			s32x_pwm_run(s, cpu->cycles);
			return s->sys_regs[i];
		case 28:
			s32x_pwm_run(s, cpu->cycles);
			return s->sys_regs[26] & s->sys_regs[27];
		default:
			return s->sys_regs[i];
		}
	}
	if (address < REG_SH2_VIDEO) {
		return 0xFFFF;
	}
	if (!s32x_fm(s)) {
		s32x_stall(s, cpu, address);
		return 0xFFFF;
	}
	s32x_video_run(&s->video, cpu->cycles / 3);
	return s32x_video_sh2_read(address, &s->video);
}

uint8_t s32x_sh2_read_b(uint32_t address, void *context)
{
	return byte_of(s32x_sh2_read(address & ~1u, context), address);
}

// Writes to the 32X VDP go through whoever owns the video; the video may
// ask the CPU to wait and try again.
static void video_write_sh2(sh2_context *cpu, s32x_context *s, uint32_t address, uint16_t value, bool byte)
{
	uint32_t t = cpu->cycles + SH2_VIDEO_CLOCKS * S32X_SH2_CLOCK;
	for (;;) {
		cpu->cycles = t;
		s32x_sync_sub(s, cpu);
		s32x_video_run(&s->video, cpu->cycles / 3);
		uint32_t wait = byte ? s32x_video_sh2_write_b(address, &s->video, (uint8_t)value)
		                     : s32x_video_sh2_write(address, &s->video, value);
		if (!wait) {
			return;
		}
		t = cpu->cycles + wait;
	}
}

void *s32x_sh2_write(uint32_t address, void *context, uint16_t value)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	s32x_sync_sub(s, cpu);
	if (address <= REG_SH2_LAST) {
		uint32_t i = (address >> 1) & 0x7F;
		cpu->cycles += SH2_SYSREG_CLOCKS * S32X_SH2_CLOCK;
		s32x_sh2_sysreg_write(i, cpu, s, mask_sh2[i], value);
	} else if (address >= REG_SH2_VIDEO) {
		video_write_sh2(cpu, s, address, value, false);
	}
	return context;
}

void *s32x_sh2_write_b(uint32_t address, void *context, uint8_t value)
{
	sh2_context *cpu = (sh2_context *)context;
	s32x_context *s = s32x_of_sh2(cpu);
	s32x_sync_sub(s, cpu);
	if (address <= REG_SH2_LAST) {
		uint32_t i = (address >> 1) & 0x7F;
		cpu->cycles += SH2_SYSREG_CLOCKS * S32X_SH2_CLOCK;
		s32x_sh2_sysreg_write(i, cpu, s, byte_mask(mask_sh2[i], address), byte_value(value, address));
	} else if (address >= REG_SH2_VIDEO) {
		video_write_sh2(cpu, s, address, value, true);
	}
	return context;
}

void s32x_sh2_sysreg_write(uint32_t index, sh2_context *cpu, s32x_context *s, uint16_t mask, uint16_t value)
{
	uint32_t me = cpu->master ? 0 : 1;
	switch (index) {
	case 0: {
		uint16_t old = cpu->master ? s->sh2_sys_regs[0] : (uint16_t)((s->sh2_sys_regs[0] & 0xFFF0) | s->sub_int_mask);
		uint16_t next = masked(old, mask, value);
		uint16_t changed = old ^ next;
		if (changed & S32X_FM) {
			s->sys_regs[0] = (uint16_t)((s->sys_regs[0] & ~S32X_FM) | (next & S32X_FM));
		}
		s32x_video_run(&s->video, cpu->cycles / 3);
		s->video.hen = (next & S32X_SH2_HEN) ? 1 : 0;
		if (cpu->master) {
			s->sh2_sys_regs[0] = next;
			if (changed & 0x8F) {
				main_sh2_next_int(s->main_sh2);
			}
			if (changed & S32X_SH2_HEN) {
				sub_sh2_next_int(s->sub_sh2);
			}
		} else {
			s->sub_int_mask = next & 0xF;
			s->sh2_sys_regs[0] = (uint16_t)((s->sh2_sys_regs[0] & 0xF) | (next & 0xFFF0));
			if (changed & 0x8F) {
				sub_sh2_next_int(s->sub_sh2);
			}
			if (changed & S32X_SH2_HEN) {
				main_sh2_next_int(s->main_sh2);
			}
		}
		return;
	}
	case 1:
		s->sh2_sys_regs[1] = masked(s->sh2_sys_regs[1], mask, value);
		return;
	case 2:
		s32x_video_run(&s->video, cpu->cycles / 3);
		s->sh2_sys_regs[2] = masked(s->sh2_sys_regs[2], mask, value);
		s->video.hcount_reload = s->sh2_sys_regs[2];
		main_sh2_next_int(s->main_sh2);
		sub_sh2_next_int(s->sub_sh2);
		return;
	case 11:
		s32x_video_run(&s->video, cpu->cycles / 3);
		s->video.vint_pending[me] = 0;
		next_int_of(cpu);
		return;
	case 12:
		s32x_video_run(&s->video, cpu->cycles / 3);
		s->video.hint_pending[me] = 0;
		next_int_of(cpu);
		return;
	case 13:
		s->sys_regs[1] &= (uint16_t)~(1u << me);
		next_int_of(cpu);
		s->sys_regs[13] = masked(s->sys_regs[13], mask, value);
		return;
	case 14:
		s32x_pwm_run(s, cpu->cycles);
		s->pwm_int_pending[me] = 0;
		next_int_of(cpu);
		return;
	case 24: {
		s32x_pwm_run(s, cpu->cycles);
		uint16_t next = masked(s->sys_regs[24], mask, value);
		uint16_t changed = s->sys_regs[24] ^ next;
		s->sys_regs[24] = next;
		if (changed & 0x80) {
			if (next & 0x80) {
				maybe_update_pwm_dreq(s);
			} else {
				sh7095_clear_dreq1(s->main_sh2);
				sh7095_clear_dreq1(s->sub_sh2);
			}
		}
		return;
	}
	case 25:
		s32x_pwm_run(s, cpu->cycles);
		s->sys_regs[25] = masked(s->sys_regs[25], mask, value);
		return;
	case 26:
	case 27:
	case 28:
		s32x_pwm_run(s, cpu->cycles);
		pwm_push(s, index, value);
		return;
	default:
		s->sys_regs[index] = masked(s->sys_regs[index], mask, value);
		return;
	}
}

// ---- interrupts ------------------------------------------------------------------------

static inline void candidate(sh2_context *cpu, uint32_t t, uint32_t vector, uint8_t level)
{
	if (t < cpu->int_cycle) {
		cpu->int_cycle = t;
		cpu->int_vector = vector;
		cpu->int_level = level;
	}
}

// The 32X's own sources of one CPU; none of them is cleared by being taken.
static void sh2_next_int(sh2_context *cpu, uint32_t me, uint16_t enables)
{
	s32x_context *s = s32x_of_sh2(cpu);
	cpu->int_cycle = 0xFFFFFFFF;
	cpu->int_ack_fn = nullptr;
	uint8_t level = (cpu->sr >> 4) & 15;
	cpu->int_level = level;
	s32x_video *video = &s->video;
	if (level <= 11 && (enables & S32X_INT_V)) {
		candidate(cpu, video->vint_pending[me] ? cpu->cycles : 3 * (video->cycle + s32x_cycles_to_vblank(video)), 70,
		          12);
	}
	if (level <= 9 && (enables & S32X_INT_H)) {
		candidate(cpu, video->hint_pending[me] ? cpu->cycles : 3 * (video->cycle + s32x_cycles_to_hint(video)), 69,
		          10);
	}
	if (level <= 7) {
		if ((enables & S32X_INT_CMD) && (s->sys_regs[1] & (1u << me))) {
			candidate(cpu, cpu->cycles, 68, 8);
		}
		if (level <= 5 && (enables & S32X_INT_PWM)) {
			s32x_sync_sub(s, cpu);
			s32x_pwm_run(s, cpu->cycles);
			if (s->pwm_int_pending[me]) {
				candidate(cpu, cpu->cycles, 67, 6);
			} else if (s->pwm_countdown != 1) {
				// The next period end, then the whole periods until the
				// interrupt countdown runs out.
				uint32_t period = ((uint32_t)s->sys_regs[25] - 2) & 0xFFF;
				uint32_t t = s->pwm_cycle + S32X_SH2_CLOCK * (((uint32_t)s->pwm_countdown - 2) & 0xFFF)
				             + S32X_SH2_CLOCK * (((uint32_t)s->pwm_int_countdown - 1) & 15) * period;
				candidate(cpu, t, 67, 6);
			}
		}
	}
	sh7095_next_int(cpu, level);
}

void main_sh2_next_int(sh2_context *cpu)
{
	s32x_context *s = s32x_of_sh2(cpu);
	sh2_next_int(cpu, 0, s->sh2_sys_regs[0] & 0xF);
}

void sub_sh2_next_int(sh2_context *cpu)
{
	s32x_context *s = s32x_of_sh2(cpu);
	sh2_next_int(cpu, 1, s->sub_int_mask);
}
