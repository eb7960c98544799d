// Audio sources and the mixer: resampling counts and fidelity, the low-pass
// filter, gains, channel routing, ring wrap-around, underflow, the output
// formats and the source lists. Owner: sound tests.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/libkorvane.h"
#include "core/tern.h"
#include "sound/render_audio.h"

static double const PI = 3.14159265358979323846;

// Every test starts from an empty configuration and a stereo float output at
// 48 kHz, and frees the sources it made, so the module's lists start empty.
struct RenderAudio : testing::Test {
	std::vector<audio_source *> made;

	void SetUp() override
	{
		tern_free(config);
		config = nullptr;
		render_audio_initialized(AUDIO_FORMAT_F32, 48000, 2, 512, 4);
	}
	void TearDown() override
	{
		for (audio_source *src : made) {
			render_free_source(src);
		}
		made.clear();
		tern_free(config);
		config = nullptr;
	}

	audio_source *make(uint32_t clock, uint32_t divider, uint8_t channels)
	{
		audio_source *src = render_audio_source("test", clock, divider, channels);
		made.push_back(src);
		return src;
	}
	void release(audio_source *src)
	{
		render_free_source(src);
		std::erase(made, src);
	}
	static void set_config(char const *path, char const *value)
	{
		tern_val v;
		v.ptrval = strdup(value);
		config = tern_insert_path(config, path, v, TVAL_PTR);
	}
	// Output rate equal to the source rate and no filtering: output frame k is
	// exactly input frame k, so ring contents can be set sample by sample.
	audio_source *make_passthrough(uint8_t channels, uint32_t rate = 48000)
	{
		audio_source *src = make(rate, 1, channels);
		src->lowpass_alpha = 65536;
		return src;
	}
	static void put(audio_source *src, int16_t left, int16_t right)
	{
		if (src->num_channels == 2) {
			render_put_stereo_sample(src, left, right);
		} else {
			render_put_mono_sample(src, left);
		}
	}
	// Mixes `frames` frames of the configured (stereo float) output.
	static std::vector<float> mix_f32(uint32_t frames, int32_t *remaining = nullptr, int *free_frames = nullptr)
	{
		std::vector<float> out(frames * 2);
		int32_t r = mix_and_convert(out.data(), (int)(out.size() * sizeof(float)), free_frames);
		if (remaining) {
			*remaining = r;
		}
		return out;
	}
};

// Feeds a sine (left at amplitude `amp`, right at half of it) at the source's
// input rate and drains everything the mixer offers; returns the stereo output.
static std::vector<float> run_sine(audio_source *src, double input_rate, double freq, double amp, int inputs)
{
	std::vector<float> collected;
	for (int n = 0; n < inputs; n++) {
		double s = sin(2 * PI * freq * n / input_rate);
		int16_t l = (int16_t)lround(amp * s), r = (int16_t)lround(amp * s / 2);
		if (src->num_channels == 2) {
			render_put_stereo_sample(src, l, r);
		} else {
			render_put_mono_sample(src, l);
		}
		if (n % 256 == 255) {
			uint32_t ready = audio_buffered();
			std::vector<float> chunk(ready * 2);
			mix_and_convert(chunk.data(), (int)(chunk.size() * sizeof(float)), nullptr);
			collected.insert(collected.end(), chunk.begin(), chunk.end());
		}
	}
	return collected;
}

// Amplitude (in 16-bit units) and phase-free projection of one channel of a
// stereo float signal onto a sine of `freq`, over whole periods from `skip`.
static double amplitude_at(std::vector<float> const &stereo, int channel, double rate, double freq, size_t skip)
{
	size_t frames = stereo.size() / 2;
	size_t period_frames = (size_t)lround(rate / freq);
	size_t n = (frames - skip) / period_frames * period_frames;
	double re = 0, im = 0;
	for (size_t k = 0; k < n; k++) {
		double v = stereo[(skip + k) * 2 + channel] * 32767.0;
		re += v * cos(2 * PI * freq * k / rate);
		im += v * sin(2 * PI * freq * k / rate);
	}
	return 2 * sqrt(re * re + im * im) / n;
}

