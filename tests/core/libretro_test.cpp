// The libretro layer against a fake front end and the test machine: the
// environment set-up, the load sequence and its refusals, AV information,
// presentation, retro_run's pad and start/resume handling and the audio hand-off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_chd.h"
#include "common/test_machine.h"
#include "common/test_support.h"
#include "core/config.h"
#include "core/libkorvane.h"
#include "core/libretro.h"
#include "core/media.h"
#include "core/render.h"
#include "core/system.h"
#include "core/util.h"

namespace {

struct video_call {
	uint32_t const       *data;
	unsigned              width, height;
	size_t                pitch;
	std::vector<uint32_t> picture;   // copy taken at the call, width x height
};

struct fake_frontend {
	std::map<std::string, std::string>  vars;
	bool                                update_pending = false;
	bool                                answer_dir     = false;
	char const                         *system_dir     = nullptr;
	std::vector<unsigned>               commands;
	std::vector<retro_input_descriptor> descriptors;   // with the end row
	std::string                         content_exts;
	std::vector<std::string>            messages;
	std::vector<unsigned>               message_frames;
	std::vector<retro_game_geometry>    geometries;
	std::vector<video_call>             video;
	std::vector<std::vector<int16_t>>   audio;
	std::vector<std::pair<int, std::string>> logs;
	int16_t                             pad[2][16] = {};
};
fake_frontend fe;

void fake_log(retro_log_level level, char const *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *text = nullptr;
	int   len  = vasprintf(&text, fmt, args);
	va_end(args);
	fe.logs.push_back({level, len < 0 ? std::string() : std::string(text, (size_t)len)});
	free(text);
}

bool fake_env(unsigned cmd, void *data)
{
	fe.commands.push_back(cmd);
	switch (cmd) {
	case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS: {
		auto *d = (retro_input_descriptor const *)data;
		// Reads up to the end row; a missing one runs past the list (ASan).
		for (size_t i = 0;; i++) {
			fe.descriptors.push_back(d[i]);
			if (!d[i].description) {
				break;
			}
		}
		return true;
	}
	case RETRO_ENVIRONMENT_SET_CONTENT_INFO_OVERRIDE:
		fe.content_exts = ((retro_system_content_info_override const *)data)->extensions;
		return true;
	case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
		*(unsigned *)data = 2;
		return true;
	case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
		if (!fe.answer_dir) {
			return false;
		}
		*(char const **)data = fe.system_dir;
		return true;
	case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
		((retro_log_callback *)data)->log = fake_log;
		return true;
	case RETRO_ENVIRONMENT_GET_VARIABLE: {
		auto *var = (retro_variable *)data;
		auto  it  = fe.vars.find(var->key);
		if (it == fe.vars.end()) {
			return false;
		}
		var->value = it->second.c_str();
		return true;
	}
	case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
		*(bool *)data  = fe.update_pending;
		fe.update_pending = false;
		return true;
	case RETRO_ENVIRONMENT_SET_GEOMETRY:
		fe.geometries.push_back(*(retro_game_geometry const *)data);
		return true;
	case RETRO_ENVIRONMENT_SET_MESSAGE: {
		auto *m = (retro_message const *)data;
		fe.messages.push_back(m->msg);
		fe.message_frames.push_back(m->frames);
		return true;
	}
	case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
	case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2:
		return true;
	default:
		return false;
	}
}

bool copy_pictures;

void fake_video(void const *data, unsigned width, unsigned height, size_t pitch)
{
	video_call call = {(uint32_t const *)data, width, height, pitch, {}};
	if (copy_pictures) {
		for (unsigned y = 0; y < height; y++) {
			uint32_t const *line = (uint32_t const *)((uint8_t const *)data + y * pitch);
			call.picture.insert(call.picture.end(), line, line + width);
		}
	}
	fe.video.push_back(std::move(call));
}

size_t fake_audio(int16_t const *data, size_t frames)
{
	fe.audio.emplace_back(data, data + frames * 2);
	return frames;
}

void    fake_poll() {}
int16_t fake_input(unsigned port, unsigned device, unsigned index, unsigned id)
{
	EXPECT_EQ(device, (unsigned)RETRO_DEVICE_JOYPAD);
	EXPECT_EQ(index, 0u);
	return port < 2 && id < 16 ? fe.pad[port][id] : 0;
}

// A Mega Drive-looking image: "SEGA" at 0x100.
std::vector<uint8_t> genesis_image(size_t size = 4096)
{
	std::vector<uint8_t> img(size, 0x11);
	memcpy(img.data() + 0x100, "SEGA GENESIS    ", 16);
	return img;
}

struct LibretroTest : testing::Test {
	void SetUp() override
	{
		fe                = fake_frontend();
		copy_pictures     = false;
		test_machine_next = {};
		lib_alloc_system  = test_machine_alloc;
		retro_set_video_refresh(fake_video);
		retro_set_audio_sample_batch(fake_audio);
		retro_set_input_poll(fake_poll);
		retro_set_input_state(fake_input);
		retro_set_environment(fake_env);
		retro_init();
	}
	void TearDown() override
	{
		retro_deinit();
		lib_alloc_system = alloc_config_system;
		register_log_handler(nullptr);
	}

	bool load_memory(std::vector<uint8_t> const &img, char const *path = nullptr)
	{
		retro_game_info info = {path, img.data(), img.size(), nullptr};
		fe.messages.clear();
		return retro_load_game(&info);
	}
	bool load_path(char const *path)
	{
		retro_game_info info = {path, nullptr, 0, nullptr};
		fe.messages.clear();
		return retro_load_game(&info);
	}
	std::vector<test_machine_call> calls_of(uint8_t kind)
	{
		std::vector<test_machine_call> out;
		test_machine *m = test_machine_current();
		for (uint32_t i = 0; m && i < m->num_calls && i < TEST_MACHINE_MAX_CALLS; i++) {
			if (m->calls[i].kind == kind) {
				out.push_back(m->calls[i]);
			}
		}
		return out;
	}
};

bool media_is_clear()
{
	static system_media const zero = {};
	return !memcmp(current_media(), &zero, sizeof(zero));
}

} // namespace

// ---- environment ------------------------------------------------------------------

