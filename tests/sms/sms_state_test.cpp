// Save states of the Master System family machine: a round trip through the
// serialize and deserialize slots, a slot save while the program loops at
// address 0, damaged states refused, and mapper registers restored by each
// mapper's own rules. Component: sms tests.
#include "sms_fixture.h"

#include <algorithm>
#include <cstring>

#include "common/test_support.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/serialize.h"
#include "core/util.h"
#include "cpu/z80_to_x86.h"
#include "genesis/romdb.h"
#include "video/vdp.h"

namespace {

std::string cartridge(char const *program, uint32_t size, char const *name)
{
	std::vector<uint8_t> code = test_program(program);
	if (code.empty()) {
		return "";
	}
	std::vector<uint8_t> image = sms_image(code, size, true);
	if (!strcmp(program, "sms_codemasters")) {
		// The Codemasters header: BCD date bytes and a checksum pair that sums to 0x10000.
		image[0x7FE6] = 0x34;
		image[0x7FE7] = 0x12;
		image[0x7FE8] = 0xCC;
		image[0x7FE9] = 0xED;
	}
	return sms_image_file(image, name);
}

std::vector<uint8_t> state_of(sms_context *sms)
{
	size_t size = 0;
	uint8_t *data = sms->header.serialize(&sms->header, &size);
	std::vector<uint8_t> bytes(data, data + size);
	free(data);
	return bytes;
}

// Offset of the payload of section `id` in a run of sections, or 0.
size_t section_payload(std::vector<uint8_t> const &state, uint16_t id)
{
	for (size_t at = 0; at + 6 <= state.size();) {
		uint16_t sid = (uint16_t)(state[at] << 8 | state[at + 1]);
		uint32_t len = read_be_32(&state[at + 2]);
		if (sid == id) {
			return at + 6;
		}
		at += 6 + len;
	}
	return 0;
}

class SmsState : public SmsMachine {};

TEST_F(SmsState, RoundTripPutsTheMachineBackWhereItWas)
{
	ASSERT_TRUE(load(cartridge("sms_probe", 0x8000, "probe.sms"), "sms"));
	frames(5);
	std::vector<uint8_t> state = state_of(sms);
	frames(10);
	std::vector<uint8_t> ram_later(sms->ram, sms->ram + SMS_RAM_SIZE);
	uint32_t cycle_later = sms->z80->current_cycle;
	sms->header.deserialize(&sms->header, state.data(), state.size());
	EXPECT_EQ(state_of(sms), state);
	frames(10);
	EXPECT_EQ(std::vector<uint8_t>(sms->ram, sms->ram + SMS_RAM_SIZE), ram_later);
	EXPECT_EQ(sms->z80->current_cycle, cycle_later);
}

TEST_F(SmsState, DamagedStatesLeaveTheMachineAsItWas)
{
	ASSERT_TRUE(load(cartridge("sms_probe", 0x8000, "probe.sms"), "sms"));
	frames(5);
	std::vector<uint8_t> good = state_of(sms);
	size_t ram_at = section_payload(good, SECTION_MAIN_RAM);
	size_t cart_at = section_payload(good, SECTION_CART_RAM);
	ASSERT_NE(ram_at, 0u);
	ASSERT_NE(cart_at, 0u);
	frames(3);
	std::vector<uint8_t> now = state_of(sms);
	struct {
		char const *what;
		size_t      at;
		uint8_t     value;
		size_t      cut;   // bytes dropped from the end
	} const cases[] = {
		{"RAM section says 9 KiB", ram_at, 9, 0},
		{"cartridge RAM section says 33 KiB", cart_at, 33, 0},
		{"cut inside the last section", 0, 0, 100},
	};
	for (auto const &c : cases) {
		std::vector<uint8_t> bad = good;
		if (c.at) {
			bad[c.at] = c.value;
		}
		bad.resize(bad.size() - c.cut);
		sms->header.deserialize(&sms->header, bad.data(), bad.size());
		EXPECT_EQ(state_of(sms), now) << c.what;
	}
}

TEST_F(SmsState, VdpClockFarFromTheCpusIsRefused)
{
	// A VDP clock a quarter of a billion cycles ahead of its CPU was never
	// saved with it; the CPU would run for minutes to meet it.
	ASSERT_TRUE(load(cartridge("sms_probe", 0x8000, "probe.sms"), "sms"));
	frames(5);
	std::vector<uint8_t> state = state_of(sms);
	size_t vdp_at = section_payload(state, SECTION_VDP);
	ASSERT_NE(vdp_at, 0u);
	auto be32 = [](uint32_t v) { return std::vector<uint8_t>{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; };
	std::vector<uint8_t> cycles = be32(sms->vdp->cycles);
	auto found = std::search(state.begin() + vdp_at, state.end(), cycles.begin(), cycles.end());
	ASSERT_NE(found, state.end());
	std::vector<uint8_t> far = be32(sms->vdp->cycles + 0x10000000);
	std::copy(far.begin(), far.end(), found);
	std::vector<uint8_t> now = state_of(sms);
	testing::internal::CaptureStderr();
	sms->header.deserialize(&sms->header, state.data(), state.size());
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("cycles away from its CPU"), std::string::npos) << err;
	EXPECT_EQ(state_of(sms), now);
}

TEST_F(SmsState, UnknownMapperTypeIsIgnored)
{
	ASSERT_TRUE(load(cartridge("sms_machine", 0x40000, "machine.sms"), "sms"));
	frames(20);
	std::vector<uint8_t> state = state_of(sms);
	size_t at = section_payload(state, SECTION_MAPPER);
	ASSERT_NE(at, 0u);
	state[at] = 2;
	state[at + 1] = 0;
	uint8_t regs[4];
	memcpy(regs, sms->bank_regs, 4);
	sms->header.deserialize(&sms->header, state.data(), state.size());
	EXPECT_EQ(memcmp(regs, sms->bank_regs, 4), 0);
}

TEST_F(SmsState, EachMapperRestoresItsOwnBanks)
{
	struct {
		char const *program;
		char const *name;
		uint8_t     mapper;
		uint32_t    banks[3];   // what slots 0-2 show after the program ran
	} const cases[] = {
		{"sms_machine", "machine.sms", MAPPER_SMS_SEGA, {0, 9, 0}},
		{"sms_codemasters", "cm.sms", MAPPER_SMS_CODEMASTERS, {0, 5, 7}},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.program);
		std::string path = cartridge(c.program, 0x40000, c.name);
		ASSERT_TRUE(load(path, "sms"));
		ASSERT_EQ(sms->mapper_type, c.mapper);
		frames(20);
		std::vector<uint8_t> state = state_of(sms);
		TearDown();
		// A fresh machine at power-on takes the state.
		ASSERT_TRUE(load(path, "sms"));
		sms->header.deserialize(&sms->header, state.data(), state.size());
		for (uint32_t slot = 0; slot < 3; slot++) {
			if (c.mapper == MAPPER_SMS_SEGA && slot == 2) {
				EXPECT_EQ(sms->z80->mem_pointers[2], sms->cart_ram) << "cartridge RAM mapped";
				continue;
			}
			EXPECT_EQ(sms->z80->mem_pointers[slot], sms->rom + c.banks[slot] * 0x4000) << slot;
		}
		if (c.mapper == MAPPER_SMS_CODEMASTERS) {
			EXPECT_EQ(sms->ram[0], 5);
			EXPECT_EQ(sms->ram[1], 7);
		}
	}
}

