// Audio sources and the mixer: per-source one-pole low-pass and linear-
// interpolation resampling into power-of-two rings, and the mix of the active
// sources into the host's output format. Component: render_audio.
#include "sound/render_audio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/core_options.h"
#include "core/load_guard.h"
#include "core/render.h"
#include "core/util.h"

// One output-sample period of the resampling phase.
static uint64_t const FRACTION_ONE = 1ull << 30;

static audio_source *audio_sources[MAX_AUDIO_SOURCES];
static uint8_t       num_audio_sources;
static audio_source *inactive_audio_sources[MAX_AUDIO_SOURCES];
static uint8_t       num_inactive_audio_sources;

typedef void (*audio_convert_fn)(float *mix, void *out, int values);

static uint32_t         sample_rate;        // output frames per second
static uint8_t          output_channels;
static uint32_t         buffer_samples;     // frames per host buffer
static uint32_t         sample_size;        // bytes per output value
static float           *mix_buf;            // for the 16-bit and silent formats
static uint32_t         mix_buf_values;     // floats mix_buf holds
static audio_convert_fn convert;
static float            overall_gain_mult = 1.0f;
static uint32_t         sync_samples;       // frames after which a source publishes

// ---- coefficients ---------------------------------------------------------

// RC time constant of the console's output filter, from the configured cutoff.
static double lowpass_rc()
{
	return (1.0 / (double)get_lowpass_cutoff(config)) / (2.0 * M_PI);
}

// dt / (rc + dt) in 16.16. A zero clock makes dt infinite and a zero cutoff rc
// infinite; the limits (no filtering, full filtering) keep the filter bounded.
static int32_t lowpass_alpha(double dt, double rc)
{
	double a = dt / (rc + dt);
	if (std::isnan(a)) {
		a = std::isinf(dt) ? 1.0 : 0.0;
	}
	if (a <= 0.0) {
		return 0;
	}
	if (a >= 1.0) {
		return 65536;
	}
	return (int32_t)(a * 65536.0);
}

static float gain_from_db(float db)
{
	return powf(10.0f, db / 20.0f);
}

// ---- lists ----------------------------------------------------------------

static int find_source(audio_source **list, uint8_t count, audio_source *src)
{
	for (int i = 0; i < count; i++) {
		if (list[i] == src) {
			return i;
		}
	}
	return -1;
}

// The last entry moves into the freed slot.
static void remove_at(audio_source **list, uint8_t *count, int index)
{
	list[index] = list[--*count];
	list[*count] = nullptr;
}

// Off the active list, telling the host how many stay; false when not there.
static bool deactivate(audio_source *src)
{
	int index = find_source(audio_sources, num_audio_sources, src);
	if (index < 0) {
		return false;
	}
	remove_at(audio_sources, &num_audio_sources, index);
	render_source_paused(src, num_audio_sources);
	return true;
}

// ---- sources --------------------------------------------------------------

static void release_source(void *src)
{
	render_free_source((audio_source *)src);
}

audio_source *render_audio_source(char const *name, uint32_t master_clock, uint32_t divider, uint8_t channels)
{
	uint32_t ring = nearest_pow2(channels * render_min_buffered() * 4);
	render_lock_audio();
	if (num_audio_sources == MAX_AUDIO_SOURCES) {
		render_unlock_audio();
		fatal_error("Too many audio sources!");
	}
	audio_source *src = (audio_source *)calloc(1, sizeof(audio_source));
	src->name = name;
	src->buffer = (int16_t *)calloc(ring, sizeof(int16_t));
	src->opaque = render_new_audio_opaque();
	src->num_channels = channels;
	audio_sources[num_audio_sources++] = src;
	render_unlock_audio();

	render_audio_adjust_clock(src, master_clock, divider);
	src->dt = 1.0 / ((double)master_clock / (double)divider);
	src->lowpass_alpha = lowpass_alpha(src->dt, lowpass_rc());
	src->gain = 1.0f;
	src->mask = ring - 1;
	render_audio_created(src);
	// A load that fails before its machine exists must not leave the source
	// in the list: a few such loads would fill it.
	load_guard_add(release_source, src);
	return src;
}

void render_audio_adjust_clock(audio_source *src, uint32_t master_clock, uint32_t divider)
{
	// A stopped clock produces nothing rather than dividing by zero.
	if (!master_clock) {
		src->inc = 0;
		return;
	}
	src->inc = (((uint64_t)divider * sample_rate) << 30) / master_clock;
}

void render_audio_source_gaindb(audio_source *src, float gain_db)
{
	src->gain = gain_from_db(gain_db);
}

