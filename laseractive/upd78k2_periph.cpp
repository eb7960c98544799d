// The uPD78237 interrupt controller (request choice and the prediction of the
// next check) and its peripherals, timers 0 and 1, the port-2 edge inputs and
// the clocked serial interface, all brought up to `cycles` lazily.
// Component: upd78k2.
#include <cstring>

#include "core/util.h"
#include "laseractive/upd78k2.h"
#include "laseractive/upd78k2_access.h"

// ---- interrupt controller --------------------------------------------------

// Vector address by IF0 bit. Service order is by bit, not by vector address.
static uint16_t const vector_of_bit[16] = {
	0x0006, 0x0008, 0x000A, 0x000C,   // P2.1-P2.4
	0x0014, 0x0016,                   // CR00, CR01
	0x0018, 0x001A,                   // CR10, CR11
	0x001C, 0x001E,                   // program writes only
	0x000E, 0x0010,                   // P2.5, P2.6
	0x0012, 0x0020, 0x0022,           // program writes only
	0x0024,                           // serial transfer end
};

void upd78k2_calc_vector(upd78k2_context *context)
{
	uint16_t accepted = (uint16_t)context->mem_data;
	if (!accepted) {
		fatal_error("upd78k2_calc_vector: %X\n", context->mem_data);
	}
	int bit = __builtin_ctz(accepted);
	context->if0 &= (uint16_t)~(1u << bit);
	context->isp = context->pr0 >> bit & 1;
	context->mem_data = vector_of_bit[bit];
}

// IF0 bit raised by a transition of P2.pin (none for P2.0).
static uint16_t pin_request(int pin)
{
	if (pin >= 1 && pin <= 4) {
		return (uint16_t)(1u << (pin - 1));
	}
	if (pin >= 5) {
		return (uint16_t)(1u << (pin + 5));
	}
	return 0;
}

static void lower_to(uint32_t *next, uint32_t candidate)
{
	if (candidate < *next) {
		*next = candidate;
	}
}

// A candidate is only when to look again: the peripheral's own update raises
// the request, so one that comes early costs a synchronisation and no more.
void upd78k2_calc_next_int(upd78k2_context *context)
{
	if (!context->ie) {
		context->int_cycle = UPD78K2_NEVER;
		return;
	}
	uint16_t enabled = (uint16_t)~(context->isp ? context->mk0 : context->mk0 | context->pr0);
	if (context->if0 & enabled) {
		context->int_cycle = context->cycles;
		return;
	}
	uint32_t divider = context->opts->gen.clock_divider;
	uint32_t next = UPD78K2_NEVER;
	if (context->tmc0 & 0x08) {
		if (enabled & UPD78K2_INT_CR00) {
			lower_to(&next, context->tm0_last + (uint16_t)(context->cr00 - context->tm0) * 16 * divider);
		}
		if (enabled & UPD78K2_INT_CR01) {
			lower_to(&next, context->tm0_last + (uint16_t)(context->cr01 - context->tm0) * 16 * divider);
		}
	}
	if (context->tmc1 & 0x08) {
		uint8_t shift = upd78k2_tm1_scale(context);
		if (enabled & UPD78K2_INT_CR10) {
			lower_to(&next, context->tm1_last + ((uint32_t)(uint8_t)(context->cr10 - context->tm1) << shift) * divider);
		}
		if (enabled & UPD78K2_INT_CR11) {
			lower_to(&next, context->tm1_last + ((uint32_t)(uint8_t)(context->cr11 - context->tm1) << shift) * divider);
		}
	}
	if ((enabled & UPD78K2_INT_SIO) && context->sio_bits && context->sio_period) {
		lower_to(&next, context->sio_next + context->sio_bits * context->sio_period);
	}
	for (int pin = 1; pin < 7; pin++) {
		if ((enabled & pin_request(pin)) && context->p2_int[pin]) {
			lower_to(&next, context->p2_cycle[pin]);
		}
	}
	context->int_cycle = next;
}

// ---- timers ------------------------------------------------------------------

uint8_t upd78k2_tm1_scale(upd78k2_context *context)
{
	return (context->prm1 & 0x06) == 0 ? 5 : (context->prm1 & 7) + 3;
}

// Past a wrap only the pass after it is compared.
static bool compare_reached(uint32_t old_count, uint32_t count, uint32_t compare, uint32_t range)
{
	if (count < range) {
		return old_count < compare && compare <= count;
	}
	return count >= compare + range;
}

// A clear-on-match register of 0 holds the count at 0; otherwise the count
// restarts modulo the register however many passes the gap held.
static uint32_t restart(uint32_t count, uint32_t compare)
{
	return compare ? count % compare : 0;
}

void upd78k2_update_timer0(upd78k2_context *context)
{
	uint32_t divider = context->opts->gen.clock_divider;
	uint32_t ticks = (context->cycles - context->tm0_last) / divider;
	// The prescaler phase carries over whether the timer counts or not.
	context->tm0_last += (ticks & ~15u) * divider;
	if (!(context->tmc0 & 0x08)) {
		return;
	}
	uint32_t old_count = context->tm0;
	uint32_t count = old_count + ticks / 16;
	bool cr00 = compare_reached(old_count, count, context->cr00, 0x10000);
	bool cr01 = compare_reached(old_count, count, context->cr01, 0x10000);
	if (cr00) {
		context->if0 |= UPD78K2_INT_CR00;
	}
	if (cr01) {
		context->if0 |= UPD78K2_INT_CR01;
	}
	if (cr01 && (context->crc0 & 0x08)) {
		count = restart(count, context->cr01);
	} else if (count > 0xFFFF) {
		context->tmc0 |= 0x04;
	}
	context->tm0 = (uint16_t)count;
}

