// The media player's VGM interpreter: the chips a VGM header names, the
// command stream run one frame of 735 samples at a time, data blocks, the
// DAC data pointer, DAC streams, PCM RAM writes and looping. Every operand
// taken from the file is checked against the file before use.
// Component: media player.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "sms/mediaplayer.h"
#include "sound/psg.h"
#include "sound/rf5c164.h"
#include "sound/ym2612.h"

// Turns a loaded VGM file into timed chip writes. vgm_init reads the header, creates the chips and
// sets the read position; vgm_frame then alternates between executing commands and spending the
// wait time they add to wait_samples. Waiting runs through vgm_wait, which performs due stream
// writes first and then brings each chip up to the same sample count. Data blocks hang in per-chip
// lists that the DAC pointer, the streams and the PCM RAM copies read by offset. vgm_stop rewinds
// for another play, and vgm_release gives back the chips, lists, streams and header copies.
enum : uint32_t {
	WAIT_STEP          = 128,          // samples advanced at a time
	ADJUST_LIMIT       = 0xFF4143DE,   // a chip counter past this is rebased ...
	ADJUST_TARGET      = 12500000,     // ... to stand here again
	CLOCK_MASK         = 0x3FFFFFFF,   // bits 30 and 31 of a clock field are flags
	NO_OFFSET          = 0xFFFFFFFF,
	OFF_VERSION        = 0x08,
	OFF_SN76489        = 0x0C,
	OFF_YM2413         = 0x10,
	OFF_LOOP           = 0x1C,
	OFF_YM2612         = 0x2C,
	OFF_DATA           = 0x34,
	EXT_RF5C68         = 0x00,
	EXT_RF5C164        = 0x2C,
	RF5C_WINDOW        = 0x1000,
};

// STEP_END_FRAME makes vgm_frame return at once, both when playback has stopped and when it has
// just jumped to the loop point.
enum step_result { STEP_ON, STEP_END_FRAME };

