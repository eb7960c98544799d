// Stand-ins for the 32X video until the 32X add-on is built: a display that is
// always blank, so the VDP widens every narrow line itself and draws the Mega
// Drive picture alone. Component: 32X (temporary; the add-on replaces this file).
#include "s32x/32x_video.h"

void s32x_video_run(s32x_video *, uint32_t) {}

int s32x_video_composite(s32x_video *, uint32_t *, uint8_t const *, uint32_t, int)
{
	return 0;
}

void s32x_fb_debug(uint32_t *, uint32_t, s32x_video *) {}