// Emits the output samples that fall between the previous filtered input
// (`last`) and this one (`filtered`), interpolating linearly at each crossing
// of the output-sample period.
static void resample(audio_source *src, int32_t const *filtered, int16_t *last)
{
	uint8_t channels = src->num_channels;
	src->fraction += src->inc;
	uint32_t published = src->read_end;
	while (src->fraction > FRACTION_ONE) {
		src->fraction -= FRACTION_ONE;
		// Weight of the previous sample out of 65536: the further this input
		// overshot the output point, the closer that point is to the previous.
		int64_t o = (int64_t)((src->fraction << 16) / src->inc);
		for (int c = 0; c < channels; c++) {
			int64_t out = ((int64_t)last[c] * o + (int64_t)filtered[c] * (65536 - o)) >> 16;
			src->buffer[src->buffer_pos + c] = (int16_t)out;
		}
		src->buffer_pos = (src->buffer_pos + channels) & src->mask;
		if (((src->buffer_pos - published) & src->mask) / channels >= sync_samples) {
			render_do_audio_ready(src);
		}
	}
}

static int32_t lowpass(audio_source *src, int16_t in, int16_t last)
{
	return (in * src->lowpass_alpha + last * (65536 - src->lowpass_alpha)) >> 16;
}

void render_put_mono_sample(audio_source *src, int16_t value)
{
	int16_t last[1] = {src->last_left};
	int32_t filtered[1] = {lowpass(src, value, last[0])};
	resample(src, filtered, last);
	src->last_left = (int16_t)filtered[0];
}

void render_put_stereo_sample(audio_source *src, int16_t left, int16_t right)
{
	int16_t last[2] = {src->last_left, src->last_right};
	int32_t filtered[2] = {lowpass(src, left, last[0]), lowpass(src, right, last[1])};
	resample(src, filtered, last);
	src->last_left = (int16_t)filtered[0];
	src->last_right = (int16_t)filtered[1];
}

void render_pause_source(audio_source *src)
{
	render_lock_audio();
	deactivate(src);
	// Pausing a paused source leaves one entry; a full paused list (more than
	// eight sources alive) leaves the source silent until it is resumed.
	if (find_source(inactive_audio_sources, num_inactive_audio_sources, src) < 0
	    && num_inactive_audio_sources < MAX_AUDIO_SOURCES) {
		inactive_audio_sources[num_inactive_audio_sources++] = src;
	}
	render_unlock_audio();
}

void render_resume_source(audio_source *src)
{
	render_lock_audio();
	// A source listed twice would be mixed twice and outlive its free.
	if (num_audio_sources < MAX_AUDIO_SOURCES
	    && find_source(audio_sources, num_audio_sources, src) < 0) {
		audio_sources[num_audio_sources++] = src;
	}
	int index;
	while ((index = find_source(inactive_audio_sources, num_inactive_audio_sources, src)) >= 0) {
		remove_at(inactive_audio_sources, &num_inactive_audio_sources, index);
	}
	render_unlock_audio();
	render_source_resumed(src);
}

void render_free_source(audio_source *src)
{
	if (!src) {
		return;
	}
	render_lock_audio();
	int index = find_source(inactive_audio_sources, num_inactive_audio_sources, src);
	if (index >= 0) {
		remove_at(inactive_audio_sources, &num_inactive_audio_sources, index);
	} else {
		deactivate(src);
	}
	render_unlock_audio();
	load_guard_forget(src);
	free(src->buffer);
	free(src);
}

// ---- marks ----------------------------------------------------------------

static void mark_list(render_audio_mark *mark, audio_source **list, uint8_t count)
{
	for (int i = 0; i < count; i++) {
		audio_source *src = list[i];
		auto &m = mark->sources[mark->count++];
		m.src = src;
		m.fraction = src->fraction;
		m.buffer_pos = src->buffer_pos;
		m.read_end = src->read_end;
		m.last_left = src->last_left;
		m.last_right = src->last_right;
	}
}

void render_audio_mark_now(render_audio_mark *mark)
{
	render_lock_audio();
	mark->count = 0;
	mark_list(mark, audio_sources, num_audio_sources);
	mark_list(mark, inactive_audio_sources, num_inactive_audio_sources);
	render_unlock_audio();
}

void render_audio_rewind(render_audio_mark const *mark)
{
	render_lock_audio();
	for (int i = 0; i < mark->count; i++) {
		auto const &m = mark->sources[i];
		audio_source *src = m.src;
		if (find_source(audio_sources, num_audio_sources, src) < 0
		    && find_source(inactive_audio_sources, num_inactive_audio_sources, src) < 0) {
			continue;
		}
		src->fraction = m.fraction;
		src->last_left = m.last_left;
		src->last_right = m.last_right;
		src->buffer_pos = m.buffer_pos;
		src->read_end = m.read_end;
	}
	render_unlock_audio();
}

// ---- mixing ---------------------------------------------------------------

uint32_t audio_buffered()
{
	uint32_t least = 0xFFFFFFFF;
	for (int i = 0; i < num_audio_sources; i++) {
		audio_source *src = audio_sources[i];
		uint32_t buffered = (src->read_end - src->read_start) & src->mask;
		if (buffered < src->num_channels) {
			continue;
		}
		buffered /= src->num_channels;
		if (buffered < least) {
			least = buffered;
		}
	}
	return least == 0xFFFFFFFF ? 0 : least;
}

