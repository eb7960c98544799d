// Stand-ins for the Sega CD disc readers (segacd/cdimage.h) that refuse every
// disc image with a message. Component: system. This file is removed when the
// Sega CD disc readers land.
#include "core/media.h"
#include "core/util.h"
#include "segacd/cdimage.h"

uint32_t make_iso_media(system_media *media, char const *path)
{
	(void)media;
	warning("Cannot load %s: disc images are not supported yet\n", path);
	return 0;
}

bool parse_chd(system_media *media)
{
	warning("Cannot load %s: CHD disc images are not supported yet\n", media->path);
	return false;
}

bool parse_cue(system_media *media)
{
	warning("Cannot load %s: CUE sheets are not supported yet\n", media->path);
	return false;
}

bool parse_toc(system_media *media)
{
	warning("Cannot load %s: TOC sheets are not supported yet\n", media->path);
	return false;
}