TEST_F(LibretroTest, EnvironmentSetUpCommands)
{
	// 8 ports x 12 buttons in the published order, then the end row.
	ASSERT_EQ(fe.descriptors.size(), 97u);
	EXPECT_EQ(fe.descriptors[96].description, nullptr);
	unsigned const ids[12]   = {6, 4, 5, 7, 0, 8, 9, 1, 10, 11, 2, 3};
	char const    *texts[12] = {"D-Pad Left", "D-Pad Up", "D-Pad Down", "D-Pad Right", "A", "B",
	                            "Y", "X", "Z", "C", "Mode", "Start"};
	for (unsigned i = 0; i < 96; i++) {
		EXPECT_EQ(fe.descriptors[i].port, i / 12);
		EXPECT_EQ(fe.descriptors[i].device, (unsigned)RETRO_DEVICE_JOYPAD);
		EXPECT_EQ(fe.descriptors[i].id, ids[i % 12]);
		EXPECT_STREQ(fe.descriptors[i].description, texts[i % 12]);
	}
	EXPECT_EQ(fe.content_exts, "md|gen|32x|sms|gg|sg|sg1|sc|sc3|sf7|col|vgm|flac|wav|bin|rom");
	std::vector<unsigned> expected = {11, 65, 52, 67, 65581, 9, 27};
	EXPECT_EQ(fe.commands, expected);
}

TEST_F(LibretroTest, FirmwarePathsFromSystemDirectory)
{
	std::string dir = test_temp_dir();
	auto        tmss_path = [&]() {
		return std::string((char const *)tern_find_path(config, "system\0tmss_path\0", TVAL_PTR).ptrval);
	};
	fe.answer_dir = true;
	fe.system_dir = dir.c_str();

	testing::internal::CaptureStdout();
	retro_set_environment(fake_env);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "system_dir: " + dir + "\n");
	EXPECT_EQ(tmss_path(), dir + "/tmss.md");   // neither file: the first name
	struct { char const *path, *file; } rows[] = {
		{"system\0scd_bios_us\0", "/bios_CD_U.bin"},   {"system\0scd_bios_eu\0", "/bios_CD_E.bin"},
		{"system\0scd_bios_jp\0", "/bios_CD_J.bin"},   {"system\0coleco_bios_path\0", "/colecovision.rom"},
		{"system\0s32x_68k_bios\0", "/32X_G_BIOS.bin"}, {"system\0s32x_main_bios\0", "/32X_M_BIOS.bin"},
		{"system\0s32x_sub_bios\0", "/32X_S_BIOS.bin"},
		{"system\0laseractive_upd_rom\0", "/laseractive_dyw_1322a.bin"},
	};
	for (auto const &r : rows) {
		char const *v = (char const *)tern_find_path(config, r.path, TVAL_PTR).ptrval;
		ASSERT_NE(v, nullptr) << r.file;
		EXPECT_EQ(std::string(v), dir + r.file);
	}

	ASSERT_TRUE(test_write_file(dir + "/bios_MD.bin", "x", 1));
	retro_set_environment(fake_env);
	EXPECT_EQ(tmss_path(), dir + "/bios_MD.bin");
	ASSERT_TRUE(test_write_file(dir + "/tmss.md", "x", 1));
	retro_set_environment(fake_env);
	EXPECT_EQ(tmss_path(), dir + "/tmss.md");

	// A front end that answers without a directory: nothing is printed and
	// nothing reads the missing text.
	fe.system_dir = nullptr;
	testing::internal::CaptureStdout();
	retro_set_environment(fake_env);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(tmss_path(), dir + "/tmss.md");

	// A relative directory is taken from the working directory when it comes,
	// so the firmware paths are files, never names of built-in ones.
	char *cwd = getcwd(nullptr, 0);
	ASSERT_NE(cwd, nullptr);
	std::string here = cwd;
	free(cwd);
	for (char const *given : {"sys", "./sys/"}) {
		fe.system_dir = given;
		testing::internal::CaptureStdout();
		retro_set_environment(fake_env);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("system_dir: ") + given + "\n");
		for (auto const &r : rows) {
			char const *v = (char const *)tern_find_path(config, r.path, TVAL_PTR).ptrval;
			EXPECT_EQ(std::string(v), here + "/" + given + r.file);
		}
	}
}

// ---- load -------------------------------------------------------------------------------

