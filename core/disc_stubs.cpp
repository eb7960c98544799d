// Stand-in for the CHD disc reader (segacd/cdimage.h) that refuses every CHD
// image with a message. Component: system. This file is removed when the CHD
// reader lands.
#include "core/media.h"
#include "core/util.h"
#include "segacd/cdimage.h"

bool parse_chd(system_media *media)
{
	warning("Cannot load %s: CHD disc images are not supported yet\n", media->path);
	return false;
}
