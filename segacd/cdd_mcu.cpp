// The Sega CD drive microcontroller: command and status exchange, frame
// timing, seek model, reports and the delivery of sector and subcode bytes.
// Component: cdd_mcu.
#include "segacd/cdd_mcu.h"

#include <cstring>

#include "core/serialize.h"
#include "core/system.h"
#include "segacd/cdd_fader.h"
#include "segacd/cdimage.h"
#include "segacd/lc8951.h"

// cdd_mcu_run advances the drive in steps of 8 CD clocks and fires the events that are due. A
// frame step moves the head as the drive state asks, builds ten status nibbles and restarts their
// transmission; once they are out, a command can be clocked in, and executing it changes the state
// that later frames act on. Separate byte clocks feed sector data and subcodes. Internal times
// count CD clocks, the two interrupt times count Sega CD cycles, and CDD_NONE means not scheduled.
// Frames run only after cdd_hock_enabled has set their start.
enum {
	SCD_CLOCK       = 50000000,
	SUBCODE_BLOCK   = 98,          // sync marks and 96 subcode bytes
	STATUS_DELAY    = 121600,      // frame start to status nibble 0
	STATUS_INT      = 7 * CDD_NIBBLE,
	SECTOR_BYTES    = 2352,
};

// Multiplies in 64 bits before dividing, so the product cannot overflow. The result rounds down,
// and a time converted there and back may come out slightly earlier.
uint32_t cdd_cd_to_scd(uint32_t cd_cycles)
{
	return uint32_t(uint64_t(cd_cycles) * SCD_CLOCK / CDD_CLOCK);
}

uint32_t cdd_scd_to_cd(uint32_t scd_cycles)
{
	return uint32_t(uint64_t(scd_cycles) * CDD_CLOCK / SCD_CLOCK);
}

void cdd_mcu_init(cdd_mcu *cdd, system_media *media)
{
	// Zero is the wanted start for the remaining fields: sector_byte_cycle at 0, for instance,
	// makes the first byte due as soon as the drive runs.
	memset(cdd, 0, sizeof(*cdd));
	cdd->media              = media;
	cdd->report             = 15;
	cdd->drive_int_cycle    = CDD_NONE;
	cdd->subcode_int_cycle  = CDD_NONE;
	cdd->frame_start        = CDD_NONE;
	cdd->nibble_cycle       = CDD_NONE;
	cdd->subcode_byte_cycle = CDD_NONE;
	cdd->status_index       = -1;
	cdd->command_index      = -1;
	cdd->sector_byte        = -1;
	cdd->subcode_byte       = -1;
}

// ---- the disc ------------------------------------------------------------

static bool have_disc(cdd_mcu *cdd)
{
	// Checks everything the callers go on to use, so they can call seek and read without further
	// tests. The subcode reader is optional and is tested where it is called.
	system_media *m = cdd->media;
	return m && m->type == MEDIA_CDROM && m->tracks && m->seek && m->read;
}

static uint32_t track_count(cdd_mcu *cdd)
{
	return have_disc(cdd) ? cdd->media->num_tracks : 0;
}

// Every table access goes through here: an index at or past the count (a
// seek past the last track answers with the count) has no entry.
static track_info *track_at(cdd_mcu *cdd, uint32_t index)
{
	return index < track_count(cdd) ? &cdd->media->tracks[index] : nullptr;
}

static uint32_t disc_end(cdd_mcu *cdd)
{
	// With no tracks the index wraps to the largest 32-bit value, which track_at rejects, so an
	// empty drive ends at sector 0.
	track_info *last = track_at(cdd, track_count(cdd) - 1);
	return last ? last->end : 0;
}

static uint32_t first_index1(cdd_mcu *cdd)
{
	track_info *first = track_at(cdd, 0);
	return first ? first->index1 : 0;
}

// The first track ending after `sector`; the count when none does.
static uint32_t track_of(cdd_mcu *cdd, uint32_t sector)
{
	uint32_t n = track_count(cdd);
	for (uint32_t i = 0; i < n; i++) {
		if (cdd->media->tracks[i].end > sector) {
			return i;
		}
	}
	return n;
}

// Positions the medium at the head; returns the track index, or the count
// when the head is before the program area or no track holds it.
static uint32_t media_seek(cdd_mcu *cdd)
{
	// The test comes before the subtraction, which would wrap for a head still in the lead-in.
	if (cdd->head < CDD_PROGRAM_START || !have_disc(cdd)) {
		return track_count(cdd);
	}
	return cdd->media->seek(cdd->media, cdd->head - CDD_PROGRAM_START);
}

// A seek destination stays on the disc: from the start of the lead-in to
// the end of the last track.
static uint32_t clamp_target(cdd_mcu *cdd, int64_t target)
{
	// Signed 64-bit arithmetic lets a backward skip go below zero and be clamped to 0 instead of
	// wrapping to a huge sector. Without a disc the highest target is CDD_PROGRAM_START.
	int64_t top = int64_t(disc_end(cdd)) + CDD_PROGRAM_START;
	if (target > top) {
		target = top;
	}
	return target < 0 ? 0 : uint32_t(target);
}

