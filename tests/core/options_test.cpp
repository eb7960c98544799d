// The core options: both announcement forms as a front end receives them, and
// the answers copied into `config`.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/core_options.h"
#include "core/libretro.h"
#include "core/tern.h"

// A front end that reports a core-options version, captures what is
// announced and answers GET_VARIABLE from a table.
static unsigned                           fake_version;
// When false, the version query returns false and leaves the caller's variable unwritten, as a
// front end that does not know the query would.
static bool                               fake_answers_version;
// Keyed by option name. GET_VARIABLE hands out pointers into these strings, so changing or
// clearing an entry invalidates the pointer given out for it.
static std::map<std::string, std::string> fake_answers;
static std::vector<unsigned>              fake_commands;

// Holds copies of the announced strings, so the checks do not depend on the core's tables
// outliving the announce call.
struct captured_option {
	std::string key, label, info, category, default_value;
	std::vector<std::pair<std::string, std::string>> values;
};
// SetUp does not clear the captured announcements. A test has to announce before it reads them, or
// it sees those of an earlier test.
static std::vector<captured_option>                                   v2_options;
static std::vector<std::vector<std::string>>                          v2_categories;
static std::vector<std::pair<std::string, std::string>>               variables;

// Building a std::string from a null pointer is undefined, so optional fields pass through here
// and a missing one shows up as readable text in a failed comparison.
static char const *str(char const *s) { return s ? s : "(null)"; }

static bool fake_env(unsigned cmd, void *data)
{
	// Recorded before the switch, so commands answered with false are in the list too and a test
	// can check the exact sequence.
	fake_commands.push_back(cmd);
	switch (cmd) {
	case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
		if (!fake_answers_version) {
			return false;
		}
		*(unsigned *)data = fake_version;
		return true;
	case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2: {
		auto *opts = (retro_core_options_v2 *)data;
		v2_options.clear();
		v2_categories.clear();
		// The libretro arrays carry no count: an entry with a null key ends categories,
		// definitions and variables, and a null value ends an option's value list.
		for (auto *c = opts->categories; c->key; c++) {
			v2_categories.push_back({c->key, str(c->desc), str(c->info)});
		}
		for (auto *d = opts->definitions; d->key; d++) {
			captured_option o{d->key, str(d->desc), str(d->info), str(d->category_key), str(d->default_value), {}};
			EXPECT_EQ(d->desc_categorized, nullptr);
			EXPECT_EQ(d->info_categorized, nullptr);
			for (auto *v = d->values; v->value; v++) {
				o.values.push_back({v->value, str(v->label)});
			}
			v2_options.push_back(o);
		}
		return true;
	}
	case RETRO_ENVIRONMENT_SET_VARIABLES:
		variables.clear();
		for (auto *v = (retro_variable *)data; v->key; v++) {
			variables.push_back({v->key, v->value});
		}
		return true;
	case RETRO_ENVIRONMENT_GET_VARIABLE: {
		auto *var = (retro_variable *)data;
		auto it = fake_answers.find(var->key);
		if (it == fake_answers.end()) {
			return false;
		}
		// Points into fake_answers rather than at a copy.
		var->value = it->second.c_str();
		return true;
	}
	default:
		return false;
	}
}

struct OptionsTest : testing::Test {
	void SetUp() override
	{
		fake_answers.clear();
		fake_commands.clear();
		fake_answers_version = true;
		fake_version = 2;
		// `config` is a global shared by all tests. It is set to null right after each free so
		// that the next free or insert never meets a stale pointer.
		tern_free(config);
		config = nullptr;
	}
	void TearDown() override
	{
		tern_free(config);
		config = nullptr;
	}
};

// The result points into v2_options, which the next version 2 announcement clears; null when no
// option has that key.
static captured_option const *find_option(char const *key)
{
	for (auto &o : v2_options) {
		if (o.key == key) {
			return &o;
		}
	}
	return nullptr;
}

