// The bare uPD78K/II test rig: memory map, recorded machine calls, captured
// traces and warnings, and fatal stops caught through the load recovery point.
#include "upd_rig.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/libkorvane.h"
#include "core/tern.h"
#include "core/util.h"

// Builds a core on plain memory and turns what it reports into data that tests can compare.
// Traces, warnings and the fatal text are shared by all rigs and emptied of old traces and
// warnings by rig_new, so read them before building the next rig. Machine callbacks instead find
// their own rig through context->system and append to its calls list. Tests load bytes, step or
// run, then release the rig with rig_free.
static std::vector<std::string> traces;
static std::vector<std::string> warnings;
static std::string              fatal_text;

static void on_trace(char const *component, char const *text)
{
	traces.push_back(std::string(component) + "|" + text);
}

static void on_log(int level, char const *text)
{
	if (level == LOG_FATAL) {
		fatal_text = text;
	} else if (level == LOG_WARNING) {
		warnings.push_back(text);
	}
}

std::vector<std::string> const &rig_traces()
{
	return traces;
}

// Refers to the live list, so its contents change with later warnings or a clear.
std::vector<std::string> const &rig_warnings()
{
	return warnings;
}

void rig_traces_clear()
{
	traces.clear();
	warnings.clear();
}

static upd_rig *rig_of(upd78k2_context *context)
{
	return (upd_rig *)context->system;
}

static void record(upd78k2_context *context, char const *fmt, int a = 0, int b = 0, int c = 0)
{
	// Entries longer than 63 characters are cut.
	char text[64];
	snprintf(text, sizeof(text), fmt, a, b, c);
	rig_of(context)->calls.push_back(text);
}

static void on_io_read(upd78k2_context *context, uint8_t port)
{
	record(context, "read %d", port);
}

static void on_io_write(upd78k2_context *context, uint8_t port, uint8_t value, uint8_t mode)
{
	record(context, "write %d %02X %02X", port, value, mode);
}

static void on_sio(upd78k2_context *context)
{
	record(context, "sio @%d", (int)context->cycles);
}

static void on_extclock(upd78k2_context *context)
{
	record(context, "extclock");
}

upd_rig *rig_new(uint16_t pc)
{
	// Trace lines reach the tests through the handler; printing them would
	// only bury the test output.
	tern_val off;
	off.ptrval = strdup("off");
	config = tern_insert_path(config, "ui\0trace\0", off, TVAL_PTR);
	register_trace_handler(on_trace);
	register_log_handler(on_log);
	rig_traces_clear();

	upd_rig *rig = new upd_rig();
	rig->mem.assign(0x10000, 0);
	memset(rig->map, 0, sizeof(rig->map));
	rig->map[0].start = 0x0000;
	// 0xFE00-0xFEFF is left out of the map: that page is the core's internal RAM, held in the
	// context.
	rig->map[0].end = 0xFE00;
	rig->map[0].mask = 0xFFFF;
	rig->map[0].flags = MMAP_READ | MMAP_WRITE;
	rig->map[0].buffer = rig->mem.data();
	rig->map[1].start = 0xFF00;
	rig->map[1].end = 0x10000;
	// The SFR handlers receive only the low address byte, so 0xFF04 arrives as 0x04.
	rig->map[1].mask = 0xFF;
	rig->map[1].read_8 = upd78237_sfr_read;
	rig->map[1].write_8 = upd78237_sfr_write;
	init_upd78k2_opts(&rig->opts, rig->map, 2);
	rig->opts.gen.address_mask = 0xFFFF;
	rig->opts.gen.max_address = 0xFFFF;
	rig->ctx = init_upd78k2_context(&rig->opts);
	rig->ctx->system = rig;
	rig->ctx->io_read = on_io_read;
	rig->ctx->io_write = on_io_write;
	rig->ctx->sio = on_sio;
	rig->ctx->sio_extclock = on_extclock;
	rig->ctx->pc = pc;
	rig->ctx->sp = 0xFE80;
	return rig;
}

void rig_widen(upd_rig *rig)
{
	rig->far.assign(0x100000, 0);
	rig->map[2] = rig->map[0];
	rig->map[2].start = 0x10000;
	rig->map[2].end = 0x100000;
	// The whole address indexes the buffer, so far is sized from 0 even though this row begins at
	// 0x10000.
	rig->map[2].mask = 0xFFFFF;
	rig->map[2].buffer = rig->far.data();
	rig->opts.gen.memmap_chunks = 3;
	rig->opts.gen.address_mask = 0xFFFFF;
	rig->opts.gen.max_address = 0xFFFFF;
}

void rig_free(upd_rig *rig)
{
	tern_free(rig->ctx->breakpoints);
	free(rig->ctx);
	delete rig;
}

void rig_load(upd_rig *rig, uint16_t address, std::vector<uint8_t> const &bytes)
{
	for (size_t i = 0; i < bytes.size(); i++) {
		// The cast makes a load past 0xFFFF continue at 0.
		upd78k2_write_byte(rig->ctx, (uint16_t)(address + i), bytes[i]);
	}
	rig->ctx->cycles = 0;
}

void rig_step(upd_rig *rig)
{
	// A target one cycle ahead is met by any instruction, and the core finishes the one it began,
	// so exactly one runs.
	upd78k2_execute(rig->ctx, rig->ctx->cycles + 1);
}

bool rig_run_to(upd_rig *rig, uint16_t pc, int limit)
{
	for (int i = 0; i < limit; i++) {
		if (rig->ctx->pc == pc) {
			return true;
		}
		rig_step(rig);
	}
	// Catches arrival on the last permitted step, which the loop does not test.
	return rig->ctx->pc == pc;
}

std::string rig_run_fatal(upd_rig *rig, uint32_t target)
{
	fatal_text.clear();
	// A fatal stop jumps back here with a nonzero result, skipping the rest of the run; the
	// recovery point must exist before it is armed.
	if (!setjmp(load_recovery)) {
		load_recovery_armed = true;
		upd78k2_execute(rig->ctx, target);
		load_recovery_armed = false;
		return "";
	}
	return fatal_text;
}