// Frequency from upward zero crossings of the left channel.
static double measured_frequency(std::vector<float> const &stereo, double rate, size_t skip)
{
	int first = -1, last = -1, crossings = 0;
	for (size_t k = skip + 1; k < stereo.size() / 2; k++) {
		if (stereo[(k - 1) * 2] < 0 && stereo[k * 2] >= 0) {
			if (first < 0) {
				first = (int)k;
			} else {
				crossings++;
			}
			last = (int)k;
		}
	}
	return crossings * rate / (last - first);
}

TEST_F(RenderAudio, CreationSizesRingAndFilter)
{
	struct { uint32_t clock, divider; uint8_t channels; char const *cutoff; uint32_t mask; int32_t alpha; } cases[] = {
		{53693175, 240, 1, nullptr, 8191, 5697},    // PSG at the default 3390 Hz
		{53693175, 1008, 2, "24000", 16383, 48429}, // the "off" choice still filters
		{16934400, 384, 2, "2000", 16383, 14533},
		{12500000, 384, 1, "3390", 8191, 25921},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.divider);
		tern_free(config);
		config = nullptr;
		if (c.cutoff) {
			set_config("audio\0lowpass_cutoff\0", c.cutoff);
		}
		audio_source *src = make(c.clock, c.divider, c.channels);
		EXPECT_EQ(src->mask, c.mask);
		EXPECT_EQ(src->lowpass_alpha, c.alpha);
		EXPECT_EQ(src->gain, 1.0f);
		EXPECT_EQ(src->num_channels, c.channels);
		EXPECT_EQ(src->buffer_pos, 0u);
		EXPECT_EQ(src->read_end, 0u);
		release(src);
	}
}

TEST_F(RenderAudio, SourcesAtDifferentRatesGiveOutputRateFrameCounts)
{
	struct { uint32_t out_rate, clock, divider; uint8_t channels; int inputs; double expected; } cases[] = {
		{48000, 96000, 1, 1, 9600, 4800},
		{48000, 24000, 1, 2, 2400, 4800},
		{48000, 48000, 1, 2, 6000, 5999},                    // one frame stays pending
		{53267, 53693175, 1008, 2, 7000, 7000 * 53267 / (53693175 / 1008.0)},   // YM2612
		{53267, 53693175, 240, 1, 30000, 30000 * 53267 / (53693175 / 240.0)},   // PSG
		{52781, 16934400, 384, 2, 4000, 4000 * 52781 / 44100.0},                 // CD audio, PAL
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.clock / c.divider);
		render_audio_initialized(AUDIO_FORMAT_F32, c.out_rate, 2, 512, 4);
		audio_source *src = make(c.clock, c.divider, c.channels);
		for (int n = 0; n < c.inputs; n++) {
			put(src, 1000, -1000);
		}
		double written = src->buffer_pos / c.channels;
		EXPECT_NEAR(written, c.expected, 1.0);
		// The mixer sees all but the last, not yet published, batch.
		uint32_t sync = c.out_rate / 1000;
		EXPECT_LE(audio_buffered(), written);
		EXPECT_LT(written - audio_buffered(), sync);
		release(src);
	}
}

TEST_F(RenderAudio, AdjustClockRetunesTheResampler)
{
	audio_source *src = make(48000, 1, 1);
	render_audio_adjust_clock(src, 24000, 1);   // machine at half speed
	for (int n = 0; n < 1000; n++) {
		render_put_mono_sample(src, 0);
	}
	EXPECT_NEAR(src->buffer_pos, 2000, 1);
	// A stopped clock produces nothing and does not divide by zero.
	render_audio_adjust_clock(src, 0, 1);
	uint32_t before = src->buffer_pos;
	for (int n = 0; n < 100; n++) {
		render_put_mono_sample(src, 0);
	}
	EXPECT_EQ(src->buffer_pos, before);
}

