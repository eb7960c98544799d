// Save states and VGM logs of the Master System family machine: the sections
// it writes and their order, their readers, the slot files and the interface
// slots that reach them. Component: sms.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/paths.h"
#include "core/saves.h"
#include "core/serialize.h"
#include "core/util.h"
#include "cpu/z80_to_x86.h"
#include "sms/i8255.h"
#include "sms/sms.h"
#include "sound/psg.h"
#include "sound/vgm.h"
#include "video/vdp.h"

enum : uint32_t {
	STATE_RAM_KIB      = SMS_RAM_SIZE / 1024,
	STATE_CART_RAM_KIB = SMS_CART_RAM_SIZE / 1024,
	MAPPER_STATE_TYPE  = 1,
	SC3000_IO_VERSION  = 2,   // 2 added the running tape
	JOYSTICK_ROW       = 7,   // the highest row select: rows 0-6 are the keyboard's
	// Single Z80 steps a save may wait for the program to leave address 0.
	// A program that loops there (or sits in reset) is saved where it is.
	SAVE_WAIT_STEPS    = 4096,
};

// ---- writing ---------------------------------------------------------------

void sms_serialize(sms_context *sms, serialize_buffer *buf)
{
	start_section(buf, SECTION_Z80);
	z80_serialize(sms->z80, buf);
	end_section(buf);
	start_section(buf, SECTION_VDP);
	vdp_serialize(sms->vdp, buf);
	end_section(buf);
	start_section(buf, SECTION_PSG);
	psg_serialize(sms->psg, buf);
	end_section(buf);
	for (int i = 0; i < 2; i++) {
		start_section(buf, SECTION_IO_1 + i);
		io_serialize(sms->io + i, buf);
		end_section(buf);
	}
	start_section(buf, SECTION_MAIN_RAM);
	save_int8(buf, STATE_RAM_KIB);
	save_buffer8(buf, sms->ram, SMS_RAM_SIZE);
	end_section(buf);
	start_section(buf, SECTION_MAPPER);
	save_int8(buf, MAPPER_STATE_TYPE);
	save_buffer8(buf, sms->bank_regs, 4);
	end_section(buf);
	start_section(buf, SECTION_CART_RAM);
	save_int8(buf, STATE_CART_RAM_KIB);
	save_buffer8(buf, sms->cart_ram, SMS_CART_RAM_SIZE);
	end_section(buf);
	if (sms->i8255) {
		// version, the 8255's 7 bytes, keyboard_row_select, then the tape:
		// cassette_state, cassette_offset, cassette_cycle (a master clock
		// like the Z80's)
		start_section(buf, SECTION_SC3000_IO);
		save_int8(buf, SC3000_IO_VERSION);
		i8255_serialize(sms->i8255, buf);
		save_int8(buf, sms->keyboard_row_select);
		save_int8(buf, sms->cassette_state);
		save_int32(buf, sms->cassette_offset);
		save_int32(buf, sms->cassette_cycle);
		end_section(buf);
	}
	state_save_identity(buf, &sms->header);
}

// ---- section readers ---------------------------------------------------------

static void ram_deserialize(deserialize_buffer *buf, void *vsms)
{
	sms_context *sms = (sms_context *)vsms;
	uint32_t kib = load_int8(buf);
	if (buf->short_read || (kib > STATE_RAM_KIB && state_size_refused(buf, "RAM size", kib * 1024))) {
		return;
	}
	load_buffer8(buf, sms->ram, kib * 1024);
}

static void cart_ram_deserialize(deserialize_buffer *buf, void *vsms)
{
	sms_context *sms = (sms_context *)vsms;
	uint32_t kib = load_int8(buf);
	if (buf->short_read || (kib > STATE_CART_RAM_KIB && state_size_refused(buf, "cart RAM size", kib * 1024))) {
		return;
	}
	load_buffer8(buf, sms->cart_ram, kib * 1024);
}

static void mapper_deserialize(deserialize_buffer *buf, void *vsms)
{
	sms_context *sms = (sms_context *)vsms;
	uint8_t type = load_int8(buf);
	if (buf->short_read) {
		return;
	}
	if (type != MAPPER_STATE_TYPE) {
		warning("State contains an unrecognized mapper type %d, it may be from a newer version of Korvane\n", type);
		buf->position = buf->size;
		return;
	}
	uint8_t regs[4];
	load_buffer8(buf, regs, 4);
	if (!buf->short_read) {
		sms_mapper_restore(sms, regs);
	}
}

// A refused value: in report mode the loader puts the machine back,
// otherwise the load ends through its recovery point.
static void refuse(deserialize_buffer *buf, char const *what, uint32_t value)
{
	if (!buf->report_shortage) {
		fatal_error("State refused: %s %u\n", what, value);
	}
	warning("State refused: %s %u\n", what, value);
	buf->short_read = 1;
}

