// The event-log player: replays a recorded Mega Drive event stream without
// running a CPU. The recorded VDP writes rebuild the picture, the YM2612 and
// PSG writes the sound; each start or resume call replays at most one frame.
// Component: event-log player.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/event_log.h"
#include "core/load_guard.h"
#include "core/render.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/tern.h"
#include "core/util.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "sound/ym2612.h"
#include "video/vdp.h"

enum : uint32_t {
	STREAM_HEAD       = 9,          // magic, two version bytes, machine type
	CLOCK_NTSC        = 53693175,
	CLOCK_PAL         = 53203395,
	SOUND_STEP        = 4032,       // the longest stretch the sound chips run at once
	YM_DIVIDER        = 7,
	PSG_DIVIDER       = 240,
	PLAYER_MACHINE_TYPE = 2,
	// The furthest an event may lie ahead of where the chips are: a second
	// of the master clock. A recording flushes every frame, so only a
	// damaged stream goes further, and following it would keep the chips
	// running for minutes on one event.
	EVENT_GAP_LIMIT   = CLOCK_NTSC,
	// What one start or resume call replays at most before it returns, the
	// rest waiting for the next call. A recorded frame holds well under
	// 100,000 events and one state of about 80 KB; events that move no
	// clock (states above all) could otherwise keep one call busy for
	// seconds.
	EVENTS_PER_CALL      = 250000,
	STATE_BYTES_PER_CALL = 1 << 20,
	// How far the chips run toward an event before the player looks whether
	// the VDP finished a frame: one line, so that a call that stops there
	// has run at most a line of the next frame.
	RUN_STEP          = MCLKS_LINE,
};

// One player, zero-filled at allocation; the header comes first.
struct gen_player {
	system_header header;      // slots; info.name owned
	vdp_context  *vdp;         // Mega Drive VDP
	ym2612_context *ym;
	psg_context  *psg;
	uint32_t      clock;       // master clock of the recording machine
	uint8_t      *stream;      // the whole stream as loaded (the reader inflates from it); owned
	event_reader  reader;      // over stream + 9
	uint32_t      call_state_bytes; // state bytes applied in the current call
	// The event read but not yet applied: the VDP finished a frame while the
	// chips ran toward it, and the call returned there. Its payload (but for
	// a cycle adjust's amount) still waits in the reader's buffer.
	uint32_t      pending_cycle;  // where the chips must be before it applies
	uint32_t      pending_adjust; // a cycle adjust's amount
	uint8_t       pending_type;
	uint8_t       pending;        // an event waits
	uint8_t       started;     // the reader was set up and the head read
	uint8_t       ended;       // the stream is exhausted or damaged: nothing more to do
};

// Runs the PSG and YM2612 to `cycle` in stretches of at most SOUND_STEP.
static void player_sync_sound(gen_player *player, uint32_t cycle)
{
	while (player->psg->current_cycle < cycle && cycle - player->psg->current_cycle > SOUND_STEP) {
		uint32_t step = player->psg->current_cycle + SOUND_STEP;
		psg_run(player->psg, step);
		ym_run(player->ym, step);
	}
	psg_run(player->psg, cycle);
	ym_run(player->ym, cycle);
}

// A recorded full state: VDP, YM2612 and PSG sections of `size` bytes. False
// when the stream ends before the state does or the state is damaged: a
// recording writes whole states, so what follows a damaged one cannot be
// trusted either, and going on would warn once per record of a stream made
// of nothing else.
static bool apply_state(gen_player *player)
{
	event_reader *reader = &player->reader;
	deserialize_buffer *buf = &reader->buffer;
	reader_ensure_data(reader, 3);
	if (buf->size - buf->position < 3) {
		return false;
	}
	uint32_t size = (uint32_t)load_int8(buf) << 16;
	size |= load_int16(buf);
	reader_ensure_data(reader, size);
	if (buf->size - buf->position < size) {
		warning("Event log stream ends inside a state of %u byte%s\n", size, size == 1 ? "" : "s");
		return false;
	}
	deserialize_buffer state;
	init_deserialize(&state, buf->data + buf->position, size);
	state.report_shortage = 1;
	register_section_handler(&state, vdp_deserialize, player->vdp, SECTION_VDP);
	register_section_handler(&state, ym_deserialize, player->ym, SECTION_YM2612);
	register_section_handler(&state, psg_deserialize, player->psg, SECTION_PSG);
	bool damaged = state_check_sections(state.data, size) != nullptr;
	if (damaged) {
		warning("Event log stream holds a damaged state; the replay ends here\n");
	} else {
		load_all_sections(&state);
	}
	free_section_handlers(&state);
	buf->position += size;
	player->call_state_bytes += size;
	return !damaged;
}