// The filter is switched off here so that only the interpolation is measured.
TEST_F(RenderAudio, ResampledSineKeepsFrequencyAndAmplitude)
{
	struct { uint32_t clock, divider; uint8_t channels; double freq; } cases[] = {
		{22050, 1, 2, 1000},
		{96000, 1, 2, 3000},
		{53693175, 240, 1, 440},    // PSG rate, about 4.7 inputs per output
		{53693175, 1008, 2, 2500},  // YM2612 rate, slightly above the output rate
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.freq);
		double in_rate = (double)c.clock / c.divider;
		audio_source *src = make(c.clock, c.divider, c.channels);
		src->lowpass_alpha = 65536;
		std::vector<float> out = run_sine(src, in_rate, c.freq, 12000, (int)(in_rate / 2));
		ASSERT_GT(out.size() / 2, 20000u);
		EXPECT_NEAR(measured_frequency(out, 48000, 200), c.freq, c.freq * 0.002);
		EXPECT_NEAR(amplitude_at(out, 0, 48000, c.freq, 200), 12000, 12000 * 0.015);
		// A mono source feeds the same value to both output channels.
		double right = c.channels == 2 ? 6000 : 12000;
		EXPECT_NEAR(amplitude_at(out, 1, 48000, c.freq, 200), right, right * 0.015);
		release(src);
	}
}

TEST_F(RenderAudio, LowpassIsThreeDecibelsDownAtTheCutoff)
{
	set_config("audio\0lowpass_cutoff\0", "2000");
	render_audio_initialized(AUDIO_FORMAT_F32, 192000, 2, 512, 4);
	struct { double freq, min_gain, max_gain; } cases[] = {
		{200, 0.98, 1.0},
		{2000, 0.67, 0.74},   // 1/sqrt(2) for an ideal RC stage
		{16000, 0.0, 0.15},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.freq);
		audio_source *src = make(192000, 1, 1);
		std::vector<float> out = run_sine(src, 192000, c.freq, 16000, 192000 / 4);
		double gain = amplitude_at(out, 0, 192000, c.freq, 2000) / 16000;
		EXPECT_GE(gain, c.min_gain);
		EXPECT_LE(gain, c.max_gain);
		release(src);
	}
}

TEST_F(RenderAudio, ReconfiguringRefiltersActiveAndPausedSources)
{
	set_config("audio\0lowpass_cutoff\0", "2000");
	audio_source *active = make(53693175, 1008, 2);
	audio_source *paused = make(53693175, 240, 1);
	render_pause_source(paused);
	int32_t active_before = active->lowpass_alpha, paused_before = paused->lowpass_alpha;
	set_config("audio\0lowpass_cutoff\0", "8000");
	render_audio_initialized(AUDIO_FORMAT_S16, 53267, 2, 512, 2);
	EXPECT_GT(active->lowpass_alpha, active_before);
	EXPECT_GT(paused->lowpass_alpha, paused_before);
	// The resampling step is left to the owners' retuning.
	uint64_t inc = active->inc;
	render_audio_initialized(AUDIO_FORMAT_S16, 44100, 2, 512, 2);
	EXPECT_EQ(active->inc, inc);
}

TEST_F(RenderAudio, GainsInDecibels)
{
	struct { float source_db; char const *overall_db; float expected; } cases[] = {
		{0.0f, nullptr, 1.0f},
		{-6.0206f, nullptr, 0.5f},
		{6.0206f, nullptr, 2.0f},
		{0.0f, "-6.0206", 0.5f},
		{-12.0412f, "6.0206", 0.5f},
		{-9.5f, "0.0", 0.334965f},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.source_db);
		tern_free(config);
		config = nullptr;
		if (c.overall_db) {
			set_config("audio\0gain\0", c.overall_db);
		}
		render_audio_initialized(AUDIO_FORMAT_F32, 48000, 2, 512, 4);
		audio_source *src = make(48000, 1, 1);
		render_audio_source_gaindb(src, c.source_db);
		if (c.source_db == 0.0f) {
			EXPECT_EQ(src->gain, 1.0f);
		}
		// A negative constant settles exactly through the filter.
		for (int n = 0; n < 480; n++) {
			render_put_mono_sample(src, -8000);
		}
		std::vector<float> out = mix_f32(audio_buffered());
		ASSERT_GE(out.size(), 2u);
		EXPECT_NEAR(out[out.size() - 2], -8000 / 32767.0 * c.expected, 1e-5);
		release(src);
	}
}