// ---- the seek model --------------------------------------------------------

// Track pitch in head steps at this radius.
static float seek_pitch(uint32_t head)
{
	// The pitch grows with the head position: about 9.03 at head 0 and 12.98 at head 100000.
	return (float(head) * 219.91002f / 347877.0f + 144.51f) * 0.0625f;
}

// Makes one frame's worth of head movement. Mode 2 is a single jump straight to the target, mode 1
// a seek by shrinking steps, mode 0 no seek. seek_steps counts the steps of the current seek, and
// the status timing and build_status depend on it.
static void handle_seek(cdd_mcu *cdd)
{
	if (cdd->seek_mode == 2) {
		cdd->head = cdd->seek_target;
		cdd->seek_steps = 6;
		cdd->seek_mode = 0;
		return;
	}
	if (cdd->seek_mode != 1) {
		cdd->seek_steps = 0;
		return;
	}
	// Arrival is noticed on the frame after the head reaches the target, so seek_mode stays set
	// for the frame that made the last move.
	if (cdd->head == cdd->seek_target) {
		cdd->seek_mode = 0;
		cdd->seek_steps = 0;
		// A pause_target of 0 means the pause command could not know where the head would stop;
		// the arrival point becomes the pause position.
		if (cdd->state == CDD_PAUSED && !cdd->pause_target) {
			cdd->pause_target = cdd->head;
		}
		return;
	}
	float    x     = seek_pitch(cdd->head);
	uint32_t small = uint32_t(x);
	uint32_t big   = uint32_t(60.0f * x);
	if (cdd->head < cdd->seek_target) {
		uint32_t d = cdd->seek_target - cdd->head;
		uint32_t moved = 1;
		// Takes the largest step that does not pass the target, halving from 60 pitches down to
		// one. At head 0 the candidates are 541, 270, 135, 67, 33 and 16: a distance of 100 moves
		// 67, while a distance of 10 fits none and moves a single sector.
		for (uint32_t s = big; s && s >= small; s >>= 1) {
			if (d >= s) {
				moved = s;
				break;
			}
		}
		cdd->head += moved;
		// Single-sector moves count as following the track, not as seek steps, so the counter
		// restarts and status keeps its normal delay.
		cdd->seek_steps = moved == 1 ? 0 : cdd->seek_steps + 1;
	} else {
		uint32_t d = cdd->head - cdd->seek_target;
		uint32_t back = 0;
		// Going back may overshoot, since a step is taken once half of it is less than the
		// distance; the forward branch then closes the gap. From head 100000 to 99900 the step is
		// 194, which lands 94 sectors before the target.
		for (uint32_t s = big; s && s >= small; s >>= 1) {
			if ((s >> 1) < d) {
				back = cdd->head >= s ? s : 0;
				break;
			}
		}
		if (back) {
			cdd->head -= back;
		} else {
			// When the distance is too short for any halved step, or the chosen one would pass
			// sector 0, the head goes back by one pitch.
			cdd->head = cdd->head >= small ? cdd->head - small : 0;
		}
		cdd->seek_steps++;
	}
}

// ---- status --------------------------------------------------------------

static void put_msf(uint8_t *nibbles, uint32_t sector)
{
	// Splits at 75 sectors per second and 4500 per minute: sector 5000 becomes 01:06:50, stored as
	// 0 1 0 6 5 0. Minutes wrap at 100.
	uint32_t m = sector / 4500, s = sector / 75 % 60, f = sector % 75;
	nibbles[0] = uint8_t(m / 10 % 10);
	nibbles[1] = uint8_t(m % 10);
	nibbles[2] = uint8_t(s / 10);
	nibbles[3] = uint8_t(s % 10);
	nibbles[4] = uint8_t(f / 10);
	nibbles[5] = uint8_t(f % 10);
}

static void clear_status(cdd_mcu *cdd)
{
	// Nibble 9 is left alone because build_status recomputes the checksum afterwards. A 15 in
	// nibble 1 stands for no valid report.
	memset(cdd->status, 0, 9);
	cdd->status[1] = 15;
}

