// The VGM log writer: header image, wait encoding and chip write commands.
// Component: vgm.
#include "sound/vgm.h"

#include <cstdlib>
#include <cstring>

#include "core/util.h"

// A log that cannot be written is stopped at once: the file is closed and
// every later call does nothing, so a full disk ends the log with one message
// instead of leaving a file that silently lacks its tail.
static void vgm_stop_on_failure(vgm_writer *vgm)
{
	warning("Failed to write the VGM log; logging stopped\n");
	fclose(vgm->file);
	vgm->file = nullptr;
}

// Body commands and the closing header both pass through here. Once the file is null the bytes are
// dropped, so a caller that emits several pieces need not check between them.
static void vgm_emit(vgm_writer *vgm, uint8_t const *bytes, size_t count)
{
	if (!vgm->file) {
		return;
	}
	if (fwrite(bytes, 1, count, vgm->file) != count) {
		vgm_stop_on_failure(vgm);
	}
}

vgm_writer *vgm_write_open(char const *path, uint32_t rate, uint32_t master_clock, uint32_t start_cycle)
{
	FILE *f = fopen(path, "wb");
	if (!f) {
		return nullptr;
	}
	// Zeroed memory matters: header fields of chips that are never attached stay 0, and the sample
	// total and extra_cycles start from 0.
	vgm_writer *vgm = static_cast<vgm_writer *>(calloc(1, sizeof(vgm_writer)));
	memcpy(vgm->header + VGM_OFS_IDENT, "Vgm ", 4);
	write_le_32(vgm->header + VGM_OFS_VERSION, 0x150);
	// The offset counts from its own field: 0x34 + 12 = 64, where the body starts. vgm_close adds
	// 32 when the header has grown to 96 bytes.
	write_le_32(vgm->header + VGM_OFS_DATA_OFFSET, 12);
	write_le_32(vgm->header + VGM_OFS_RATE, rate);
	vgm->header_size  = 64;
	vgm->file         = f;
	vgm->master_clock = master_clock;
	vgm->last_cycle   = start_cycle;
	// The header is written at close; the body starts behind its space.
	if (fseek(f, vgm->header_size, SEEK_SET) != 0) {
		vgm_stop_on_failure(vgm);
	}
	return vgm;
}

static void vgm_raise_version(vgm_writer *vgm)
{
	if (read_le_32(vgm->header + VGM_OFS_VERSION) <= 0x150) {
		write_le_32(vgm->header + VGM_OFS_VERSION, 0x151);
	}
}

void vgm_sn76489_init(vgm_writer *vgm, uint32_t clock, uint16_t feedback, uint8_t shift_width, uint8_t flags)
{
	if (flags) {
		vgm_raise_version(vgm);
	}
	write_le_32(vgm->header + VGM_OFS_SN76489_CLOCK, clock);
	write_le_16(vgm->header + VGM_OFS_SN_FEEDBACK, feedback);
	vgm->header[VGM_OFS_SN_WIDTH] = shift_width;
	vgm->header[VGM_OFS_SN_FLAGS] = flags;
}

void vgm_ym2612_init(vgm_writer *vgm, uint32_t clock)
{
	write_le_32(vgm->header + VGM_OFS_YM2612_CLOCK, clock);
}

void vgm_ymf262_init(vgm_writer *vgm, uint32_t clock)
{
	vgm_raise_version(vgm);
	// The clock field at 0x5C ends at byte 96, so the header grows and the start of the body moves
	// with it. A command written before this call would lie inside the larger header and be
	// overwritten at close.
	if (vgm->header_size < 96) {
		vgm->header_size = 96;
		if (vgm->file && fseek(vgm->file, vgm->header_size, SEEK_SET) != 0) {
			vgm_stop_on_failure(vgm);
		}
	}
	write_le_32(vgm->header + VGM_OFS_YMF262_CLOCK, clock);
}

// Waits: the short forms where they fit, otherwise 0x61 with a 16-bit count,
// repeated for gaps longer than 65535 samples.
static void vgm_wait(vgm_writer *vgm, uint32_t samples)
{
	// 740 samples become 0x62 (735) and 0x74 (5); 70000 become two 0x61 waits of 65535 and 4465.
	// Up to 16 past 735 or 882, two one-byte commands still beat the three bytes of 0x61.
	while (samples) {
		uint8_t cmd[3];
		uint32_t rest = 0;
		if (samples <= 16) {
			cmd[0] = VGM_CMD_WAIT_SHORT - 1 + samples;
			vgm_emit(vgm, cmd, 1);
		} else if (samples >= 735 && samples <= 735 + 16) {
			cmd[0] = VGM_CMD_WAIT_60TH;
			vgm_emit(vgm, cmd, 1);
			rest = samples - 735;
		} else if (samples >= 882 && samples <= 882 + 16) {
			cmd[0] = VGM_CMD_WAIT_50TH;
			vgm_emit(vgm, cmd, 1);
			rest = samples - 882;
		} else {
			uint32_t now = samples > 65535 ? 65535 : samples;
			cmd[0] = VGM_CMD_WAIT;
			write_le_16(cmd + 1, now);
			vgm_emit(vgm, cmd, 3);
			rest = samples - now;
		}
		samples = rest;
	}
}