TEST_F(RenderAudio, MonoAndStereoRouting)
{
	// Mono source -8000, stereo source (-8000, -2000); expected output frames
	// with the mono source alone, the stereo source alone, and both.
	struct { uint8_t out_channels; float mono[2], stereo[2], both[2]; } cases[] = {
		{2, {-8000, -8000}, {-8000, -2000}, {-16000, -10000}},
		// one output channel: the mono source counts twice, the stereo one as L + R
		{1, {-16000, -16000}, {-10000, -10000}, {-26000, -26000}},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.out_channels);
		render_audio_initialized(AUDIO_FORMAT_F32, 48000, c.out_channels, 512, 4);
		audio_source *mono = make_passthrough(1);
		audio_source *stereo = make_passthrough(2);
		for (int n = 0; n < 49; n++) {
			render_put_mono_sample(mono, -8000);
			render_put_stereo_sample(stereo, -8000, -2000);
		}
		ASSERT_EQ(audio_buffered(), 48u);
		struct { audio_source *paused; float const *want; } steps[] = {
			{stereo, c.mono}, {mono, c.stereo}, {nullptr, c.both},
		};
		for (auto step : steps) {
			if (step.paused) {
				render_pause_source(step.paused);
			}
			std::vector<float> out(8 * c.out_channels);
			mix_and_convert(out.data(), (int)(out.size() * sizeof(float)), nullptr);
			for (int f = 0; f < 8; f++) {
				EXPECT_NEAR(out[f * c.out_channels] * 32767, step.want[0], 0.01);
				EXPECT_NEAR(out[(f + 1) * c.out_channels - 1] * 32767, step.want[1], 0.01);
			}
			if (step.paused) {
				render_resume_source(step.paused);
			}
		}
		release(mono);
		release(stereo);
	}
}

TEST_F(RenderAudio, RingWrapsWithoutLoss)
{
	for (uint8_t channels : {1, 2}) {
		SCOPED_TRACE(channels);
		audio_source *src = make_passthrough(channels);
		std::vector<float> collected;
		int const total = 3 * 8192 + 777;   // frames: the ring holds 8192
		for (int n = 0; n < total; n++) {
			int16_t v = (int16_t)(n * 7 % 60000 - 30000);
			put(src, v, (int16_t)-v);
			if (n % 300 == 299) {
				std::vector<float> chunk = mix_f32(audio_buffered());
				collected.insert(collected.end(), chunk.begin(), chunk.end());
			}
		}
		std::vector<float> rest = mix_f32(audio_buffered());
		collected.insert(collected.end(), rest.begin(), rest.end());
		size_t frames = collected.size() / 2;
		EXPECT_GT(frames, (size_t)total - 48);
		for (size_t k = 0; k < frames; k++) {
			int16_t v = (int16_t)((int)k * 7 % 60000 - 30000);
			float l = (float)v / 32767.0f;
			float r = channels == 2 ? (float)(int16_t)-v / 32767.0f : l;
			ASSERT_EQ(collected[k * 2], l) << "frame " << k;
			ASSERT_EQ(collected[k * 2 + 1], r) << "frame " << k;
		}
		release(src);
	}
}

TEST_F(RenderAudio, SourcesPublishEverySyncBatch)
{
	render_audio_initialized(AUDIO_FORMAT_S16, 53267, 2, 512, 2);   // 53 frames per notification
	audio_source *src = make_passthrough(2, 53267);
	for (int n = 0; n < 53; n++) {   // 52 output frames
		render_put_stereo_sample(src, 1, 1);
	}
	EXPECT_EQ(audio_buffered(), 0u);
	render_put_stereo_sample(src, 1, 1);
	EXPECT_EQ(audio_buffered(), 53u);
	EXPECT_EQ(src->read_end, 106u);
}

