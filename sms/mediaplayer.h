// The media player machine: plays a VGM log through emulated sound chips, or
// a WAVE or FLAC file straight into one audio source, one video frame of
// sound per start or resume call. Component: media player (mediaplayer.cpp
// holds the machine and the sample files, vgm_player.cpp the VGM
// interpreter).
#pragma once
#include <cstdint>

#include "core/system.h"

struct audio_source;
struct flac_file;
struct wave_header;

enum {
	MEDIA_VGM     = 0,
	MEDIA_WAVE    = 1,
	MEDIA_FLAC    = 2,
	MEDIA_NOTHING = 3,      // unrecognised or malformed: every frame is silent

	VGM_RATE            = 44100,   // samples per second of VGM time
	VGM_FRAME_SAMPLES   = 735,     // one 1/60 s frame of VGM time
	VGM_HEADER_SIZE     = 64,
	VGM_EXT_HEADER_SIZE = 60,
	VGM_STREAMS         = 255,     // stream ids 0-254; 0xFF means "all" in a stop
	VGM_MAX_CHIPS       = 4,
	MEDIA_BUTTONS       = 17,      // button ids 0-16
};

struct chip_info;
typedef void (*chip_run_fn)(void *context, uint32_t cycle);
typedef void (*chip_adjust_fn)(chip_info *chip);
typedef void (*chip_clock_fn)(chip_info *chip, uint32_t percent);
typedef void (*chip_scope_fn)(chip_info *chip, void *scope);
typedef void (*chip_no_scope_fn)(void *context);
typedef void (*chip_release_fn)(void *context);
typedef void (*chip_stream_fn)(chip_info *chip, uint8_t port, uint8_t reg, uint8_t value);
typedef uint32_t (*chip_cycle_fn)(void *context);

// A data block of a VGM file: points into the file held in memory.
struct data_block {
	data_block    *next;
	uint8_t const *data;
	uint32_t       size;
	uint8_t        type;
};

// One sound chip the VGM header names, in creation order.
struct chip_info {
	void            *context;      // ym2612_context, psg_context or rf5c164_context
	chip_run_fn      run;
	chip_adjust_fn   adjust;       // keeps the cycle counter away from 32-bit overflow
	chip_clock_fn    set_clock;    // speed: master clock = percent x clock / 100
	chip_scope_fn    scope;        // oscilloscope hooks, not called by the player
	chip_no_scope_fn no_scope;
	chip_release_fn  release;
	chip_stream_fn   stream_write; // DAC stream writes; only the YM2612 has one
	chip_cycle_fn    cycle;        // the chip's cycle counter
	data_block      *blocks;       // owned list; the data stays in the file
	uint32_t         clock;        // from the header, flag bits masked off
	uint32_t         samples;      // VGM sample position the chip has been run to
	uint8_t          command;      // 0x52 YM2612, 0x50 PSG, 0xB0 RF5C68, 0xB1 RF5C164
	uint8_t          data_type;    // 0 YM2612, 0xFF PSG, 1 RF5C68, 2 RF5C164
	uint8_t          stream_type;  // 2 YM2612, 0 PSG, 4 RF5C68, 15 RF5C164
};

enum {
	STREAM_PLAYING = 0x80,     // flags: the stream writes
	STREAM_LOOP    = 0x01,     // flags: kept from a start command, no effect
	STREAM_REVERSE = 0x10,
};

// A DAC stream of commands 0x90-0x95, created on first use.
struct vgm_stream {
	chip_info  *chip;               // null when no chip has the setup's type
	data_block *cur_block;
	uint32_t    step;               // bytes advanced per write
	uint32_t    block_offset;       // position in cur_block
	uint32_t    start_offset;       // step base
	uint32_t    cycles_per_sample;  // chip cycles between writes
	uint32_t    sample_rate;        // frequency of the writes
	uint32_t    next_sample_cycle;  // chip cycle of the next write
	uint32_t    remaining;          // writes left (length modes 2 and 3)
	uint8_t     data_type;          // bank: block type the stream reads
	uint8_t     port;
	uint8_t     cmd;                // register written
	uint8_t     flags;              // STREAM_*
	uint8_t     length_mode;
};

// The file's first 64 bytes (little-endian fields at their file offsets).
struct vgm_header {
	uint8_t bytes[VGM_HEADER_SIZE];
};

// Up to 60 bytes from file offset 0x40, zero beyond what the file holds.
struct vgm_extended_header {
	uint8_t bytes[VGM_EXT_HEADER_SIZE];
};

// One player. Zero-filled at allocation; the header comes first.
struct media_player {
	system_header        header;        // slots; info.name owned
	system_media        *media;         // buffer taken over (owned), record not owned
	uint8_t             *data;          // the file (media buffer); owned
	uint32_t             size;          // bytes of the file
	vgm_header          *vgm;           // VGM only
	vgm_extended_header *vgm_ext;       // VGM only, may be null
	data_block          *dac_block;     // VGM DAC data position
	uint32_t             dac_offset;
	uint32_t             dac_position;
	uint32_t             data_start;    // VGM: offset of the first command
	wave_header         *wave;          // WAVE only: header and the chunk after "fmt "
	flac_file           *flac;          // FLAC only
	audio_source        *audio;         // WAVE and FLAC output "Audio File"
	chip_info            chips[VGM_MAX_CHIPS];
	uint32_t             num_chips;
	vgm_stream          *streams[VGM_STREAMS];
	uint32_t             current_offset;// WAVE: next sample byte; VGM: next command
	uint32_t             first_sample;  // WAVE: offset of the first sample
	uint32_t             sample_rate;   // WAVE and FLAC
	uint32_t             rate_remainder;// sixtieths of a sample frame carried between frames
	uint32_t             wait_samples;
	uint32_t             loops_left;
	uint8_t              paused;
	uint8_t              media_type;    // MEDIA_*
	uint8_t              exit_requested;
	uint8_t              buttons_held[MEDIA_BUTTONS];
};

uint8_t detect_media_type(uint8_t const *data, uint32_t size);

// ---- VGM interpreter (vgm_player.cpp) ----------------------------------------

// Builds the chips the header names; false (with a message) when the file
// cannot be played.
bool vgm_init(media_player *player, uint8_t options);
void vgm_frame(media_player *player);
// End of playback: paused, rewound to the data start, loop count reset.
void vgm_stop(media_player *player);
void vgm_wait(media_player *player, uint32_t samples);
void vgm_set_speed(media_player *player, uint32_t percent);
// Frees the chips, their block lists and the streams.
void vgm_release(media_player *player);