// Sample positions are taken from absolute cycles (not from the gap) so that
// rounding never accumulates across many writes.
static void vgm_advance(vgm_writer *vgm, uint32_t cycle)
{
	// A write stamped before the last one gets no wait and leaves last_cycle alone; the unsigned
	// difference below would wrap.
	if (cycle < vgm->last_cycle) {
		return;
	}
	// The product needs 64 bits: cycle x 44100 passes 32 bits from cycle 97392 on. At 10 clocks
	// per sample, writes at 15 and 31 stand at samples 1 and 3, a wait of 2, where the 16-clock
	// gap alone would round to 1.
	uint64_t now    = (uint64_t(cycle) + vgm->extra_cycles) * VGM_SAMPLE_RATE / vgm->master_clock;
	uint64_t before = uint64_t(vgm->last_cycle) * VGM_SAMPLE_RATE / vgm->master_clock;
	uint32_t n      = uint32_t(now - before);
	vgm->last_cycle   = cycle;
	vgm->extra_cycles = 0;
	write_le_32(vgm->header + VGM_OFS_TOTAL_SAMPLES, read_le_32(vgm->header + VGM_OFS_TOTAL_SAMPLES) + n);
	vgm_wait(vgm, n);
}

static void vgm_command(vgm_writer *vgm, uint32_t cycle, uint8_t const *bytes, size_t count)
{
	if (!vgm->file) {
		return;
	}
	vgm_advance(vgm, cycle);
	vgm_emit(vgm, bytes, count);
}

void vgm_sn76489_write(vgm_writer *vgm, uint32_t cycle, uint8_t value)
{
	uint8_t cmd[2] = {VGM_CMD_PSG, value};
	vgm_command(vgm, cycle, cmd, 2);
}

void vgm_gg_pan_write(vgm_writer *vgm, uint32_t cycle, uint8_t value)
{
	uint8_t cmd[2] = {VGM_CMD_GG_PAN, value};
	vgm_command(vgm, cycle, cmd, 2);
}

void vgm_ym2612_part1_write(vgm_writer *vgm, uint32_t cycle, uint8_t reg, uint8_t value)
{
	uint8_t cmd[3] = {VGM_CMD_YM2612_0, reg, value};
	vgm_command(vgm, cycle, cmd, 3);
}

void vgm_ym2612_part2_write(vgm_writer *vgm, uint32_t cycle, uint8_t reg, uint8_t value)
{
	uint8_t cmd[3] = {VGM_CMD_YM2612_1, reg, value};
	vgm_command(vgm, cycle, cmd, 3);
}

void vgm_ymf262_part1_write(vgm_writer *vgm, uint32_t cycle, uint8_t reg, uint8_t value)
{
	uint8_t cmd[3] = {VGM_CMD_YMF262_0, reg, value};
	vgm_command(vgm, cycle, cmd, 3);
}

void vgm_ymf262_part2_write(vgm_writer *vgm, uint32_t cycle, uint8_t reg, uint8_t value)
{
	uint8_t cmd[3] = {VGM_CMD_YMF262_1, reg, value};
	vgm_command(vgm, cycle, cmd, 3);
}

void vgm_adjust_cycles(vgm_writer *vgm, uint32_t deduction)
{
	// With last_cycle 1000 and a deduction of 1500, last_cycle becomes 0 and 500 cycles are
	// carried. A write at new cycle 200 (old 1700) then measures 200 + 500 = 700, the true gap.
	if (vgm->last_cycle >= deduction) {
		vgm->last_cycle -= deduction;
	} else {
		vgm->extra_cycles += deduction - vgm->last_cycle;
		vgm->last_cycle = 0;
	}
}

bool vgm_close(vgm_writer *vgm)
{
	bool ok = vgm->file != nullptr;
	if (ok) {
		uint8_t end = VGM_CMD_END;
		vgm_emit(vgm, &end, 1);
	}
	if (vgm->file) {
		long length = ftell(vgm->file);
		// The end offset is relative to its own field at byte 4, hence the subtraction.
		write_le_32(vgm->header + VGM_OFS_EOF, uint32_t(length - 4));
		if (vgm->header_size == 96) {
			write_le_32(vgm->header + VGM_OFS_DATA_OFFSET, read_le_32(vgm->header + VGM_OFS_DATA_OFFSET) + 32);
		}
		if (length < 0 || fseek(vgm->file, 0, SEEK_SET) != 0) {
			vgm_stop_on_failure(vgm);
		} else {
			// The image goes into the space skipped at opening, so it must come after the end
			// command and after ftell has taken the length.
			vgm_emit(vgm, vgm->header, vgm->header_size);
		}
	}
	if (vgm->file) {
		// Closing flushes buffered data, so a full disk may show up only here.
		if (fclose(vgm->file) != 0) {
			warning("Failed to write the VGM log; logging stopped\n");
			ok = false;
		}
	} else {
		ok = false;
	}
	free(vgm);
	return ok;
}