// Whether `cycle` lies too far ahead of either chip group for a sound
// stream. Each is measured on its own: between flushes the sound chips lag
// the VDP, or the other way round, by at most a frame.
static bool beyond_reach(gen_player *player, uint32_t cycle)
{
	uint32_t sound = player->psg->current_cycle;
	uint32_t video = player->vdp->cycles;
	uint32_t ahead = 0;
	if (cycle > sound && cycle - sound > EVENT_GAP_LIMIT) {
		ahead = cycle - sound;
	} else if (cycle > video && cycle - video > EVENT_GAP_LIMIT) {
		ahead = cycle - video;
	}
	if (ahead) {
		warning("Event log stream is damaged: an event lies %u cycles ahead; the replay ends here\n", ahead);
	}
	return ahead != 0;
}

// Runs the VDP, and the sound chips with it when `sound`, toward `target` a
// line at a time; false when the VDP finished a frame short of it (the host
// asks the machine to stop when it is handed one). A gap of many frames to
// the next event, which a damaged stream or a recording without flushes can
// hold, would otherwise hand the host all of them in one call.
static bool run_toward(gen_player *player, uint32_t target, bool sound)
{
	vdp_context *vdp = player->vdp;
	for (;;) {
		uint32_t step = target;
		if (target > vdp->cycles && target - vdp->cycles > RUN_STEP) {
			step = vdp->cycles + RUN_STEP;
		}
		if (sound) {
			player_sync_sound(player, step);
		}
		vdp_run_context(vdp, step);
		if (step == target) {
			return true;
		}
		if (player->header.stop) {
			return false;
		}
	}
}

// Reads the next event's type and cycle (and a cycle adjust's amount) into
// the pending fields; false when the stream has ended.
static bool read_event(gen_player *player)
{
	event_reader *reader = &player->reader;
	deserialize_buffer *buf = &reader->buffer;
	uint32_t cycle;
	uint8_t type = reader_next_event(reader, &cycle);
	if (type != EVENT_QUIT && type != EVENT_STATE && type != EVENT_CYCLE_ADJUST && beyond_reach(player, cycle)) {
		return false;
	}
	if (type == EVENT_QUIT) {
		return false;
	}
	player->pending_adjust = 0;
	if (type == EVENT_CYCLE_ADJUST) {
		// The reader hands out the cycle after the adjustment; the chips
		// catch up to the moment before it, then move down with it.
		reader_ensure_data(reader, 4);
		uint32_t d = load_int32(buf);
		if (buf->short_read || beyond_reach(player, cycle + d)) {
			return false;
		}
		player->pending_adjust = d;
		cycle += d;
	}
	player->pending_type = type;
	player->pending_cycle = cycle;
	player->pending = 1;
	return true;
}

// Runs the chips that the pending event waits for to its cycle; false when
// the VDP finished a frame first.
static bool catch_up(gen_player *player)
{
	uint32_t cycle = player->pending_cycle;
	switch (player->pending_type) {
	case EVENT_FLUSH:
	case EVENT_CYCLE_ADJUST:
		return run_toward(player, cycle, true);
	case EVENT_PSG_WRITE:
	case EVENT_YM_WRITE:
		player_sync_sound(player, cycle);
		return true;
	case EVENT_STATE:
		return true;
	default:
		return run_toward(player, cycle, false);
	}
}

