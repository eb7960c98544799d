// The media player machine: type detection, WAVE and FLAC playback into the
// "Audio File" source, pause and resume from pad 1, speed and reset. The VGM
// interpreter is vgm_player.cpp. Component: media player.
#include "sms/mediaplayer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/load_guard.h"
#include "core/util.h"
#include "sound/flac.h"
#include "sound/render_audio.h"
#include "sound/wave.h"

enum : uint32_t {
	FRAMES_PER_SECOND = 60,
	WAVE_MIN_SIZE     = 52,
	WAVE_HEAD_BYTES   = 36,    // RIFF head and the "fmt " chunk's fixed part
	VGM_MIN_SIZE      = 64,
};

static uint16_t read_le16(uint8_t const *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t read_le32(uint8_t const *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A known tag on a WAVE or VGM file below its minimum size counts as MEDIA_NOTHING, so wave_open
// can read the fixed head, up to offset 35, before it checks anything.
uint8_t detect_media_type(uint8_t const *data, uint32_t size)
{
	if (!data || size < 4) {
		return MEDIA_NOTHING;
	}
	if (!memcmp(data, "Vgm ", 4)) {
		return size < VGM_MIN_SIZE ? MEDIA_NOTHING : MEDIA_VGM;
	}
	if (!memcmp(data, "RIFF", 4)) {
		return size < WAVE_MIN_SIZE ? MEDIA_NOTHING : MEDIA_WAVE;
	}
	if (!memcmp(data, "fLaC", 4)) {
		return MEDIA_FLAC;
	}
	return MEDIA_NOTHING;
}

// Sample frames for this frame: the rate's sixtieth, with the remainder
// carried so that a second of frames plays exactly `rate` of them.
static uint32_t frame_samples(media_player *player)
{
	// At 11025 Hz four frames give 183, 184, 184 and 184 samples, with remainders 45, 30, 15 and
	// 0: 735 in all, exactly a fifteenth of the rate.
	uint32_t total = player->sample_rate + player->rate_remainder;
	player->rate_remainder = total % FRAMES_PER_SECOND;
	return total / FRAMES_PER_SECOND;
}

// ---- WAVE ----------------------------------------------------------------------

// 8-bit samples are unsigned around 128; 257 spreads them over 16 bits, and
// 0, whose exact value lies just below the range, is the lowest value.
static int16_t wave_8bit(uint8_t v)
{
	// 255 becomes 32639 and 1 becomes -32639, while 0 would be -32896 and is held at -32768.
	int32_t s = ((int32_t)v - 128) * 257;
	return (int16_t)(s < -32768 ? -32768 : s);
}

static bool wave_open(media_player *player)
{
	uint8_t const *f = player->data;
	uint32_t size = player->size;
	char const *why = nullptr;
	uint32_t fmt_size = read_le32(f + 16);
	uint16_t channels = read_le16(f + 22);
	uint32_t rate = read_le32(f + 24);
	uint16_t bits = read_le16(f + 34);
	// The first check that fails names the reason, and nothing has been allocated by then. The
	// chunk size is tested in 64 bits: 0xFFFFFFF0 plus 28 would wrap to 12 in 32 bits and pass.
	if (memcmp(f + 8, "WAVE", 4) || read_le32(f + 4) <= 35 || memcmp(f + 12, "fmt ", 4)) {
		why = "it is not a RIFF WAVE file";
	} else if (fmt_size < 16) {
		why = "its format chunk is too short";
	} else if ((uint64_t)fmt_size + 28 > size) {
		why = "its format chunk runs past the end of the file";
	} else if (bits != 8 && bits != 16) {
		why = "only 8-bit and 16-bit samples are played";
	} else if (channels != 1 && channels != 2) {
		why = "only mono and stereo files are played";
	} else if (!rate) {
		why = "its sample rate is 0";
	}
	if (why) {
		warning("%s: The WAVE file cannot be played: %s\n", media_label(player->media), why);
		return false;
	}
	player->wave = (wave_header *)calloc(1, sizeof(wave_header));
	memcpy(player->wave, f, WAVE_HEAD_BYTES);
	// The next chunk starts after the 12 RIFF bytes, the 8-byte chunk head and fmt_size bytes, so
	// a longer format chunk is stepped over. With a fmt_size of 16 its head is at 36 and the
	// samples start at 44.
	memcpy(&player->wave->data_id, f + fmt_size + 20, 8);
	player->first_sample = player->current_offset = fmt_size + 28;
	player->sample_rate = rate;
	player->audio = render_audio_source("Audio File", rate, 1, (uint8_t)channels);
	return true;
}

static void wave_frame(media_player *player)
{
	if (player->sample_rate < FRAMES_PER_SECOND) {
		return;
	}
	wave_header const *w = player->wave;
	uint32_t channels = w->num_channels;
	uint32_t bytes = w->bits_per_sample / 8;
	uint32_t frame_bytes = bytes * channels;
	uint32_t n = frame_samples(player);
	for (uint32_t i = 0; i < n; i++) {
		// The subtraction cannot wrap: wave_open checked that the first sample offset is within
		// the file, and the offset advances only after this test. A partial sample frame at the
		// end is not played; the player pauses at the first sample, so the next unpause plays the
		// file again.
		if (player->size - player->current_offset < frame_bytes) {
			player->paused = 1;
			player->current_offset = player->first_sample;
			player->rate_remainder = 0;
			return;
		}
		uint8_t const *p = player->data + player->current_offset;
		int16_t s[2];
		for (uint32_t c = 0; c < channels; c++) {
			s[c] = bytes == 2 ? (int16_t)read_le16(p + 2 * c) : wave_8bit(p[c]);
		}
		if (channels == 1) {
			render_put_mono_sample(player->audio, s[0]);
		} else {
			render_put_stereo_sample(player->audio, s[0], s[1]);
		}
		player->current_offset += frame_bytes;
	}
}

// ---- FLAC ----------------------------------------------------------------------

static bool flac_open(media_player *player)
{
	player->flac = flac_file_from_buffer(player->data, player->size, player->media->path);
	if (!player->flac || !player->flac->stream_rate) {
		warning("%s: The FLAC file cannot be played: its stream head is not valid\n", media_label(player->media));
		flac_file_free(player->flac);
		// The player lives on after a failed open, so the pointer is cleared to keep free_player
		// from freeing the same file again.
		player->flac = nullptr;
		return false;
	}
	player->sample_rate = player->flac->stream_rate;
	// Opened with two channels because flac_frame asks for a pair of samples each time and puts
	// them as stereo.
	player->audio = render_audio_source("Audio File", player->sample_rate, 1, 2);
	return true;
}

static void flac_frame(media_player *player)
{
	if (player->sample_rate < FRAMES_PER_SECOND) {
		return;
	}
	uint32_t n = frame_samples(player);
	for (uint32_t i = 0; i < n; i++) {
		int16_t pair[2];
		// A failed read is taken as the end of the stream: the player pauses and goes back to
		// sample 0, so the next unpause starts over.
		if (!flac_get_sample(player->flac, pair, 2)) {
			player->paused = 1;
			player->rate_remainder = 0;
			flac_seek(player->flac, 0);
			return;
		}
		render_put_stereo_sample(player->audio, pair[0], pair[1]);
	}
}

// ---- slots ---------------------------------------------------------------------

static void play_frame(media_player *player)
{
	// While stopped or paused nothing is put into the audio source and the play position stays
	// where it is.
	if (player->header.stop || player->paused) {
		return;
	}
	switch (player->media_type) {
	case MEDIA_WAVE: wave_frame(player); break;
	case MEDIA_FLAC: flac_frame(player); break;
	case MEDIA_VGM:  vgm_frame(player); break;
	default: break;
	}
}

static void start_player(system_header *sys, char *)
{
	// Called ahead of play_frame, which returns early when paused, so state requests are served on
	// paused frames too. The casts here rely on header being the first member of media_player.
	system_serve_refused_state_requests(sys);
	play_frame((media_player *)sys);
}

static void resume_player(system_header *sys)
{
	system_serve_refused_state_requests(sys);
	play_frame((media_player *)sys);
}

static void request_exit(system_header *sys)
{
	((media_player *)sys)->exit_requested = 1;
}

static void soft_reset(system_header *sys)
{
	media_player *player = (media_player *)sys;
	switch (player->media_type) {
	case MEDIA_WAVE:
		player->current_offset = player->first_sample;
		break;
	case MEDIA_FLAC:
		flac_seek(player->flac, 0);
		break;
	case MEDIA_VGM:
		vgm_stop(player);
		break;
	default:
		break;
	}
	player->rate_remainder = 0;
	// Cleared after the switch because vgm_stop leaves the player paused, and a reset should go
	// straight on playing.
	player->paused = 0;
}

static void free_player(system_header *sys)
{
	media_player *player = (media_player *)sys;
	// The guard's entry points at this player, so it is withdrawn before anything is freed.
	load_guard_forget(player);
	vgm_release(player);
	render_free_source(player->audio);
	flac_file_free(player->flac);
	free(player->wave);
	aligned_free(player->data);
	free(player->header.info.name);
	free(player);
}

static void set_speed_percent(system_header *sys, uint32_t percent)
{
	media_player *player = (media_player *)sys;
	if (player->media_type == MEDIA_VGM) {
		vgm_set_speed(player, percent);
	} else if (player->audio) {
		// Scaled from the file's own rate, which is not changed, so repeated requests do not add
		// up: 200 percent of 44100 gives 88200. The product is formed in 64 bits because it can
		// exceed 32. After a failed open there is no source and the request is ignored.
		render_audio_adjust_clock(player->audio, (uint32_t)((uint64_t)percent * player->sample_rate / 100), 1);
	}
}

static void nothing_u8(system_header *, uint8_t) {}
static void nothing(system_header *) {}

static void gamepad_down(system_header *sys, uint8_t pad, uint8_t button)
{
	media_player *player = (media_player *)sys;
	// The range test has to come before the array is read. A button already held is ignored, so
	// repeated down events toggle the pause once, until gamepad_up clears the entry.
	if (pad != 1 || button >= MEDIA_BUTTONS || player->buttons_held[button]) {
		return;
	}
	player->buttons_held[button] = 1;
	if (button == BUTTON_A || button == BUTTON_C || button == BUTTON_START) {
		player->paused = !player->paused;
		puts(player->paused ? "Now paused" : "Now playing");
	}
}

static void gamepad_up(system_header *sys, uint8_t pad, uint8_t button)
{
	media_player *player = (media_player *)sys;
	if (pad == 1 && button < MEDIA_BUTTONS) {
		player->buttons_held[button] = 0;
	}
}

// A load that fails after the player exists: everything it made, but not
// the file, which the medium still owns because no machine was returned.
static void release_unfinished(void *thing)
{
	media_player *player = (media_player *)thing;
	player->data = nullptr;
	free_player(&player->header);
}

system_header *alloc_media_player(system_media *media, uint32_t options)
{
	media_player *player = (media_player *)calloc(1, sizeof(media_player));
	// Added before its sources, which its release frees too.
	load_guard_add(release_unfinished, player);
	system_header *h = &player->header;
	h->type = SYSTEM_MEDIA_PLAYER;
	h->info.name = strdup(media->name ? media->name : "");
	h->info.save_type = SAVE_NONE;
	h->start_context = start_player;
	h->resume_context = resume_player;
	h->request_exit = request_exit;
	h->soft_reset = soft_reset;
	h->free_context = free_player;
	h->set_speed_percent = set_speed_percent;
	h->inc_debug_mode = nothing;
	h->toggle_debug_view = nothing_u8;
	h->gamepad_down = gamepad_down;
	h->gamepad_up = gamepad_up;
	system_install_no_states(h);
	player->media = media;
	player->data = (uint8_t *)media->buffer;
	// Without a buffer the size is 0, which detect_media_type reports as MEDIA_NOTHING, so the
	// load is refused below.
	player->size = media->buffer ? media->size : 0;
	player->media_type = detect_media_type(player->data, player->size);
	bool ok = true;
	switch (player->media_type) {
	case MEDIA_WAVE: ok = wave_open(player); break;
	case MEDIA_FLAC: ok = flac_open(player); break;
	case MEDIA_VGM:  ok = vgm_init(player, (uint8_t)options); break;
	default:
		// Nothing here is music: a player that only stays silent would
		// report a load that plays nothing.
		warning("%s is not a VGM, WAVE or FLAC file\n", media->path ? media->path : "The file");
		release_unfinished(player);
		return nullptr;
	}
	if (!ok) {
		// A recognised file that cannot be played still yields a machine, silent on every frame,
		// which owns the file from then on. The type is changed so that play_frame and soft_reset
		// do not reach for WAVE, FLAC or VGM data that was not set up.
		player->media_type = MEDIA_NOTHING;
	}
	return h;
}