TEST_F(LibretroTest, RefusalsWithTheirTexts)
{
	std::string dir = test_temp_dir();
	std::string zeros_main = dir + "/main_zero.bin", good_sub = dir + "/sub.bin", good_main = dir + "/main.bin";
	ASSERT_TRUE(test_write_file(zeros_main, "\0\0\0\0\1", 5));
	ASSERT_TRUE(test_write_file(good_sub, "\0\0\1\0", 4));
	ASSERT_TRUE(test_write_file(good_main, "\0\0\0\1", 4));
	std::string one_byte = dir + "/one.bin", three_bytes = dir + "/three.bin";
	ASSERT_TRUE(test_write_file(one_byte, "\1", 1));
	ASSERT_TRUE(test_write_file(three_bytes, "\1\1\1", 3));
	std::string const disc_text =
		"korvane cannot read this disc image format, use a cue/toc sheet or an iso instead";
	std::string const in_memory_disc = " is a disc image: disc images are read from a path, not handed over in memory";

	struct refusal {
		char const *name;
		char const *path;         // by path (the file does not exist: refused before opening)
		size_t      memory_size;  // else in memory
		char const *system_type;
		char const *main_bios;    // "system\0s32x_main_bios" (null: /nowhere/32X_M_BIOS.bin)
		char const *sub_bios;     // "system\0s32x_sub_bios" (null: a usable one)
		std::string text;
	} cases[] = {
		{"ccd capitals", "/nowhere/GAME.CCD", 0, nullptr, nullptr, nullptr, "/nowhere/GAME.CCD: " + disc_text},
		{"mds", "/nowhere/game.mds", 0, nullptr, nullptr, nullptr, "/nowhere/game.mds: " + disc_text},
		{"mdf", "/nowhere/game.mdf", 0, nullptr, nullptr, nullptr, "/nowhere/game.mdf: " + disc_text},
		{"nrg in memory", "/nowhere/game.Nrg", 4096, nullptr, nullptr, nullptr, "/nowhere/game.Nrg: " + disc_text},
		{"cartridge over 64 MiB", nullptr, 64 * 1024 * 1024 + 1, "gen", nullptr, nullptr,
		 "67108865 byte image is larger than the 67108864 byte limit, refusing to load it"},
		// Disc images are never copied, whatever their size or the machine asked for.
		{"ISO in memory", "/roms/GAME.ISO", 4096, nullptr, nullptr, nullptr, "/roms/GAME.ISO" + in_memory_disc},
		{"CUE in memory", "/roms/game.cue", 4096, "gen", nullptr, nullptr, "/roms/game.cue" + in_memory_disc},
		{"TOC in memory", "/roms/game.toc", 4096, nullptr, nullptr, nullptr, "/roms/game.toc" + in_memory_disc},
		{"CHD in memory", "/roms/game.chd", 4096, nullptr, nullptr, nullptr, "/roms/game.chd" + in_memory_disc},
		{"large ISO in memory", "/roms/big.iso", 64 * 1024 * 1024 + 1, nullptr, nullptr, nullptr,
		 "/roms/big.iso" + in_memory_disc},
		{"Sega CD sector named bin", "/roms/disc.bin", 0x800, nullptr, nullptr, nullptr, "/roms/disc.bin" + in_memory_disc},
		{"CHD header without a path", nullptr, 0x200, nullptr, nullptr, nullptr, "The content" + in_memory_disc},
		{"32X without its Main firmware", nullptr, 4096, "32x", nullptr, nullptr,
		 "Failed to load the 32X Main SH-2 BIOS 32X_M_BIOS.bin from the folder /nowhere: there is no such folder"},
		{"32X CD with blank Main firmware", nullptr, 4096, "32xcd", zeros_main.c_str(), nullptr,
		 "Failed to load the 32X Main SH-2 BIOS main_zero.bin from the folder " + dir + ": its first 4 bytes are zero"},
		{"32X with a 1-byte Main firmware", nullptr, 4096, "32x", one_byte.c_str(), nullptr,
		 "Failed to load the 32X Main SH-2 BIOS one.bin from the folder " + dir + ": it is too short (1 byte)"},
		{"32X with a 3-byte Sub firmware", nullptr, 4096, "32x", good_main.c_str(), three_bytes.c_str(),
		 "Failed to load the 32X Sub SH-2 BIOS three.bin from the folder " + dir + ": it is too short (3 bytes)"},
		{"32X without its Sub firmware", nullptr, 4096, "32x", good_main.c_str(), "/nowhere/32X_S_BIOS.bin",
		 "Failed to load the 32X Sub SH-2 BIOS 32X_S_BIOS.bin from the folder /nowhere: there is no such folder"},
		{"32X without both, one folder", nullptr, 4096, "32x", nullptr, "/nowhere/32X_S_BIOS.bin",
		 "Failed to load the 32X Main and Sub SH-2 BIOS 32X_M_BIOS.bin and 32X_S_BIOS.bin from the folder /nowhere: "
		 "there is no such folder"},
		{"32X without both, no system folder", nullptr, 4096, "32x", "32X_M_BIOS.bin", "32X_S_BIOS.bin",
		 "Failed to load the 32X Main and Sub SH-2 BIOS 32X_M_BIOS.bin and 32X_S_BIOS.bin: no system folder was "
		 "given"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		fe.vars.clear();
		fe.logs.clear();
		if (c.system_type) {
			fe.vars["korvane_system_type"] = c.system_type;
		}
		tern_val v;
		v.ptrval = strdup(c.main_bios ? c.main_bios : "/nowhere/32X_M_BIOS.bin");
		config   = tern_insert_path(config, "system\0s32x_main_bios\0", v, TVAL_PTR);
		v.ptrval = strdup(c.sub_bios ? c.sub_bios : good_sub.c_str());
		config   = tern_insert_path(config, "system\0s32x_sub_bios\0", v, TVAL_PTR);

		uint32_t allocs = test_machine_allocs;
		bool     ok;
		if (c.path && !c.memory_size) {
			ok = load_path(c.path);
		} else {
			std::vector<uint8_t> img = genesis_image(c.memory_size);
			if (!strcmp(c.name, "Sega CD sector named bin")) {
				memcpy(img.data(), "SEGADISCSYSTEM", 14);
			} else if (!strcmp(c.name, "CHD header without a path")) {
				memcpy(img.data(), "MComprHD", 8);
			}
			ok = load_memory(img, c.path);
		}
		EXPECT_FALSE(ok);
		ASSERT_EQ(fe.messages.size(), 1u);
		EXPECT_EQ(fe.messages[0], c.text);
		EXPECT_EQ(fe.message_frames[0], 600u);
		EXPECT_EQ(current_system, nullptr);
		EXPECT_EQ(test_machine_allocs, allocs);
		EXPECT_TRUE(media_is_clear());
		// Warnings also reach the front end's log, at its warning level.
		ASSERT_FALSE(fe.logs.empty());
		EXPECT_EQ(fe.logs.back().first, RETRO_LOG_WARN);
		EXPECT_EQ(fe.logs.back().second, c.text + "\n");
	}

	// Usable firmware: the 32X load goes on to the machine.
	tern_val v;
	v.ptrval = strdup(good_main.c_str());
	config   = tern_insert_path(config, "system\0s32x_main_bios\0", v, TVAL_PTR);
	v.ptrval = strdup(good_sub.c_str());
	config   = tern_insert_path(config, "system\0s32x_sub_bios\0", v, TVAL_PTR);
	fe.vars["korvane_system_type"] = "32x";
	ASSERT_TRUE(load_memory(genesis_image()));
	EXPECT_EQ(current_system->type, (uint32_t)SYSTEM_32X);
}

// A system folder the front end names that does not exist, or is no folder,
// is said to be so by every firmware message, in place of a reason about the
// file: the machines that refuse to start and the cartridge that runs
// without its Sega CD.
TEST_F(LibretroTest, FirmwareFolderThatIsNotThereIsSaid)
{
	std::string dir = test_temp_dir();
	ASSERT_TRUE(test_write_file(dir + "/file", "x", 1));
	std::vector<uint8_t> sector(2048, 0);
	memcpy(sector.data(), "SEGADISCSYSTEM", 14);
	memcpy(sector.data() + 0x100, "SEGA MEGA DRIVE ", 16);
	std::string disc = dir + "/disc.iso";
	ASSERT_TRUE(test_write_file(disc, sector.data(), sector.size()));
	std::vector<uint8_t> cart = genesis_image(0x20000), cd_cart = cart;
	memcpy(cd_cart.data() + 0x190, "JC              ", 16);   // the devices it uses: a pad and a Sega CD
	lib_alloc_system = alloc_config_system;

	struct { char const *folder, *says; } const folders[] = {
		{"/nosuchdir", "there is no such folder"},
		{"/file", "that is not a folder"},
	};
	struct {
		char const                 *name, *system_type, *model;
		std::vector<uint8_t> const *image;   // null: the disc, by path
		char const                 *what, *after;
		bool                        loads;
	} const cases[] = {
		{"32X", "32x", nullptr, &cart, "Failed to load the 32X Main and Sub SH-2 BIOS 32X_M_BIOS.bin and "
		                                "32X_S_BIOS.bin", "", false},
		{"Sega CD disc", nullptr, nullptr, nullptr, "Failed to load the Sega CD BIOS bios_CD_U.bin", "", false},
		{"TMSS", "gen", "md1va6", &cart, "Failed to load the TMSS ROM tmss.md", "", false},
		{"Sega CD cartridge", "gen", nullptr, &cd_cart,
		 "UNKNOWN can use a Sega CD, but the Sega CD BIOS bios_CD_U.bin could not be loaded",
		 "; running it without one", true},
	};
	for (auto const &f : folders) {
		std::string folder = dir + f.folder;
		fe.answer_dir      = true;
		fe.system_dir      = folder.c_str();
		testing::internal::CaptureStdout();
		retro_set_environment(fake_env);
		testing::internal::GetCapturedStdout();
		for (auto const &c : cases) {
			SCOPED_TRACE(std::string(c.name) + " with " + f.folder);
			fe.vars.clear();
			fe.logs.clear();
			if (c.system_type) {
				fe.vars["korvane_system_type"] = c.system_type;
			}
			if (c.model) {
				fe.vars["korvane_model"] = c.model;
			}
			std::string says = std::string(c.what) + " from the folder " + folder + ": " + f.says + c.after;
			bool        ok   = c.image ? load_memory(*c.image) : load_path(disc.c_str());
			EXPECT_EQ(ok, c.loads);
			bool logged = false;
			for (auto const &line : fe.logs) {
				logged = logged || line.second == says + "\n";
			}
			EXPECT_TRUE(logged) << says;
			if (!c.loads) {
				ASSERT_EQ(fe.messages.size(), 1u);
				EXPECT_EQ(fe.messages[0], says);
			}
			retro_unload_game();
		}
	}
}

TEST_F(LibretroTest, ExactlySixtyFourMiBIsStillACartridge)
{
	fe.vars["korvane_system_type"] = "gen";
	ASSERT_TRUE(load_memory(genesis_image(64 * 1024 * 1024)));
	EXPECT_EQ(current_media()->size, 64u * 1024 * 1024);
}

TEST_F(LibretroTest, FatalErrorInAllocatorFailsTheLoadAndTheNextLoadWorks)
{
	test_machine_next.fatal_text = "Machine could not be wired up\n";
	std::vector<uint8_t> img = genesis_image();
	testing::internal::CaptureStderr();
	EXPECT_FALSE(load_memory(img, "/roms/sonic.md"));
	testing::internal::GetCapturedStderr();
	ASSERT_EQ(fe.messages.size(), 1u);
	EXPECT_EQ(fe.messages[0], "Machine could not be wired up");
	EXPECT_EQ(fe.logs.back().first, RETRO_LOG_ERROR);
	EXPECT_EQ(current_system, nullptr);
	EXPECT_FALSE(load_recovery_armed);
	// The image buffer and the names were released once (ASan checks the
	// "once") and nothing of the record is left.
	EXPECT_TRUE(media_is_clear());

	// A machine that cannot be built and says nothing: the layer says it.
	test_machine_next = {};
	test_machine_next.refuse = 1;
	EXPECT_FALSE(load_memory(img));
	EXPECT_EQ(fe.messages, std::vector<std::string>{"No machine could be built for this image (machine type 1)"});
	EXPECT_TRUE(media_is_clear());

	test_machine_next = {};
	ASSERT_TRUE(load_memory(img));
	ASSERT_NE(test_machine_current(), nullptr);
	EXPECT_EQ(current_system->type, (uint32_t)SYSTEM_GENESIS);
	retro_run();
	EXPECT_EQ(fe.video.size(), 1u);
}

// Open descriptors of this process.
static size_t open_files()
{
	size_t n = 0;
	for (auto const &e : std::filesystem::directory_iterator("/proc/self/fd")) {
		(void)e;
		n++;
	}
	return n;
}

// An allocator that made an audio source and opened a file before its fatal
// error: the recovery releases both, so any number of such loads leaves the
// mixer and the process's files as they were and a good load has sound.
TEST_F(LibretroTest, FailedLoadsReleaseWhatTheAllocatorMade)
{
	std::vector<uint8_t> img = genesis_image();
	size_t files = open_files();
	for (int i = 0; i < 10; i++) {
		SCOPED_TRACE(i);
		test_machine_next = {};
		test_machine_next.fatal_text = "Machine could not be wired up\n";
		test_machine_next.make_then_fail = 1;
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load_memory(img));
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(fe.messages, std::vector<std::string>{"Machine could not be wired up"});
	}
	EXPECT_EQ(open_files(), files);

	test_machine_next = {};
	test_machine_next.tone_hz = 440;
	ASSERT_TRUE(load_memory(img));
	for (int i = 0; i < 30; i++) {
		retro_run();
	}
	size_t frames = 0;
	int    loudest = 0;
	for (auto const &chunk : fe.audio) {
		frames += chunk.size() / 2;
		for (int16_t v : chunk) {
			loudest = std::max(loudest, std::abs((int)v));
		}
	}
	// Half a second of output at 53,267 Hz, less what is still buffered.
	EXPECT_GT(frames, 53267u / 2 - 4096);
	EXPECT_GT(loudest, 1000);
}

