// The core options table, its announcement to the front end and the copy of
// the chosen values into `config`. Component: libkorvane (core options).
#include "core/core_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/tern.h"

// Turns one option table into what the front end is shown and, later, into entries of the
// configuration tree. The fixed value lists are constants, while the machine, model and overscan
// lists are filled once by build_value_lists, which the announcement, the copy into `config` and
// the lookup by key each call before they touch a list. Announcing also stores the callback that
// option_value later asks for answers, so answers fetched before an announcement are the defaults.
// The order inside a list matters, because its first entry is what an absent or unknown answer
// falls back to.
retro_environment_t core_options_environment;

// ---- value lists ------------------------------------------------------------------

#define END_OF_VALUES {nullptr, nullptr}

static core_option_value const region_values[] = {
	{"U", "U - Americas"}, {"J", "J - Japan"}, {"E", "E - Europe"}, END_OF_VALUES,
};
// Shared by the force-region and MegaWiFi rows, so putting "on" first would turn both on by
// default.
static core_option_value const off_on_values[] = {
	{"off", "Off"}, {"on", "On"}, END_OF_VALUES,
};
static core_option_value const ram_init_values[] = {
	{"zero", "Zero"}, {"random", "Random"}, END_OF_VALUES,
};
// The native divider leads because the first entry is the default; the faster clocks follow, then
// the slower ones. The labels are the master clock over the divider: 53.7 MHz / 5 gives 10.7 MHz.
static core_option_value const divider_values[] = {
	{"7", "7 (7.67 MHz, native)"}, {"6", "6 (8.9 MHz)"}, {"5", "5 (10.7 MHz)"},
	{"4", "4 (13.4 MHz)"}, {"3", "3 (17.9 MHz)"}, {"2", "2 (26.8 MHz)"},
	{"1", "1 (53.7 MHz)"}, {"8", "8 (6.7 MHz)"}, {"10", "10 (5.4 MHz)"},
	{"14", "14 (3.8 MHz)"}, END_OF_VALUES,
};
// The digit after the dot is the port number and is part of the stored value, which is why port 2
// needs a list of its own.
static core_option_value const io_1_values[] = {
	{"gamepad6.1", "6-button pad"}, {"gamepad3.1", "3-button pad"}, {"none", "None"}, END_OF_VALUES,
};
static core_option_value const io_2_values[] = {
	{"gamepad6.2", "6-button pad"}, {"gamepad3.2", "3-button pad"}, {"none", "None"}, END_OF_VALUES,
};

// The gain list: the default pair, then every step (so the default stands twice).
#define GAIN_STEPS \
	{"6.0", "+6 dB"}, {"4.5", "+4.5 dB"}, {"3.0", "+3 dB"}, {"1.5", "+1.5 dB"}, \
	{"0.0", "0 dB"}, {"-1.5", "-1.5 dB"}, {"-3.0", "-3 dB"}, {"-4.5", "-4.5 dB"}, \
	{"-6.0", "-6 dB"}, {"-9.5", "-9.5 dB"}, {"-12.0", "-12 dB"}, {"-18.0", "-18 dB"}, \
	{"-24.0", "-24 dB"}, END_OF_VALUES
// GAIN_STEPS brings the closing null pair with it, so these three arrays add none. A search for
// the doubled default stops at the leading entry, whose text is the same as the later one's.
static core_option_value const gain_0db[]   = {{"0.0", "0 dB"}, GAIN_STEPS};
static core_option_value const gain_m6db[]  = {{"-6.0", "-6 dB"}, GAIN_STEPS};
static core_option_value const gain_m95db[] = {{"-9.5", "-9.5 dB"}, GAIN_STEPS};