TEST_F(RenderAudio, UnderflowIsReportedAndLeftSilent)
{
	render_audio_initialized(AUDIO_FORMAT_S16, 48000, 2, 512, 2);
	audio_source *full = make_passthrough(2);
	audio_source *empty = make_passthrough(1);
	for (int n = 0; n < 200; n++) {
		render_put_stereo_sample(full, 1000, 2000);
	}
	for (int n = 0; n < 49; n++) {
		render_put_mono_sample(empty, -3000);
	}
	ASSERT_EQ(audio_buffered(), 48u);
	std::vector<int16_t> out(100 * 2);
	int free_frames = 0;
	testing::internal::CaptureStdout();
	int32_t remaining = mix_and_convert(out.data(), (int)(out.size() * 2), &free_frames);
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(log, "Underflow of 52 samples, read_start: 48, read_end: 48, mask: 1FFF\n");
	EXPECT_EQ(remaining, -52);
	EXPECT_EQ(free_frames, 8192 - 92);   // the least free: the full source's
	int16_t full_l = (int16_t)(1000 / 32767.0f * 32767.0f), full_r = (int16_t)(2000 / 32767.0f * 32767.0f);
	int16_t both_l = (int16_t)((1000 / 32767.0f + -3000 / 32767.0f) * 32767.0f);
	int16_t both_r = (int16_t)((2000 / 32767.0f + -3000 / 32767.0f) * 32767.0f);
	for (int f = 0; f < 100; f++) {
		EXPECT_EQ(out[f * 2], f < 48 ? both_l : full_l) << f;
		EXPECT_EQ(out[f * 2 + 1], f < 48 ? both_r : full_r) << f;
	}
	// The drained source no longer counts; the full one has 92 frames left.
	EXPECT_EQ(audio_buffered(), 92u);
}

TEST_F(RenderAudio, BufferedIsTheLeastAcrossSources)
{
	EXPECT_EQ(audio_buffered(), 0u);
	int free_frames = 0;
	int32_t remaining = 0;
	std::vector<float> out = mix_f32(16, &remaining, &free_frames);
	EXPECT_EQ(remaining, 2147483647);
	EXPECT_EQ(free_frames, 2147483647);
	for (float v : out) {
		EXPECT_EQ(v, 0.0f);
	}

	audio_source *a = make_passthrough(2);
	audio_source *b = make_passthrough(1);
	make_passthrough(2);   // holds nothing: ignored
	for (int n = 0; n < 145; n++) {
		render_put_stereo_sample(a, 1, 1);
	}
	for (int n = 0; n < 97; n++) {
		render_put_mono_sample(b, 1);
	}
	EXPECT_EQ(audio_buffered(), 96u);
	render_pause_source(b);
	EXPECT_EQ(audio_buffered(), 144u);
	render_resume_source(b);
	EXPECT_EQ(audio_buffered(), 96u);
}