// A disc that parses and is then refused by the machine, with or without a
// fatal error, leaves none of its files open, and closes each once (a CHD's
// was closed by the failed load and again by the disc).
TEST_F(LibretroTest, RefusedDiscsLeaveNoFileOpen)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> sector(2 * 2352, 0);
	memset(sector.data() + 1, 0xFF, 10);
	sector[13] = 0x02;   // header 00:02:00
	sector[15] = 1;
	ASSERT_TRUE(test_write_file(dir + "/disc.bin", sector.data(), sector.size()));
	std::string const sheets[][2] = {
		{"/disc.cue", "FILE \"disc.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
		              "FILE \"disc.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:01\n"},
		{"/disc.toc", "TRACK MODE1_RAW\nDATAFILE \"disc.bin\"\n"},
	};
	for (auto const &sheet : sheets) {
		ASSERT_TRUE(test_write_file(dir + sheet[0], sheet[1].data(), sheet[1].size()));
	}
	std::vector<test_chd_track> tracks(1);
	tracks[0].frames = sector;
	tracks[0].frames.resize(2448);
	std::vector<uint8_t> chd = test_chd_image(tracks);
	ASSERT_TRUE(test_write_file(dir + "/disc.chd", chd.data(), chd.size()));
	ASSERT_TRUE(test_write_file(dir + "/disc.iso", sector.data(), sector.size()));
	std::string const discs[] = {sheets[0][0], sheets[1][0], "/disc.chd", "/disc.iso"};
	size_t files = open_files();
	for (int i = 0; i < 100; i++) {
		SCOPED_TRACE(i);
		test_machine_next = {};
		if (i & 1) {
			test_machine_next.fatal_text = "Machine could not be wired up\n";
		} else {
			test_machine_next.refuse = 1;
		}
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		EXPECT_FALSE(load_path((dir + discs[i / 2 % 4]).c_str()));
		testing::internal::GetCapturedStderr();
		testing::internal::GetCapturedStdout();
		EXPECT_TRUE(media_is_clear());
	}
	EXPECT_EQ(open_files(), files);
}