static core_option_value const fm_dac_values[] = {
	{"auto", "Default for model"}, {"zero_offset", "Zero offset (discrete YM2612)"},
	{"linear", "Linear (integrated YM3438)"}, END_OF_VALUES,
};
// The leading 3390 is also the fallback written into get_lowpass_cutoff; change the two together.
static core_option_value const lowpass_values[] = {
	{"3390", "3390 Hz (Model 1)"}, {"2000", "2000 Hz"}, {"2500", "2500 Hz"}, {"3000", "3000 Hz"},
	{"4000", "4000 Hz"}, {"5000", "5000 Hz"}, {"8000", "8000 Hz"}, {"24000", "24000 Hz (off)"},
	END_OF_VALUES,
};

// Lists built at start-up.
#define MAX_MODELS 32
// Room for "auto", the 11 names of system_type_names and the closing null pair: 1 + 11 + 1 = 13.
static core_option_value system_type_values[13];
// The extra entry holds the null pair when all MAX_MODELS places are taken.
static core_option_value md_model_values[MAX_MODELS + 1];
static core_option_value sms_model_values[MAX_MODELS + 1];
// "auto", the 33 numbers 0 to 32 and the null pair make 35.
static core_option_value overscan_values[35];
// Backing text for the overscan entries, which keep pointers into it. Three bytes hold two digits
// and the NUL, so a limit above 99 would need wider rows.
static char              overscan_numbers[33][3];

// Each name serves as both value and label. A new name also means changing the loop bound and
// closing index in build_value_lists and the size of system_type_values.
static char const *const system_type_names[] = {
	"gen", "sms", "gg", "sg1000", "sc3000", "32x", "32xcd", "pico", "copera", "laseractive", "mediaplayer",
};

// ---- the table ---------------------------------------------------------------------

core_option_def core_options[CORE_OPTION_COUNT] = {
	{"korvane_system_type", "System Type",
	 "Which machine to emulate. Auto works out the system from the media, which is right for everything except a LaserActive disc and some Pico and Copera titles.",
	 "system", nullptr, system_type_values},
	{"korvane_model", "Mega Drive Model",
	 "Which revision of the console to emulate. Models from the Mega Drive 2 on have TMSS, which shows the licensed-by-Sega screen at boot and needs the TMSS ROM in the system directory, named tmss.md or bios_MD.bin.",
	 "system", "system\0model\0", md_model_values},
	{"korvane_sms_model", "Master System Model",
	 "Which machine to run Master System software on. The Mega Drive models run it the way a Mega Drive with a Power Base Converter does.",
	 "system", "sms\0system\0model\0", sms_model_values},
	{"korvane_region", "Default Region",
	 "Region to use when the software does not say which it wants, or says it will take more than one.",
	 "system", "system\0default_region\0", region_values},
	{"korvane_force_region", "Force Default Region",
	 "Use the region above even for software that asks for a different one.",
	 "system", "system\0force_region\0", off_on_values},
	{"korvane_ram_init", "Initial RAM Value",
	 "What work RAM holds at power on. Random exposes software that relies on uninitialized memory.",
	 "system", "system\0ram_init\0", ram_init_values},
	{"korvane_m68k_divider", "68000 Clock Divider",
	 "Divider between the master clock and the 68000. Anything below 7 overclocks the CPU, which some software will not survive.",
	 "system", "clocks\0m68k_divider\0", divider_values},
	{"korvane_megawifi", "MegaWiFi",
	 "Emulate the MegaWiFi cartridge hardware, which lets software make its own connections to the internet. Only turn this on for software you trust.",
	 "system", "system\0megawifi\0", off_on_values},
	{"korvane_io_1", "Port 1 Device",
	 "What is plugged into the first controller port.",
	 "input", "io\0devices\0" "1\0", io_1_values},
	{"korvane_io_2", "Port 2 Device",
	 "What is plugged into the second controller port.",
	 "input", "io\0devices\0" "2\0", io_2_values},
	{"korvane_gain", "Overall Gain",
	 "Gain applied to the mix of every sound chip.",
	 "audio", "audio\0gain\0", gain_0db},
	{"korvane_fm_gain", "FM Gain",
	 "Gain applied to the YM2612 / YM3438.",
	 "audio", "audio\0fm_gain\0", gain_0db},
	{"korvane_psg_gain", "PSG Gain",
	 "Gain applied to the SN76489 PSG.",
	 "audio", "audio\0psg_gain\0", gain_0db},
	{"korvane_rf5c164_gain", "RF5C164 Gain",
	 "Gain applied to the Sega CD's PCM chip.",
	 "audio", "audio\0rf5c164_gain\0", gain_m6db},
	{"korvane_cdda_gain", "CD Audio Gain",
	 "Gain applied to CD audio tracks.",
	 "audio", "audio\0cdda_gain\0", gain_m95db},
	{"korvane_fm_dac", "FM DAC",
	 "Which DAC behaviour to emulate. The discrete YM2612's zero offset is the source of the ladder effect, the integrated YM3438 in later models does not have it.",
	 "audio", "audio\0fm_dac\0", fm_dac_values},
	{"korvane_lowpass_cutoff", "Low Pass Filter Cutoff",
	 "Cutoff of the low pass filter the console's audio circuit applies. Higher values leave more high end in.",
	 "audio", "audio\0lowpass_cutoff\0", lowpass_values},
	{"korvane_overscan_top", "Overscan Cropped, Top",
	 "Lines cropped off the top of the picture. Auto crops the region's overscan area, which in some games also shaves a frame off the input lag: the picture is finished before the game reads the pad.",
	 "video", nullptr, overscan_values},
	{"korvane_overscan_bottom", "Overscan Cropped, Bottom",
	 "Lines cropped off the bottom of the picture. Auto crops the region's overscan area.",
	 "video", nullptr, overscan_values},
	{"korvane_overscan_left", "Overscan Cropped, Left",
	 "Columns cropped off the left of the picture. Auto crops the region's overscan area.",
	 "video", nullptr, overscan_values},
	{"korvane_overscan_right", "Overscan Cropped, Right",
	 "Columns cropped off the right of the picture. Auto crops the region's overscan area.",
	 "video", nullptr, overscan_values},
};