// Applies the pending event once the chips stand at its cycle; false when
// the stream has ended.
static bool apply_event(gen_player *player)
{
	event_reader *reader = &player->reader;
	deserialize_buffer *buf = &reader->buffer;
	player->pending = 0;
	switch (player->pending_type) {
	case EVENT_FLUSH:
		break;
	case EVENT_CYCLE_ADJUST: {
		uint32_t d = player->pending_adjust;
		ym_adjust_cycles(player->ym, d);
		vdp_adjust_cycles(player->vdp, d);
		player->psg->current_cycle = player->psg->current_cycle > d ? player->psg->current_cycle - d : 0;
		break;
	}
	case EVENT_PSG_WRITE: {
		reader_ensure_data(reader, 1);
		uint8_t value = load_int8(buf);
		if (buf->short_read) {
			return false;
		}
		psg_write(player->psg, value);
		break;
	}
	case EVENT_YM_WRITE: {
		reader_ensure_data(reader, 3);
		uint8_t part = load_int8(buf);
		uint8_t reg = load_int8(buf);
		uint8_t value = load_int8(buf);
		if (buf->short_read) {
			return false;
		}
		if (part) {
			ym_address_write_part2(player->ym, reg);
		} else {
			ym_address_write_part1(player->ym, reg);
		}
		ym_data_write(player->ym, value);
		break;
	}
	case EVENT_STATE:
		return apply_state(player);
	default:
		vdp_replay_event_at(player->vdp, player->pending_type, reader, player->pending_cycle);
		if (buf->short_read) {
			return false;
		}
		break;
	}
	return true;
}

// Replays until the VDP finishes a frame (the host's frame hook asks the
// machine to stop), the stream ends or the call has done its share. A frame
// that ends while the chips run toward an event leaves that event pending,
// and the next call goes on running toward it.
static void replay(gen_player *player)
{
	player->header.stop = 0;
	player->call_state_bytes = 0;
	for (uint32_t events = 0; !player->ended && !player->header.stop; events++) {
		if (events == EVENTS_PER_CALL || player->call_state_bytes >= STATE_BYTES_PER_CALL) {
			break;
		}
		if (!player->pending && !read_event(player)) {
			player->ended = 1;
			break;
		}
		if (!catch_up(player)) {
			break;
		}
		if (!apply_event(player)) {
			player->ended = 1;
			break;
		}
		reader_ensure_data(&player->reader, 1);
	}
	player->header.stop = 0;
}

static void start_player(system_header *sys, char *)
{
	system_serve_refused_state_requests(sys);
	replay((gen_player *)sys);
}

static void resume_player(system_header *sys)
{
	system_serve_refused_state_requests(sys);
	replay((gen_player *)sys);
}

static void request_exit(system_header *sys)
{
	sys->stop = 1;
}

static void nothing(system_header *) {}

// The host retunes every machine's sources through this slot once it knows
// its output rate; the sound chips are re-clocked as the other machines do.
static void set_speed_percent(system_header *sys, uint32_t percent)
{
	gen_player *player = (gen_player *)sys;
	uint32_t clock = (uint32_t)((uint64_t)player->clock * percent / 100);
	ym_adjust_master_clock(player->ym, clock);
	psg_adjust_master_clock(player->psg, clock);
}

static void free_player(system_header *sys)
{
	gen_player *player = (gen_player *)sys;
	load_guard_forget(player);
	if (player->vdp) {
		vdp_free(player->vdp);
	}
	if (player->ym) {
		ym_free(player->ym);
	}
	if (player->psg) {
		psg_free(player->psg);
	}
	free_event_reader(&player->reader);
	aligned_free(player->stream);
	free(player->header.info.name);
	free(player);
}

static void gamepad_down(system_header *sys, uint8_t pad, uint8_t button)
{
	reader_send_gamepad_event(&((gen_player *)sys)->reader, pad, button, 1);
}

