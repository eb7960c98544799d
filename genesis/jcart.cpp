// The J-Cart: two 3-button pad ports on the cartridge, reached through its
// register window instead of the console's I/O area. Component: jcart.
#include "genesis/jcart.h"

#include <cstdlib>

#include "genesis/genesis.h"

// Kept in the machine's `extra`, made on first use.
struct jcart_state {
	io_port ports[2];   // A: pad 3, B: pad 4
};

enum { JCART_PAD_A = 3, JCART_PAD_B = 4 };

static void jcart_free(void *extra)
{
	free(extra);
}

// Every entry point that takes the machine comes through here, so whichever runs first, a register
// access, a pad event or a rebase, sets up both pads. The release function is stored together with
// the state it frees.
static jcart_state *jcart_get(genesis_context *gen)
{
	if (!gen->extra) {
		jcart_state *jc = (jcart_state *)calloc(1, sizeof(jcart_state));
		io_process_device("gamepad3.3", jc->ports);
		io_process_device("gamepad3.4", jc->ports + 1);
		// The cartridge drives TH of both sockets from its register.
		io_control_write(jc->ports, IO_TH, 0);
		io_control_write(jc->ports + 1, IO_TH, 0);
		gen->extra = jc;
		gen->extra_free = jcart_free;
	}
	return (jcart_state *)gen->extra;
}

static genesis_context *gen_of(void *context)
{
	return (genesis_context *)((m68k_context *)context)->system;
}

// Bit 0 of the value is the TH level for both sockets: 0x0001 raises it, 0x0002 lowers it. Both
// ports get the same cycle, so they stay in step.
void *jcart_write_w(uint32_t, void *context, uint16_t value)
{
	jcart_state *jc = jcart_get(gen_of(context));
	uint32_t cycle = ((m68k_context *)context)->current_cycle;
	uint8_t th = (value & 1) ? IO_TH : 0;
	io_data_write(jc->ports, th, cycle);
	io_data_write(jc->ports + 1, th, cycle);
	return context;
}

void *jcart_write_b(uint32_t address, void *context, uint8_t value)
{
	// The odd address carries the low half of the word, where the TH bit is. A byte written to the
	// even address changes no line.
	if (address & 1) {
		return jcart_write_w(address, context, value);
	}
	jcart_get(gen_of(context));
	return context;
}

// Pad A fills the high byte and pad B the low one: 0x3F and 0x33 read as 0x3F33.
uint16_t jcart_read_w(uint32_t, void *context)
{
	jcart_state *jc = jcart_get(gen_of(context));
	uint32_t cycle = ((m68k_context *)context)->current_cycle;
	return io_data_read(jc->ports, cycle) << 8 | io_data_read(jc->ports + 1, cycle);
}

// The even address gives port A, matching the high byte of a word read.
uint8_t jcart_read_b(uint32_t address, void *context)
{
	jcart_state *jc = jcart_get(gen_of(context));
	return io_data_read(jc->ports + (address & 1), ((m68k_context *)context)->current_cycle);
}

// Null for a number other than 3 or 4, which the two callers must test before using the port.
static io_port *jcart_pad_port(genesis_context *gen, uint8_t pad_number)
{
	jcart_state *jc = jcart_get(gen);
	return pad_number == JCART_PAD_A ? jc->ports : pad_number == JCART_PAD_B ? jc->ports + 1 : nullptr;
}

void jcart_gamepad_down(genesis_context *gen, uint8_t pad_number, uint8_t button)
{
	io_port *port = jcart_pad_port(gen, pad_number);
	if (port) {
		io_port_gamepad_down(port, button);
	}
}

void jcart_gamepad_up(genesis_context *gen, uint8_t pad_number, uint8_t button)
{
	io_port *port = jcart_pad_port(gen, pad_number);
	if (port) {
		io_port_gamepad_up(port, button);
	}
}

void jcart_adjust_cycles(genesis_context *gen, uint32_t deduction)
{
	jcart_state *jc = jcart_get(gen);
	io_adjust_cycles(jc->ports, gen->m68k->current_cycle, deduction);
	io_adjust_cycles(jc->ports + 1, gen->m68k->current_cycle, deduction);
}