// Builds report `cdd->report` into nibbles 1-8; false when the report needs
// what the drive does not have (the table of contents, the program area).
static bool build_report(cdd_mcu *cdd)
{
	uint8_t *st = cdd->status;
	uint32_t r = cdd->report;
	if (r == 15) {
		clear_status(cdd);
		return true;
	}
	// Reports 6 to 14 have no contents of their own, so the nibbles keep what the previous frame
	// left.
	if (r > 5) {
		return true;
	}
	if (!cdd->toc_read || (r <= 2 && cdd->head < CDD_PROGRAM_START)) {
		return false;
	}
	// This wraps when the head is in the lead-in, but only reports 0 to 2 use it, and the test
	// above has turned those away.
	uint32_t pos = cdd->head - CDD_PROGRAM_START;
	uint32_t count = track_count(cdd);
	switch (r) {
	case 0:
		put_msf(st + 2, pos);
		break;
	case 1: {
		track_info *t = track_at(cdd, track_of(cdd, pos));
		// The distance to index 1 is given without a sign, so it counts down to zero before index
		// 1 and up after it.
		uint32_t rel = !t ? pos : pos > t->index1 ? pos - t->index1 : t->index1 - pos;
		put_msf(st + 2, rel);
		break;
	}
	case 2: {
		uint32_t index = track_of(cdd, pos);
		track_info *t = track_at(cdd, index);
		uint32_t number = index + 1;
		st[2] = uint8_t(number / 10 % 10);
		st[3] = uint8_t(number % 10);
		st[6] = t && t->type ? 4 : 0;
		st[7] = 1;
		break;
	}
	case 3:
		put_msf(st + 2, disc_end(cdd));
		break;
	case 4:
		st[2] = 0;
		st[3] = 1;
		st[4] = uint8_t(count / 10 % 10);
		st[5] = uint8_t(count % 10);
		st[6] = 0;
		break;
	case 5: {
		// The number came from a command or a saved state: only tracks
		// that exist are looked up.
		track_info *t = cdd->report_track ? track_at(cdd, cdd->report_track - 1u) : nullptr;
		if (!t) {
			return false;
		}
		put_msf(st + 2, t->index1);
		if (t->type) {
			// The tens digit of the frame number is at most 7, so adding 8 sets a free bit that
			// marks a track of nonzero type without losing the digit.
			st[6] += 8;
		}
		st[8] = cdd->report_track % 10;
		break;
	}
	}
	st[1] = uint8_t(r);
	return true;
}

// Runs once per frame after the head has moved. Until a command has been accepted the status is
// all zeros, with checksum 15.
static void build_status(cdd_mcu *cdd, uint16_t const *regs)
{
	uint8_t *st = cdd->status;
	if (!cdd->command_received) {
		memset(st, 0, 9);
	} else {
		// On every sixth seek step the report is blanked, unless it is blank already. The single
		// jumps of a pause set seek_steps to 6 and so blank it too.
		if (cdd->seek_steps && cdd->seek_steps % 6 == 0 && st[1] != 15) {
			clear_status(cdd);
		} else if (!build_report(cdd)) {
			st[1] = 15;
		}
		// An error replaces the drive state for one status only and is then cleared. One raised
		// before the first accepted command waits here until command_received is set.
		if (cdd->error) {
			st[0] = uint8_t(cdd->error & 0xF);
			st[1] = 15;
			cdd->error = 0;
		} else if (cdd->state == CDD_NO_DISC) {
			st[0] = CDD_NO_DISC;
		} else if (cdd->report >= 3 && cdd->report <= 5) {
			st[0] = 9;
		} else if (cdd->seek_mode && cdd->state != CDD_SKIPPING) {
			st[0] = CDD_SEEKING;
		} else {
			st[0] = uint8_t(cdd->state & 0xF);
		}
		// Report 5 has already put the last digit of the track number in nibble 8.
		if (cdd->report != 5) {
			st[8] = regs[CDD_REG_CONTROL] & CDD_CTRL_DATA ? 1 : 0;
		}
	}
	uint8_t sum = 0;
	for (int i = 0; i < 9; i++) {
		sum = uint8_t(sum + st[i]);
	}
	// Makes the ten nibbles add up to 15 modulo 16; execute_command expects the same of a command.
	st[9] = ~sum & 0xF;
}

// ---- commands --------------------------------------------------------------

static void fall_back(cdd_mcu *cdd, uint32_t lowest)
{
	// A command that moves the head ends a table of contents report and returns to position report
	// 0. Read and seek pass 3; pause, play and skip pass 4 and so let report 3 stand.
	if (cdd->report >= lowest && cdd->report <= 5) {
		cdd->report = 0;
	}
}

// Replaces any seek under way. Callers set the drive state themselves, as it decides what happens
// on arrival.
static void seek_to(cdd_mcu *cdd, int64_t target)
{
	cdd->seek_mode = 1;
	cdd->seek_target = clamp_target(cdd, target);
}

