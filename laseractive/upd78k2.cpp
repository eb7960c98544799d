// The uPD78K/II core's records and their creation, the memory path, the PSW
// and register banks, the run loop with interrupt entry and breakpoints, and
// time rebasing. Component: upd78k2.
#include "laseractive/upd78k2.h"

#include <cstdlib>
#include <cstring>

#include "core/tern.h"
#include "core/util.h"
#include "laseractive/upd78k2_access.h"

// Keeps one context in step with a cycle counter: the run loop dispatches opcodes through
// impl_main until the target is reached, and looks at interrupts only when the counter gets to
// int_cycle. A synchronisation brings the peripherals up to date and then renews that prediction,
// so it has to follow changes that affect interrupt acceptance. The selected register bank lives
// outside iram, and a bank switch swaps it with its home there.
void init_upd78k2_opts(upd78k2_options *options, memmap_chunk const *chunks, uint32_t num_chunks)
{
	memset(options, 0, sizeof(*options));
	options->gen.memmap = chunks;
	options->gen.memmap_chunks = num_chunks;
	options->gen.address_mask = 0xFFFFF;
	options->gen.max_address = 0xFFFFF;
	options->gen.clock_divider = 1;
}

upd78k2_context *init_upd78k2_context(upd78k2_options *options)
{
	upd78k2_context *context = (upd78k2_context *)calloc(1, sizeof(upd78k2_context));
	if (!context) {
		fatal_error("Failed to allocate the uPD78K/II context\n");
	}
	context->opts = options;
	// A zeroed entry would read as a transition pending at cycle 0.
	for (int pin = 0; pin < 7; pin++) {
		context->p2_cycle[pin] = UPD78K2_NEVER;
	}
	context->pr0 = 0xFFFF;
	context->mk0 = 0xFFFF;
	memset(context->pm, 0xFF, sizeof(context->pm));
	context->mm = 0x20;
	context->isp = 1;
	context->crc0 = 0x10;
	return context;
}

void upd78k2_read_8(upd78k2_context *context)
{
	upd78k2_options *opts = context->opts;
	// mem_data carries the address in and the byte out, so the address is gone afterwards. The
	// cost is added after the access, so a map handler still sees the earlier cycle count.
	context->mem_data = read_byte(context->mem_data, context->mem_pointers, &opts->gen, context);
	context->cycles += 2 * opts->gen.clock_divider;
}

void upd78k2_write_8(upd78k2_context *context)
{
	upd78k2_options *opts = context->opts;
	write_byte(context->mem_address, (uint8_t)context->mem_data, context->mem_pointers, &opts->gen, context);
	context->cycles += 2 * opts->gen.clock_divider;
}

uint8_t upd78k2_read_byte(upd78k2_context *context, uint32_t address)
{
	return upd_read(context, address);
}

void upd78k2_write_byte(upd78k2_context *context, uint32_t address, uint8_t value)
{
	upd_write(context, address, value);
}

// ---- PSW and banks ---------------------------------------------------------

uint8_t upd78k2_get_psw(upd78k2_context *context)
{
	// With IE 1, Z 0, bank 2, flags 0x88 and ISP 1 this gives 0x80 + 0x20 + 0x10 + 0x02 + 0x01 =
	// 0xB3.
	uint8_t psw = (uint8_t)(context->ie << 7 | (context->zero ? 0x40 : 0) | (context->bank & 2) << 4
		| (context->flags & 0x08) << 1 | (context->bank & 1) << 3 | context->isp << 1
		| context->flags >> 7);
	context->psw_byte = psw;
	return psw;
}

void upd78k2_set_psw(upd78k2_context *context, uint8_t psw)
{
	context->psw_byte = psw;
	context->ie = psw >> 7;
	context->zero = psw >> 6 & 1;
	context->isp = psw >> 1 & 1;
	context->flags = (uint8_t)((psw & 0x10) >> 1 | (psw & 0x01) << 7);
	// The live bank must be switched through the function, since storing the number alone would
	// leave the old registers in place. 0xB3 has bit 5 set and bit 3 clear, which selects bank 2.
	upd78k2_switch_bank(context, (uint8_t)((psw >> 5 & 1) * 2 + (psw >> 3 & 1)));
}

void upd78k2_switch_bank(upd78k2_context *context, uint8_t bank)
{
	if (bank == context->bank) {
		return;
	}
	// Save before load, and change `bank` last, because the save address still depends on the old
	// number. Bank 1 goes to offset 0xF0, bank 3 to 0xE0.
	memcpy(context->iram + 0xF8 - 8 * context->bank, context->regs, 8);
	memcpy(context->regs, context->iram + 0xF8 - 8 * bank, 8);
	context->bank = bank;
}

// ---- time ------------------------------------------------------------------

void upd78k2_sync_cycle(upd78k2_context *context, uint32_t target)
{
	upd78k2_update_peripherals(context);
	context->sync_cycle = target;
	upd78k2_calc_next_int(context);
}

static uint32_t rebase(uint32_t value, uint32_t deduction)
{
	// Clamping keeps a past cycle from wrapping into the far future: with a deduction of 800, 1000
	// becomes 200 and 500 becomes 0.
	return value > deduction ? value - deduction : 0;
}

