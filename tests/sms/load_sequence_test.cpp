// Loads that follow other loads in one process, through the libretro
// functions, against first loads in fresh processes (the headless host):
// AV information, frame sizes and frame contents must not depend on what ran
// before. Also the Game Gear's 160x144 window of the VDP picture.
// Component: sms tests.
#include "sms_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/wait.h>

#include "common/test_support.h"
#include "core/hash.h"
#include "core/libretro.h"
#include "core/render.h"

namespace {

constexpr uint32_t FRAMES = 20;

struct game {
	char const *name;     // file name of the image
	char const *system;   // korvane_system_type answer
};
game const pal_md = {"pal_demo.md", "auto"};
game const sms    = {"machine.sms", "sms"};
game const gg     = {"machine.gg", "gg"};

// What a load gave: the AV line and one line per presented frame, in the
// headless host's words ("av ...", "frame N WxH sha1").
struct load_record {
	std::string              av;
	std::vector<std::string> frames;
};

std::string av_line(retro_system_av_info const &av)
{
	char text[160];
	snprintf(text, sizeof(text), "av %ux%u max %ux%u aspect %.6f fps %.6f rate %.3f", av.geometry.base_width,
	         av.geometry.base_height, av.geometry.max_width, av.geometry.max_height, av.geometry.aspect_ratio,
	         av.timing.fps, av.timing.sample_rate);
	return text;
}

// The images in one folder: the Mega Drive demo made European only (so PAL),
// and the Master System and Game Gear test cartridges.
std::string write_images()
{
	std::vector<uint8_t> demo = test_program("genesis_demo");
	std::vector<uint8_t> sms_prog = test_program("sms_machine");
	std::vector<uint8_t> gg_prog = test_program("gg_machine");
	if (demo.size() < 0x200 || sms_prog.empty() || gg_prog.empty()) {
		return "";
	}
	memcpy(demo.data() + 0x1F0, "E  ", 3);
	std::string dir = test_temp_dir();
	std::vector<uint8_t> sms_img = sms_image(sms_prog, 0x8000, false);
	std::vector<uint8_t> gg_img = sms_image(gg_prog, 0x8000, false);
	bool ok = test_write_file(dir + "/" + pal_md.name, demo.data(), demo.size())
	          && test_write_file(dir + "/" + sms.name, sms_img.data(), sms_img.size())
	          && test_write_file(dir + "/" + gg.name, gg_img.data(), gg_img.size());
	return ok ? dir : "";
}

// A first load: the headless host in a process of its own.
load_record fresh_load(std::string const &dir, game const &g)
{
	std::string out = dir + "/" + g.name;
	std::string cmd = std::string(KORVANE_HEADLESS_PATH) + " -n " + std::to_string(FRAMES) + " --system " + g.system
	                  + " --log " + out + ".log --hash " + out + ".hash " + dir + "/" + g.name + " >/dev/null 2>&1";
	int raw = std::system(cmd.c_str());
	load_record r;
	if (!WIFEXITED(raw) || WEXITSTATUS(raw)) {
		return r;
	}
	for (std::string const &l : test_read_lines(out + ".log")) {
		if (!l.compare(0, 3, "av ")) {
			r.av = l;
		}
	}
	r.frames = test_read_lines(out + ".hash");
	return r;
}

// The in-process side: frames hashed the way the headless host hashes them.
load_record *recording;
uint32_t     run_index;

void hash_video(void const *data, unsigned width, unsigned height, size_t pitch)
{
	if (!data) {
		return;
	}
	std::vector<uint8_t> rows;
	for (unsigned y = 0; y < height; y++) {
		uint8_t const *line = (uint8_t const *)data + y * pitch;
		rows.insert(rows.end(), line, line + width * 4);
	}
	uint8_t digest[20];
	sha1(rows.data(), (uint32_t)rows.size(), digest);
	char text[64];
	snprintf(text, sizeof(text), "frame %u %ux%u ", run_index, width, height);
	std::string line = text;
	for (uint8_t b : digest) {
		snprintf(text, sizeof(text), "%02x", b);
		line += text;
	}
	recording->frames.push_back(line);
}

// Loads the games one after another in this process, the way the
// appliance's menu switches games: unload, load, run.
std::vector<load_record> sequence(std::string const &dir, std::vector<game> const &games)
{
	test_frontend fe;
	test_frontend_install(&fe);
	retro_set_video_refresh(hash_video);
	retro_init();
	std::vector<load_record> records(games.size());
	for (size_t i = 0; i < games.size(); i++) {
		fe.options["korvane_system_type"] = games[i].system;
		std::string path = dir + "/" + games[i].name;
		retro_game_info info = {};
		info.path = path.c_str();
		retro_unload_game();
		if (!retro_load_game(&info)) {
			break;
		}
		retro_system_av_info av = {};
		retro_get_system_av_info(&av);
		records[i].av = av_line(av);
		recording = &records[i];
		for (run_index = 0; run_index < FRAMES; run_index++) {
			retro_run();
		}
	}
	retro_unload_game();
	retro_deinit();
	return records;
}

}  // namespace

