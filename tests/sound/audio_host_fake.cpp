// Stand-ins for the host hooks the mixer calls, with this program's answers, so
// the sound suite links without the libretro layer. They are weak: once the
// library's own definitions are linked in, those win. Owner: sound tests.
#include "core/render.h"
#include "sound/render_audio.h"

#define HOST_STAND_IN __attribute__((weak))

HOST_STAND_IN uint32_t render_min_buffered()
{
	return 2048;
}

HOST_STAND_IN uint32_t render_audio_syncs_per_sec()
{
	return 1000;
}

HOST_STAND_IN void render_do_audio_ready(audio_source *src)
{
	src->read_end = src->buffer_pos;
}

HOST_STAND_IN void *render_new_audio_opaque()
{
	return nullptr;
}

HOST_STAND_IN void render_audio_created(audio_source *) {}
HOST_STAND_IN void render_source_paused(audio_source *, uint8_t) {}
HOST_STAND_IN void render_source_resumed(audio_source *) {}
HOST_STAND_IN void render_buffer_consumed() {}
HOST_STAND_IN void render_lock_audio() {}
HOST_STAND_IN void render_unlock_audio() {}