static void execute_command(cdd_mcu *cdd)
{
	uint8_t const *c = cdd->command;
	uint8_t sum = 0;
	for (int i = 0; i < 9; i++) {
		sum = uint8_t(sum + c[i]);
	}
	// Both rejections return before command_received is set, so a bad command leaves the state and
	// report unchanged and shows only as an error.
	if ((~sum & 0xF) != c[9]) {
		cdd->error = 6;
		return;
	}
	if (c[1]) {
		cdd->error = 7;
		return;
	}
	cdd->command_received = 1;
	switch (c[0]) {
	case 1:   // stop
		cdd->report = 0;
		cdd->state = CDD_STOPPED;
		break;
	case 2:   // report request
		switch (c[3]) {
		case 0: case 1: case 2:
			cdd->report = c[3];
			break;
		case 3:
			if (cdd->toc_read) {
				cdd->report = 3;
			} else {
				cdd->report = 0;
				cdd->error = 7;
			}
			break;
		case 4:
			// A drive that has read the table of contents and is not stopped can answer at once;
			// otherwise it goes back to the lead-in first.
			if (!cdd->toc_read || cdd->state == CDD_STOPPED) {
				cdd->state = CDD_READ_TOC;
				seek_to(cdd, 0);
			}
			cdd->report = 4;
			break;
		case 5:
			cdd->report_track = uint8_t(c[4] * 10 + c[5]);
			// Track numbers start at 1, and two nibbles can encode up to 165, so the number is
			// checked against the disc before it is kept.
			if (cdd->report_track >= 1 && cdd->report_track <= track_count(cdd)) {
				cdd->report = 5;
				cdd->state = CDD_READ_TOC;
				seek_to(cdd, 0);
			} else {
				cdd->report = 0;
				cdd->error = 7;
			}
			break;
		default:
			break;
		}
		break;
	case 3:   // read
	case 4: { // seek
		fall_back(cdd, 3);
		if (!cdd->toc_read) {
			cdd->error = 7;
			break;
		}
		// The digits are minutes, seconds and frames: 00:02:00 gives (0 * 60 + 2) * 75 + 0 =
		// sector 150, counted from CDD_PROGRAM_START.
		uint32_t sector = ((c[2] * 10u + c[3]) * 60 + c[4] * 10u + c[5]) * 75 + c[6] * 10u + c[7];
		if (sector >= disc_end(cdd)) {
			cdd->error = 7;
			break;
		}
		// Aims three sectors early, so the head arrives already moving and reaches the requested
		// sector by advancing one sector per frame.
		seek_to(cdd, int64_t(sector) + CDD_PROGRAM_START - 3);
		if (c[0] == 3) {
			cdd->state = CDD_PLAYING;
		} else {
			cdd->pause_target = sector + CDD_PROGRAM_START;
			cdd->state = CDD_PAUSED;
		}
		break;
	}
	case 6:   // pause
		fall_back(cdd, 4);
		if (!cdd->toc_read) {
			cdd->error = 7;
			break;
		}
		if (cdd->state == CDD_STOPPED) {
			seek_to(cdd, int64_t(first_index1(cdd)) + CDD_PROGRAM_START);
		}
		cdd->state = CDD_PAUSED;
		// During a seek the stopping point is not known yet, and 0 leaves it to handle_seek.
		// Otherwise the head jumps back about two pitches and plays up to the present position
		// again; at head 100000 that is 27 sectors.
		if (cdd->seek_mode) {
			cdd->pause_target = 0;
		} else {
			uint32_t back = uint32_t(seek_pitch(cdd->head) * 2.1f + 0.5f);
			cdd->seek_mode = 2;
			cdd->seek_target = cdd->head - (back < cdd->head ? back : cdd->head);
			cdd->pause_target = cdd->head;
		}
		break;
	case 7:   // play
		fall_back(cdd, 4);
		if (!cdd->toc_read) {
			cdd->error = 7;
			break;
		}
		// Only a stopped or TOC-reading drive is sent to the first track; a paused one plays on
		// from its head, and a seek already under way is completed.
		if (cdd->state == CDD_STOPPED || cdd->state == CDD_READ_TOC) {
			seek_to(cdd, int64_t(first_index1(cdd)) + CDD_PROGRAM_START - 4);
		}
		cdd->state = CDD_PLAYING;
		break;
	case 10: { // track skip
		if (cdd->state != CDD_PLAYING && cdd->state != CDD_PAUSED) {
			cdd->error = 7;
			break;
		}
		fall_back(cdd, 4);
		if (!cdd->toc_read) {
			cdd->error = 7;
			break;
		}
		// Four nibbles form a 16-bit track count and a nonzero c[3] reverses the direction. Each
		// track counts as 15 sectors, so nibbles 0 0 1 0 move the head by 240.
		int32_t n = c[4] << 12 | c[5] << 8 | c[6] << 4 | c[7];
		if (c[3]) {
			n = -n;
		}
		seek_to(cdd, int64_t(cdd->head) + 15 * int64_t(n));
		cdd->state = CDD_SKIPPING;
		break;
	}
	default:
		break;
	}
}

// ---- the exchange ------------------------------------------------------------

static void put_nibble(uint16_t *reg, int index, uint8_t nibble)
{
	// Even nibbles go in the high byte of a register and odd ones in the low byte, the same order
	// in which command_step reads them.
	if (index & 1) {
		*reg = uint16_t((*reg & 0xFF00) | (nibble & 0xF));
	} else {
		*reg = uint16_t((*reg & 0x00FF) | (nibble & 0xF) << 8);
	}
}

static uint32_t status_start(cdd_mcu *cdd)
{
	// Within a group of three seek steps, each frame starts later by one CDD_FRAME while the
	// offset shrinks by one, so the status keeps aiming at the same moment.
	uint32_t m = cdd->seek_steps % 3;
	return cdd->frame_start + (m ? uint32_t(798976 - m * CDD_FRAME) : uint32_t(STATUS_DELAY));
}