TEST(LoadSequence, EachLoadGivesWhatAFirstLoadGivesInBothOrders)
{
	std::string dir = write_images();
	ASSERT_FALSE(dir.empty());
	std::map<std::string, load_record> first;
	for (game const *g : {&pal_md, &sms, &gg}) {
		first[g->name] = fresh_load(dir, *g);
		ASSERT_EQ(first[g->name].frames.size(), FRAMES) << g->name;
	}
	// The first loads themselves: PAL, NTSC, and the Game Gear's window at NTSC rates.
	EXPECT_EQ(first[pal_md.name].av.rfind("av 320x240 max 320x480", 0), 0u) << first[pal_md.name].av;
	EXPECT_NE(first[pal_md.name].av.find("fps 49.701432 rate 52781.146"), std::string::npos);
	EXPECT_EQ(first[sms.name].av.rfind("av 320x224 max 320x448", 0), 0u) << first[sms.name].av;
	EXPECT_NE(first[sms.name].av.find("fps 59.922743 rate 53267.039"), std::string::npos);
	EXPECT_EQ(first[gg.name].av, "av 160x144 max 160x144 aspect 1.333333 fps 59.922743 rate 53267.039");

	std::vector<std::vector<game>> orders = {{pal_md, sms, gg}, {gg, sms, pal_md}};
	for (auto const &order : orders) {
		std::vector<load_record> got = sequence(dir, order);
		for (size_t i = 0; i < order.size(); i++) {
			SCOPED_TRACE(std::string(order[i].name) + " as load " + std::to_string(i + 1)
			             + (order[0].name == pal_md.name ? " after the Mega Drive" : " after the 8-bit machines"));
			load_record const &want = first[order[i].name];
			EXPECT_EQ(got[i].av, want.av);
			EXPECT_EQ(got[i].frames, want.frames);
		}
	}
}

TEST_F(SmsMachine, GameGearShowsTheWindowOfTheVdpPicture)
{
	std::vector<uint8_t> program = test_program("gg_machine");
	ASSERT_FALSE(program.empty());
	ASSERT_TRUE(load(sms_image_file(sms_image(program, 0x8000, false), "machine.gg"), "gg"));
	frames(30);
	ASSERT_EQ(sms->ram[0x0F], 0x42) << "the program drew its tile";
	ASSERT_EQ(sf.width, 160u);
	ASSERT_EQ(sf.height, 144u);

	// The whole VDP picture as drawn: the border is CRAM entry 16 (black),
	// the active 256x192 area starts with the blue backdrop.
	int pitch = 0;
	uint32_t const *fb = render_get_framebuffer(0, &pitch);
	auto at = [&](unsigned x, unsigned y) { return fb[y * (pitch / 4) + x] & 0xFFFFFF; };
	unsigned ax = 0, ay = 0;
	bool     found = false;
	for (unsigned y = 0; y < RENDER_FB_LINES / 2 && !found; y++) {
		for (unsigned x = 0; x < RENDER_FB_WIDTH && !found; x++) {
			if (at(x, y) == 0x0000FF) {
				ax = x;
				ay = y;
				found = true;
			}
		}
	}
	ASSERT_TRUE(found) << "no active area";
	// The tile sits at column 64, line 40 of the active area, and the window
	// shows it at 16, 16: the window is columns 48-207, lines 24-167.
	EXPECT_EQ(at(ax + 64, ay + 40), 0xFFAA00u);
	EXPECT_EQ(at(ax + 255, ay + 191), 0x0000FFu);
	EXPECT_NE(at(ax + 256, ay + 191), 0x0000FFu) << "the active area is 256 wide";
	for (unsigned y = 0; y < 144; y++) {
		for (unsigned x = 0; x < 160; x++) {
			ASSERT_EQ(sf.picture[y * 160 + x], at(ax + 48 + x, ay + 24 + y)) << x << "," << y;
		}
	}
	EXPECT_EQ(sf.picture[16 * 160 + 16], 0xFFAA00u);
}