// The tape fields the reads index and time with: a known state, an offset
// inside the loaded image, a clock near the Z80's (the Z80 section comes
// first). True when they can be applied.
static bool tape_usable(deserialize_buffer *buf, sms_context const *sms, uint8_t state, uint32_t offset,
                        uint32_t cycle)
{
	if (state != CASSETTE_NONE && state != CASSETTE_STOPPED && state != CASSETTE_PLAYING) {
		return !state_value_refused(buf, "a cassette state of", state);
	}
	if (!sms->cassette) {
		return state != CASSETTE_PLAYING || !state_value_refused(buf, "a playing cassette without a tape loaded, state", state);
	}
	if (state == CASSETTE_NONE) {
		return true;
	}
	if (offset > sms->cassette->size) {
		return !state_value_refused(buf, "a cassette offset beyond the tape's end:", offset);
	}
	return !state_cycles_refused(buf, "cassette", sms->z80->current_cycle, cycle);
}

// A state without this section (older, or not an SC-3000's) keeps the
// running 8255 and row select.
static void sc3000_io_deserialize(deserialize_buffer *buf, void *vsms)
{
	sms_context *sms = (sms_context *)vsms;
	if (!sms->i8255) {
		warning("State holds an SC-3000 keyboard interface this machine does not have\n");
		buf->position = buf->size;
		return;
	}
	uint8_t version = load_int8(buf);
	if (buf->short_read) {
		return;
	}
	if (version > SC3000_IO_VERSION) {
		warning("Save state has SC-3000 I/O version %d, but this build only understands versions %d and lower\n",
		        version, SC3000_IO_VERSION);
	}
	i8255 chip = *sms->i8255;
	if (!i8255_deserialize(buf, &chip)) {
		return;
	}
	uint8_t row = load_int8(buf);
	if (buf->short_read) {
		return;
	}
	// The row indexes the seven keyboard rows (7 is the joysticks).
	if (row > JOYSTICK_ROW) {
		refuse(buf, "keyboard row select", row);
		return;
	}
	uint8_t tape_state = CASSETTE_NONE;
	uint32_t offset = 0, cycle = 0;
	if (version >= 2) {
		tape_state = load_int8(buf);
		offset = load_int32(buf);
		cycle = load_int32(buf);
		if (buf->short_read || !tape_usable(buf, sms, tape_state, offset, cycle)) {
			return;
		}
	}
	*sms->i8255 = chip;
	sms->keyboard_row_select = row;
	// A state without a tape running (older, or taken with none) keeps the
	// running tape where it is.
	if (tape_state != CASSETTE_NONE && sms->cassette) {
		sms->cassette_state = tape_state;
		sms->cassette_offset = offset;
		sms->cassette_cycle = cycle;
	}
}

static void io_1_deserialize(deserialize_buffer *buf, void *vsms)
{
	io_deserialize(buf, ((sms_context *)vsms)->io);
}

static void io_2_deserialize(deserialize_buffer *buf, void *vsms)
{
	io_deserialize(buf, ((sms_context *)vsms)->io + 1);
}

bool sms_deserialize(deserialize_buffer *buf, sms_context *sms)
{
	register_section_handler(buf, z80_deserialize, sms->z80, SECTION_Z80);
	register_section_handler(buf, vdp_deserialize, sms->vdp, SECTION_VDP);
	register_section_handler(buf, psg_deserialize, sms->psg, SECTION_PSG);
	register_section_handler(buf, io_1_deserialize, sms, SECTION_IO_1);
	register_section_handler(buf, io_2_deserialize, sms, SECTION_IO_2);
	register_section_handler(buf, ram_deserialize, sms, SECTION_MAIN_RAM);
	register_section_handler(buf, mapper_deserialize, sms, SECTION_MAPPER);
	register_section_handler(buf, cart_ram_deserialize, sms, SECTION_CART_RAM);
	register_section_handler(buf, sc3000_io_deserialize, sms, SECTION_SC3000_IO);
	bool ok = true;
	while (ok && buf->position < buf->size) {
		ok = load_section(buf);
	}
	uint32_t cpu = sms->z80->current_cycle;
	ok = ok && !z80_machine_clock_refused(buf, cpu, SMS_REBASE_LIMIT)
	     && !state_cycles_refused(buf, "VDP", cpu, sms->vdp->cycles)
	     && !state_cycles_refused(buf, "PSG", cpu, sms->psg->current_cycle);
	ok = ok && !buf->short_read;
	// RAM and cartridge RAM came in under any code translated from them.
	z80_invalidate_code_range(sms->z80, 0xC000, 0x10000);
	if (sms->mapper_type == MAPPER_SMS_SEGA && (sms->bank_regs[0] & 0x08)) {
		z80_invalidate_code_range(sms->z80, 0x8000, 0xC000);
	}
	free_section_handlers(buf);
	return ok;
}

bool sms_apply_state(void *machine, deserialize_buffer *buf)
{
	return sms_deserialize(buf, (sms_context *)machine);
}

// ---- slots -----------------------------------------------------------------