static void status_step(cdd_mcu *cdd, uint16_t *regs, uint32_t t)
{
	// Index 10 is the step after the last nibble: it ends the transfer and hands over to a
	// command. A request made in the meantime starts now; otherwise ready_to_receive lets the next
	// one start at once.
	if (cdd->status_index >= 10) {
		cdd->status_index = -1;
		regs[CDD_REG_CONTROL] &= ~CDD_CTRL_DRS;
		if (cdd->receive_requested) {
			cdd->receive_requested = 0;
			regs[CDD_REG_CONTROL] |= CDD_CTRL_DTS;
			cdd->command_index = 0;
			cdd->nibble_cycle = t;
		} else {
			cdd->ready_to_receive = 1;
		}
		return;
	}
	regs[CDD_REG_CONTROL] |= CDD_CTRL_DRS;
	int i = cdd->status_index;
	put_nibble(regs + CDD_REG_STATUS + i / 2, i, cdd->status[i]);
	cdd->status_index++;
	cdd->nibble_cycle = t;
	// The interrupt is raised with the eighth nibble, while two are still to be sent. The next is
	// predicted one frame ahead, or three during a seek, where only every third step raises it.
	if (i == 7 && cdd->seek_steps % 3 == 0) {
		cdd->drive_int_pending = 1;
		cdd->drive_int_cycle = cdd_cd_to_scd(t + (cdd->seek_steps ? 3 * CDD_FRAME : CDD_FRAME));
	}
}

static void command_step(cdd_mcu *cdd, uint16_t *regs, uint32_t t)
{
	int i = cdd->command_index;
	// Nibbles are read from the registers one at a time as the transfer runs, not as a block. The
	// eleventh call lowers DTS and executes the command.
	if (i < 10) {
		uint16_t reg = regs[CDD_REG_COMMAND + i / 2];
		cdd->command[i] = uint8_t((i & 1 ? reg : reg >> 8) & 0xF);
		cdd->command_index++;
		cdd->nibble_cycle = t;
		return;
	}
	cdd->command_index = -1;
	regs[CDD_REG_CONTROL] &= ~CDD_CTRL_DTS;
	execute_command(cdd);
}

// After the seek step of a playing drive: the head moves on with the disc.
static void play_frame(cdd_mcu *cdd, uint16_t *regs)
{
	if (!cdd->seek_mode) {
		cdd->head++;
	}
	// The medium is positioned even during a seek, so the byte clock reads from where the head is.
	// An index past the last track yields no entry and leaves the data flag set.
	track_info *t = track_at(cdd, media_seek(cdd));
	if (!cdd->seek_mode && t && t->type == 0) {
		regs[CDD_REG_CONTROL] &= ~CDD_CTRL_DATA;
	}
}

static void frame_step(cdd_mcu *cdd, uint16_t *regs, uint32_t t)
{
	cdd->frame_start = t;
	uint32_t old_steps = cdd->seek_steps;
	// Data is assumed on each frame; only play_frame clears the flag, over a track of type 0 with
	// no seek running. The fader is fed silence while it is set.
	regs[CDD_REG_CONTROL] |= CDD_CTRL_DATA;
	switch (cdd->state) {
	case CDD_STOPPED:
		handle_seek(cdd);
		break;
	case CDD_PLAYING:
		handle_seek(cdd);
		play_frame(cdd, regs);
		break;
	case CDD_PAUSED:
		handle_seek(cdd);
		if (cdd->seek_mode) {
			media_seek(cdd);
		} else {
			cdd->head++;
			// A paused drive replays a short stretch: the head advances up to pause_target and
			// then jumps back one pitch. At head 100001 that is 13 sectors, to 99988.
			if (cdd->head <= cdd->pause_target) {
				media_seek(cdd);
			} else {
				cdd->seek_steps = 6;
				uint32_t back = uint32_t(seek_pitch(cdd->head) + 0.5f);
				cdd->head -= back < cdd->head ? back : cdd->head;
				media_seek(cdd);
			}
		}
		break;
	case CDD_READ_TOC:
		handle_seek(cdd);
		if (!cdd->seek_mode) {
			cdd->head++;
			if (!track_count(cdd)) {
				cdd->state = CDD_NO_DISC;
			} else if (cdd->head > track_count(cdd) * 3 + 6) {
				cdd->toc_read = 1;
				cdd->seek_mode = 1;
				cdd->seek_target = first_index1(cdd) + CDD_PROGRAM_START;
				cdd->state = CDD_PAUSED;
			}
		}
		break;
	case CDD_SKIPPING:
		handle_seek(cdd);
		if (!cdd->seek_mode) {
			cdd->state = CDD_PAUSED;
			cdd->pause_target = cdd->head;
		}
		play_frame(cdd, regs);
		break;
	default:
		break;
	}

	// Must follow the movement above, because the status reports the new head, seek state and data
	// flag.
	build_status(cdd, regs);

	uint32_t start = status_start(cdd);
	cdd->status_index = 0;
	// A scheduled time here belongs to the block begun on the previous frame, which is now due.
	// The code below then decides whether this frame starts another.
	if (cdd->subcode_int_cycle != CDD_NONE) {
		cdd->subcode_int_pending = 1;
	}
	if ((cdd->state == CDD_PLAYING || cdd->state == CDD_PAUSED)
	    && cdd->head >= CDD_PROGRAM_START && !cdd->seek_mode) {
		cdd->sector_byte = 0;
		cdd->subcode_byte = 0;
		cdd->subcode_byte_cycle = t;
		cdd->subcode_int_cycle = cdd_cd_to_scd(t + CDD_FRAME);
	} else {
		cdd->subcode_int_cycle = CDD_NONE;
	}
	// A changed step count can shift the start of the status, so the predicted interrupt time has
	// to be worked out again.
	if (cdd->seek_steps != old_steps) {
		cdd->drive_int_cycle = cdd_cd_to_scd(start + STATUS_INT);
	}
	if (start <= t) {
		status_step(cdd, regs, t);
	}
}

