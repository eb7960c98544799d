// The 32X add-on on a machine loaded the way a user loads it: the test
// cartridge's handshake between the 68000 and both SH-2s, the arbitration of
// the frame buffer, the boot image of the 68000. Component: 32x tests.
#include "s32x_fixture.h"

#include "core/system.h"

namespace {

TEST_F(S32xMachine, CartridgeHandshake)
{
	ASSERT_TRUE(load(s32x_cart_image(), s32x_system_dir()));
	frames(60);
	struct { uint32_t offset; uint16_t want; char const *what; } const rows[] = {
		{0x00, 0x4D4F, "main CPU up"},
		{0x02, 0x534F, "sub CPU up"},
		{0x04, 0x1236, "number through both SH-2s"},
		{0x06, 1,      "first CMD interrupt"},
		{0x08, 0,      "CMD bit cleared by the sub"},
		{0x0A, 2,      "second CMD interrupt"},
		{0x0C, 0x0084, "FIFO full, 68S"},
		{0x0E, 0x2424, "sum of the FIFO words"},
		{0x10, 0,      "68S cleared at length 0"},
		{0x12, 0x8001, "request 1 done"},
		{0x14, 0xBEEF, "stalled read retried"},
		{0x16, 0x0101, "pixel top left"},
		{0x18, 0x0202, "pixel top right"},
		{0x1A, 0x0303, "pixel bottom left"},
		{0x1C, 0x0404, "pixel bottom right"},
		{0x1E, 0x0101, "68000 read waited for FM = 0"},
		{0x20, 0x0083, "FM given back by main"},
		{0x22, 0x8002, "request 2 done"},
		{0x24, 0x600D, "done"},
	};
	for (auto const &r : rows) {
		EXPECT_EQ(ram_word(r.offset), r.want) << r.what;
	}
}

}  // namespace
