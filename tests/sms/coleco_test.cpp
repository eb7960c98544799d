// The ColecoVision machine with a stand-in BIOS and a test cartridge, loaded
// through the libretro layer and the headless host: the picture, the
// controller ports, the memory map, the NMI, soft reset, save states and the
// cartridge window. Component: coleco tests.
#include "sms_fixture.h"

#include <unistd.h>

#include "common/test_support.h"
#include "core/libretro.h"
#include "cpu/backend.h"
#include "cpu/z80_to_x86.h"
#include "sms/coleco.h"

namespace {

// A system folder holding the BIOS as colecovision.rom.
std::string bios_dir()
{
	std::vector<uint8_t> bios = test_program("coleco_bios");
	if (bios.size() != COLECO_BIOS_SIZE) {
		return "";
	}
	std::string dir = test_temp_dir();
	return test_write_file(dir + "/colecovision.rom", bios.data(), bios.size()) ? dir : "";
}

// The cartridge padded to `size`; a larger image gets 0xFF (RST 38h, never a
// header) beyond the program's 32 KB.
std::string cartridge(uint32_t size, char const *name = "cart.col")
{
	std::vector<uint8_t> program = test_program("coleco_cart");
	if (program.empty()) {
		return "";
	}
	std::vector<uint8_t> image(size, 0);
	std::copy(program.begin(), program.end(), image.begin());
	for (uint32_t i = 0x8000; i < size; i++) {
		image[i] = 0xFF;
	}
	return sms_image_file(image, name);
}

class Coleco : public SmsMachine {
protected:
	coleco_context *cv = nullptr;
	bool boot(uint32_t size = 0x4000)
	{
		sf.system_dir = bios_dir();
		if (sf.system_dir.empty() || !load(cartridge(size), "auto")) {
			return false;
		}
		cv = (coleco_context *)current_system;
		return cv->header.type == SYSTEM_COLECOVISION;
	}
	uint8_t ram(uint32_t address) { return cv->ram[address & 0x3FF]; }
	uint32_t pixel(unsigned x, unsigned y) { return sf.picture[y * sf.width + x]; }
	void TearDown() override
	{
		SmsMachine::TearDown();
		sf.system_dir.clear();
	}
};

// Colour dominance is enough to tell the TMS9918A's dark blue from its
// medium green without fixing their exact levels.
bool is_green(uint32_t c)
{
	uint8_t r = c >> 16, g = c >> 8, b = c;
	return g > r + 32 && g > b + 32;
}

bool is_blue(uint32_t c)
{
	uint8_t r = c >> 16, g = c >> 8, b = c;
	return b > r + 32 && b > g + 32;
}

}  // namespace

TEST_F(Coleco, DrawsTheTileOnTheBackdrop)
{
	ASSERT_TRUE(boot());
	frames(10);
	ASSERT_GT(sf.frames_presented, 0u);
	// The green pixels form one 8x8 square.
	unsigned left = sf.width, top = sf.height, right = 0, bottom = 0, count = 0;
	for (unsigned y = 0; y < sf.height; y++) {
		for (unsigned x = 0; x < sf.width; x++) {
			if (is_green(pixel(x, y))) {
				left = std::min(left, x);
				right = std::max(right, x);
				top = std::min(top, y);
				bottom = std::max(bottom, y);
				count++;
			}
		}
	}
	ASSERT_EQ(count, 64u);
	EXPECT_EQ(right - left, 7u);
	EXPECT_EQ(bottom - top, 7u);
	// Column 3, row 2 of the name table: 24 and 16 pixels into the active
	// area, whose top-left pixel is backdrop like the rest.
	EXPECT_TRUE(is_blue(pixel(left - 24, top - 16)));
	EXPECT_TRUE(is_blue(pixel(left - 1, top)));
	EXPECT_TRUE(is_blue(pixel(left + 8, bottom)));
	EXPECT_GE(ram(0x7008), 5) << "the frame interrupt reaches the Z80 as the NMI";
}

TEST_F(Coleco, MemoryMapAndUnmappedPorts)
{
	ASSERT_TRUE(boot());
	frames(3);
	EXPECT_EQ(ram(0x7004), 0xFF) << "0x2000-0x6FFF is unmapped";
	EXPECT_EQ(ram(0x7005), 0xFF) << "ports below 0x80 are unmapped";
	EXPECT_EQ(ram(0x7006), 0x5A) << "1 KB of RAM mirrored through 0x7000-0x7FFF";
	EXPECT_EQ(ram(0x7007), 0x3C) << "a 16 KB cartridge is mirrored at 0xC000";
}