// The first string of each row is the key that the table's category fields must match exactly; the
// null row ends the list.
static retro_core_option_v2_category option_categories[] = {
	{"system", "System", "Which machine is emulated, how it is clocked and where it thinks it is."},
	{"video", "Video", "How much of the picture the core hands to the frontend."},
	{"audio", "Audio", "Mixing and filtering of the emulated sound chips."},
	{"input", "Input", "What is plugged into the console's controller ports."},
	{nullptr, nullptr, nullptr},
};

// ---- run-time lists -------------------------------------------------------------

struct model_collection {
	// Must have room for MAX_MODELS entries and the closing pair.
	core_option_value *values;
	// Entries stored so far, and so the index of the next free one.
	uint32_t           count;
	// When set, models whose "vdp" is given as something other than "genesis" are left out.
	bool               genesis_only;
};

// Called by tern_foreach for each entry of the systems tree; appends the model to the collection
// in `data` if it passes the filters.
static void model_iter(char *key, tern_val val, uint8_t valtype, void *data)
{
	model_collection *models = (model_collection *)data;
	// Plain values are not models. The count check stops at 32 entries, leaving index 32 for the
	// null pair.
	if (valtype != TVAL_NODE || models->count >= MAX_MODELS) {
		return;
	}
	tern_node *model = val.treeval;
	// A model is listed unless it says "no" here; a missing "show" counts as "yes".
	if (!strcmp((char const *)tern_find_ptr_default(model, "show", (void *)"yes"), "no")) {
		return;
	}
	// A missing "vdp" counts as "genesis", so such a model stays in the Mega Drive list.
	if (models->genesis_only
	    && strcmp((char const *)tern_find_ptr_default(model, "vdp", (void *)"genesis"), "genesis")) {
		return;
	}
	char *value = strdup(key);   // the key text is the iterator's scratch
	models->values[models->count].value = value;
	// The label points into the systems tree, which get_systems_config keeps after parsing it
	// once. A model without a name is labelled with its key.
	models->values[models->count].label = (char const *)tern_find_ptr_default(model, "name", value);
	models->count++;
}