// A disc on a machine without a drive: the machine takes the buffer, and the
// unload releases the disc's track file all the same.
TEST_F(LibretroTest, DiscOnAMachineWithoutADriveIsReleasedAtUnload)
{
	std::string dir = test_temp_dir();
	std::vector<uint8_t> sector(8 * 2048, 0);
	ASSERT_TRUE(test_write_file(dir + "/disc.iso", sector.data(), sector.size()));
	size_t files = open_files();
	for (char const *type : {"sms", "gen", "laseractive"}) {
		SCOPED_TRACE(type);
		fe.vars["korvane_system_type"] = type;
		testing::internal::CaptureStdout();
		bool ok = load_path((dir + "/disc.iso").c_str());
		testing::internal::GetCapturedStdout();
		ASSERT_TRUE(ok);
		EXPECT_EQ(test_machine_current()->rom, current_media()->buffer);
		retro_unload_game();
		EXPECT_TRUE(media_is_clear());
		EXPECT_EQ(open_files(), files);
	}
}

// Content handed over in memory is held to the file ceiling before a byte of
// it is read or copied: the declared size here is far larger than the block.
TEST_F(LibretroTest, ContentInMemoryOverTheLimitIsRefusedUnread)
{
	uint8_t block[16] = {};
	for (size_t size : {size_t(64 * 1024 * 1024 + 1), size_t(1) << 30, size_t(1) << 40}) {
		SCOPED_TRACE(size);
		retro_game_info info = {nullptr, block, size, nullptr};
		fe.messages.clear();
		testing::internal::CaptureStderr();
		bool ok = retro_load_game(&info);
		testing::internal::GetCapturedStderr();
		EXPECT_FALSE(ok);
		EXPECT_EQ(fe.messages, std::vector<std::string>{std::to_string(size)
		                                                + " byte image is larger than the 67108864 byte limit, refusing to load it"});
		EXPECT_TRUE(media_is_clear());
	}
}

TEST_F(LibretroTest, NoGameOrNothingToLoad)
{
	EXPECT_FALSE(retro_load_game(nullptr));
	retro_game_info empty = {nullptr, nullptr, 0, nullptr};
	EXPECT_FALSE(retro_load_game(&empty));
	EXPECT_EQ(current_system, nullptr);
	retro_run();
	retro_reset();
	EXPECT_TRUE(fe.video.empty());
}

TEST_F(LibretroTest, MachineTypeFromOptionOrDetection)
{
	struct { char const *answer; uint32_t type; } cases[] = {
		{nullptr, SYSTEM_GENESIS},        // no answer: detected
		{"auto", SYSTEM_GENESIS},
		{"genesis", SYSTEM_GENESIS},      // the console front end's answer, not a value: detected
		{"sms", SYSTEM_SMS},
		{"gg", SYSTEM_GAME_GEAR},
		{"sg1000", SYSTEM_SG1000},
		{"sc3000", SYSTEM_SC3000},
		{"pico", SYSTEM_PICO},
		{"copera", SYSTEM_COPERA},
		{"laseractive", SYSTEM_LASERACTIVE},
		{"mediaplayer", SYSTEM_MEDIA_PLAYER},
	};
	std::vector<uint8_t> img = genesis_image();
	for (auto const &c : cases) {
		SCOPED_TRACE(c.answer ? c.answer : "(none)");
		fe.vars.clear();
		if (c.answer) {
			fe.vars["korvane_system_type"] = c.answer;
		}
		ASSERT_TRUE(load_memory(img));
		EXPECT_EQ(current_system->type, c.type);
		retro_unload_game();
	}
	// Nothing recognisable and no answer: no machine.
	fe.vars.clear();
	std::vector<uint8_t> junk(16, 0x01);
	EXPECT_FALSE(load_memory(junk));
	EXPECT_EQ(current_system, nullptr);
}

TEST_F(LibretroTest, ContentInMemoryGetsTheFileBufferSize)
{
	struct { size_t size; uint32_t capacity; } cases[] = {
		{1000, 0x80000},
		{0x80000, 0x80000},
		{600 * 1024, 0x100000},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.size);
		std::vector<uint8_t> img = genesis_image(c.size);
		ASSERT_TRUE(load_memory(img, "/roms/dir/Game.Name.md"));
		system_media *m = current_media();
		EXPECT_EQ(m->size, c.size);
		uint8_t const *buf = (uint8_t const *)m->buffer;
		EXPECT_EQ(memcmp(buf, img.data(), c.size), 0);
		// Zero up to the end of the capacity (ASan: and no further).
		bool zero = true;
		for (uint32_t i = c.size; i < c.capacity; i++) {
			zero &= buf[i] == 0;
		}
		EXPECT_TRUE(zero);
		EXPECT_STREQ(m->dir, "/roms/dir");
		EXPECT_STREQ(m->name, "Game.Name");
		EXPECT_STREQ(m->extension, "md");
		EXPECT_EQ(test_machine_current()->rom, m->buffer);
		retro_unload_game();
	}
}

TEST_F(LibretroTest, UnloadLeavesNothingOfTheMediumBehind)
{
	std::vector<uint8_t> img = genesis_image();
	ASSERT_TRUE(load_memory(img, "/roms/first.gen"));
	uint32_t frees = test_machine_frees;
	retro_unload_game();
	EXPECT_EQ(test_machine_frees, frees + 1);
	EXPECT_EQ(current_system, nullptr);
	EXPECT_TRUE(media_is_clear());
	// A second load without a path has no names of the first.
	ASSERT_TRUE(load_memory(img));
	EXPECT_EQ(current_media()->dir, nullptr);
	EXPECT_EQ(current_media()->name, nullptr);
	EXPECT_EQ(current_media()->extension, nullptr);
	EXPECT_EQ(current_media()->path, nullptr);
}

TEST_F(LibretroTest, LoadByPath)
{
	std::string dir  = test_temp_dir();
	std::string path = dir + "/by_path.md";
	std::vector<uint8_t> img = genesis_image();
	ASSERT_TRUE(test_write_file(path, img.data(), img.size()));
	ASSERT_TRUE(load_path(path.c_str()));
	EXPECT_EQ(current_system->type, (uint32_t)SYSTEM_GENESIS);
	EXPECT_EQ(current_media()->size, img.size());
}