TEST_F(Coleco, ControllerSidesThroughThePads)
{
	ASSERT_TRUE(boot());
	frames(3);
	EXPECT_EQ(ram(0x7000), 0xFF);
	EXPECT_EQ(ram(0x7002), 0xFF);
	struct {
		unsigned port, id;
		uint32_t address;
		uint8_t  held;
	} const cases[] = {
		{0, RETRO_DEVICE_ID_JOYPAD_START, 0x7000, 0xF6},   // keypad #
		{0, RETRO_DEVICE_ID_JOYPAD_A, 0x7000, 0xBF},       // B: right fire on the keypad side
		{0, RETRO_DEVICE_ID_JOYPAD_X, 0x7000, 0xF7},       // Y: keypad 2
		{1, RETRO_DEVICE_ID_JOYPAD_SELECT, 0x7001, 0xF2},  // Mode: keypad 4 on pad 2
		{0, RETRO_DEVICE_ID_JOYPAD_UP, 0x7002, 0xFE},
		{0, RETRO_DEVICE_ID_JOYPAD_RIGHT, 0x7002, 0xFD},
		{0, RETRO_DEVICE_ID_JOYPAD_B, 0x7002, 0xBF},       // A: left fire
		{1, RETRO_DEVICE_ID_JOYPAD_LEFT, 0x7003, 0xF7},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.id);
		sf.pad[c.port][c.id] = 1;
		frames(2);
		EXPECT_EQ(ram(c.address), c.held);
		sf.pad[c.port][c.id] = 0;
		frames(2);
		EXPECT_EQ(ram(c.address), 0xFF);
	}
}

TEST_F(Coleco, SoftResetRestartsTheBiosAfterTheSlice)
{
	ASSERT_TRUE(boot());
	frames(3);
	ASSERT_EQ(ram(0x7009), 1);
	z80_context *z80 = cv->z80;
	cv->header.soft_reset(&cv->header);
	EXPECT_TRUE(z80->reset);
	uint32_t at = z80->current_cycle;
	z80_run(z80, at + COLECO_SLICE);
	EXPECT_TRUE(z80->reset) << "held through the slice";
	z80_clear_reset(z80, z80->current_cycle + COLECO_RESET_DELAY);
	EXPECT_EQ(z80->pc, 0);
	EXPECT_EQ(z80->current_cycle, at + COLECO_SLICE + COLECO_RESET_DELAY);
	frames(3);
	EXPECT_EQ(ram(0x7009), 2) << "the cartridge started again";
}

TEST_F(Coleco, StateRoundTripAndRefusedRamSize)
{
	ASSERT_TRUE(boot());
	sf.pad[0][RETRO_DEVICE_ID_JOYPAD_START] = 1;
	frames(4);
	size_t size = 0;
	uint8_t *saved = cv->header.serialize(&cv->header, &size);
	ASSERT_GT(size, 0u);
	std::vector<uint8_t> state(saved, saved + size);
	free(saved);
	uint8_t nmis = ram(0x7008);
	sf.pad[0][RETRO_DEVICE_ID_JOYPAD_START] = 0;
	frames(6);
	EXPECT_NE(ram(0x7008), nmis);
	cv->header.deserialize(&cv->header, state.data(), state.size());
	EXPECT_EQ(ram(0x7008), nmis);
	EXPECT_EQ(cv->controller_state[COLECO_KEYPAD_1], 0xFF) << "the buttons held now, not those of the state";

	// A RAM section claiming 2 KiB is refused and the machine goes on as it was.
	std::vector<uint8_t> bad = state;
	// Find the RAM section (id 10) and raise its size byte.
	bool patched = false;
	for (size_t i = 0; i + SECTION_HEADER_SIZE < bad.size();) {
		uint16_t id = (uint16_t)(bad[i] << 8 | bad[i + 1]);
		uint32_t len = (uint32_t)bad[i + 2] << 24 | bad[i + 3] << 16 | bad[i + 4] << 8 | bad[i + 5];
		if (id == SECTION_MAIN_RAM) {
			bad[i + SECTION_HEADER_SIZE] = 2;
			patched = true;
			break;
		}
		i += SECTION_HEADER_SIZE + len;
	}
	ASSERT_TRUE(patched);
	cv->ram[0x100] = 0x77;
	cv->header.deserialize(&cv->header, bad.data(), bad.size());
	EXPECT_EQ(cv->ram[0x100], 0x77);
}

// The NMI is the VDP's interrupt output (frame flag and enable): one NMI
// each time that output becomes active, and none while it stays active.
// The probe counts its NMIs in RAM; every case is counted exactly, also
// after a state taken mid-run is loaded again.
struct nmi_case {
	uint8_t     mode;      // the probe's mode byte
	char const *what;
	uint32_t    frames;    // frames run after six of warm-up
	uint32_t    nmis;      // NMIs expected in them
};

nmi_case const nmi_cases[] = {
	{0, "enable left on, the handler reads the status", 100, 100},
	{1, "enable left on, nothing reads the status: the output stays active", 100, 0},
	{2, "enable toggled off and on in a loop", 28, 28},
	{3, "enable set over the raised flag, then left on", 100, 100},
};