static std::vector<std::string> values_of(captured_option const *o)
{
	std::vector<std::string> out;
	for (auto &v : o->values) {
		out.push_back(v.first);
	}
	return out;
}

TEST_F(OptionsTest, Version2AnnouncementCarriesTheWholeTable)
{
	core_options_announce(fake_env);
	// 52 is the version query and 67 the version 2 announcement; the exact match also shows that
	// the older SET_VARIABLES form is not sent as well.
	EXPECT_EQ(fake_commands, (std::vector<unsigned>{52, 67}));
	ASSERT_EQ(v2_categories.size(), 4u);
	EXPECT_EQ(v2_categories[0], (std::vector<std::string>{"system", "System",
		"Which machine is emulated, how it is clocked and where it thinks it is."}));
	EXPECT_EQ(v2_categories[1][0], "video");
	EXPECT_EQ(v2_categories[2][0], "audio");
	EXPECT_EQ(v2_categories[3], (std::vector<std::string>{"input", "Input",
		"What is plugged into the console's controller ports."}));

	char const *keys[] = {
		"korvane_system_type", "korvane_model", "korvane_sms_model", "korvane_region",
		"korvane_force_region", "korvane_ram_init", "korvane_m68k_divider", "korvane_megawifi",
		"korvane_io_1", "korvane_io_2", "korvane_gain", "korvane_fm_gain", "korvane_psg_gain",
		"korvane_rf5c164_gain", "korvane_cdda_gain", "korvane_fm_dac", "korvane_lowpass_cutoff",
		"korvane_overscan_top", "korvane_overscan_bottom", "korvane_overscan_left", "korvane_overscan_right",
	};
	// Fatal on a mismatch, because the loop below indexes both lists up to 20.
	ASSERT_EQ(v2_options.size(), 21u);
	for (size_t i = 0; i < 21; i++) {
		EXPECT_EQ(v2_options[i].key, keys[i]);
		// The older form has no field for a default and takes the first value listed, so the
		// default must lead here for both forms to agree.
		EXPECT_EQ(v2_options[i].default_value, v2_options[i].values.at(0).first) << keys[i];
	}

	auto *type = find_option("korvane_system_type");
	EXPECT_EQ(values_of(type), (std::vector<std::string>{"auto", "gen", "sms", "gg", "sg1000", "sc3000",
		"32x", "32xcd", "pico", "copera", "laseractive", "mediaplayer"}));
	EXPECT_EQ(type->values[0].second, "Auto");
	EXPECT_EQ(type->values[3].second, "gg");
	EXPECT_EQ(type->info, "Which machine to emulate. Auto works out the system from the media, which is "
		"right for everything except a LaserActive disc and some Pico and Copera titles.");

	// Models in key order, the default moved to the front; hidden models left out.
	auto *md = find_option("korvane_model");
	EXPECT_EQ(values_of(md), (std::vector<std::string>{"md1va3", "md1va0", "md1va6", "md2va1", "md2va2",
		"md3va1", "md3va2", "teradrive"}));
	EXPECT_EQ(md->values[0].second, "Gen/MD 1 VA3");
	EXPECT_EQ(md->label, "Mega Drive Model");
	auto *sms = find_option("korvane_sms_model");
	EXPECT_EQ(values_of(sms), (std::vector<std::string>{"sms2", "md1va0", "md1va3", "md1va6", "md2va1",
		"md2va2", "md3va1", "md3va2", "sms1", "teradrive"}));

	auto *region = find_option("korvane_region");
	EXPECT_EQ(region->label, "Default Region");
	EXPECT_EQ(region->category, "system");
	EXPECT_EQ(region->values, (std::vector<std::pair<std::string, std::string>>{
		{"U", "U - Americas"}, {"J", "J - Japan"}, {"E", "E - Europe"}}));

	auto *cdda = find_option("korvane_cdda_gain");
	// 14 entries for 13 distinct gains: the default -9.5 is put in front and also stays at its
	// place between -6.0 and -12.0.
	ASSERT_EQ(cdda->values.size(), 14u);
	EXPECT_EQ(cdda->values[0], (std::pair<std::string, std::string>{"-9.5", "-9.5 dB"}));
	EXPECT_EQ(cdda->values[1], (std::pair<std::string, std::string>{"6.0", "+6 dB"}));
	EXPECT_EQ(cdda->values[13], (std::pair<std::string, std::string>{"-24.0", "-24 dB"}));
	EXPECT_EQ(cdda->category, "audio");

	auto *top = find_option("korvane_overscan_top");
	// "auto" and then 0 to 32, so the number n sits at index n + 1.
	ASSERT_EQ(top->values.size(), 34u);
	EXPECT_EQ(top->values[0].first, "auto");
	EXPECT_EQ(top->values[1], (std::pair<std::string, std::string>{"0", "0"}));
	EXPECT_EQ(top->values[33].first, "32");
	EXPECT_EQ(top->category, "video");

	EXPECT_EQ(find_option("korvane_io_2")->category, "input");
	EXPECT_EQ(find_option("korvane_m68k_divider")->values[0].second, "7 (7.67 MHz, native)");
	EXPECT_EQ(find_option("korvane_lowpass_cutoff")->values[7].second, "24000 Hz (off)");
}