// Every failed load reaches the front end with its reason, and leaves no
// machine and nothing of the medium behind.
TEST_F(LibretroTest, FailedLoadsSayWhy)
{
	std::string dir = test_temp_dir();
	std::string file = dir + "/plain.md";
	ASSERT_TRUE(test_write_file(file, "0123456789abcdef", 16));
	std::string junk = dir + "/junk.xyz";
	ASSERT_TRUE(test_write_file(junk, std::string(64, '\x01').data(), 64));
	std::string empty = dir + "/empty.md";
	ASSERT_TRUE(test_write_file(empty, "", 0));
	std::string sparse = dir + "/huge.md";
	FILE *f = fopen(sparse.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(ftruncate(fileno(f), 2ll << 30), 0);
	fclose(f);
	std::vector<uint8_t> junk_bytes(64, 0x01);
	// Named .gz without being gzip data, and gzip data handed over in memory,
	// which is never inflated (with a time stamp of zero, its bytes 4 to 7
	// once passed for the reset vector of a cartridge without a header).
	std::string junk_gz = dir + "/junk.md.gz";
	ASSERT_TRUE(test_write_file(junk_gz, junk_bytes.data(), junk_bytes.size()));
	std::vector<uint8_t> gzip_bytes = test_gzip(junk_bytes);

	struct { char const *what; std::string path; bool in_memory; std::string message; } const cases[] = {
		{"missing", dir + "/missing.md", false, "Could not open " + dir + "/missing.md: No such file or directory"},
		{"under a file", file + "/x.md", false, "Could not open " + file + "/x.md: Not a directory"},
		{"a folder", dir, false, "Could not open " + dir + ": it is a folder"},
		{"empty", empty, false, empty + " is empty"},
		{"unrecognised", junk, false, "No machine korvane knows can run " + junk},
		{"unrecognised in memory", "", true, "No machine korvane knows can run this image"},
		{"named .gz but no gzip file", junk_gz, false, junk_gz + " is not a gzip file"},
		{"gzip data in memory", "/roms/game.md.gz", true,
		 "/roms/game.md.gz is a gzip file, which korvane unpacks only when it reads it from its path: hand over "
		 "its path or unpack it first"},
		{"larger than any machine takes", sparse, false,
		 sparse + " is larger than the 67108864 byte limit, refusing to load it"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.what);
		testing::internal::CaptureStderr();
		bool ok = !c.in_memory      ? load_path(c.path.c_str())
		          : c.path.empty()  ? load_memory(junk_bytes)
		                            : load_memory(gzip_bytes, c.path.c_str());
		testing::internal::GetCapturedStderr();
		EXPECT_FALSE(ok);
		EXPECT_EQ(fe.messages, std::vector<std::string>{c.message});
		EXPECT_EQ(current_system, nullptr);
		EXPECT_TRUE(media_is_clear());
	}
}

// A message of any length reaches the front end's log whole, as one line:
// the on-screen message is the one that is cut.
TEST_F(LibretroTest, LongMessagesReachTheLogWhole)
{
	std::string path = test_temp_dir() + "/" + std::string(1500, 'n') + ".md";
	std::string const says = "Could not open " + path + ": File name too long";
	testing::internal::CaptureStderr();
	EXPECT_FALSE(load_path(path.c_str()));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), says + "\n");
	ASSERT_FALSE(fe.logs.empty());
	EXPECT_EQ(fe.logs.back().second, says + "\n");
	ASSERT_EQ(fe.messages.size(), 1u);
	EXPECT_EQ(fe.messages[0], says.substr(0, 255));
}

// ---- AV information -----------------------------------------------------------------------

TEST_F(LibretroTest, AvInfoForStandardsAndOverscanAnswers)
{
	struct av_case {
		char const *name;
		bool        pal;
		char const *answer;      // for all four overscan keys (null: none)
		unsigned    width, height;
	} cases[] = {
		{"NTSC default", false, nullptr, 320, 224},
		{"PAL default", true, nullptr, 320, 240},
		{"NTSC auto", false, "auto", 320, 224},
		{"NTSC none cropped", false, "0", 347, 243},
		{"PAL none cropped", true, "0", 347, 294},
		{"NTSC most cropped", false, "32", 283, 179},
		{"NTSC some cropped", false, "8", 347 - 16, 243 - 16},
		{"not as offered", false, "08", 320, 224},
		{"past the list", false, "33", 320, 224},
		{"far past", false, "4000000000", 320, 224},
		{"negative", false, "-1", 320, 224},
		{"text", false, "ten", 320, 224},
		{"empty", false, "", 320, 224},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		fe.vars.clear();
		if (c.answer) {
			for (char const *key : {"korvane_overscan_top", "korvane_overscan_bottom", "korvane_overscan_left",
			                        "korvane_overscan_right"}) {
				fe.vars[key] = c.answer;
			}
		}
		test_machine_next.pal = c.pal;
		ASSERT_TRUE(load_memory(genesis_image()));
		retro_system_av_info av;
		retro_get_system_av_info(&av);
		EXPECT_EQ(av.geometry.base_width, c.width);
		EXPECT_EQ(av.geometry.max_width, c.width);
		EXPECT_EQ(av.geometry.base_height, c.height);
		EXPECT_EQ(av.geometry.max_height, c.height * 2);
		float k = c.pal ? 1.1089517877571535f : 0.9142858303855024f;
		EXPECT_FLOAT_EQ(av.geometry.aspect_ratio, c.width * k / c.height);
		if (c.pal) {
			EXPECT_DOUBLE_EQ(av.timing.fps, 49.70143209461353);
			EXPECT_DOUBLE_EQ(av.timing.sample_rate, 52781.145833333336);
		} else {
			EXPECT_DOUBLE_EQ(av.timing.fps, 59.92274340431231);
			EXPECT_DOUBLE_EQ(av.timing.sample_rate, 53267.03869047619);
		}
		EXPECT_EQ(render_overscan_top() + render_overscan_bot(), (c.pal ? 294u : 243u) - c.height);
		// The machine is set to full speed after the rate is known.
		auto speeds = calls_of(TM_SPEED);
		ASSERT_EQ(speeds.size(), 1u);
		EXPECT_EQ(speeds[0].value, 100u);
		// Whatever the answer, the presented picture lies inside the framebuffer (ASan).
		copy_pictures = true;
		retro_run();
		copy_pictures = false;
		ASSERT_FALSE(fe.video.empty());
		EXPECT_EQ(fe.video.back().width, c.width);
		EXPECT_EQ(fe.video.back().height, c.height);
		retro_unload_game();
	}
}