TEST_F(Coleco, NmiAtEachRiseOfTheVdpInterruptOutput)
{
	std::vector<uint8_t> probe = test_program("coleco_nmi");
	ASSERT_GT(probe.size(), 0x10u);
	sf.system_dir = bios_dir();
	ASSERT_FALSE(sf.system_dir.empty());
	auto word = [this](uint32_t address) { return ram(address) | ram(address + 1) << 8; };
	for (nmi_case const &c : nmi_cases) {
		SCOPED_TRACE(c.what);
		if (&c != nmi_cases) {
			retro_unload_game();
			retro_deinit();
		}
		std::vector<uint8_t> image(0x2000, 0xFF);
		std::copy(probe.begin(), probe.end(), image.begin());
		image[0x10] = c.mode;
		ASSERT_TRUE(load(sms_image_file(image, "nmi.col"), "auto"));
		cv = (coleco_context *)current_system;
		frames(6);
		if (c.mode == 1) {
			EXPECT_EQ(word(0x7000), 1) << "the first frame interrupt gave one NMI";
		}
		if (c.mode == 3) {
			EXPECT_EQ(word(0x7004), 1) << "the NMI came as the enable was set";
		}
		uint32_t nmis = word(0x7000);
		frames(c.frames);
		EXPECT_EQ(word(0x7000) - nmis, c.nmis);
		EXPECT_EQ(word(0x7006), 0) << "NMIs while the enable was off";

		size_t size = 0;
		uint8_t *state = cv->header.serialize(&cv->header, &size);
		ASSERT_NE(state, nullptr);
		frames(10);
		uint32_t after = word(0x7000);
		cv->header.deserialize(&cv->header, state, size);
		free(state);
		frames(10);
		EXPECT_EQ(word(0x7000), after) << "the loaded state counts the same NMIs";
	}
}

TEST_F(Coleco, LargeImageShowsItsFirst32KB)
{
	ASSERT_TRUE(boot(0x10000));
	EXPECT_EQ(cv->header.info.map[1].mask, 0x7FFFu);
	frames(3);
	EXPECT_EQ(ram(0x7006), 0x5A) << "the program in the first 32 KB ran";
	EXPECT_EQ(ram(0x7007), 0x00) << "0xC000 shows the image's own 0x4000, not a mirror";
}

TEST_F(Coleco, MissingOrEmptyBiosIsRefusedNamingFileAndFolder)
{
	for (bool empty_file : {false, true}) {
		SCOPED_TRACE(empty_file ? "empty file" : "no file");
		sf.system_dir = test_temp_dir();
		if (empty_file) {
			ASSERT_TRUE(test_write_file(sf.system_dir + "/colecovision.rom", "", 0));
		}
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load(cartridge(0x4000), "auto"));
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(current_system, nullptr);
		EXPECT_EQ(err, "Failed to load the ColecoVision BIOS colecovision.rom from the folder " + sf.system_dir +
		                   (empty_file ? ": it is empty\n" : "\n"));
	}
}

// The front end may answer a folder relative to the working directory; the
// BIOS is still read from it, even after the working directory changes.
TEST_F(Coleco, RelativeSystemDirectoryFindsTheBios)
{
	std::string dir = bios_dir();
	ASSERT_FALSE(dir.empty());
	char *cwd = getcwd(nullptr, 0);
	ASSERT_NE(cwd, nullptr);
	size_t sep = dir.rfind('/');
	ASSERT_EQ(chdir(dir.substr(0, sep).c_str()), 0);
	sf.system_dir = dir.substr(sep + 1);
	bool loaded = load(cartridge(0x4000), "auto");
	EXPECT_EQ(chdir(cwd), 0);
	free(cwd);
	ASSERT_TRUE(loaded);
	cv = (coleco_context *)current_system;
	EXPECT_EQ(std::vector<uint8_t>(cv->bios, cv->bios + COLECO_BIOS_SIZE), test_program("coleco_bios"));
	frames(3);
	EXPECT_EQ(ram(0x7006), 0x5A) << "the BIOS started the cartridge";
}

TEST(ColecoHeadless, KeypadReadThroughTheSystemDirectory)
{
	std::string dir = bios_dir();
	std::string cart = cartridge(0x2000);
	ASSERT_FALSE(dir.empty());
	ASSERT_FALSE(cart.empty());
	std::string out = test_temp_dir() + "/cv_";
	// From frame 2 on, START (keypad #) on pad 1 and UP on pad 2.
	std::string args = "-n 8 --system-dir " + dir + " --dump " + out + " --pad 2:0:" +
	                   std::to_string(RETRO_DEVICE_ID_JOYPAD_START) + ":1 --pad 2:1:" +
	                   std::to_string(RETRO_DEVICE_ID_JOYPAD_UP) + ":1";
	ASSERT_EQ(sms_headless(args, cart), 0);
	std::vector<uint8_t> ram = test_read_file(out + "work_ram.bin");
	ASSERT_EQ(ram.size(), (size_t)COLECO_RAM_SIZE);
	EXPECT_EQ(ram[0], 0xF6);
	EXPECT_EQ(ram[3], 0xFE);
	EXPECT_EQ(ram[6], 0x5A);
	// An 8 KB image has its boot count too: the BIOS found the header.
	EXPECT_EQ(ram[9], 1);
}