TEST_F(OptionsTest, OlderFrontEndsGetVariables)
{
	for (int form = 0; form < 2; form++) {
		// Without this the second pass could succeed on what the first one left behind.
		variables.clear();
		fake_answers_version = form == 0;   // version 1, or no answer at all
		fake_version = 1;
		core_options_announce(fake_env);
		ASSERT_EQ(variables.size(), 21u);
		// The text is the label, "; " and the values joined by '|'. Value labels such as "U -
		// Americas" have no place in this form.
		EXPECT_EQ(variables[3], (std::pair<std::string, std::string>{"korvane_region", "Default Region; U|J|E"}));
		EXPECT_EQ(variables[0].second,
			"System Type; auto|gen|sms|gg|sg1000|sc3000|32x|32xcd|pico|copera|laseractive|mediaplayer");
		EXPECT_EQ(variables[14].second, "CD Audio Gain; -9.5|6.0|4.5|3.0|1.5|0.0|-1.5|-3.0|-4.5|-6.0|-9.5"
			"|-12.0|-18.0|-24.0");
		EXPECT_EQ(variables[20].first, "korvane_overscan_right");
		// 35 is the length of the expected beginning: 25 for the label with "; ", 4 for "auto" and
		// 6 for "|0|1|2".
		EXPECT_EQ(variables[20].second.substr(0, 35), "Overscan Cropped, Right; auto|0|1|2");
		EXPECT_EQ(variables[20].second.substr(variables[20].second.size() - 6), "|31|32");
	}
}

// A path is a run of NUL-terminated names closed by an empty one; the literal's own final NUL
// supplies that last terminator.
static std::string config_text(char const *path)
{
	char const *v = (char const *)tern_find_path(config, path, TVAL_PTR).ptrval;
	return v ? v : "(absent)";
}