static uint8_t disc_byte(cdd_mcu *cdd, int32_t offset)
{
	return have_disc(cdd) ? cdd->media->read(cdd->media, uint32_t(offset)) : 0;
}

static void sector_byte_step(cdd_mcu *cdd, uint16_t *regs, uint32_t t, lc8951 *cdc, cdd_fader *fader)
{
	uint32_t scd = cdd_cd_to_scd(t);
	// Between sectors both consumers still get a zero byte on each tick, which keeps the audio
	// stream going.
	if (cdd->sector_byte < 0) {
		lc8951_write_byte(cdc, scd, 0, 0);
		cdd_fader_data(fader, 0);
	} else {
		if (cdd->sector_byte == 0) {
			// A sector starts on a whole sample.
			while (fader->sample_index) {
				lc8951_write_byte(cdc, scd, 0, 0);
				cdd_fader_data(fader, 0);
			}
		}
		uint8_t b = disc_byte(cdd, cdd->sector_byte);
		// When not playing, the sector is still counted through but its bytes are delivered as
		// zeros.
		bool playing = cdd->state == CDD_PLAYING;
		lc8951_write_byte(cdc, scd, cdd->sector_byte, playing ? b : 0);
		cdd_fader_data(fader, playing && !(regs[CDD_REG_CONTROL] & CDD_CTRL_DATA) ? b : 0);
		if (++cdd->sector_byte >= SECTOR_BYTES) {
			cdd->sector_byte = -1;
		}
	}
	// Adding to the due time, not to the current one, keeps the 8-clock polling from slowing the
	// average byte rate.
	cdd->sector_byte_cycle += CDD_BYTE;
}

static void subcode_byte_step(cdd_mcu *cdd, uint16_t *regs)
{
	uint32_t p = uint32_t(cdd->subcode_write_pos) & 0x7F;
	int32_t  pos = cdd->subcode_byte;
	if (pos < 0 || pos >= SUBCODE_BLOCK) {
		pos = 0;
	}
	uint8_t byte;
	if (pos == 0) {
		// A block starts on an even byte of the 128-byte ring. The address register gets that
		// start less 0x60, modulo 128: a block at 0 gives 0x20, the next one, 98 bytes on at 0x62,
		// gives 2.
		p = (p + 1) & 0x7E;
		regs[CDD_REG_SUBADDR] = uint16_t((p - 0x60) & 0x7E);
		byte = 0x9F;
	} else if (pos == 1) {
		byte = 0xFD;
	} else {
		system_media *m = cdd->media;
		byte = have_disc(cdd) && m->read_subcodes ? m->read_subcodes(m, uint32_t(pos - 2)) : 0;
	}
	uint16_t *reg = regs + CDD_REG_SUBBUF + p / 2;
	*reg = p & 1 ? uint16_t((*reg & 0xFF00) | byte) : uint16_t((*reg & 0x00FF) | byte << 8);
	cdd->subcode_write_pos = int32_t((p + 1) & 0x7F);
	pos++;
	if (pos == SUBCODE_BLOCK) {
		pos = 0;
	}
	if (pos == 32) {
		regs[CDD_REG_SUBADDR] |= 0x80;
	}
	cdd->subcode_byte = pos;
	cdd->subcode_byte_cycle += CDD_SUBCODE_BYTE;
}