// Fills a model list in key order, then moves the default model to the front.
static void collect_models(core_option_value *values, bool genesis_only, char const *default_model)
{
	model_collection models = {values, 0, genesis_only};
	tern_foreach(get_systems_config(), model_iter, &models);
	// Starts at 1 since a default already in front needs no move. If the default is not found, key
	// order stands and the first key becomes the default.
	for (uint32_t i = 1; i < models.count; i++) {
		if (!strcmp(values[i].value, default_model)) {
			// Saved first because the shift overwrites its place: with the default at index 3,
			// entries 0 to 2 move to 1 to 3, then the saved one goes to 0.
			core_option_value def = values[i];
			memmove(values + 1, values, i * sizeof(core_option_value));
			values[0] = def;
			break;
		}
	}
	// With no models this lands at index 0, and option_value then returns null for the option.
	values[models.count] = END_OF_VALUES;
}

// Later calls return at once, so the model keys are not duplicated again and pointers already
// handed out keep their meaning.
static void build_value_lists()
{
	static bool built;
	if (built) {
		return;
	}
	built = true;
	system_type_values[0] = {"auto", "Auto"};
	for (uint32_t i = 0; i < 11; i++) {
		system_type_values[i + 1] = {system_type_names[i], system_type_names[i]};
	}
	system_type_values[12] = END_OF_VALUES;
	collect_models(md_model_values, true, "md1va3");
	collect_models(sms_model_values, false, "sms2");
	overscan_values[0] = {"auto", "Auto"};
	// Number i goes to index i + 1, behind "auto": 0 at index 1, 32 at index 33, which leaves 34
	// for the null pair.
	for (uint32_t i = 0; i <= 32; i++) {
		snprintf(overscan_numbers[i], sizeof(overscan_numbers[i]), "%u", i);
		overscan_values[i + 1] = {overscan_numbers[i], overscan_numbers[i]};
	}
	overscan_values[34] = END_OF_VALUES;
}

// ---- announcement ------------------------------------------------------------------

static void announce_v2(retro_environment_t env)
{
	// Static, so the array handed to the front end outlives the call; the added entry is the
	// all-zero end marker.
	static retro_core_option_v2_definition definitions[CORE_OPTION_COUNT + 1];
	for (uint32_t i = 0; i < CORE_OPTION_COUNT; i++) {
		core_option_def const *opt = core_options + i;
		retro_core_option_v2_definition *def = definitions + i;
		// Clears what an earlier announcement left, and leaves the values after the last copied
		// one null, which ends the list.
		memset(def, 0, sizeof(*def));
		def->key = opt->key;
		def->desc = opt->label;
		def->info = opt->info;
		def->category_key = opt->category;
		// Stops one short of the array's size, so a list that is too long is cut and still ends in
		// a null pair.
		for (uint32_t v = 0; v < RETRO_NUM_CORE_OPTION_VALUES_MAX - 1 && opt->values[v].value; v++) {
			def->values[v].value = opt->values[v].value;
			def->values[v].label = opt->values[v].label;
		}
		def->default_value = opt->values[0].value;
	}
	memset(definitions + CORE_OPTION_COUNT, 0, sizeof(definitions[0]));
	retro_core_options_v2 options = {option_categories, definitions};
	env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &options);
}

