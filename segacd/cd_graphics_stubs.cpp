// Stand-ins for the graphics (stamp rotation) chip until its own file lands:
// the chip does nothing and never raises its interrupt. Component: segacd.
#include "segacd/segacd.h"

void cd_graphics_init(segacd_context *) {}

void cd_graphics_start(segacd_context *) {}

void cd_graphics_run(segacd_context *segacd, uint32_t target)
{
	segacd->graphics_cycle = target;
}
