// The VGM log writer: records sound-chip register writes as a VGM 1.50/1.51
// file, turning master-clock gaps into 44,100 Hz wait commands.
// Component: vgm (shared by the YM2612, PSG and YMF262 hooks).
#pragma once
#include <cstdint>
#include <cstdio>

// The header image is kept whole and written at close, when the sample count
// and the file length are known; the body follows the 64- or 96-byte header.
struct vgm_writer {
	uint8_t  header[128];    // VGM header image, every field at its file offset, little-endian
	FILE    *file;           // the open log; null once a failed write stopped it
	uint32_t master_clock;   // clock of the cycle counts handed to the write calls
	uint32_t last_cycle;     // cycle of the last logged write
	uint32_t extra_cycles;   // cycles carried over a rebase that passed last_cycle
	uint32_t header_size;    // 64, or 96 once a YMF262 is attached
};

// Header field offsets.
enum {
	VGM_OFS_IDENT         = 0x00,
	VGM_OFS_EOF           = 0x04,
	VGM_OFS_VERSION       = 0x08,
	VGM_OFS_SN76489_CLOCK = 0x0C,
	VGM_OFS_TOTAL_SAMPLES = 0x18,
	VGM_OFS_RATE          = 0x24,
	VGM_OFS_SN_FEEDBACK   = 0x28,
	VGM_OFS_SN_WIDTH      = 0x2A,
	VGM_OFS_SN_FLAGS      = 0x2B,
	VGM_OFS_YM2612_CLOCK  = 0x2C,
	VGM_OFS_DATA_OFFSET   = 0x34,
	VGM_OFS_YMF262_CLOCK  = 0x5C,
};

// Commands.
enum {
	VGM_CMD_GG_PAN     = 0x4F,
	VGM_CMD_PSG        = 0x50,
	VGM_CMD_YM2612_0   = 0x52,
	VGM_CMD_YM2612_1   = 0x53,
	VGM_CMD_YMF262_0   = 0x5E,
	VGM_CMD_YMF262_1   = 0x5F,
	VGM_CMD_WAIT       = 0x61,   // 16-bit little-endian sample count follows
	VGM_CMD_WAIT_60TH  = 0x62,   // 735 samples
	VGM_CMD_WAIT_50TH  = 0x63,   // 882 samples
	VGM_CMD_END        = 0x66,
	VGM_CMD_WAIT_SHORT = 0x70,   // 0x70 + n - 1 waits n = 1..16 samples
};

enum {
	VGM_SAMPLE_RATE = 44100,
};

// Opens `path` for writing; null when it cannot be created. `rate` is the
// machine's frame rate (60 or 50); start_cycle is "now" in master clocks.
vgm_writer *vgm_write_open(char const *path, uint32_t rate, uint32_t master_clock, uint32_t start_cycle);
// Chip clocks and parameters go into the header; call these right after
// opening, before any command.
void vgm_sn76489_init(vgm_writer *vgm, uint32_t clock, uint16_t feedback, uint8_t shift_width, uint8_t flags);
void vgm_ym2612_init(vgm_writer *vgm, uint32_t clock);
void vgm_ymf262_init(vgm_writer *vgm, uint32_t clock);
// Register writes at master-clock cycle `cycle`, preceded by the wait since
// the previous logged write.
void vgm_sn76489_write(vgm_writer *vgm, uint32_t cycle, uint8_t value);
void vgm_gg_pan_write(vgm_writer *vgm, uint32_t cycle, uint8_t value);
void vgm_ym2612_part1_write(vgm_writer *vgm, uint32_t cycle, uint8_t reg, uint8_t value);
void vgm_ym2612_part2_write(vgm_writer *vgm, uint32_t cycle, uint8_t reg, uint8_t value);
void vgm_ymf262_part1_write(vgm_writer *vgm, uint32_t cycle, uint8_t reg, uint8_t value);
void vgm_ymf262_part2_write(vgm_writer *vgm, uint32_t cycle, uint8_t reg, uint8_t value);
// Keeps the timing across the machine's cycle rebase.
void vgm_adjust_cycles(vgm_writer *vgm, uint32_t deduction);
// Ends the data, writes the header, closes the file and frees the writer.
// False when the log was stopped by a failed write or the close failed
// (already reported with a warning).
bool vgm_close(vgm_writer *vgm);