// A Super Game 30 cartridge is known only to the ROM database: the test adds
// an entry for its product code, as the built-in database would carry one.
std::string super_game_30_cartridge()
{
	static bool added;
	if (!added) {
		char text[] = "map {\n 0 {\n device Super Game 30\n last BFFF\n }\n}\n";
		tern_node *db = get_rom_db();
		tern_node *again = tern_insert_node(db, "sms:35678", parse_config(text));
		added = again == db;
	}
	std::vector<uint8_t> code = test_program("sms_sg30");
	if (!added || code.empty()) {
		return "";
	}
	std::vector<uint8_t> image = sms_image(code, 0x40000, true);
	for (uint32_t page = 0x8000; page < image.size(); page += 0x8000) {
		std::copy(code.begin(), code.end(), image.begin() + page);
	}
	memcpy(&image[0x7FF0], "TMR SEGA", 8);
	image[0x7FFC] = 0x78;
	image[0x7FFD] = 0x56;
	image[0x7FFE] = 0x30;
	return sms_image_file(image, "sg30.sms");
}

TEST_F(SmsState, SuperGame30BanksItsPagesAndRestoresThem)
{
	std::string path = super_game_30_cartridge();
	ASSERT_TRUE(load(path, "sms"));
	ASSERT_EQ(sms->mapper_type, MAPPER_SMS_SUPER_GAME_30);
	frames(3);
	// Page 3: ROM 0x18000 (bank 6) at 0x0000 and 0x8000, 0x1C000 (bank 7) at 0x4000.
	EXPECT_EQ(sms->ram[0], 6);
	EXPECT_EQ(sms->ram[1], 7);
	EXPECT_EQ(sms->ram[2], 6);
	EXPECT_EQ(sms->ram[3], 6 + 5) << "slot 2 on the page's bank 5";
	EXPECT_EQ(sms->ram[4], 6 + 2) << "slot 1 on the page's bank 2";
	EXPECT_EQ(sms->ram[5], 2) << "the register row reads its RAM mirror";
	std::vector<uint8_t> state = state_of(sms);
	TearDown();
	ASSERT_TRUE(load(path, "sms"));
	EXPECT_EQ(sms->z80->mem_pointers[1], sms->rom + 0x4000) << "power-on: slot 1 on bank 1";
	sms->header.deserialize(&sms->header, state.data(), state.size());
	EXPECT_EQ(sms->z80->mem_pointers[0], sms->rom + 6 * 0x4000);
	EXPECT_EQ(sms->z80->mem_pointers[1], sms->rom + 8 * 0x4000);
	EXPECT_EQ(sms->z80->mem_pointers[2], sms->rom + 11 * 0x4000);
}

TEST_F(SmsState, SlotSaveOfAProgramLoopingAtAddress0Finishes)
{
	ASSERT_TRUE(load(cartridge("sms_loop0", 0x8000, "loop.sms"), "sms"));
	frames(2);
	std::string dir = test_temp_dir();
	sms->header.save_dir = strdup(dir.c_str());
	sms->header.save_state_request = 1;
	frames(1);   // returns: the wait for the Z80 to leave 0 is bounded
	EXPECT_EQ(sms->header.save_state_request, 0);
	EXPECT_NE(get_modification_time((dir + "/slot_0.state").c_str()), 0);
	EXPECT_EQ(sms->header.load_state(&sms->header, 0), 1);
	EXPECT_EQ(sms->header.load_state(&sms->header, 5), 0) << "no file in slot 5";
}

}  // namespace