bool sms_load_slot(sms_context *sms, uint32_t slot)
{
	char *path = get_slot_name(&sms->header, slot, "state");
	if (!path) {
		warning("Save state not loaded: there is no save directory\n");
		return false;
	}
	deserialize_buffer buf;
	bool ok = load_from_slot_file(&buf, path);
	if (ok) {
		ok = load_state_into_running(&sms->header, sms, sms_apply_state, buf.data, buf.size);
		free(buf.data);
	}
	if (ok) {
		printf("Loaded %s\n", path);
	}
	free(path);
	return ok;
}

void z80_machine_save_slot(system_header *sys, z80_context *z80, uint32_t slot, z80_machine_writer write)
{
	for (uint32_t step = 0; z80->pc == 0 && !z80->reset && step < SAVE_WAIT_STEPS; step++) {
		z80_run(z80, z80->current_cycle + 1);
	}
	char *path = get_slot_name(sys, slot, "state");
	if (!path) {
		warning("Failed to save state: there is no save directory\n");
		return;
	}
	int err = saves_make_folder_of(path);
	if (err) {
		warning("Failed to save state to %s: %s\n", path, strerror(err));
		free(path);
		return;
	}
	serialize_buffer buf;
	init_serialize(&buf);
	write(sys, &buf);
	char *why = nullptr;
	if (save_to_file(&buf, path, &why)) {
		printf("Saved state to %s\n", path);
	} else {
		warning("Failed to save state to %s: %s\n", path, why ? why : "the write failed");
	}
	free(why);
	free(buf.data);
	free(path);
}

uint8_t z80_machine_request_slot(system_header *sys, uint8_t slot)
{
	char *path = get_slot_name(sys, slot, "state");
	if (!path) {
		warning("Save state not loaded: there is no save directory\n");
		return 0;
	}
	// Served at the next safe point; what cannot be loaded is refused now.
	state_file_check found = state_file_check_path(path);
	if (found == STATE_FILE_MISSING) {
		log_flush_repeats();
		warning("Save state not loaded: there is no state file %s\n", path);
	}
	free(path);
	if (found != STATE_FILE_READY) {
		return 0;
	}
	sys->load_state_request = slot + 1;
	return 1;
}

bool z80_machine_clock_refused(deserialize_buffer *buf, uint32_t cycle, uint32_t rebase_limit)
{
	// A machine rebases once a slice target passes the limit, so a saved
	// clock lies at most a slice or two past it; twice the limit still
	// leaves room for the target without a wrap. The machine's own snapshot
	// passes: it was running at that clock.
	if (cycle <= 2 * rebase_limit || buf->trusted) {
		return false;
	}
	refuse(buf, "Z80 clock at cycle", cycle);
	return true;
}

uint8_t *z80_machine_serialize(system_header *sys, size_t *size, z80_machine_writer write)
{
	serialize_buffer buf;
	init_serialize(&buf);
	write(sys, &buf);
	*size = buf.size;
	return buf.data;
}

static void write_sms(system_header *sys, serialize_buffer *buf)
{
	sms_serialize((sms_context *)sys, buf);
}

void sms_save_slot(sms_context *sms, uint32_t slot)
{
	z80_machine_save_slot(&sms->header, sms->z80, slot, write_sms);
}

// ---- interface slots ---------------------------------------------------------

static uint8_t load_state(system_header *sys, uint8_t slot)
{
	sms_context *sms = (sms_context *)sys;
	if (sms->z80->resume_pc) {
		return sms_load_slot(sms, slot);
	}
	return z80_machine_request_slot(sys, slot);
}

static uint8_t *serialize(system_header *sys, size_t *size)
{
	return z80_machine_serialize(sys, size, write_sms);
}

static void deserialize(system_header *sys, uint8_t *data, size_t size)
{
	load_state_into_running(sys, sys, sms_apply_state, data, size);
}

static void no_save_file(system_header *) {}

static void start_vgm_log(system_header *sys, char *path)
{
	sms_context *sms = (sms_context *)sys;
	vgm_writer *vgm = vgm_write_open(path, 60, sms->normal_clock, sms->z80->current_cycle);
	if (!vgm) {
		printf("Failed to start logging to %s\n", path);
		return;
	}
	printf("Started logging VGM to %s\n", path);
	psg_run(sms->psg, sms->z80->current_cycle);
	psg_vgm_log(sms->psg, sms->normal_clock, vgm);
	sms->header.vgm_logging = 1;
}

static void stop_vgm_log(system_header *sys)
{
	sms_context *sms = (sms_context *)sys;
	puts("Stopped VGM log");
	if (sms->psg->vgm) {
		vgm_close(sms->psg->vgm);
	}
	sms->psg->vgm = nullptr;
	sms->header.vgm_logging = 0;
}

void sms_state_install(sms_context *sms)
{
	system_header *h = &sms->header;
	h->load_save = no_save_file;
	h->persist_save = no_save_file;
	h->load_state = load_state;
	h->serialize = serialize;
	h->deserialize = deserialize;
	h->start_vgm_log = start_vgm_log;
	h->stop_vgm_log = stop_vgm_log;
}