TEST_F(LibretroTest, OptionUpdateRedoesAvInfoAndTellsTheMachine)
{
	test_machine_next.config_slot = 1;
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();
	fe.vars["korvane_overscan_left"]  = "0";
	fe.vars["korvane_overscan_right"] = "0";
	fe.update_pending = true;
	retro_run();
	retro_system_av_info av;
	retro_get_system_av_info(&av);
	EXPECT_EQ(av.geometry.base_width, 347u);
	EXPECT_EQ(calls_of(TM_CONFIG_UPDATED).size(), 1u);
	EXPECT_EQ(calls_of(TM_SPEED).size(), 2u);
	EXPECT_EQ(fe.video.back().width, 347u);
}

// ---- presentation -----------------------------------------------------------------------------

TEST_F(LibretroTest, ProgressivePictureAndGeometry)
{
	copy_pictures = true;
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();
	retro_run();
	ASSERT_EQ(fe.video.size(), 2u);
	// Geometry goes out once, with the aspect of the wide mode.
	ASSERT_EQ(fe.geometries.size(), 1u);
	EXPECT_EQ(fe.geometries[0].base_width, 320u);
	EXPECT_EQ(fe.geometries[0].base_height, 224u);
	EXPECT_EQ(fe.geometries[0].max_width, 0u);
	EXPECT_FLOAT_EQ(fe.geometries[0].aspect_ratio, (float)(12.272727272727273 / (53.693175 / 8) * 0.5 * 320 / 224));
	video_call const &v = fe.video[1];
	EXPECT_EQ(v.pitch, 1388u);
	// Row 0 column 0 of the picture is framebuffer line 11, column 13.
	EXPECT_EQ(v.picture[0], test_machine_pixel(0, 11, 13));
	EXPECT_EQ(v.picture[223 * 320 + 319], test_machine_pixel(0, 234, 332));
}

TEST_F(LibretroTest, NarrowModeGeometry)
{
	test_machine_next.width = 283;
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();
	ASSERT_EQ(fe.geometries.size(), 1u);
	EXPECT_EQ(fe.geometries[0].base_width, 256u);
	EXPECT_FLOAT_EQ(fe.geometries[0].aspect_ratio, (float)(12.272727272727273 / (53.693175 / 10) * 0.5 * 256 / 224));
	EXPECT_EQ(fe.video.back().width, 256u);
}

TEST_F(LibretroTest, InterlacedPictureWeavesBothFieldsWithoutShift)
{
	copy_pictures = true;
	test_machine_next.interlace = 1;
	ASSERT_TRUE(load_memory(genesis_image()));
	for (int i = 0; i < 5; i++) {   // fields 0, 1, 0, 1, 0: ends on field 0
		retro_run();
	}
	ASSERT_EQ(fe.video.size(), 5u);
	// The first field-1 frame weaves with a field 0 that was still drawn
	// progressive; from the third frame on both fields are woven.
	EXPECT_EQ(fe.video[1].height, 448u);
	for (int i = 2; i < 5; i++) {
		SCOPED_TRACE(i);
		video_call const &v = fe.video[i];
		ASSERT_EQ(v.height, 448u);
		ASSERT_EQ(v.width, 320u);
		// Woven rows: even rows field 0, odd rows field 1, both starting at
		// their line 11 and ending at line 234.
		EXPECT_EQ(v.picture[0], test_machine_pixel(0, 11, 13));
		EXPECT_EQ(v.picture[1 * 320], test_machine_pixel(1, 11, 13));
		EXPECT_EQ(v.picture[446 * 320 + 5], test_machine_pixel(0, 234, 18));
		EXPECT_EQ(v.picture[447 * 320 + 319], test_machine_pixel(1, 234, 332));
	}
	EXPECT_EQ(fe.geometries.back().base_height, 448u);
}

TEST_F(LibretroTest, RepeatedFrameKeepsLastWidthHeightAndField)
{
	struct { char const *name; uint16_t width; uint8_t interlace; unsigned w, h; } cases[] = {
		{"wide", 347, 0, 320, 224},
		{"narrow", 283, 0, 256, 224},
		{"interlaced", 347, 1, 320, 448},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		fe.video.clear();
		test_machine_next            = {};
		test_machine_next.width      = c.width;
		test_machine_next.interlace  = c.interlace;
		test_machine_next.skip_every = 3;   // runs 3, 6, ... finish no frame
		ASSERT_TRUE(load_memory(genesis_image()));
		for (int i = 0; i < 3; i++) {
			retro_run();
		}
		// Every run presents exactly once, the third with the picture of the second.
		ASSERT_EQ(fe.video.size(), 3u);
		EXPECT_EQ(test_machine_current()->frames, 2u);
		EXPECT_EQ(fe.video[2].data, fe.video[1].data);
		EXPECT_EQ(fe.video[2].width, c.w);
		EXPECT_EQ(fe.video[2].height, c.h);
		EXPECT_EQ(fe.video[2].pitch, 1388u);
		retro_run();   // the next real frame after a repeat
		EXPECT_EQ(fe.video[3].height, c.h);
		retro_unload_game();
		// Leave the last field at 0 for the next case.
		if (c.interlace) {
			test_machine_next = {};
			ASSERT_TRUE(load_memory(genesis_image()));
			retro_run();
			retro_unload_game();
		}
	}
}

// Nothing of the last machine's picture reaches the next: a machine that has
// not finished a frame yet shows black, progressive, at its own standard.
TEST_F(LibretroTest, LoadStartsFromACleanPicture)
{
	copy_pictures                = true;
	test_machine_next.pal        = 1;
	test_machine_next.interlace  = 1;
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();
	retro_run();   // ends in field 1, both fields woven
	ASSERT_EQ(fe.video.back().height, 480u);
	retro_unload_game();

	test_machine_next            = {};
	test_machine_next.skip_every = 1;   // no run finishes a frame
	ASSERT_TRUE(load_memory(genesis_image()));
	int pitch = 0;
	render_get_framebuffer(1, &pitch);
	EXPECT_EQ(pitch, 2 * 1388) << "field 0 is the one shown";
	retro_run();
	video_call const &v = fe.video.back();
	EXPECT_EQ(v.width, 320u);
	EXPECT_EQ(v.height, 224u);
	for (uint32_t p : v.picture) {
		ASSERT_EQ(p, 0u);
	}
}

