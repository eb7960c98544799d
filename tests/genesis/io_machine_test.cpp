// The machine's input slots on a machine built by the real allocator: mouse
// and keyboard events reach the ports, has_keyboard follows the ports, and
// host pads 3 and 4 reach the J-Cart's sockets as well as the console's ports.
#include <gtest/gtest.h>

#include "genesis/jcart.h"
#include "genesis_fixture.h"

class InputSlots : public GenesisTest {};

TEST_F(InputSlots, MouseAndKeyboardEventsReachTheirPorts)
{
	gen_test_config("io\0devices\0" "1\0", "mouse.1");
	gen_test_config("io\0devices\0" "ext\0", "saturn keyboard");
	build(gen_test_image("JUE", {0x60, 0xFE}));
	system_header *h = &gen->header;
	EXPECT_EQ(gen->ports[0].device_type, IO_MOUSE);
	EXPECT_EQ(h->has_keyboard, 1);
	h->mouse_motion_relative(h, 1, 10, -3);
	h->mouse_motion_absolute(h, 2, 99, 99);     // no mouse 2
	h->mouse_down(h, 1, 0x3);
	h->mouse_up(h, 1, 0x1);
	EXPECT_EQ(gen->ports[0].device.mouse.cur_x, 10);
	EXPECT_EQ(gen->ports[0].device.mouse.cur_y, 0xFFFD);
	EXPECT_EQ(gen->ports[0].input[0], 0x2);
	h->keyboard_down(h, 0x1C);
	h->keyboard_up(h, 0x1C);
	EXPECT_EQ(gen->ports[2].device.keyboard.events[0], 0x1C);
	EXPECT_EQ(gen->ports[2].device.keyboard.events[1], 0xF01C);

	// Without a keyboard the header says so.
	gen_test_config("io\0devices\0" "ext\0", "none");
	h->config_updated(h);
	EXPECT_EQ(h->has_keyboard, 0);
}

TEST_F(InputSlots, PadsThreeAndFourReachTheJCart)
{
	gen_test_config("io\0devices\0" "2\0", "gamepad3.3");
	build(gen_test_image("JUE", {0x60, 0xFE}));
	system_header *h = &gen->header;
	// Without a J-Cart nothing is made for it.
	h->gamepad_down(h, 4, BUTTON_A);
	EXPECT_EQ(gen->extra, nullptr);
	// The slot forwards only when the cartridge is a J-Cart; the window's
	// sockets are made on first use and freed with the machine.
	gen->mapper_type = MAPPER_JCART;
	h->gamepad_down(h, 3, BUTTON_A);
	h->gamepad_down(h, 4, BUTTON_START);
	h->gamepad_down(h, 1, BUTTON_B);
	EXPECT_EQ(gen->ports[1].input[0], 0x10);           // console port 2 carries pad 3 too
	EXPECT_EQ(jcart_read_w(0x38FFFE, gen->m68k), 0x2313);   // TH low: A on socket A, Start on B
	h->gamepad_up(h, 3, BUTTON_A);
	EXPECT_EQ(jcart_read_w(0x38FFFE, gen->m68k), 0x3313);
}