void cdd_mcu_run(cdd_mcu *cdd, uint32_t scd_cycle, uint16_t *regs, lc8951 *cdc, cdd_fader *fader)
{
	uint32_t target = cdd_scd_to_cd(scd_cycle);
	if (!(regs[CDD_REG_CONTROL] & CDD_CTRL_HOCK)) {
		// The interface is off: the drive still clocks silence out.
		for (; cdd->cycle < target; cdd->cycle += 8) {
			if (cdd->cycle >= cdd->sector_byte_cycle) {
				cdd_fader_data(fader, 0);
				lc8951_write_byte(cdc, cdd_cd_to_scd(cdd->cycle), 0, 0);
				cdd->sector_byte_cycle += CDD_BYTE;
			}
		}
		// Clearing command_received makes the status all zeros again once the interface is back,
		// until a new command is accepted.
		regs[CDD_REG_CONTROL] |= CDD_CTRL_DATA;
		cdd->command_received = 0;
		return;
	}
	for (; cdd->cycle < target; cdd->cycle += 8) {
		uint32_t t = cdd->cycle;
		uint32_t next_status = cdd->status_index >= 1 ? cdd->nibble_cycle + CDD_NIBBLE
		                     : cdd->status_index == 0 ? status_start(cdd) : CDD_NONE;
		uint32_t next_command = cdd->command_index >= 0 ? cdd->nibble_cycle + CDD_NIBBLE : CDD_NONE;
		// At most one of frame, status and command runs per step, and the frame comes first
		// because it restarts the status. It also precedes the byte clocks, so a new sector begins
		// with the byte due in this same step.
		if (cdd->frame_start != CDD_NONE && t >= cdd->frame_start + CDD_FRAME) {
			frame_step(cdd, regs, t);
		} else if (next_status != CDD_NONE && t >= next_status) {
			status_step(cdd, regs, t);
		} else if (next_command != CDD_NONE && t >= next_command) {
			command_step(cdd, regs, t);
		}
		if (t >= cdd->sector_byte_cycle) {
			sector_byte_step(cdd, regs, t, cdc, fader);
		}
		if (cdd->subcode_byte_cycle != CDD_NONE && t >= cdd->subcode_byte_cycle) {
			subcode_byte_step(cdd, regs);
		}
	}
}

void cdd_mcu_start_cmd_recv(cdd_mcu *cdd, uint16_t *regs)
{
	if (regs[CDD_REG_CONTROL] & CDD_CTRL_DTS) {
		return;
	}
	// A command may only follow a finished status. If none is waiting to be answered, the request
	// is remembered and status_step starts the transfer.
	if (cdd->ready_to_receive) {
		cdd->command_index = 0;
		regs[CDD_REG_CONTROL] |= CDD_CTRL_DTS;
		cdd->ready_to_receive = 0;
		cdd->nibble_cycle = cdd->cycle;
	} else {
		cdd->receive_requested = 1;
	}
}

void cdd_hock_enabled(cdd_mcu *cdd)
{
	cdd->frame_start = cdd->cycle;
	// The first frame step comes one CDD_FRAME after enabling, and its eighth status nibble raises
	// the interrupt. Part way through a group of three seek steps, the remaining frames are added.
	cdd->drive_int_cycle = cdd_cd_to_scd(cdd->cycle + CDD_FRAME + STATUS_DELAY + STATUS_INT);
	uint32_t m = cdd->seek_steps % 3;
	if (m) {
		cdd->drive_int_cycle += cdd_cd_to_scd(3 * CDD_FRAME - m * CDD_FRAME);
	}
}

void cdd_hock_disabled(cdd_mcu *cdd)
{
	// Without these resets a half-sent status or command would resume when the interface is
	// enabled again.
	cdd->drive_int_cycle = CDD_NONE;
	cdd->frame_start     = CDD_NONE;
	cdd->nibble_cycle    = CDD_NONE;
	cdd->status_index    = -1;
	cdd->command_index   = -1;
}

static void less(uint32_t *t, uint32_t amount)
{
	*t = *t > amount ? *t - amount : 0;
}

// Takes the same span off all clocks, each in its own unit, so that the counters stay small.
// CDD_NONE must be skipped, since subtracting from it would turn never into a real time.
void cdd_mcu_adjust_cycle(cdd_mcu *cdd, uint32_t scd_amount)
{
	uint32_t c = cdd_scd_to_cd(scd_amount);
	less(&cdd->cycle, c);
	if (cdd->drive_int_cycle != CDD_NONE) {
		less(&cdd->drive_int_cycle, scd_amount);
	}
	if (cdd->subcode_int_cycle != CDD_NONE) {
		less(&cdd->subcode_int_cycle, scd_amount);
	}
	if (cdd->frame_start != CDD_NONE) {
		less(&cdd->frame_start, c);
	}
	if (cdd->nibble_cycle != CDD_NONE) {
		less(&cdd->nibble_cycle, c);
	}
	// The byte clocks may sit a step behind `cycle`; at 0 they fire at once
	// instead of wrapping round to never.
	less(&cdd->sector_byte_cycle, c);
	if (cdd->subcode_byte_cycle != CDD_NONE) {
		less(&cdd->subcode_byte_cycle, c);
	}
}

// ---- save state ------------------------------------------------------------