static void convert_s16(float *mix, void *out, int values)
{
	int16_t *dst = (int16_t *)out;
	for (int i = 0; i < values; i++) {
		float x = mix[i];
		if (x >= 1.0f) {
			dst[i] = 32767;
		} else if (x <= -1.0f) {
			dst[i] = -32768;
		} else {
			dst[i] = (int16_t)(x * 32767.0f);
		}
	}
}

static void convert_f32(float *mix, void *, int values)
{
	for (int i = 0; i < values; i++) {
		if (mix[i] > 1.0f) {
			mix[i] = 1.0f;
		} else if (mix[i] < -1.0f) {
			mix[i] = -1.0f;
		}
	}
}

static void convert_none(float *, void *out, int values)
{
	memset(out, 0, (size_t)values * sample_size);
}

int32_t mix_and_convert(void *out, int bytes, int *free_out)
{
	int32_t least_remaining = 2147483647;
	int32_t least_free = 2147483647;
	if (!sample_size || !convert || bytes <= 0) {
		// Not configured yet, or nothing asked: silence.
		if (bytes > 0) {
			memset(out, 0, (size_t)bytes);
		}
		if (free_out) {
			*free_out = least_free;
		}
		return least_remaining;
	}
	int values = (int)(bytes / sample_size);
	float *mix = (float *)out;
	if (convert != convert_f32) {
		// A caller asking for more than one host buffer gets a larger mix
		// buffer, never a write past the end of it.
		if ((uint32_t)values > mix_buf_values) {
			free(mix_buf);
			mix_buf = (float *)calloc((size_t)values, sizeof(float));
			mix_buf_values = (uint32_t)values;
		}
		mix = mix_buf;
	}
	memset(mix, 0, (size_t)values * sizeof(float));

	int frames = values / output_channels;
	int right_offset = output_channels > 1 ? 1 : 0;
	for (int s = 0; s < num_audio_sources; s++) {
		audio_source *src = audio_sources[s];
		float g = src->gain * overall_gain_mult;
		uint32_t i = src->read_start;
		int frame = 0;
		float *cur = mix;
		for (; frame < frames && i != src->read_end; frame++, cur += output_channels) {
			if (src->num_channels == 2) {
				cur[0] += src->buffer[i] * g / 32767.0f;
				cur[right_offset] += src->buffer[i + 1] * g / 32767.0f;
				i = (i + 2) & src->mask;
			} else {
				cur[0] += src->buffer[i] * g / 32767.0f;
				cur[right_offset] += src->buffer[i] * g / 32767.0f;
				i = (i + 1) & src->mask;
			}
		}
		src->read_start = i;
		int32_t remaining;
		if (frame == frames) {
			remaining = (int32_t)(((src->read_end - src->read_start) & src->mask) / src->num_channels);
		} else {
			int missing = (values - frame * output_channels) / 2;
			debug_message("Underflow of %d samples, read_start: %d, read_end: %d, mask: %X\n",
			              missing, (int)src->read_start, (int)src->read_end, src->mask);
			remaining = -missing;
		}
		render_buffer_consumed();
		int32_t free_frames = (int32_t)((src->mask + 1) / src->num_channels) - remaining;
		if (remaining < least_remaining) {
			least_remaining = remaining;
		}
		if (free_frames < least_free) {
			least_free = free_frames;
		}
	}
	convert(mix, out, values);
	if (free_out) {
		*free_out = least_free;
	}
	return least_remaining;
}

void render_audio_initialized(uint8_t format, uint32_t rate, uint8_t channels, uint32_t buffer_frames,
                              uint32_t bytes_per_sample)
{
	sample_rate = rate;
	output_channels = channels ? channels : 1;
	buffer_samples = buffer_frames;
	sample_size = bytes_per_sample;
	free(mix_buf);
	mix_buf = nullptr;
	mix_buf_values = 0;
	if (format == AUDIO_FORMAT_F32) {
		convert = convert_f32;
	} else {
		// Unknown formats are treated as silence.
		convert = format == AUDIO_FORMAT_S16 ? convert_s16 : convert_none;
		mix_buf_values = buffer_frames * output_channels;
		mix_buf = (float *)calloc(mix_buf_values ? mix_buf_values : 1, sizeof(float));
	}

	uint32_t syncs = render_audio_syncs_per_sec();
	sync_samples = syncs ? rate / syncs : buffer_frames;

	tern_val none;
	none.ptrval = nullptr;
	char const *gain = (char const *)tern_find_path_default(config, "audio\0gain\0", none, TVAL_PTR).ptrval;
	overall_gain_mult = gain ? gain_from_db(strtof(gain, nullptr)) : 1.0f;

	double rc = lowpass_rc();
	render_lock_audio();
	for (int i = 0; i < num_audio_sources; i++) {
		audio_sources[i]->lowpass_alpha = lowpass_alpha(audio_sources[i]->dt, rc);
	}
	for (int i = 0; i < num_inactive_audio_sources; i++) {
		inactive_audio_sources[i]->lowpass_alpha = lowpass_alpha(inactive_audio_sources[i]->dt, rc);
	}
	render_unlock_audio();
}