// sync_cycle and int_cycle are not moved; upd78k2_execute renews both on entry, so this belongs
// between runs.
void upd78k2_adjust_cycles(upd78k2_context *context, uint32_t deduction)
{
	upd78k2_update_timer0(context);
	upd78k2_update_timer1(context);
	context->cycles = rebase(context->cycles, deduction);
	context->tm0_last = rebase(context->tm0_last, deduction);
	context->tm1_last = rebase(context->tm1_last, deduction);
	context->sio_next = rebase(context->sio_next, deduction);
	for (int pin = 0; pin < 7; pin++) {
		// Subtracting from the marker would turn an idle pin into one with a real pending cycle.
		if (context->p2_cycle[pin] != UPD78K2_NEVER) {
			context->p2_cycle[pin] = rebase(context->p2_cycle[pin], deduction);
		}
	}
}

// Handlers are kept as integer values: the tree frees the pointer values it
// replaces or drops, and a function is not a heap block, so a second handler
// at one address (or freeing the tree) would free code.
void upd78k2_insert_breakpoint(upd78k2_context *context, uint32_t address, upd78k2_debug_fun handler)
{
	char key[6];
	// PC is 16 bits wide, so a wider address is folded to match: 0x12345 is stored as 0x2345.
	address = address & context->opts->gen.address_mask & 0xFFFF;
	context->breakpoints = tern_insert_int(context->breakpoints, tern_int_key(address, key), (intptr_t)handler);
}

static upd78k2_debug_fun find_breakpoint(upd78k2_context *context, uint16_t pc)
{
	char key[6];
	tern_val value;
	if (tern_find(context->breakpoints, tern_int_key(pc, key), &value) != TVAL_INT) {
		return nullptr;
	}
	return (upd78k2_debug_fun)value.intval;
}

// ---- run loop --------------------------------------------------------------

// The pushed PSW has IE = 1 since the entry only runs with IE set. The frame
// is written downwards, so from SP up it reads PC low, PC high, PSW.
static void interrupt_entry(upd78k2_context *context, uint16_t accepted)
{
	// Taken before upd78k2_calc_vector changes ISP and before IE is cleared, so the frame holds
	// the interrupted state.
	uint8_t psw = upd78k2_get_psw(context);
	context->sp = (uint16_t)(context->sp - 1);
	upd_write(context, context->sp, psw);
	context->sp = (uint16_t)(context->sp - 1);
	upd_write(context, context->sp, (uint8_t)(context->pc >> 8));
	context->sp = (uint16_t)(context->sp - 1);
	upd_write(context, context->sp, (uint8_t)context->pc);
	// Set only after the pushes, because a push outside internal RAM overwrites mem_data.
	context->mem_data = accepted;
	upd78k2_calc_vector(context);
	// Copied out because the vector reads below reuse mem_data.
	uint32_t vector = context->mem_data;
	uint8_t low = upd_read(context, vector);
	context->pc = (uint16_t)(low | upd_read(context, vector + 1) << 8);
	context->ie = 0;
}

static void check_interrupt(upd78k2_context *context, uint32_t target)
{
	// Requests raised up to the present cycle must be in if0 before it is examined, and the
	// prediction is renewed even when IE is clear.
	upd78k2_sync_cycle(context, target);
	if (!context->ie) {
		return;
	}
	// With if0 0x0050 and mk0 0xFFBF only 0x0040 remains; if ISP is 0 and that bit is set in pr0,
	// it is dropped too and nothing is entered.
	uint16_t accepted = context->if0 & ~context->mk0;
	if (!context->isp) {
		accepted &= ~context->pr0;
	}
	if (accepted) {
		interrupt_entry(context, accepted);
	}
}

static void run_instruction(upd78k2_context *context, uint32_t target)
{
	// The fetch has already moved PC past the opcode when the handler runs, so handlers fetch
	// their operands from PC onwards.
	uint8_t opcode = upd_fetch_opcode(context);
	impl_main[opcode](context, target);
}

// Two loop bodies, so that a run without breakpoints pays nothing for them.
void upd78k2_execute(upd78k2_context *context, uint32_t target)
{
	upd78k2_sync_cycle(context, target);
	// Tested once per call, so a first breakpoint inserted during a run takes effect from the next
	// call.
	if (!context->breakpoints) {
		while (context->cycles < target) {
			if (context->cycles >= context->int_cycle) {
				check_interrupt(context, target);
			}
			run_instruction(context, target);
		}
		return;
	}
	while (context->cycles < target) {
		if (context->cycles >= context->int_cycle) {
			check_interrupt(context, target);
		}
		// Read after the interrupt check, so a breakpoint on the first instruction of an interrupt
		// routine is found.
		uint16_t pc = context->pc;
		upd78k2_debug_fun handler = find_breakpoint(context, pc);
		if (handler) {
			// Runs before the opcode fetch, so a handler that changes the context's PC decides
			// which instruction executes next.
			handler(context, pc);
		}
		run_instruction(context, target);
	}
}