// Section layout (big-endian): cycle, drive_int_cycle, subcode_int_cycle,
// frame_start, nibble_cycle, sector_byte_cycle, subcode_byte_cycle (32 each);
// status_index, command_index (8); sector_byte (16); subcode_byte,
// subcode_write_pos (8); head, seek_target, pause_target, seek_steps (32);
// command, status (10 bytes each); report, state, error, report_track,
// ready_to_receive, receive_requested, drive_int_pending,
// subcode_int_pending, toc_read, command_received, seek_mode, reserved (8).
void cdd_mcu_serialize(cdd_mcu *cdd, serialize_buffer *buf)
{
	// The medium is not saved, and the order must match cdd_mcu_deserialize field by field, as
	// nothing in the section marks where a field begins.
	save_int32(buf, cdd->cycle);
	save_int32(buf, cdd->drive_int_cycle);
	save_int32(buf, cdd->subcode_int_cycle);
	save_int32(buf, cdd->frame_start);
	save_int32(buf, cdd->nibble_cycle);
	save_int32(buf, cdd->sector_byte_cycle);
	save_int32(buf, cdd->subcode_byte_cycle);
	save_int8(buf, uint8_t(cdd->status_index));
	save_int8(buf, uint8_t(cdd->command_index));
	save_int16(buf, uint16_t(cdd->sector_byte));
	save_int8(buf, uint8_t(cdd->subcode_byte));
	save_int8(buf, uint8_t(cdd->subcode_write_pos));
	save_int32(buf, cdd->head);
	save_int32(buf, cdd->seek_target);
	save_int32(buf, cdd->pause_target);
	save_int32(buf, cdd->seek_steps);
	save_buffer8(buf, cdd->command, sizeof(cdd->command));
	save_buffer8(buf, cdd->status, sizeof(cdd->status));
	save_int8(buf, uint8_t(cdd->report));
	save_int8(buf, uint8_t(cdd->state));
	save_int8(buf, uint8_t(cdd->error));
	save_int8(buf, cdd->report_track);
	save_int8(buf, cdd->ready_to_receive);
	save_int8(buf, cdd->receive_requested);
	save_int8(buf, cdd->drive_int_pending);
	save_int8(buf, cdd->subcode_int_pending);
	save_int8(buf, cdd->toc_read);
	save_int8(buf, cdd->command_received);
	save_int8(buf, cdd->seek_mode);
	save_int8(buf, cdd->reserved);
}

void cdd_mcu_deserialize(deserialize_buffer *buf, void *vcdd)
{
	cdd_mcu *cdd = static_cast<cdd_mcu *>(vcdd);
	cdd->cycle              = load_int32(buf);
	cdd->drive_int_cycle    = load_int32(buf);
	cdd->subcode_int_cycle  = load_int32(buf);
	cdd->frame_start        = load_int32(buf);
	cdd->nibble_cycle       = load_int32(buf);
	cdd->sector_byte_cycle  = load_int32(buf);
	cdd->subcode_byte_cycle = load_int32(buf);
	// The signed casts bring back -1, which was saved as 0xFF or 0xFFFF and means idle.
	cdd->status_index       = int8_t(load_int8(buf));
	cdd->command_index      = int8_t(load_int8(buf));
	cdd->sector_byte        = int16_t(load_int16(buf));
	cdd->subcode_byte       = int8_t(load_int8(buf));
	cdd->subcode_write_pos  = int8_t(load_int8(buf));
	cdd->head               = load_int32(buf);
	cdd->seek_target        = load_int32(buf);
	cdd->pause_target       = load_int32(buf);
	cdd->seek_steps         = load_int32(buf);
	load_buffer8(buf, cdd->command, sizeof(cdd->command));
	load_buffer8(buf, cdd->status, sizeof(cdd->status));
	cdd->report            = load_int8(buf);
	cdd->state             = load_int8(buf);
	cdd->error             = load_int8(buf);
	cdd->report_track      = load_int8(buf);
	cdd->ready_to_receive  = load_int8(buf);
	cdd->receive_requested = load_int8(buf);
	cdd->drive_int_pending = load_int8(buf);
	cdd->subcode_int_pending = load_int8(buf);
	cdd->toc_read          = load_int8(buf);
	cdd->command_received  = load_int8(buf);
	cdd->seek_mode         = load_int8(buf);
	cdd->reserved          = load_int8(buf);

	// Indexes a damaged state could carry out of their arrays: the nibble
	// counters index the status and command, the sector byte the 2,352-byte
	// sector, the subcode positions the 98-byte block and 128-byte buffer.
	// The report track is checked where it is looked up.
	if (cdd->status_index < -1 || cdd->status_index > 10) {
		cdd->status_index = -1;
	}
	if (cdd->command_index < -1 || cdd->command_index > 10) {
		cdd->command_index = -1;
	}
	if (cdd->sector_byte < -1 || cdd->sector_byte >= SECTOR_BYTES) {
		cdd->sector_byte = -1;
	}
	if (cdd->subcode_byte < -1 || cdd->subcode_byte >= SUBCODE_BLOCK) {
		cdd->subcode_byte = 0;
	}
	if (cdd->subcode_write_pos < 0) {
		cdd->subcode_write_pos &= 0x7F;
	}
	if (cdd->report > 15) {
		cdd->report = 15;
	}
	if (cdd->seek_mode > 2) {
		cdd->seek_mode = 0;
	}
	// The limit comes from the track table, so the medium has to be attached before the state is
	// loaded; without one the target is cut to CDD_PROGRAM_START at most.
	cdd->seek_target = clamp_target(cdd, cdd->seek_target);
	for (int i = 0; i < 10; i++) {
		cdd->command[i] &= 0xF;
		cdd->status[i] &= 0xF;
	}
}
