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

system_header *alloc_genesis_32x_cdboot(system_media *, uint32_t, uint8_t)
{
	return machine_not_available("32X with Sega CD");
}