static void gamepad_up(system_header *sys, uint8_t pad, uint8_t button)
{
	reader_send_gamepad_event(&((gen_player *)sys)->reader, pad, button, 0);
}

static vdp_context *get_vdp(system_header *sys)
{
	return ((gen_player *)sys)->vdp;
}

static void apply_gain(audio_source *source, char const *path)
{
	tern_val none;
	none.ptrval = nullptr;
	char const *text = (char const *)tern_find_path_default(config, path, none, TVAL_PTR).ptrval;
	if (text) {
		render_audio_source_gaindb(source, (float)atof(text));
	}
}

// The sound options as the recording Mega Drive applied them to its discrete
// YM2612, so that the replay sounds as the live run did.
static void apply_sound_options(gen_player *player)
{
	apply_gain(player->psg->audio, "audio\0psg_gain\0");
	apply_gain(player->ym->audio, "audio\0fm_gain\0");
	tern_val none;
	none.ptrval = nullptr;
	char const *dac = (char const *)tern_find_path_default(config, "audio\0fm_dac\0", none, TVAL_PTR).ptrval;
	ym_enable_zero_offset(player->ym, !dac || !strcmp(dac, "auto") || !strcmp(dac, "zero_offset"));
}

// A load that fails after the player exists: everything it made, but not
// the stream, which the medium still owns because no machine was returned.
static void release_unfinished(void *thing)
{
	gen_player *player = (gen_player *)thing;
	player->stream = nullptr;
	free_player(&player->header);
}

system_header *alloc_config_gen_player(void *stream, uint32_t size, char const *name)
{
	if (!stream || size <= STREAM_HEAD + 2) {
		warning("%s: The event log stream is too short to replay\n", name);
		return nullptr;
	}
	uint8_t *bytes = (uint8_t *)stream;
	gen_player *player = (gen_player *)calloc(1, sizeof(gen_player));
	player->reader.socket = -1;
	// Added before its sources, which its release frees too.
	load_guard_add(release_unfinished, player);
	if (!init_event_reader(&player->reader, bytes + STREAM_HEAD, size - STREAM_HEAD)) {
		release_unfinished(player);
		return nullptr;
	}
	player->stream = bytes;
	// init_event_reader has checked that the start record fits.
	deserialize_buffer *buf = &player->reader.buffer;
	uint8_t video_standard = buf->data[0];
	uint8_t name_length = buf->data[1];
	player->header.info.name = (char *)calloc(1, (size_t)name_length + 1);
	memcpy(player->header.info.name, buf->data + 2, name_length);
	buf->position = 2 + (size_t)name_length;

	player->vdp = init_vdp_context(video_standard == 1, 0, VDP_GENESIS);
	player->vdp->system = &player->header;
	// Any other byte than 0 runs at PAL rates, as the sound chips' clock does;
	// a stream's byte must not pick the Game Gear's window for this picture.
	render_set_video_standard(video_standard ? VID_PAL : VID_NTSC);
	uint32_t clock = video_standard ? CLOCK_PAL : CLOCK_NTSC;
	player->clock = clock;
	player->ym = (ym2612_context *)calloc(1, sizeof(ym2612_context));
	ym_init(player->ym, clock, YM_DIVIDER, 0);
	player->psg = (psg_context *)calloc(1, sizeof(psg_context));
	psg_init(player->psg, clock, PSG_DIVIDER);
	apply_sound_options(player);

	system_header *h = &player->header;
	h->info.save_type = SAVE_NONE;
	h->type = PLAYER_MACHINE_TYPE;
	h->start_context = start_player;
	h->resume_context = resume_player;
	h->request_exit = request_exit;
	h->soft_reset = nothing;
	h->free_context = free_player;
	h->set_speed_percent = set_speed_percent;
	h->gamepad_down = gamepad_down;
	h->gamepad_up = gamepad_up;
	h->get_vdp = get_vdp;
	system_install_no_states(h);
	return h;
}