TEST_F(RenderAudio, OutputFormatsConvertAndClip)
{
	// Passthrough mono values, each mixed through the given gain.
	struct { uint8_t format; int16_t value; float gain_db; int16_t s16; float f32; } cases[] = {
		{AUDIO_FORMAT_S16, 32767, 0, 32767, 0},     // exactly 1.0
		{AUDIO_FORMAT_S16, 30000, 6, 32767, 0},     // above 1
		{AUDIO_FORMAT_S16, -32767, 0, -32768, 0},   // exactly -1.0
		{AUDIO_FORMAT_S16, -32768, 6, -32768, 0},   // below -1
		{AUDIO_FORMAT_S16, -3, -6.0206f, -1, 0},    // -1.5 truncates toward zero
		{AUDIO_FORMAT_S16, 0, 0, 0, 0},
		{AUDIO_FORMAT_F32, 30000, 6, 0, 1.0f},
		{AUDIO_FORMAT_F32, -30000, 6, 0, -1.0f},
		{AUDIO_FORMAT_F32, 16384, 0, 0, 16384 / 32767.0f},
		{AUDIO_FORMAT_NONE, 30000, 0, 0, 0},
	};
	for (auto c : cases) {
		SCOPED_TRACE(testing::Message() << (int)c.format << " " << c.value);
		uint32_t size = c.format == AUDIO_FORMAT_F32 ? 4 : 2;
		render_audio_initialized(c.format, 48000, 2, 64, size);
		audio_source *src = make_passthrough(1);
		render_audio_source_gaindb(src, c.gain_db);
		for (int n = 0; n < 49; n++) {
			render_put_mono_sample(src, c.value);
		}
		std::vector<uint8_t> out(40 * 2 * size, 0xAA);
		int32_t remaining = mix_and_convert(out.data(), (int)out.size(), nullptr);
		EXPECT_EQ(remaining, 8);
		for (size_t i = 0; i < out.size() / size; i++) {
			if (c.format == AUDIO_FORMAT_S16) {
				int16_t v;
				memcpy(&v, &out[i * 2], 2);
				ASSERT_EQ(v, c.s16) << i;
			} else if (c.format == AUDIO_FORMAT_F32) {
				float v;
				memcpy(&v, &out[i * 4], 4);
				ASSERT_EQ(v, c.f32) << i;
			} else {
				ASSERT_EQ(out[i], 0) << i;
			}
		}
		release(src);
	}
	// Asking for more than one host buffer (64 frames here) mixes it all.
	render_audio_initialized(AUDIO_FORMAT_S16, 48000, 2, 64, 2);
	audio_source *src = make_passthrough(2);
	for (int n = 0; n < 1000; n++) {
		render_put_stereo_sample(src, 3276, -3276);
	}
	std::vector<int16_t> big(960 * 2);
	EXPECT_EQ(mix_and_convert(big.data(), (int)big.size() * 2, nullptr), 0);
	EXPECT_EQ(big[1919], (int16_t)(-3276 / 32767.0f * 32767.0f));
}

TEST_F(RenderAudio, PausedSourcesKeepTheirDataUntilResumed)
{
	audio_source *a = make_passthrough(2);
	audio_source *b = make_passthrough(2);
	for (int n = 0; n < 97; n++) {
		render_put_stereo_sample(a, -100, -100);
		render_put_stereo_sample(b, -1000, -1000);
	}
	render_pause_source(b);
	render_pause_source(b);   // a second pause changes nothing
	std::vector<float> out = mix_f32(48);
	EXPECT_FLOAT_EQ(out[0] * 32767, -100);
	EXPECT_EQ(b->read_start, 0u);
	render_resume_source(b);
	render_resume_source(b);  // already active: not mixed twice
	int32_t remaining = 0;
	out = mix_f32(48, &remaining);
	EXPECT_FLOAT_EQ(out[0] * 32767, -1100);
	EXPECT_EQ(remaining, 0);
	EXPECT_EQ(b->read_start, 96u);
	// Freeing a paused source leaves neither list pointing at it: the refilter
	// below walks both lists (a stale entry is a use after free).
	render_pause_source(b);
	release(b);
	render_audio_initialized(AUDIO_FORMAT_F32, 48000, 2, 512, 4);
	release(a);
	EXPECT_EQ(audio_buffered(), 0u);
}

TEST_F(RenderAudio, EightSourcesAtMost)
{
	for (int i = 0; i < MAX_AUDIO_SOURCES; i++) {
		make(48000, 1, 1);
	}
	testing::internal::CaptureStderr();
	bool failed = false;
	if (setjmp(load_recovery)) {
		failed = true;
	} else {
		load_recovery_armed = true;
		make(48000, 1, 1);
	}
	load_recovery_armed = false;
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_TRUE(failed);
	EXPECT_NE(err.find("Too many audio sources!"), std::string::npos);
	ASSERT_EQ(made.size(), 8u);

	// Resuming a ninth source while eight are active leaves it silent but
	// off the paused list; once there is room, pause and resume bring it back.
	audio_source *extra = made.back();
	render_pause_source(extra);
	audio_source *ninth = make(48000, 1, 1);
	render_pause_source(ninth);
	render_resume_source(extra);
	render_resume_source(ninth);
	for (int n = 0; n < 49; n++) {
		render_put_mono_sample(ninth, -500);
	}
	EXPECT_EQ(audio_buffered(), 0u);   // not mixed, not counted
	release(made.front());
	render_pause_source(ninth);
	render_resume_source(ninth);
	EXPECT_EQ(audio_buffered(), 48u);
}