void upd78k2_update_timer1(upd78k2_context *context)
{
	uint32_t divider = context->opts->gen.clock_divider;
	uint8_t shift = upd78k2_tm1_scale(context);
	uint32_t ticks = (context->cycles - context->tm1_last) / divider;
	context->tm1_last += (ticks & ~((1u << shift) - 1)) * divider;
	if (!(context->tmc1 & 0x08)) {
		return;
	}
	uint32_t old_count = context->tm1;
	uint32_t count = old_count + (ticks >> shift);
	bool capture = context->crc1 & 0x04;
	bool clr10 = context->crc1 & 0x02;
	bool clr11 = (context->crc1 & 0x08) && !capture;
	if (compare_reached(old_count, count, context->cr10, 0x100)) {
		context->if0 |= UPD78K2_INT_CR10;
	}
	if (compare_reached(old_count, count, context->cr11, 0x100) && !capture) {
		context->if0 |= UPD78K2_INT_CR11;
	}
	if (clr10) {
		count = clr11 && context->cr11 < context->cr10 ? restart(count, context->cr11) : restart(count, context->cr10);
	} else if (clr11) {
		count = restart(count, context->cr11);
	} else if (count > 0xFF) {
		context->tmc1 |= 0x04;
	}
	context->tm1 = (uint8_t)count;
}

// ---- port-2 edges ------------------------------------------------------------

// Transitions are performed by one running update: a callback that schedules
// the next transition of a pin (its own or another) only stores it, and the
// running update takes it up in its next pass if it is already due. A
// callback that keeps scheduling into the past would hold the update for
// ever, so one update performs at most EDGE_BUDGET transitions; the rest wait
// for the next update.
enum { EDGE_BUDGET = 1024 };

static void perform_transition(upd78k2_context *context, int pin)
{
	uint32_t when = context->p2_cycle[pin];
	uint8_t level = context->p2_level[pin];
	context->port_in[2] = (uint8_t)((context->port_in[2] & ~(1u << pin)) | level << pin);
	if (context->p2_int[pin]) {
		context->if0 |= pin_request(pin);
		trace_message("upd78k2", "P2.%d edge %d with int @ %u\n", pin, level, when);
	} else {
		trace_message("upd78k2", "P2.%d edge %d @ %u\n", pin, level, when);
	}
	// Captures happen on every transition, whatever the edge mode.
	if (pin == 1 && (context->crc1 & 0x04)) {
		upd78k2_update_timer1(context);
		context->cr11 = context->tm1;
		if (context->crc1 & 0x08) {
			context->tm1 = 0;
		}
	} else if (pin == 4) {
		upd78k2_update_timer0(context);
		context->tm0_capture = context->tm0;
	}
	context->p2_cycle[pin] = UPD78K2_NEVER;
	context->p2_int[pin] = 0;
	if (context->p2_callback[pin]) {
		context->p2_callback[pin](context, (uint8_t)pin, when);
	}
}

static bool transition_due(upd78k2_context *context, int pin)
{
	uint32_t when = context->p2_cycle[pin];
	return when != UPD78K2_NEVER && when <= context->cycles;
}

void upd78k2_update_edge(upd78k2_context *context)
{
	if (context->edge_busy) {
		return;
	}
	context->edge_busy = 1;
	int budget = EDGE_BUDGET;
	bool performed = true;
	while (performed && budget) {
		performed = false;
		for (int pin = 0; pin < 7; pin++) {
			while (budget && transition_due(context, pin)) {
				perform_transition(context, pin);
				budget--;
				performed = true;
			}
		}
	}
	context->edge_busy = 0;
}

void upd78k2_schedule_port2_transition(upd78k2_context *context, uint32_t cycle, uint8_t pin,
                                       uint8_t level, upd78k2_p2_fun callback)
{
	if (pin > 6) {
		return;
	}
	level &= 1;
	if ((context->port_in[2] >> pin & 1) == level) {
		if (callback) {
			callback(context, pin, context->cycles);
		}
		return;
	}
	context->p2_cycle[pin] = cycle;
	context->p2_level[pin] = level;
	context->p2_callback[pin] = callback;
	context->p2_int[pin] = upd_edge_raises(upd_edge_mode(context->intm0, context->intm1, pin), level);
	upd78k2_update_edge(context);
	upd78k2_calc_next_int(context);
}

// ---- serial interface ----------------------------------------------------------

// Each pass moves sio_next one period towards `cycles`; the callback may stop
// the clock (period 0), which is looked at again before every step, and once
// no bits are left the remaining periods are skipped in one step.
void upd78k2_update_sio(upd78k2_context *context)
{
	for (;;) {
		uint32_t period = context->sio_period;
		if (!period) {
			context->sio_next = context->cycles;
			return;
		}
		if (context->sio_next >= context->cycles) {
			return;
		}
		if (!context->sio_bits) {
			uint64_t gap = context->cycles - context->sio_next;
			context->sio_next += (uint32_t)((gap + period - 1) / period * period);
			return;
		}
		context->sio_next += period;
		if (!--context->sio_bits) {
			context->if0 |= UPD78K2_INT_SIO;
			if (context->sio) {
				context->sio(context);
			}
		}
	}
}

void upd78k2_update_peripherals(upd78k2_context *context)
{
	upd78k2_update_timer0(context);
	upd78k2_update_timer1(context);
	upd78k2_update_sio(context);
	upd78k2_update_edge(context);
}
