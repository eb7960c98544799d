// The J-Cart's pad sockets: a 68000 program reads them through the register
// window while the test presses host pads 3, 4 and 5.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "genesis/jcart.h"
#include "romdb_fixture.h"
#include "sega_mapper_rig.h"

TEST(JCart, ProgramReadsPadsThreeAndFour)
{
	std::vector<uint8_t> program = test_program("jcart_pads");
	ASSERT_FALSE(program.empty());
	uint8_t *rom = test_image(0x80000);
	rig_put_program(rom, 0, program);
	test_product_id(rom, "T-77035");
	cart_rig *rig = rig_create(rom, 0x80000,
		"T-77035 {\n name J-Cart test\n map {\n"
		"  0 {\n   last 37FFFF\n  }\n"
		"  380000 {\n   device jcart\n   last 38FFFF\n  }\n"
		" }\n}\n");
	ASSERT_EQ(rig->gen->mapper_type, MAPPER_JCART);
	genesis_context *gen = rig->gen;
	jcart_gamepad_down(gen, 3, BUTTON_A);
	jcart_gamepad_down(gen, 3, BUTTON_UP);
	jcart_gamepad_down(gen, 4, BUTTON_B);
	jcart_gamepad_down(gen, 4, BUTTON_RIGHT);
	jcart_gamepad_down(gen, 5, BUTTON_C);      // no socket of its own
	jcart_gamepad_down(gen, 4, BUTTON_START);
	jcart_gamepad_up(gen, 4, BUTTON_START);
	ASSERT_TRUE(rig_run_program(rig, 1000000));
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT), 0x2233);       // TH low: up, down, A, Start
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT + 2), 0x7E67);   // TH high: directions, B, C
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT + 4), 0x7E67);   // bytes: A even, B odd
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT + 6), 0x7E67);
	EXPECT_EQ(rig_read_w(rig, RIG_RESULT + 8), 0x2233);
	rig_free(rig);
}