TEST_F(LibretroTest, FramebufferHooks)
{
	EXPECT_EQ(render_map_color(0x12, 0x34, 0x56), 0x123456u);
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();   // presents field 0
	int       pitch0 = 0, pitch1 = 0;
	uint32_t *f0 = render_get_framebuffer(0, &pitch0);
	uint32_t *f1 = render_get_framebuffer(1, &pitch1);
	EXPECT_EQ(pitch0, 1388);
	EXPECT_EQ(pitch1, 2776);
	EXPECT_EQ((uint8_t *)f1 - (uint8_t *)f0, 1388);
	// Presenting a frame asks the machine to return.
	auto exits = calls_of(TM_REQUEST_EXIT);
	EXPECT_EQ(exits.size(), 1u);
	EXPECT_EQ(current_system->force_release, 0u);
	EXPECT_EQ(render_get_active_framebuffer(), 0u);
	EXPECT_EQ(render_fullscreen(), 1u);
	EXPECT_EQ(render_should_release_on_exit(), 0u);
	EXPECT_EQ(render_min_buffered(), 2048u);
	EXPECT_EQ(render_audio_syncs_per_sec(), 1000u);
	EXPECT_EQ(render_is_audio_sync(), 0u);
	EXPECT_EQ(current_media()->size, 4096u);
}

// ---- retro_run ------------------------------------------------------------------------------------

TEST_F(LibretroTest, StartsOnceThenResumes)
{
	ASSERT_TRUE(load_memory(genesis_image()));
	for (int i = 0; i < 3; i++) {
		retro_run();
	}
	test_machine *m = test_machine_current();
	ASSERT_GE(m->num_calls, 7u);
	uint8_t expected[] = {TM_SPEED, TM_START, TM_REQUEST_EXIT, TM_RESUME, TM_REQUEST_EXIT, TM_RESUME,
	                      TM_REQUEST_EXIT};
	for (size_t i = 0; i < sizeof(expected); i++) {
		EXPECT_EQ(m->calls[i].kind, expected[i]) << i;
	}
	retro_reset();
	EXPECT_EQ(calls_of(TM_RESET).size(), 1u);
	// A new load starts its machine again.
	retro_unload_game();
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();
	EXPECT_EQ(calls_of(TM_START).size(), 1u);
	EXPECT_EQ(calls_of(TM_RESUME).size(), 0u);
}

TEST_F(LibretroTest, PadChangesOnlyWithTheButtonMap)
{
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();
	// joypad id -> pad button: B A, Y X, SELECT Mode, START Start, the
	// directions, A B, X Y, L Z, R C.
	uint8_t const map[12] = {5, 9, 12, 8, 1, 2, 3, 4, 6, 10, 11, 7};
	for (unsigned port = 0; port < 2; port++) {
		for (unsigned id = 0; id < 12; id++) {
			SCOPED_TRACE(testing::Message() << "port " << port << " id " << id);
			test_machine *m     = test_machine_current();
			uint32_t      first = m->num_calls;
			fe.pad[port][id] = 1;
			retro_run();
			retro_run();   // no change: no call
			fe.pad[port][id] = 0;
			retro_run();
			std::vector<test_machine_call> pads;
			for (uint32_t i = first; i < m->num_calls; i++) {
				if (m->calls[i].kind == TM_PAD_DOWN || m->calls[i].kind == TM_PAD_UP) {
					pads.push_back(m->calls[i]);
				}
			}
			ASSERT_EQ(pads.size(), 2u);
			EXPECT_EQ(pads[0].kind, TM_PAD_DOWN);
			EXPECT_EQ(pads[1].kind, TM_PAD_UP);
			EXPECT_EQ(pads[0].pad, port + 1);
			EXPECT_EQ(pads[0].button, map[id]);
			EXPECT_EQ(pads[1].button, map[id]);
			retro_unload_game();
			ASSERT_TRUE(load_memory(genesis_image()));
		}
	}
	// Ids 12 and up (L2, R2, ...) are not read.
	fe.pad[0][12] = 1;
	retro_run();
	EXPECT_TRUE(calls_of(TM_PAD_DOWN).empty());
	fe.pad[0][12] = 0;
}

// ---- audio -----------------------------------------------------------------------------------------

TEST_F(LibretroTest, BufferedFramesGoOutInChunksOf512)
{
	test_machine_next.audio_frames = 700;
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();
	ASSERT_EQ(fe.audio.size(), 2u);
	EXPECT_EQ(fe.audio[0].size(), 512u * 2);
	EXPECT_EQ(fe.audio[1].size(), 188u * 2);
	retro_run();
	EXPECT_EQ(fe.audio.size(), 4u);
	// Without an audio callback nothing is drained.
	retro_set_audio_sample_batch(nullptr);
	retro_run();
	EXPECT_EQ(fe.audio.size(), 4u);
}

TEST_F(LibretroTest, DcFilterSettlesAConstantToZero)
{
	test_machine_next.audio_frames = 4000;
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();   // silence primes the filter
	for (auto const &chunk : fe.audio) {
		for (int16_t s : chunk) {
			ASSERT_EQ(s, 0);
		}
	}
	fe.audio.clear();
	test_machine_current()->plan.audio_left  = 10000;
	test_machine_current()->plan.audio_right = -10000;
	for (int i = 0; i < 10; i++) {
		retro_run();
	}
	std::vector<int16_t> out;
	for (auto const &chunk : fe.audio) {
		out.insert(out.end(), chunk.begin(), chunk.end());
	}
	ASSERT_EQ(out.size(), 40000u * 2);
	// The step passes, then decays without overshoot to exactly nothing.
	EXPECT_NEAR(out[0], 10000, 2);
	EXPECT_NEAR(out[1], -10000, 2);
	for (size_t i = 2; i < out.size(); i += 2) {
		ASSERT_LE(out[i], out[i - 2]) << i;
		ASSERT_GE(out[i + 1], out[i - 1]) << i;
	}
	EXPECT_EQ(out[out.size() - 2], 0);
	EXPECT_EQ(out[out.size() - 1], 0);
}

TEST_F(LibretroTest, DcFilterClampsAFullScaleStep)
{
	test_machine_next.audio_frames = 100;
	test_machine_next.audio_left   = -32768;
	test_machine_next.audio_right  = 32767;
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();   // primes with the first frame: its output is 0
	EXPECT_EQ(fe.audio[0][0], 0);
	EXPECT_EQ(fe.audio[0][1], 0);
	test_machine_current()->plan.audio_left  = 32767;
	test_machine_current()->plan.audio_right = -32768;
	retro_run();
	// About 65535 in each direction: clamped, never wrapped.
	EXPECT_EQ(fe.audio[1][0], 32767);
	EXPECT_EQ(fe.audio[1][1], -32768);
	EXPECT_EQ(fe.audio[1][198], 32767);
	EXPECT_EQ(fe.audio[1][199], -32768);

	// The filter is unprimed at unload: the next game's first frame primes it again.
	retro_unload_game();
	fe.audio.clear();
	test_machine_next.audio_left  = 20000;
	test_machine_next.audio_right = 20000;
	ASSERT_TRUE(load_memory(genesis_image()));
	retro_run();
	EXPECT_EQ(fe.audio[0][0], 0);
	EXPECT_EQ(fe.audio[0][199], 0);
}
