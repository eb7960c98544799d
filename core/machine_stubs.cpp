// Stand-in allocators for the machines whose components have not landed yet:
// each refuses the load with a message. Component: system. A machine's
// component deletes its stub from this file when its real allocator arrives.
#include "core/system.h"
#include "core/util.h"

static system_header *machine_not_available(char const *machine)
{
	warning("The %s machine type is not available yet\n", machine);
	return nullptr;
}

system_header *alloc_config_genesis_cdboot(system_media *, uint32_t, uint8_t)
{
	return machine_not_available("Sega CD");
}

system_header *alloc_genesis_32x(system_media *, uint32_t, uint8_t)
{
	return machine_not_available("32X");
}

system_header *alloc_genesis_32x_cdboot(system_media *, uint32_t, uint8_t)
{
	return machine_not_available("32X with Sega CD");
}

system_header *alloc_configure_coleco(system_media *)
{
	return machine_not_available("ColecoVision");
}

system_header *alloc_media_player(system_media *, uint32_t)
{
	return machine_not_available("media player");
}

system_header *alloc_config_gen_player(void *, uint32_t)
{
	return machine_not_available("event-log player");
}