// Works byte by byte, so neither alignment nor host byte order matters. The casts keep a top byte
// of 0x80 or more from being shifted into the sign bit of an int.
static uint32_t read_le32(uint8_t const *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint32_t read_le24(uint8_t const *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
}

// The product needs 64 bits: 735 samples at 8000000 Hz is 5880000000 before the division. The
// result is rounded down; working from the running total of samples, as wait_step does, keeps that
// rounding from adding up.
static uint32_t chip_cycles(chip_info const *chip, uint32_t samples)
{
	return (uint32_t)((uint64_t)samples * chip->clock / VGM_RATE);
}

// ---- chip adaptors -----------------------------------------------------------

static void ym_chip_run(void *context, uint32_t cycle)
{
	ym_run((ym2612_context *)context, cycle);
}

static uint32_t ym_chip_cycle(void *context)
{
	return ((ym2612_context *)context)->current_cycle;
}

// Scales from the header clock in chip->clock, which stays unchanged, so successive speed changes
// do not compound: 150 percent of 8000000 is 12000000 however often it is set.
static void ym_chip_clock(chip_info *chip, uint32_t percent)
{
	ym_adjust_master_clock((ym2612_context *)chip->context, (uint32_t)((uint64_t)percent * chip->clock / 100));
}

static void ym_chip_free(void *context)
{
	ym_free((ym2612_context *)context);
}

// Selects the register first, then writes its value; port picks which half of the register set the
// address goes to. Commands 0x52 and 0x53 use it as well as the DAC streams.
static void ym_chip_stream(chip_info *chip, uint8_t port, uint8_t reg, uint8_t value)
{
	ym2612_context *ym = (ym2612_context *)chip->context;
	if (port) {
		ym_address_write_part2(ym, reg);
	} else {
		ym_address_write_part1(ym, reg);
	}
	ym_data_write(ym, value);
}

static void psg_chip_run(void *context, uint32_t cycle)
{
	psg_run((psg_context *)context, cycle);
}

static uint32_t psg_chip_cycle(void *context)
{
	return ((psg_context *)context)->current_cycle;
}

static void psg_chip_clock(chip_info *chip, uint32_t percent)
{
	psg_adjust_master_clock((psg_context *)chip->context, (uint32_t)((uint64_t)percent * chip->clock / 100));
}

static void psg_chip_free(void *context)
{
	psg_free((psg_context *)context);
}

static void pcm_chip_run(void *context, uint32_t cycle)
{
	rf5c164_run((rf5c164_context *)context, cycle);
}

static uint32_t pcm_chip_cycle(void *context)
{
	return ((rf5c164_context *)context)->current_cycle;
}

static void pcm_chip_clock(chip_info *chip, uint32_t percent)
{
	rf5c164_adjust_master_clock((rf5c164_context *)chip->context,
	                            (uint32_t)((uint64_t)percent * chip->clock / 100));
}

static void pcm_chip_free(void *context)
{
	rf5c164_deinit((rf5c164_context *)context);
	// The context itself was allocated with calloc in add_chip, so it is freed here after the
	// deinit.
	free(context);
}

// Subtracts d from the chip's counter; the streams on the chip move with it
// so that one playing at that moment does not stall until the counter
// climbs back.
static void rebase_chip(media_player *player, chip_info *chip, uint32_t d)
{
	void *c = chip->context;
	if (chip->command == 0x52) {
		ym_adjust_cycles((ym2612_context *)c, d);
	} else if (chip->command == 0x50) {
		((psg_context *)c)->current_cycle -= d;
	} else {
		((rf5c164_context *)c)->current_cycle -= d;
	}
	// Takes the same span of time off the sample count, since wait_step derives the next target
	// cycle from it. Without this the target would stay near the old, high counter value.
	chip->samples -= (uint32_t)((uint64_t)d * VGM_RATE / chip->clock);
	for (vgm_stream *s : player->streams) {
		if (s && s->chip == chip) {
			// Held at 0 because the subtraction is unsigned; a write already overdue would
			// otherwise wrap to a cycle far in the future.
			s->next_sample_cycle = s->next_sample_cycle > d ? s->next_sample_cycle - d : 0;
		}
	}
}

// Called after every step of at most WAIT_STEP samples. The limit lies about 12.5 million cycles
// below the 32-bit wrap, and a 25 MHz chip advances only some 73000 cycles in such a step, so the
// counter is caught before it wraps.
static void adjust_chip(media_player *player, chip_info *chip)
{
	uint32_t counter = chip->cycle(chip->context);
	if (counter > ADJUST_LIMIT) {
		rebase_chip(player, chip, counter - ADJUST_TARGET);
	}
}

// ---- set-up ------------------------------------------------------------------

// The fastest clock each chip is taken at: about twice the fastest the chips
// run at in the machines that used them (YM2612 7.67 MHz, PSG 4 MHz, RF5C68
// and RF5C164 12.5 MHz). A chip's cost grows with its clock, so a header
// clock of billions would take a second of host time per frame; such a file
// is refused with a message rather than clamped, since no clock in its place
// would play what the file meant.
static struct {
	uint8_t     command;
	char const *name;
	uint32_t    max_clock;
} const clock_limits[] = {
	{0x52, "YM2612",  16000000},
	{0x50, "PSG",     8000000},
	{0xB0, "RF5C68",  25000000},
	{0xB1, "RF5C164", 25000000},
};

// A clock equal to the limit passes, and so does 0, which vgm_init takes to mean that the chip is
// absent.
static bool clock_in_range(uint8_t command, uint32_t clock)
{
	for (auto const &limit : clock_limits) {
		if (limit.command == command && clock > limit.max_clock) {
			warning("The VGM file gives the %s a clock of %u Hz, more than the %u Hz it is played at most; "
			        "the file is not played\n",
			        limit.name, clock, limit.max_clock);
			return false;
		}
	}
	return true;
}

// Takes the next slot of player->chips without a bounds check; vgm_init calls it at most four
// times. It leaves samples and blocks alone, and sets stream_write for the YM2612 only, so the
// slot has to be zeroed beforehand.
static chip_info *add_chip(media_player *player, uint32_t clock, uint8_t command)
{
	chip_info *chip = &player->chips[player->num_chips++];
	chip->clock = clock;
	chip->command = command;
	switch (command) {
	case 0x52: {
		ym2612_context *ym = (ym2612_context *)calloc(1, sizeof(ym2612_context));
		chip->context = ym;
		ym_init(ym, clock, 1, 0);
		chip->run = ym_chip_run;
		chip->set_clock = ym_chip_clock;
		chip->release = ym_chip_free;
		chip->stream_write = ym_chip_stream;
		chip->cycle = ym_chip_cycle;
		chip->data_type = 0;
		chip->stream_type = 2;
		break;
	}
	case 0x50: {
		psg_context *psg = (psg_context *)calloc(1, sizeof(psg_context));
		chip->context = psg;
		psg_init(psg, clock, 16);
		chip->run = psg_chip_run;
		chip->set_clock = psg_chip_clock;
		chip->release = psg_chip_free;
		chip->cycle = psg_chip_cycle;
		chip->data_type = 0xFF;
		chip->stream_type = 0;
		break;
	}
	default: {
		rf5c164_context *pcm = (rf5c164_context *)calloc(1, sizeof(rf5c164_context));
		chip->context = pcm;
		rf5c164_init(pcm, clock, 1);
		chip->run = pcm_chip_run;
		chip->set_clock = pcm_chip_clock;
		chip->release = pcm_chip_free;
		chip->cycle = pcm_chip_cycle;
		chip->data_type = command == 0xB0 ? 1 : 2;
		chip->stream_type = command == 0xB0 ? 4 : 15;
		break;
	}
	}
	return chip;
}

// Returns false only for a clock out of range. The file must hold at least VGM_HEADER_SIZE bytes,
// as the copy below does not check this.
bool vgm_init(media_player *player, uint8_t options)
{
	(void)options;   // the YM2612 option bits; this host passes none
	uint8_t const *file = player->data;
	uint32_t size = player->size;
	player->vgm = (vgm_header *)malloc(sizeof(vgm_header));
	memcpy(player->vgm->bytes, file, VGM_HEADER_SIZE);
	uint8_t *h = player->vgm->bytes;
	uint32_t version = read_le32(h + OFF_VERSION);
	// Offsets count from the field at 0x34, so 12 puts the data at 0x40. Files older than version
	// 1.50 get this value, as do later ones that leave the field at 0.
	uint32_t data_offset = 12;
	if (version >= 0x150) {
		data_offset = read_le32(h + OFF_DATA);
		if (!data_offset) {
			data_offset = 12;
		} else if (data_offset > size - OFF_DATA) {
			// Clamped so that data_start is at most the file size; vgm_frame then finds no
			// commands and stops.
			data_offset = size - OFF_DATA;
		}
	}
	uint32_t sn_clock = read_le32(h + OFF_SN76489) & CLOCK_MASK;
	uint32_t ym_clock = read_le32(h + OFF_YM2612) & CLOCK_MASK;
	// Such early files may give the YM2612 clock in the YM2413 field. A value above 4 MHz is taken
	// that way and cleared from the header copy; the file data stays as it was.
	if (version <= 0x101) {
		uint32_t opll = read_le32(h + OFF_YM2413) & CLOCK_MASK;
		if (opll > 4000000) {
			ym_clock = opll;
			memset(h + OFF_YM2413, 0, 4);
		}
	}
	if (data_offset > 12) {
		// The extension runs from 0x40 to the start of the data: an offset of 0xCC gives 204 - 12
		// = 192 bytes. The copy is cut to the structure and to what the file holds, and calloc
		// leaves the rest 0, so clocks beyond a short extension read as absent chips.
		uint32_t n = data_offset - 12;
		n = n < (uint32_t)VGM_EXT_HEADER_SIZE ? n : (uint32_t)VGM_EXT_HEADER_SIZE;
		uint32_t after_header = size - (uint32_t)VGM_HEADER_SIZE;
		n = n < after_header ? n : after_header;
		player->vgm_ext = (vgm_extended_header *)calloc(1, sizeof(vgm_extended_header));
		memcpy(player->vgm_ext->bytes, file + VGM_HEADER_SIZE, n);
	}
	uint32_t rf68_clock = 0, rf164_clock = 0;
	if (player->vgm_ext) {
		rf68_clock = read_le32(player->vgm_ext->bytes + EXT_RF5C68) & CLOCK_MASK;
		rf164_clock = read_le32(player->vgm_ext->bytes + EXT_RF5C164) & CLOCK_MASK;
	}
	// Checked before any chip is added, so a refusal has only the header copies to give back.
	if (!clock_in_range(0x52, ym_clock) || !clock_in_range(0x50, sn_clock) || !clock_in_range(0xB0, rf68_clock)
	    || !clock_in_range(0xB1, rf164_clock)) {
		vgm_release(player);
		return false;
	}
	if (ym_clock) {
		add_chip(player, ym_clock, 0x52);
	}
	if (sn_clock) {
		add_chip(player, sn_clock, 0x50);
	}
	if (rf68_clock) {
		add_chip(player, rf68_clock, 0xB0);
	}
	if (rf164_clock) {
		add_chip(player, rf164_clock, 0xB1);
	}
	player->data_start = data_offset + OFF_DATA;
	// end_of_data decrements before testing: the first end leaves 1 and jumps back, the second
	// leaves 0 and stops. The looped part is therefore heard twice.
	player->loops_left = 2;
	player->current_offset = player->data_start;
	return true;
}

// Frees the list nodes but not the bytes they describe, which belong to player->data. Streams only
// borrow their chip and block pointers, so freeing the stream itself is enough.
void vgm_release(media_player *player)
{
	for (uint32_t i = 0; i < player->num_chips; i++) {
		chip_info *chip = &player->chips[i];
		chip->release(chip->context);
		for (data_block *b = chip->blocks; b;) {
			data_block *next = b->next;
			free(b);
			b = next;
		}
	}
	player->num_chips = 0;
	for (vgm_stream *&s : player->streams) {
		free(s);
		s = nullptr;
	}
	free(player->vgm);
	free(player->vgm_ext);
	player->vgm = nullptr;
	player->vgm_ext = nullptr;
}

// Changes the chips' master clocks only. chip_cycles goes on using the header clock, so the timing
// of commands and streams in chip cycles stays the same.
void vgm_set_speed(media_player *player, uint32_t percent)
{
	for (uint32_t i = 0; i < player->num_chips; i++) {
		player->chips[i].set_clock(&player->chips[i], percent);
	}
}

// ---- time ----------------------------------------------------------------------

static void stream_stop(vgm_stream *s)
{
	s->flags &= ~STREAM_PLAYING;
}

// Performs one write of a playing stream. The chip is first run up to the write's own cycle, so
// output before that moment still uses the old value.
static void stream_write_next(vgm_stream *s)
{
	chip_info *chip = s->chip;
	chip->run(chip->context, s->next_sample_cycle);
	// A loop, because a step can jump over a short block and blocks can be empty. Offset 103 in a
	// block of 100 becomes offset 3 of the next; running off the list stops the stream and leaves
	// cur_block null.
	while (s->block_offset >= s->cur_block->size) {
		s->block_offset -= s->cur_block->size;
		s->cur_block = s->cur_block->next;
		if (!s->cur_block) {
			stream_stop(s);
			return;
		}
	}
	uint8_t value = s->cur_block->data[s->block_offset];
	s->block_offset += s->step;
	// Chips without a stream writer still consume the data and keep time, but nothing is written
	// to them.
	if (chip->stream_write) {
		chip->stream_write(chip, s->port, s->cmd, value);
	}
	s->next_sample_cycle += s->cycles_per_sample;
	if (s->length_mode != 1 && !--s->remaining) {
		stream_stop(s);
	}
}

// Advances everything by step samples. Each sweep lets a stream make at most one write, and sweeps
// repeat until no write falls within the step.
static void wait_step(media_player *player, uint32_t step)
{
	// Every write moves its stream's next write at least one chip cycle on,
	// so the sweeps end.
	bool acted = true;
	while (acted) {
		acted = false;
		for (vgm_stream *s : player->streams) {
			// A stream with no cycles_per_sample has to be skipped: its write time would never
			// move and the sweeps would not end.
			if (!s || !(s->flags & STREAM_PLAYING) || !s->chip || !s->cur_block || !s->cycles_per_sample) {
				continue;
			}
			if (chip_cycles(s->chip, s->chip->samples + step) >= s->next_sample_cycle) {
				stream_write_next(s);
				acted = true;
			}
		}
	}
	// Comes after the stream writes, which must land at their own cycles; a chip already run to
	// the end of the step could no longer take them in time.
	for (uint32_t i = 0; i < player->num_chips; i++) {
		chip_info *chip = &player->chips[i];
		chip->samples += step;
		chip->run(chip->context, chip_cycles(chip, chip->samples));
		adjust_chip(player, chip);
	}
}

// Splits the wait so that each chip's counter is checked often: 735 samples become five steps of
// 128 and one of 95. A wait of 0 does nothing.
void vgm_wait(media_player *player, uint32_t samples)
{
	while (samples > WAIT_STEP) {
		wait_step(player, WAIT_STEP);
		samples -= WAIT_STEP;
	}
	if (samples) {
		wait_step(player, samples);
	}
}

// Pauses and rewinds together, so clearing the pause plays from the start of the data with the
// full loop count.
void vgm_stop(media_player *player)
{
	player->paused = 1;
	player->loops_left = 2;
	player->current_offset = player->data_start;
}

// ---- commands --------------------------------------------------------------------

static chip_info *chip_by_command(media_player *player, uint8_t command)
{
	for (uint32_t i = 0; i < player->num_chips; i++) {
		if (player->chips[i].command == command) {
			return &player->chips[i];
		}
	}
	return nullptr;
}

static chip_info *chip_by_data_type(media_player *player, uint8_t type)
{
	for (uint32_t i = 0; i < player->num_chips; i++) {
		if (player->chips[i].data_type == type) {
			return &player->chips[i];
		}
	}
	return nullptr;
}

static chip_info *chip_by_stream_type(media_player *player, uint8_t type)
{
	for (uint32_t i = 0; i < player->num_chips; i++) {
		if (player->chips[i].stream_type == type) {
			return &player->chips[i];
		}
	}
	return nullptr;
}

// The stream of id `id`, created stopped on first use; null for 0xFF, which
// names no stream.
static vgm_stream *stream_of(media_player *player, uint8_t id)
{
	if (id >= VGM_STREAMS) {
		return nullptr;
	}
	if (!player->streams[id]) {
		player->streams[id] = (vgm_stream *)calloc(1, sizeof(vgm_stream));
	}
	return player->streams[id];
}

// Sends the next data byte to register 0x2A, the DAC sample. dac_position counts over all the
// chip's blocks and dac_offset within the current one; both move together, so their difference
// stays the start of the current block, which dac_seek relies on.
static void dac_write(media_player *player, chip_info *ym)
{
	if (!player->dac_block) {
		fputs("Encountered DAC write command but data seek pointer is invalid!\n", stderr);
		return;
	}
	ym2612_context *context = (ym2612_context *)ym->context;
	ym_address_write_part1(context, 0x2A);
	ym_data_write(context, player->dac_block->data[player->dac_offset]);
	player->dac_offset++;
	player->dac_position++;
	// Moves to the next block as soon as this one is used up. After the last block the pointer is
	// null, and further DAC writes are reported and dropped until a seek.
	if (player->dac_offset >= player->dac_block->size) {
		player->dac_block = player->dac_block->next;
		player->dac_offset = 0;
	}
}

// Treats the chip's blocks as one long run of bytes. A forward seek continues from the current
// block, any other walks from the head. With blocks of 100 and 50 bytes, position 120 is offset 20
// of the second.
static void dac_seek(media_player *player, chip_info *ym, uint32_t p)
{
	data_block *b;
	uint32_t start;
	if (player->dac_block && p >= player->dac_position) {
		b = player->dac_block;
		start = player->dac_position - player->dac_offset;
	} else {
		b = ym->blocks;
		start = 0;
	}
	// The sum is taken in 64 bits so that it cannot wrap and end the walk early. A position past
	// the last block leaves b null.
	while (b && (uint64_t)p >= (uint64_t)start + b->size) {
		start += b->size;
		b = b->next;
	}
	player->dac_block = b;
	player->dac_position = p;
	player->dac_offset = b ? p - start : 0;
}

// Appends at the tail, because offsets into the data count the blocks in file order. The bytes are
// not copied, so the file data must outlive the list.
static void add_block(chip_info *chip, uint8_t const *data, uint32_t size, uint8_t type)
{
	data_block *block = (data_block *)calloc(1, sizeof(data_block));
	block->data = data;
	block->size = size;
	block->type = type;
	data_block **end = &chip->blocks;
	while (*end) {
		end = &(*end)->next;
	}
	*end = block;
}

// Copies from a chip's data blocks into its sample RAM. The source offset counts across the
// blocks, but the whole range must lie inside a single one.
static void pcm_ram_write(media_player *player, uint8_t const *op)
{
	uint8_t type = op[2];
	uint32_t read = read_le24(op + 3);
	uint32_t write = read_le24(op + 6);
	uint32_t size = read_le24(op + 9) & 0xFFFF;
	chip_info *chip = chip_by_data_type(player, type);
	if (!chip || !chip->blocks) {
		warning("Failed to find data block list for type %d\n", type);
		return;
	}
	uint32_t offset = read;
	data_block *b = chip->blocks;
	while (b && offset >= b->size) {
		offset -= b->size;
		b = b->next;
	}
	if (!b || b->size - offset < size) {
		warning("Failed to find data offset %X with size %X for chip type %d\n", read, size, type);
		return;
	}
	// Must stay ahead of the cast below: type 0 finds the YM2612, whose context is a different
	// structure.
	if (type != 1 && type != 2) {
		warning("Unknown PCM write read_offset %X, write_offset %X, size %X\n", read, write, size);
		return;
	}
	rf5c164_context *pcm = (rf5c164_context *)chip->context;
	uint32_t cell = (pcm->ram_bank | write) & 0xFFFF;
	// A copy reaching the end of the RAM is cut off there, not wrapped to the start.
	for (uint32_t i = 0; i < size && cell + i < RF5C164_RAM_SIZE; i++) {
		pcm->ram[cell + i] = b->data[offset + i];
	}
}

static void stream_start(vgm_stream *s, uint32_t offset, uint8_t mode, uint32_t length)
{
	s->flags = (mode & 1) | ((mode & 0x80) ? STREAM_REVERSE : 0);
	// With both low bits clear, the length mode and count of an earlier start stay in force.
	if (mode & 3) {
		s->length_mode = mode & 3;
		switch (s->length_mode) {
		case 1:
			s->remaining = length;
			break;
		case 2: {
			if (!s->chip) {
				return;
			}
			// Turns milliseconds into a number of writes: 500 ms at 8000 Hz gives 4000. The
			// product is formed in 64 bits and held at the 32-bit maximum.
			uint64_t n = (uint64_t)s->sample_rate * length / 1000;
			s->remaining = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n;
			if (!s->remaining) {
				return;   // nothing to play; counting down from 0 would play ~forever
			}
			break;
		}
		default:
			s->remaining = 0xFFFFFFFF;
			break;
		}
	}
	chip_info *chip = s->chip;
	if (!chip) {
		return;
	}
	// Only blocks of the stream's data type count towards the offset. NO_OFFSET skips the search
	// and so keeps the stream's present position.
	bool found = false;
	if (offset != NO_OFFSET) {
		uint64_t pos = (uint64_t)offset + s->start_offset;
		for (data_block *b = chip->blocks; b; b = b->next) {
			if (b->type != s->data_type) {
				continue;
			}
			if (pos < b->size) {
				s->cur_block = b;
				s->block_offset = (uint32_t)pos;
				found = true;
				break;
			}
			pos -= b->size;
		}
	}
	// Without a newly found position, a block left from earlier play is resumed; with neither, the
	// stream stays idle. The first write is due at the chip's present cycle.
	if (found || s->cur_block) {
		s->flags |= STREAM_PLAYING;
		s->next_sample_cycle = chip_cycles(chip, chip->samples);
	}
}

// Starts from a block number instead of a byte offset and plays until the blocks run out or the
// stream is stopped.
static void stream_fast_start(vgm_stream *s, uint16_t block_id, uint8_t flags)
{
	s->flags = flags & (STREAM_LOOP | STREAM_REVERSE);
	chip_info *chip = s->chip;
	if (!chip) {
		return;
	}
	data_block *selected = nullptr;
	if (chip->blocks) {
		if (!block_id) {
			selected = chip->blocks;
		} else {
			// Counts past block_id blocks of the stream's type and takes the one after: id 1
			// selects the second block, id 2 the third. A number beyond the list selects nothing,
			// so an earlier cur_block is used if there is one.
			uint32_t seen = 0;
			for (data_block *b = chip->blocks; b; b = b->next) {
				if (b->type == s->data_type && ++seen == block_id) {
					selected = b->next;
					break;
				}
			}
		}
	}
	if (selected) {
		s->cur_block = selected;
		s->block_offset = s->start_offset;
	}
	if (selected || s->cur_block) {
		s->flags |= STREAM_PLAYING;
		s->length_mode = 3;
		s->remaining = 0xFFFFFFFF;
		s->next_sample_cycle = chip_cycles(chip, chip->samples);
	}
}

// Operand bytes of the fixed-size commands; -1 for commands of another
// length rule or none.
static int operand_bytes(uint8_t cmd)
{
	if (cmd >= 0x70 && cmd <= 0x8F) {
		return 0;
	}
	switch (cmd) {
	case 0x4F: case 0x50: case 0x94: return 1;
	case 0x52: case 0x53: case 0x61: case 0xB0: case 0xB1: return 2;
	case 0xC1: case 0xC2: return 3;
	case 0x90: case 0x91: case 0xE0: return 4;
	case 0x92: case 0x95: return 5;
	case 0x93: return 10;
	case 0x62: case 0x63: case 0x66: return 0;
	case 0x67: return 6;
	// Covers only the fixed part; vgm_command adds the block's own size once it has read it.
	case 0x68: return 11;
	default: return -1;
	}
}

// vgm_stop has already rewound current_offset, so callers must return this result directly and not
// store an offset of their own afterwards.
static step_result stop_here(media_player *player)
{
	vgm_stop(player);
	return STEP_END_FRAME;
}

static step_result end_of_data(media_player *player)
{
	uint32_t loop = read_le32(player->vgm->bytes + OFF_LOOP);
	// The test order matters: a file without a loop stops here without using up a count.
	if (!loop || !--player->loops_left) {
		return stop_here(player);
	}
	// The loop field counts from its own position at 0x1C. The sum is 64 bits wide so that a huge
	// value fails the range check below and cannot wrap into a plausible offset.
	uint64_t target = (uint64_t)loop + OFF_LOOP;
	if (target < player->data_start || target >= player->size) {
		return stop_here(player);
	}
	player->current_offset = (uint32_t)target;
	// Ending the frame here limits each vgm_frame call to one jump, so a loop containing no waits
	// cannot hold the host in it.
	return STEP_END_FRAME;
}

static step_result stream_command(media_player *player, uint8_t const *op)
{
	uint8_t cmd = op[0];
	// Tested before stream_of, which would reject 0xFF; with this one command the id means every
	// stream.
	if (cmd == 0x94 && op[1] == 0xFF) {
		for (vgm_stream *s : player->streams) {
			if (s) {
				stream_stop(s);
			}
		}
		return STEP_ON;
	}
	vgm_stream *s = stream_of(player, op[1]);
	if (!s) {
		warning("VGM stream id 0xFF of command %X at offset %X names no stream\n", cmd, player->current_offset);
		return stop_here(player);
	}
	switch (cmd) {
	case 0x90:
		s->chip = chip_by_stream_type(player, op[2]);
		if (!s->chip) {
			fprintf(stderr, "Failed to find chip with stream type %d for stream %d\n", op[2], op[1]);
		}
		s->port = op[3];
		s->cmd = op[4];
		break;
	case 0x91:
		s->data_type = op[2];
		s->step = op[3];
		s->start_offset = op[4];
		break;
	case 0x92:
		s->sample_rate = read_le32(op + 2);
		// The pace needs the chip's clock, so 0x90 must have assigned a chip before this command.
		// At 8000000 Hz and a rate of 8000, a write falls every 1000 cycles. A rate of 0 keeps the
		// previous pace.
		if (s->chip && s->sample_rate) {
			// A rate above the chip's clock still moves the write time on.
			uint32_t cps = s->chip->clock / s->sample_rate;
			s->cycles_per_sample = cps ? cps : 1;
		}
		break;
	case 0x93:
		stream_start(s, read_le32(op + 2), op[6], read_le32(op + 7));
		break;
	case 0x94:
		stream_stop(s);
		break;
	case 0x95:
		stream_fast_start(s, (uint16_t)(op[2] | op[3] << 8), op[4]);
		break;
	}
	return STEP_ON;
}

// Executes the command at current_offset.
static step_result vgm_command(media_player *player)
{
	uint32_t at = player->current_offset;
	uint8_t const *op = player->data + at;
	uint8_t cmd = op[0];
	int operands = operand_bytes(cmd);
	if (operands < 0) {
		warning("unimplemented command: %X at offset %X\n", cmd, at + 1);
		return stop_here(player);
	}
	uint32_t left = player->size - at - 1;
	if ((uint32_t)operands > left) {
		warning("VGM command %X at offset %X is cut short by the end of the file\n", cmd, at);
		return stop_here(player);
	}
	uint32_t length = 1 + (uint32_t)operands;
	chip_info *chip = nullptr;
	uint8_t needs = 0;
	switch (cmd) {
	case 0x4F: case 0x50:             needs = 0x50; break;
	case 0xB0: case 0xC1:             needs = 0xB0; break;
	case 0xB1: case 0xC2:             needs = 0xB1; break;
	case 0x52: case 0x53:             needs = 0x52; break;
	default:
		if (cmd >= 0x80 && cmd <= 0x8F) {
			needs = 0x52;
		}
		break;
	}
	if (needs) {
		chip = chip_by_command(player, needs);
		if (!chip) {
			warning("VGM command %X at offset %X is for a chip the file does not have\n", cmd, at);
			return stop_here(player);
		}
	}
	step_result result = STEP_ON;
	switch (cmd) {
	case 0x4F:
		((psg_context *)chip->context)->pan = op[1];
		break;
	case 0x50:
		psg_write((psg_context *)chip->context, op[1]);
		break;
	case 0x52:
	case 0x53:
		ym_chip_stream(chip, cmd == 0x53, op[1], op[2]);
		break;
	case 0x61:
		player->wait_samples += op[1] | op[2] << 8;
		break;
	case 0x62:
		player->wait_samples += 735;
		break;
	case 0x63:
		player->wait_samples += 882;
		break;
	case 0x66:
		return end_of_data(player);
	case 0x67: {
		uint8_t type = op[2];
		uint32_t size = read_le32(op + 3);
		// The length check above ensured left is at least 6, so the subtraction cannot wrap. It
		// also keeps the new offset within the file size.
		if (size > left - 6) {
			warning("VGM data block at offset %X runs past the end of the file\n", at);
			return stop_here(player);
		}
		chip_info *owner = chip_by_data_type(player, type);
		if (owner) {
			add_block(owner, op + 7, size, type);
		} else {
			fprintf(stderr, "Skipping data block with unrecognized type %X\n", type);
		}
		length += size;
		break;
	}
	case 0x68:
		pcm_ram_write(player, op);
		break;
	case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95:
		result = stream_command(player, op);
		// A refused stream id has stopped playback and rewound the offset; going on would
		// overwrite that with the position after this command.
		if (player->paused) {
			return result;
		}
		break;
	case 0xB0:
	case 0xB1:
		rf5c164_write((rf5c164_context *)chip->context, op[1], op[2]);
		break;
	case 0xC1:
	case 0xC2:
		// Maps the 12-bit memory offset into the chip's window: 0x0234 is written at 0x1234.
		rf5c164_write((rf5c164_context *)chip->context,
		              (uint16_t)(RF5C_WINDOW + ((op[1] | op[2] << 8) & 0x0FFF)), op[3]);
		break;
	// Unlike the commands listed under needs, a seek without a YM2612 is ignored and playback goes
	// on.
	case 0xE0: {
		chip_info *ym = chip_by_command(player, 0x52);
		if (ym) {
			dac_seek(player, ym, read_le32(op + 1));
		}
		break;
	}
	// Only 0x70 to 0x8F get here, as operand_bytes has turned away the other unlisted codes. 0x70
	// waits 1 sample and 0x7F 16; 0x80 to 0x8F write a DAC byte and then wait 0 to 15.
	default:
		if (cmd >= 0x70 && cmd <= 0x7F) {
			player->wait_samples += (cmd & 0x0F) + 1u;
		} else {
			dac_write(player, chip);
			player->wait_samples += cmd & 0x0F;
		}
		break;
	}
	player->current_offset = at + length;
	return result;
}

// Waits longer than a frame carry over in wait_samples: of 1000 samples, 735 are played now and
// 265 at the start of the next call.
void vgm_frame(media_player *player)
{
	uint32_t samples_left = VGM_FRAME_SAMPLES;
	for (;;) {
		if (player->wait_samples) {
			uint32_t n = player->wait_samples < samples_left ? player->wait_samples : samples_left;
			vgm_wait(player, n);
			samples_left -= n;
			player->wait_samples -= n;
			if (player->wait_samples) {
				return;
			}
		}
		// Reached when the data ends without an end command; it stops like a file with no loop.
		if (player->current_offset >= player->size) {
			vgm_stop(player);
			return;
		}
		if (vgm_command(player) == STEP_END_FRAME) {
			return;
		}
		// When a wait fills the frame exactly, one more command runs before this return, and any
		// wait it adds is left for the next call.
		if (!samples_left) {
			return;
		}
	}
}