// "Label; value|value|..." in a 512-character buffer, cut when it is full.
static void announce_variables(retro_environment_t env)
{
	// Static because `variables` points into these texts after the function returns.
	static char texts[CORE_OPTION_COUNT][512];
	static retro_variable variables[CORE_OPTION_COUNT + 1];
	for (uint32_t i = 0; i < CORE_OPTION_COUNT; i++) {
		core_option_def const *opt = core_options + i;
		char *text = texts[i];
		size_t room = sizeof(texts[i]);
		size_t len = (size_t)snprintf(text, room, "%s; ", opt->label);
		// snprintf returns the length it wanted, not what it wrote, so `len` can pass `room`. At
		// 508, adding "|24000" makes 514: the text is cut at 511 characters and the loop ends
		// before `room - len` could wrap around. Values past the cut are not offered in this form.
		for (uint32_t v = 0; opt->values[v].value && len < room - 1; v++) {
			len += (size_t)snprintf(text + len, room - len, "%s%s", v ? "|" : "", opt->values[v].value);
		}
		variables[i].key = opt->key;
		variables[i].value = text;
	}
	variables[CORE_OPTION_COUNT] = {nullptr, nullptr};
	env(RETRO_ENVIRONMENT_SET_VARIABLES, variables);
}

void core_options_announce(retro_environment_t env)
{
	// Stored even when null, which makes option_value answer with defaults from then on.
	core_options_environment = env;
	if (!env) {
		return;
	}
	build_value_lists();
	unsigned version = 0;
	// A front end that does not know the query, or reports version 0 or 1, gets the plain
	// variables.
	if (env(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version) && version >= 2) {
		announce_v2(env);
	} else {
		announce_variables(env);
	}
}

// ---- answers -------------------------------------------------------------------

// The front end's answer when it is one of the option's values; else the default.
static char const *option_value(core_option_def const *opt)
{
	retro_variable var = {opt->key, nullptr};
	if (core_options_environment && core_options_environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var)
	    && var.value) {
		// Returns the table's own string rather than the front end's, so the result does not
		// depend on how long the answer stays valid. An answer not in the list, such as a model
		// that is no longer offered, is passed over.
		for (core_option_value const *v = opt->values; v->value; v++) {
			if (!strcmp(v->value, var.value)) {
				return v->value;
			}
		}
	}
	return opt->values[0].value;
}

// Can be called again after the answers change: each value is inserted at the same path as before.
void apply_core_options()
{
	build_value_lists();
	for (uint32_t i = 0; i < CORE_OPTION_COUNT; i++) {
		core_option_def const *opt = core_options + i;
		if (!opt->path) {
			continue;
		}
		char const *value = option_value(opt);
		if (!value) {
			continue;   // an empty model list: nothing to store
		}
		tern_val val;
		// The tree frees a text it replaces, so it must be given a heap copy and never the table's
		// string, which may be a literal.
		val.ptrval = strdup(value);
		// The insert returns the tree's root, which must be stored back; `config` starts out null.
		// The port paths are split before their digit in the table because "\0" directly followed
		// by "1" would be read as a single octal escape.
		config = tern_insert_path(config, opt->path, val, TVAL_PTR);
	}
}

// Keys are compared exactly, and the result points at the table row itself, so there is nothing to
// free.
core_option_def const *core_option_named(char const *key)
{
	build_value_lists();
	for (core_option_def const &opt : core_options) {
		if (!strcmp(opt.key, key)) {
			return &opt;
		}
	}
	return nullptr;
}

// The parameter hides the global `config`, so only the tree passed in is read.
uint32_t get_lowpass_cutoff(tern_node *config)
{
	char const *text = (char const *)tern_find_path(config, "audio\0lowpass_cutoff\0", TVAL_PTR).ptrval;
	if (!text) {
		return 3390;
	}
	char *end;
	unsigned long hz = strtoul(text, &end, 10);
	// Refuses text without leading digits, zero, and numbers that the cast to 32 bits would cut.
	// Text after the digits is ignored: "3000 Hz" gives 3000, "off" gives 3390.
	if (end == text || !hz || hz > 0xFFFFFFFFul) {
		return 3390;
	}
	return (uint32_t)hz;
}
