// Audio sources and the mixer: every sound producer feeds one source at its own
// rate; the source low-pass filters, resamples to the output rate and rings the
// result; the mixer sums the active sources into the host's format. Component: render_audio.
#pragma once
#include <cstdint>

enum {
	MAX_AUDIO_SOURCES = 8,   // size of the active list and of the paused list
};

// Output formats of render_audio_initialized.
enum {
	AUDIO_FORMAT_S16  = 0,   // signed 16-bit samples, clipped
	AUDIO_FORMAT_F32  = 1,   // float samples clamped to [-1, 1]
	AUDIO_FORMAT_NONE = 2,   // silence: the output is zero-filled
};

// One producer's resampler. Ring indices count samples, not frames (a stereo
// source moves them by 2 per frame) and always stay within 0..mask.
struct audio_source {
	char const *name;           // producer name ("YM2612", "PSG", ...), identification only
	void       *opaque;         // the host's per-source value, kept, never interpreted
	int16_t    *buffer;         // the ring; stereo frames interleave left, right
	double      dt;             // seconds per input sample: divider / master clock
	uint64_t    fraction;       // resampling phase; 1 << 30 is one output-sample period
	uint64_t    inc;            // added to fraction per input sample
	float       gain;           // linear gain of this source; 1.0 at creation
	uint32_t    buffer_pos;     // ring index the producer writes next
	uint32_t    read_start;     // ring index the mixer reads next
	uint32_t    read_end;       // published write position: the mixer reads up to here
	int32_t     lowpass_alpha;  // one-pole low-pass coefficient, 16.16 (65536 = no filtering)
	uint32_t    mask;           // ring size in samples - 1 (the size is a power of two)
	int16_t     last_left;      // last filtered input sample per channel
	int16_t     last_right;     //   (only last_left for mono)
	uint8_t     num_channels;   // 1 or 2
};

// A new active source taking input at master_clock / divider samples per second.
// Fatal "Too many audio sources!" when MAX_AUDIO_SOURCES are already active.
audio_source *render_audio_source(char const *name, uint32_t master_clock, uint32_t divider, uint8_t channels);
// Retunes the resampler for a new input clock (speed or region change).
void render_audio_adjust_clock(audio_source *src, uint32_t master_clock, uint32_t divider);
void render_audio_source_gaindb(audio_source *src, float gain_db);
void render_put_mono_sample(audio_source *src, int16_t value);
void render_put_stereo_sample(audio_source *src, int16_t left, int16_t right);
// Paused sources keep their data and filter state but are not mixed.
void render_pause_source(audio_source *src);
void render_resume_source(audio_source *src);
// Takes the source off whichever list holds it and frees it with its ring.
void render_free_source(audio_source *src);

// Where every source's resampler and ring stood at one moment: the host's
// side of the sound, which no save state holds. A restore in the running
// process marks it before it snapshots the machine (a snapshot may run the
// chips on a few cycles, feeding samples they make again once the state is
// in) and rewinds it after the state went in, so the host hears on as it
// would have without the restore.
struct render_audio_mark {
	struct {
		audio_source *src;
		uint64_t      fraction;
		uint32_t      buffer_pos;
		uint32_t      read_end;
		int16_t       last_left, last_right;
	} sources[2 * MAX_AUDIO_SOURCES];   // the active, then the paused sources
	uint8_t count;
};
void render_audio_mark_now(render_audio_mark *mark);
// Puts each marked source that still exists back where the mark found it (the
// mixer must not have read from it since); a source created since is left.
void render_audio_rewind(render_audio_mark const *mark);

// Frames every active source can supply now (sources holding less than one
// frame do not count); 0 when none qualifies.
uint32_t audio_buffered();
// Mixes bytes / sample size output values into `out` in the configured format.
// Returns the fewest frames still buffered in any active source (negative for a
// source that ran short) and stores the least free ring space through
// free_out when it is not null; 2147483647 for both with no active source.
int32_t mix_and_convert(void *out, int bytes, int *free_out);
// (Re)configures the output side and refilters every source for the current
// cutoff. Existing sources keep their resampling step: their owners retune them.
void render_audio_initialized(uint8_t format, uint32_t rate, uint8_t channels, uint32_t buffer_frames,
                              uint32_t bytes_per_sample);