TEST_F(OptionsTest, AnswersGoIntoConfig)
{
	// apply_core_options takes no callback, so announcing first is what lets it reach fake_env.
	core_options_announce(fake_env);
	// `none` is the text expected without a usable answer, `valid` the one expected after
	// `answer`. The io paths split the literal because "\01" would be read as a single octal
	// escape.
	struct { char const *path; char const *key; char const *answer; char const *none, *valid; } rows[] = {
		{"system\0model\0", "korvane_model", "md2va1", "md1va3", "md2va1"},
		{"sms\0system\0model\0", "korvane_sms_model", "sms1", "sms2", "sms1"},
		{"system\0default_region\0", "korvane_region", "J", "U", "J"},
		{"system\0force_region\0", "korvane_force_region", "on", "off", "on"},
		{"system\0ram_init\0", "korvane_ram_init", "random", "zero", "random"},
		{"clocks\0m68k_divider\0", "korvane_m68k_divider", "14", "7", "14"},
		{"system\0megawifi\0", "korvane_megawifi", "on", "off", "on"},
		{"io\0devices\0" "1\0", "korvane_io_1", "gamepad3.1", "gamepad6.1", "gamepad3.1"},
		{"io\0devices\0" "2\0", "korvane_io_2", "none", "gamepad6.2", "none"},
		{"audio\0gain\0", "korvane_gain", "-3.0", "0.0", "-3.0"},
		{"audio\0fm_gain\0", "korvane_fm_gain", "6.0", "0.0", "6.0"},
		{"audio\0psg_gain\0", "korvane_psg_gain", "-24.0", "0.0", "-24.0"},
		{"audio\0rf5c164_gain\0", "korvane_rf5c164_gain", "0.0", "-6.0", "0.0"},
		{"audio\0cdda_gain\0", "korvane_cdda_gain", "-12.0", "-9.5", "-12.0"},
		{"audio\0fm_dac\0", "korvane_fm_dac", "linear", "auto", "linear"},
		{"audio\0lowpass_cutoff\0", "korvane_lowpass_cutoff", "8000", "3390", "8000"},
	};
	// No answers: every default.
	apply_core_options();
	for (auto &r : rows) {
		EXPECT_EQ(config_text(r.path), r.none) << r.key;
	}
	// Every option answered with one of its values, replacing what was stored.
	for (auto &r : rows) {
		fake_answers[r.key] = r.answer;
	}
	apply_core_options();
	for (auto &r : rows) {
		EXPECT_EQ(config_text(r.path), r.valid) << r.key;
	}
	// Answers outside the lists fall back to the default rather than reaching the machines.
	char const *invalid[] = {"", "bogus", "0", "md1va3 ", "GG", "../../etc", "-9.50"};
	// Values are matched as text, not as numbers: row 9, korvane_gain, gets "0" and row 13,
	// korvane_cdda_gain, gets "-9.50", and neither spelling is in its list.
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		fake_answers[rows[i].key] = invalid[i % 7];
	}
	fake_answers["korvane_sms_model"] = "gg";   // a hidden model is not on offer
	apply_core_options();
	// The previous pass stored other values, so finding defaults here shows that a refused answer
	// does not leave the old one standing.
	for (auto &r : rows) {
		EXPECT_EQ(config_text(r.path), r.none) << r.key;
	}
	// The five options without a path leave nothing in the tree.
	EXPECT_EQ(tern_find_path(config, "korvane_system_type\0", 0).ptrval, nullptr);
	EXPECT_EQ(tern_count(config), 5u);   // system, sms, clocks, io, audio
}

TEST_F(OptionsTest, LowpassCutoff)
{
	// A null tree, as before any option is stored, gives the default.
	EXPECT_EQ(get_lowpass_cutoff(nullptr), 3390u);
	struct { char const *text; uint32_t hz; } cases[] = {
		{"8000", 8000}, {"24000", 24000}, {"3390", 3390}, {"", 3390}, {"x", 3390}, {"0", 3390},
	};
	// Empty text, text that is no number and zero all give 3390, while 24000, labelled as off in
	// the option list, comes back as a plain number.
	for (auto c : cases) {
		tern_val v;
		v.ptrval = strdup(c.text);
		// The insert returns the tree's root, which must be kept: `config` starts out null, and
		// later rounds replace the value at the same path.
		config = tern_insert_path(config, "audio\0lowpass_cutoff\0", v, TVAL_PTR);
		EXPECT_EQ(get_lowpass_cutoff(config), c.hz) << c.text;
	}
}
