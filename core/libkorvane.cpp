// The libretro layer: the core functions the front end calls, the environment
// commands the core issues, the load sequence, picture presentation, the
// audio hand-off and the host hooks the machines call. Component: libkorvane.
#include "core/libkorvane.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "core/config.h"
#include "core/core_options.h"
#include "core/hash.h"
#include "core/libretro.h"
#include "core/load_guard.h"
#include "core/media.h"
#include "core/paths.h"
#include "core/render.h"
#include "core/saves.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "sound/render_audio.h"

// Defined beside the log handler (lib_log.cpp), which forwards through it;
// retro_init points it at the front end's log function, or at nothing.
extern void (*lib_retro_log)(int level, char const *text, int len);

uint8_t headless;

lib_alloc_system_fn lib_alloc_system = alloc_config_system;

// ---- module state -------------------------------------------------------------

static retro_environment_t        retro_environment;
static retro_video_refresh_t      retro_video_refresh;
static retro_audio_sample_batch_t retro_audio_batch;
static retro_input_poll_t         retro_input_poll;
static retro_input_state_t        retro_input_state;
static retro_log_printf_t         retro_log;

static system_media media;           // the loaded medium; its buffer passes to the machine
static uint32_t     stype;           // machine type settled for it

static retro_system_av_info av_info; // last computed; zeros before the first load
static int      video_standard;      // VID_NTSC, VID_GAMEGEAR, anything else is PAL
static uint32_t overscan_left, overscan_right, overscan_top, overscan_bot;
static uint32_t last_width, last_height;   // geometry last sent to the front end
static uint8_t  last_fb;             // field last presented
static uint8_t  last_doubled;        // last presentation wove both fields
static int      last_frame_width;    // VDP width (347 or 283) of the last presentation
static uint8_t  frame_presented;     // a frame went out during this retro_run
static uint8_t  started;             // start_context has run since the load
static uint32_t sample_rate;         // integer output rate

// DC-blocking filter, one first-order high-pass per channel.
static bool  dc_primed;
static float dc_x_prev[2], dc_y_prev[2];

// Last joypad values of pads 1 and 2, ids 0-11: what the machine was told is
// held. A new machine holds nothing, so a load starts them at zero and the
// first frame presses every button held then.
static int16_t prev_state[2][12];

// Two interleaved fields of up to 294 lines; field 1 starts one line down.
alignas(16) static uint32_t fb[RENDER_FB_WIDTH * RENDER_FB_LINES];

// ---- tables -----------------------------------------------------------------

// libretro joypad id -> pad button (1 Up 2 Down 3 Left 4 Right 5 A 6 B 7 C
// 8 Start 9 X 10 Y 11 Z 12 Mode). The pad's B/Y/A/X face buttons sit where a
// six-button pad's A/X/B/Y do on a SNES-style layout.
static uint8_t const joypad_to_button[12] = {
	5,   // B      -> A
	9,   // Y      -> X
	12,  // SELECT -> Mode
	8,   // START  -> Start
	1,   // UP
	2,   // DOWN
	3,   // LEFT
	4,   // RIGHT
	6,   // A      -> B
	10,  // X      -> Y
	11,  // L      -> Z
	7,   // R      -> C
};

static struct { unsigned id; char const *text; } const descriptor_rows[12] = {
	{RETRO_DEVICE_ID_JOYPAD_LEFT,   "D-Pad Left"},
	{RETRO_DEVICE_ID_JOYPAD_UP,     "D-Pad Up"},
	{RETRO_DEVICE_ID_JOYPAD_DOWN,   "D-Pad Down"},
	{RETRO_DEVICE_ID_JOYPAD_RIGHT,  "D-Pad Right"},
	{RETRO_DEVICE_ID_JOYPAD_B,      "A"},
	{RETRO_DEVICE_ID_JOYPAD_A,      "B"},
	{RETRO_DEVICE_ID_JOYPAD_X,      "Y"},
	{RETRO_DEVICE_ID_JOYPAD_Y,      "X"},
	{RETRO_DEVICE_ID_JOYPAD_L,      "Z"},
	{RETRO_DEVICE_ID_JOYPAD_R,      "C"},
	{RETRO_DEVICE_ID_JOYPAD_SELECT, "Mode"},
	{RETRO_DEVICE_ID_JOYPAD_START,  "Start"},
};

static struct { char const *value; uint32_t type; } const system_type_values[] = {
	{"gen",         SYSTEM_GENESIS},
	{"sms",         SYSTEM_SMS},
	{"gg",          SYSTEM_GAME_GEAR},
	{"sg1000",      SYSTEM_SG1000},
	{"sc3000",      SYSTEM_SC3000},
	{"32x",         SYSTEM_32X},
	{"32xcd",       SYSTEM_32X_CD},
	{"pico",        SYSTEM_PICO},
	{"copera",      SYSTEM_COPERA},
	{"laseractive", SYSTEM_LASERACTIVE},
	{"mediaplayer", SYSTEM_MEDIA_PLAYER},
};

static struct { char const *path; char const *file; } const firmware_paths[] = {
	{"system\0scd_bios_us\0",        "/bios_CD_U.bin"},
	{"system\0scd_bios_eu\0",        "/bios_CD_E.bin"},
	{"system\0scd_bios_jp\0",        "/bios_CD_J.bin"},
	{"system\0coleco_bios_path\0",   "/colecovision.rom"},
	{"system\0s32x_68k_bios\0",      "/32X_G_BIOS.bin"},
	{"system\0s32x_main_bios\0",     "/32X_M_BIOS.bin"},
	{"system\0s32x_sub_bios\0",      "/32X_S_BIOS.bin"},
	{"system\0laseractive_upd_rom\0", "/laseractive_dyw_1322a.bin"},
};

static char const *const refused_disc_extensions[] = {"ccd", "mds", "mdf", "nrg"};
// Disc images the disc readers take, from a path only.
static char const *const disc_extensions[] = {"iso", "cue", "toc", "chd"};
// What a disc image starts with: a Sega CD's first sector, a CHD header.
static char const *const disc_magics[] = {"SEGADISCSYSTEM", "MComprHD"};

constexpr uint32_t CARTRIDGE_SIZE_LIMIT = VFS_MAX_IMAGE_SIZE;
// Content handed over in memory meets the ceiling a file has, before any
// memory is spent on a copy: nothing larger loads either way.
constexpr size_t   MEMORY_CONTENT_LIMIT = VFS_MAX_IMAGE_SIZE;
constexpr uint32_t MIN_IMAGE_BUFFER     = 0x80000;   // what load_media gives the smallest file
constexpr uint32_t AUDIO_CHUNK_FRAMES   = 512;
constexpr unsigned MESSAGE_FRAMES       = 600;
constexpr uint32_t MAX_OVERSCAN         = 32;        // the largest value the options offer
constexpr uint32_t PLACEHOLDER_RATE     = 319602;    // the mixer's rate until a game sets the real one

// The Game Gear's screen shows 160x144 of the VDP's 256x192 picture: columns
// 48-207 and lines 24-167. The VDP puts active pixel 0 at framebuffer column
// 13 and, in the 192-line modes with NTSC borders, active line 0 at row 27
// whatever the crop (the crop trades border lines for the row offset).
constexpr uint32_t GG_WIDTH      = 160;
constexpr uint32_t GG_HEIGHT     = 144;
constexpr uint32_t GG_LEFT_COL   = 13 + 48;
constexpr uint32_t GG_TOP_ROW    = 27 + 24;
// Its LCD is a 4:3 panel, so its pixels are a little wider than tall.
constexpr float    GG_ASPECT     = 4.0f / 3.0f;

// ---- small helpers ------------------------------------------------------------

static bool is_game_gear()
{
	return video_standard == VID_GAMEGEAR;
}

// The Game Gear runs at NTSC rates.
static bool is_pal()
{
	return video_standard != VID_NTSC && !is_game_gear();
}

static uint32_t full_frame_lines()
{
	return is_pal() ? 294 : 243;
}

// GET_VARIABLE; null when the front end gives no value.
static char const *lib_get_variable(char const *key)
{
	retro_variable var = {key, nullptr};
	if (!retro_environment || !retro_environment(RETRO_ENVIRONMENT_GET_VARIABLE, &var)) {
		return nullptr;
	}
	return var.value;
}

// The whole text, however long, as one line.
static void lib_forward_log(int level, char const *text, int len)
{
	if (retro_log) {
		retro_log(level == 3 ? RETRO_LOG_ERROR : RETRO_LOG_WARN, "%.*s\n", len, text);
	}
}

static bool file_opens(char const *path)
{
	vfs_file *f = vfs_fopen(path, "rb");
	if (!f) {
		return false;
	}
	vfs_fclose(f);
	return true;
}

// Whether the folder has an entry of that name, whatever it leads to (a
// link that leads nowhere counts).
static bool has_entry(char const *path)
{
	struct stat st;
	return !lstat(path, &st);
}

static void set_config_path(char const *path, char *value)
{
	tern_val val;
	val.ptrval = value;
	config = tern_insert_path(config, path, val, TVAL_PTR);
}

// Frees all the record holds, so that nothing of it reaches the next load.
static void release_media()
{
	media_release(&media);
}

// ---- environment set-up ---------------------------------------------------------

static void send_input_descriptors()
{
	// Eight ports of twelve buttons, and the row that ends the list.
	static retro_input_descriptor descriptors[8 * 12 + 1];
	int n = 0;
	for (unsigned port = 0; port < 8; port++) {
		for (auto const &row : descriptor_rows) {
			descriptors[n++] = {port, RETRO_DEVICE_JOYPAD, 0, row.id, row.text};
		}
	}
	descriptors[n] = {0, 0, 0, 0, nullptr};
	retro_environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, descriptors);
}

// Firmware paths are always files: a relative directory would make them
// names of built-in files, so it is taken from the working directory now.
static char *absolute_dir(char const *dir)
{
	if (vfs_path_is_external(dir)) {
		return strdup(dir);
	}
	char *cwd = path_current_dir();
	if (!cwd) {
		return strdup(dir);
	}
	char *abs = dir[0] ? path_append(cwd, dir) : strdup(cwd);
	free(cwd);
	return abs;
}

static void set_firmware_paths(char const *given)
{
	char *dir = absolute_dir(given);
	for (auto const &fw : firmware_paths) {
		set_config_path(fw.path, alloc_concat(dir, fw.file));
	}
	// The TMSS ROM goes by two names. The one that opens is taken, tmss.md
	// first; when neither does, the one that is there at all, so that the
	// refusal names the file that was tried and says what is wrong with it.
	char *tmss = alloc_concat(dir, "/tmss.md");
	if (!file_opens(tmss)) {
		char *bios = alloc_concat(dir, "/bios_MD.bin");
		if (file_opens(bios) || (!has_entry(tmss) && has_entry(bios))) {
			free(tmss);
			tmss = bios;
		} else {
			free(bios);
		}
	}
	set_config_path("system\0tmss_path\0", tmss);
	free(dir);
}

extern "C" void retro_set_environment(retro_environment_t cb)
{
	retro_environment = cb;
	if (!cb) {
		return;
	}
	send_input_descriptors();

	static retro_system_content_info_override const overrides[] = {
		{"md|gen|32x|sms|gg|sg|sg1|sc|sc3|sf7|col|vgm|flac|wav|bin|rom", false, false},
		{nullptr, false, false},
	};
	cb(RETRO_ENVIRONMENT_SET_CONTENT_INFO_OVERRIDE, (void *)overrides);

	core_options_announce(cb);

	retro_vfs_interface_info vfs = {1, nullptr};
	if (cb(RETRO_ENVIRONMENT_GET_VFS_INTERFACE, &vfs) && vfs.iface) {
		vfs_file_set_interface(vfs.iface, vfs.required_interface_version);
	}

	char const *dir = nullptr;
	// A front end without a system directory leaves the firmware paths at
	// their defaults; there is nothing to print then.
	if (cb(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &dir) && dir) {
		debug_message("system_dir: %s\n", dir);
		set_firmware_paths(dir);
	}
}

extern "C" void retro_set_video_refresh(retro_video_refresh_t cb)
{
	retro_video_refresh = cb;
}

extern "C" void retro_set_audio_sample(retro_audio_sample_t cb)
{
	(void)cb;
}

extern "C" void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb)
{
	retro_audio_batch = cb;
}

extern "C" void retro_set_input_poll(retro_input_poll_t cb)
{
	retro_input_poll = cb;
}

extern "C" void retro_set_input_state(retro_input_state_t cb)
{
	retro_input_state = cb;
}

extern "C" void retro_set_controller_port_device(unsigned port, unsigned device)
{
	(void)port;
	(void)device;
}

extern "C" void retro_init(void)
{
	retro_log_callback log = {nullptr};
	retro_log = nullptr;
	if (retro_environment && retro_environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log)) {
		retro_log = log.log;
	}
	lib_retro_log = retro_log ? lib_forward_log : nullptr;
	register_log_handler(lib_log_handler);
	state_sound_mark = render_audio_mark_now;
	state_sound_rewind = render_audio_rewind;
	// A placeholder rate until a game sets the real one.
	render_audio_initialized(AUDIO_FORMAT_S16, PLACEHOLDER_RATE, 2, AUDIO_CHUNK_FRAMES, 2);
}

// ---- AV information -------------------------------------------------------------

// An option answer replaces the default crop only when it is one of the
// offered numbers; anything else (no answer, "auto", a stray value) keeps the
// default, so the crop always stays inside the framebuffer.
static uint32_t override_overscan(char const *key, uint32_t def)
{
	char const *value = lib_get_variable(key);
	if (!value || !value[0] || strlen(value) > 2 || (value[0] == '0' && value[1])) {
		return def;
	}
	uint32_t n = 0;
	for (char const *c = value; *c; c++) {
		if (*c < '0' || *c > '9') {
			return def;
		}
		n = n * 10 + (*c - '0');
	}
	return n <= MAX_OVERSCAN ? n : def;
}

static void update_av_info()
{
	overscan_left  = override_overscan("korvane_overscan_left", 13);
	overscan_right = override_overscan("korvane_overscan_right", 14);
	overscan_top   = override_overscan("korvane_overscan_top", is_pal() ? 30 : 11);
	overscan_bot   = override_overscan("korvane_overscan_bottom", is_pal() ? 24 : 8);

	last_width = RENDER_FB_WIDTH;
	uint32_t width  = RENDER_FB_WIDTH - overscan_left - overscan_right;
	uint32_t height = full_frame_lines() - overscan_top - overscan_bot;
	last_height = height;
	av_info.geometry.base_width   = width;
	av_info.geometry.max_width    = width;
	av_info.geometry.base_height  = height;
	av_info.geometry.max_height   = height * 2;
	av_info.geometry.aspect_ratio = (float)(width * (is_pal() ? 1.1089517877571535 : 0.9142858303855024) / height);
	if (is_game_gear()) {
		av_info.geometry = {GG_WIDTH, GG_HEIGHT, GG_WIDTH, GG_HEIGHT, GG_ASPECT};
	}
	if (is_pal()) {
		av_info.timing.fps         = 53203395.0 / (3420.0 * 313.0);
		av_info.timing.sample_rate = 53203395.0 / 1008.0;
		sample_rate = 52781;
	} else {
		av_info.timing.fps         = 53693175.0 / (3420.0 * 262.0);
		av_info.timing.sample_rate = 53693175.0 / 1008.0;
		sample_rate = 53267;
	}
	render_audio_initialized(AUDIO_FORMAT_S16, sample_rate, 2, AUDIO_CHUNK_FRAMES, 2);
	if (current_system) {
		current_system->set_speed_percent(current_system, 100);
	}
}

extern "C" void retro_get_system_av_info(retro_system_av_info *info)
{
	*info = av_info;
}

// ---- presentation -----------------------------------------------------------------

// The Game Gear's window of the picture, whatever the VDP's width and the
// overscan options; its modes have no second field.
static void present_game_gear_window()
{
	if (last_width != GG_WIDTH || last_height != GG_HEIGHT) {
		retro_game_geometry geometry = {GG_WIDTH, GG_HEIGHT, 0, 0, GG_ASPECT};
		if (retro_environment) {
			retro_environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
		}
		last_width  = GG_WIDTH;
		last_height = GG_HEIGHT;
	}
	if (retro_video_refresh) {
		retro_video_refresh(fb + GG_TOP_ROW * RENDER_FB_WIDTH + GG_LEFT_COL, GG_WIDTH, GG_HEIGHT, RENDER_FB_PITCH);
	}
	frame_presented = 1;
}

// Sends the frame in `fb` to the video callback. `field` is the field the
// frame was drawn into, `width` the VDP's line width (347 or 283). A repeat
// shows the last picture again as it was: same field, same weaving.
static void present_framebuffer(uint8_t field, int width, bool repeat)
{
	if (is_game_gear()) {
		present_game_gear_window();
		return;
	}
	uint32_t crop_w = overscan_left + overscan_right;
	if (width > RENDER_FB_WIDTH || width <= (int)crop_w) {
		width = RENDER_FB_WIDTH;
	}
	uint32_t height       = full_frame_lines() - overscan_top - overscan_bot;
	uint32_t shown_width  = width - crop_w;
	bool     doubled;
	if (repeat) {
		doubled = last_doubled;
	} else {
		doubled = field != last_fb;
		last_fb = field;
	}
	uint32_t shown_height = doubled ? height * 2 : height;
	last_doubled     = doubled;
	last_frame_width = width;

	if (shown_width != last_width || shown_height != last_height) {
		double c = is_pal() ? 14.75 : 12.272727272727273;
		double m = is_pal() ? 53.203395 : 53.693175;
		double d = width == RENDER_FB_WIDTH ? 8 : 10;
		retro_game_geometry geometry = {
			shown_width, shown_height, 0, 0,
			(float)(c / (m / d) * 0.5 * shown_width / height),
		};
		if (retro_environment) {
			retro_environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
		}
		last_width  = shown_width;
		last_height = shown_height;
	}

	// The VDP puts line n of a field at row n of that field, and while it
	// weaves two fields those rows are every other framebuffer line; the crop
	// counts field lines, so it covers twice as many woven lines.
	uint32_t top_row = doubled ? overscan_top * 2 : overscan_top;
	if (retro_video_refresh) {
		retro_video_refresh(fb + top_row * RENDER_FB_WIDTH + overscan_left, shown_width, shown_height,
		                    RENDER_FB_PITCH);
	}
	frame_presented = 1;
}

// ---- load ---------------------------------------------------------------------------

// Puts the picture and the mixer back to what a fresh process starts with, so
// nothing of the last machine (its picture, standard, crop, field or rate)
// reaches the next one: the machine built next reports its own standard, and
// the AV update after it works from that.
static void reset_presentation()
{
	memset(fb, 0, sizeof(fb));
	video_standard   = VID_NTSC;
	overscan_left    = overscan_right = overscan_top = overscan_bot = 0;
	last_fb          = 0;
	last_doubled     = 0;
	last_frame_width = 0;
	frame_presented  = 0;
	render_audio_initialized(AUDIO_FORMAT_S16, PLACEHOLDER_RATE, 2, AUDIO_CHUNK_FRAMES, 2);
}

static bool is_cartridge_type(uint32_t type)
{
	switch (type) {
	case SYSTEM_GENESIS: case SYSTEM_SMS: case SYSTEM_GAME_GEAR: case SYSTEM_SG1000:
	case SYSTEM_SC3000: case SYSTEM_COLECOVISION: case SYSTEM_PICO: case SYSTEM_COPERA:
	case SYSTEM_32X:
		return true;
	default:
		return false;
	}
}

// A firmware image counts when it opens and its first 4 bytes are there and
// not all zero; *failure says why one that is there does not count.
static bool sh2_bios_usable(char const *path, firmware_failure *failure)
{
	vfs_file *f = open_firmware(path, failure);
	if (!f) {
		return false;
	}
	uint8_t  head[4] = {0, 0, 0, 0};
	uint32_t got     = read_opened_firmware(f, head, sizeof(head), failure);
	vfs_fclose(f);
	bool usable = got == sizeof(head) && (head[0] | head[1] | head[2] | head[3]);
	if (!usable && got && failure) {
		if (got < sizeof(head)) {
			snprintf(failure->why, sizeof(failure->why), "it is too short (%u byte%s)", got, got == 1 ? "" : "s");
		} else {
			snprintf(failure->why, sizeof(failure->why), "its first 4 bytes are zero");
		}
	}
	return usable;
}

static char const *config_string(char const *path, char const *def)
{
	tern_val d;
	d.ptrval = (void *)def;
	return (char const *)tern_find_path_default(config, path, d, TVAL_PTR).ptrval;
}

// A disc is read sector by sector from its files as the drive asks, and a
// sheet names further files beside itself: neither works from a copy in
// memory, which would only reach a machine as a cartridge or nothing.
static bool is_disc_content(retro_game_info const *info)
{
	if (info->path) {
		char *ext = path_extension(info->path);
		for (char const *disc : disc_extensions) {
			if (ext_is(ext, disc)) {
				free(ext);
				return true;
			}
		}
		free(ext);
	}
	for (char const *magic : disc_magics) {
		if (info->size >= strlen(magic) && !memcmp(info->data, magic, strlen(magic))) {
			return true;
		}
	}
	return false;
}

// Fills `media` from memory: a zeroed buffer of the same power-of-two size
// (at least 512 KiB) that load_media gives a file of that size.
static bool copy_content(retro_game_info const *info)
{
	if (info->size > MEMORY_CONTENT_LIMIT) {
		warning("%zu byte image is larger than the %zu byte limit, refusing to load it\n", info->size,
		        MEMORY_CONTENT_LIMIT);
		return false;
	}
	char *extension = info->path ? path_extension(info->path) : nullptr;
	if (media_refuse_archive(info->path ? info->path : "The content", (uint8_t const *)info->data,
	                         (uint32_t)info->size, extension)) {
		free(extension);
		return false;
	}
	// The libretro convention is that a front end unpacks what it hands
	// over; gzip bytes under a .gz name that reach the core unpacked would
	// otherwise be taken for a cartridge, or for nothing, without a word of why.
	if (ext_is(extension, "gz") && vfs_is_gzip((uint8_t const *)info->data, info->size)) {
		warning("%s is a gzip file, which korvane unpacks only when it reads it from its path: hand over its "
		        "path or unpack it first\n", info->path);
		free(extension);
		return false;
	}
	if (info->path) {
		media.path = info->path;
		media_set_names(&media, info->path, extension);   // takes the extension over
	}
	uint32_t size     = (uint32_t)info->size;
	uint32_t capacity = nearest_pow2(size);
	if (capacity < MIN_IMAGE_BUFFER) {
		capacity = MIN_IMAGE_BUFFER;
	}
	media.buffer = aligned_calloc(capacity, 1, 16);
	if (!media.buffer) {
		fatal_error("Failed to allocate %u bytes for the image\n", capacity);
	}
	memcpy(media.buffer, info->data, size);
	media.size = size;
	return true;
}

// The load steps that run under the recovery point; a fatal error anywhere
// in here comes back to lib_load instead of returning.
static bool lib_load_steps(retro_game_info const *info)
{
	apply_core_options();

	if (info->path) {
		char *ext = path_extension(info->path);
		for (char const *refused : refused_disc_extensions) {
			if (ext && !strcasecmp(ext, refused)) {
				free(ext);
				warning("%s: korvane cannot read this disc image format, use a cue/toc sheet or an iso instead\n",
				        info->path);
				return false;
			}
		}
		free(ext);
	}

	if (info->data && is_disc_content(info)) {
		warning("%s is a disc image: disc images are read from a path, not handed over in memory\n",
		        info->path ? info->path : "The content");
		return false;
	}
	if (info->data) {
		if (!copy_content(info)) {
			release_media();
			return false;
		}
	} else if (!load_media(info->path, &media, &stype)) {
		release_media();
		return false;
	}

	char const *chosen = lib_get_variable("korvane_system_type");
	bool        forced = false;
	if (chosen) {
		for (auto const &row : system_type_values) {
			if (!strcmp(chosen, row.value)) {
				stype  = row.type;
				forced = true;
			}
		}
	}
	if (!forced && stype == SYSTEM_UNKNOWN) {
		stype = detect_system_type(&media);
	}
	// A name that still ends in .gz was not inflated. Without the gzip bytes
	// at its start it is no gzip file at all, which says more than that no
	// machine runs it.
	if (stype == SYSTEM_UNKNOWN && ext_is(media.extension, "gz")
	    && !vfs_is_gzip((uint8_t const *)media.buffer, media.size)) {
		warning("%s is not a gzip file\n", info->path);
		release_media();
		return false;
	}
	if (stype == SYSTEM_UNKNOWN) {
		warning("No machine korvane knows can run %s\n", info->path ? info->path : "this image");
		release_media();
		return false;
	}

	if (is_cartridge_type(stype) && media.size > CARTRIDGE_SIZE_LIMIT) {
		warning("%u byte image was detected as a cartridge, refusing to load it\n", media.size);
		release_media();
		return false;
	}

	if (stype == SYSTEM_32X || stype == SYSTEM_32X_CD) {
		firmware_failure main_failure, sub_failure;
		char const *main_bios = config_string("system\0s32x_main_bios\0", "32X_M_BIOS.bin");
		char const *sub_bios  = config_string("system\0s32x_sub_bios\0", "32X_S_BIOS.bin");
		bool        main_ok   = sh2_bios_usable(main_bios, &main_failure);
		bool        sub_ok    = sh2_bios_usable(sub_bios, &sub_failure);
		firmware_pair const pair = {"32X Main and Sub SH-2 BIOS", "32X Main SH-2 BIOS", main_bios,
		                            "32X Sub SH-2 BIOS", sub_bios};
		if (!main_ok && !sub_ok) {
			warn_firmware_pair_missing(&pair, main_failure.why, sub_failure.why);
		} else if (!main_ok || !sub_ok) {
			warn_firmware_missing(main_ok ? pair.second_what : pair.first_what, main_ok ? sub_bios : main_bios,
			                      main_ok ? sub_failure.why : main_failure.why);
		}
		if (!main_ok || !sub_ok) {
			release_media();
			return false;
		}
	}

	// The image as read, before the machine may change it (byte order, a
	// flash cartridge's save over its program): what its save states name.
	// A machine without states is spared hashing a large music file. Held
	// for the load, so that the ROM database finds the cartridge by this
	// digest rather than reading the image a second time.
	uint8_t digest[20] = {};
	if (media.buffer && media.size && system_type_keeps_states(stype)) {
		sha1_hold_image((uint8_t const *)media.buffer, media.size, digest);
	}

	// The allocator takes the image buffer over only by returning a machine;
	// until then the buffer is this layer's, whatever way the load ends.
	// Every refusal says why: an allocator that returns no machine without a
	// message of its own gets one.
	last_warning[0] = 0;
	reset_presentation();
	system_header *sys  = lib_alloc_system(stype, &media, 0, 0);
	load_recovery_armed = false;
	if (!sys) {
		if (!last_warning[0]) {
			warning("No machine could be built for this image (machine type %u)\n", stype);
		}
		release_media();
		return false;
	}
	current_system = sys;
	started        = 0;
	memcpy(sys->game_digest, digest, sizeof(digest));
	memset(prev_state, 0, sizeof(prev_state));

	retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
	if (retro_environment) {
		retro_environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format);
	}
	update_av_info();
	return true;
}

// Asks the front end where saves go and reads the game's saves before its
// first frame; a front end that answers nothing gets no save files.
static void lib_attach_saves()
{
	char const *dir = nullptr;
	if (retro_environment && retro_environment(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &dir) && dir) {
		saves_attach(current_system, dir, media.name);
	}
}

static bool lib_load(retro_game_info const *info)
{
	stype = SYSTEM_UNKNOWN;
	load_guard_begin();
	if (setjmp(load_recovery)) {
		// lib_fatal_error has disarmed the point already. What the allocator
		// made goes first: the half-built machine may still point into the
		// image, which the medium owns until a machine is returned.
		load_guard_end(true);
		sha1_release_image();
		release_media();
		current_system = nullptr;
		return false;
	}
	load_recovery_armed = true;
	bool ok = lib_load_steps(info);
	load_recovery_armed = false;
	load_guard_end(!ok);
	sha1_release_image();
	return ok;
}

extern "C" bool retro_load_game(retro_game_info const *info)
{
	last_warning[0] = 0;
	log_flush_repeats();
	if (current_system) {
		retro_unload_game();
	}
	bool ok = info && (info->path || info->data) && lib_load(info);
	if (ok) {
		lib_attach_saves();
	}
	if (!ok && last_warning[0] && retro_environment) {
		retro_message msg = {last_warning, MESSAGE_FRAMES};
		retro_environment(RETRO_ENVIRONMENT_SET_MESSAGE, &msg);
	}
	return ok;
}

extern "C" void retro_unload_game(void)
{
	if (!current_system) {
		return;
	}
	dc_primed = false;
	system_header *sys = current_system;
	saves_detach(sys);
	// The machine owns the image buffer now and frees it itself; it may still
	// look at the medium while it shuts down, so the record goes after it.
	sys->free_context(sys);
	current_system = nullptr;
	started        = 0;
	media_release_taken(&media);
	log_flush_repeats();
}

extern "C" void retro_deinit(void)
{
	if (current_system) {
		retro_unload_game();
	}
}

extern "C" void retro_reset(void)
{
	if (current_system) {
		current_system->soft_reset(current_system);
	}
}

// ---- audio hand-off ------------------------------------------------------------------

// First-order DC blocker per channel, y = x - x_prev + R y_prev, in single
// precision; the first chunk after a load primes it with its own first frame
// so that a machine starting at a non-zero level does not thump.
static void dc_block(int16_t *samples, uint32_t frames)
{
	float r = 1.0f - 31.415926f / (float)sample_rate;
	if (!dc_primed && frames) {
		dc_x_prev[0] = samples[0];
		dc_x_prev[1] = samples[1];
		dc_y_prev[0] = dc_y_prev[1] = 0;
		dc_primed    = true;
	}
	for (uint32_t i = 0; i < frames * 2; i++) {
		int   ch = i & 1;
		float x  = samples[i];
		float y  = x - dc_x_prev[ch] + r * dc_y_prev[ch];
		dc_x_prev[ch] = x;
		dc_y_prev[ch] = y;
		if (y > 32767.0f) {
			samples[i] = 32767;
		} else if (y < -32768.0f) {
			samples[i] = -32768;
		} else {
			samples[i] = (int16_t)y;
		}
	}
}

static void flush_audio()
{
	if (!retro_audio_batch) {
		return;
	}
	static int16_t chunk_buf[AUDIO_CHUNK_FRAMES * 2];
	uint32_t n = audio_buffered();
	while (n > 0) {
		uint32_t chunk = n < AUDIO_CHUNK_FRAMES ? n : AUDIO_CHUNK_FRAMES;
		mix_and_convert(chunk_buf, (int)(chunk * 4), nullptr);
		dc_block(chunk_buf, chunk);
		retro_audio_batch(chunk_buf, chunk);
		n -= chunk;
	}
}

// ---- one frame ------------------------------------------------------------------------

extern "C" void retro_run(void)
{
	system_header *sys = current_system;
	if (!sys) {
		return;
	}
	bool updated = false;
	if (retro_environment && retro_environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated) {
		apply_core_options();
		update_av_info();
		if (sys->config_updated) {
			sys->config_updated(sys);
		}
	}

	if (retro_input_poll) {
		retro_input_poll();
	}
	for (unsigned port = 0; port < 2; port++) {
		for (unsigned id = 0; id < 12; id++) {
			int16_t value = retro_input_state ? retro_input_state(port, RETRO_DEVICE_JOYPAD, 0, id) : 0;
			if (value == prev_state[port][id]) {
				continue;
			}
			if (value) {
				sys->gamepad_down(sys, port + 1, joypad_to_button[id]);
			} else {
				sys->gamepad_up(sys, port + 1, joypad_to_button[id]);
			}
			prev_state[port][id] = value;
		}
	}

	frame_presented = 0;
	log_fold_repeats(true);   // the guest program's warnings, however often it repeats them
	if (!started) {
		started = 1;
		// The game plays from here: a file of the wrong size found at the
		// load goes aside now, and the saves are the game's to write.
		saves_begin(sys);
		sys->start_context(sys, nullptr);
	} else {
		sys->resume_context(sys);
	}
	log_fold_repeats(false);
	if (!frame_presented) {
		present_framebuffer(last_fb, last_frame_width ? last_frame_width : RENDER_FB_WIDTH, true);
	}
	flush_audio();
	saves_frame_done(sys);
}

// ---- host hooks -------------------------------------------------------------------------

uint32_t render_map_color(uint8_t r, uint8_t g, uint8_t b)
{
	return (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

uint32_t *render_get_framebuffer(uint8_t which, int *pitch)
{
	which   = which ? 1 : 0;
	*pitch  = which == last_fb ? RENDER_FB_PITCH : RENDER_FB_PITCH * 2;
	return which ? fb + RENDER_FB_WIDTH : fb;
}

void render_framebuffer_updated(uint8_t which, int width)
{
	present_framebuffer(which ? 1 : 0, width, false);
	if (current_system) {
		system_request_exit(current_system, 0);
	}
}

uint8_t render_get_active_framebuffer()
{
	return 0;
}

void render_set_video_standard(int standard)
{
	video_standard = standard;
}

uint32_t render_overscan_top()
{
	return overscan_top;
}

uint32_t render_overscan_bot()
{
	return overscan_bot;
}

uint8_t render_fullscreen()
{
	return 1;
}

uint8_t render_should_release_on_exit()
{
	return 0;
}

uint8_t render_create_window(char const *caption, uint32_t width, uint32_t height, window_close_handler on_close)
{
	(void)caption;
	(void)width;
	(void)height;
	(void)on_close;
	return 0;
}

void render_destroy_window(uint8_t which)
{
	(void)which;
}

// The front end paces by video frames, not by the audio device.
uint8_t render_is_audio_sync()
{
	return 0;
}

uint32_t render_min_buffered()
{
	return 2048;
}

uint32_t render_audio_syncs_per_sec()
{
	return 1000;
}

void render_do_audio_ready(audio_source *src)
{
	src->read_end = src->buffer_pos;
}

void *render_new_audio_opaque()
{
	return nullptr;
}

// One thread: the audio hooks below have nothing to guard or signal.
void render_free_audio_opaque(void *opaque)
{
	(void)opaque;
}

void render_lock_audio() {}
void render_unlock_audio() {}

void render_audio_created(audio_source *src)
{
	(void)src;
}

void render_source_paused(audio_source *src, uint8_t remaining_sources)
{
	(void)src;
	(void)remaining_sources;
}

void render_source_resumed(audio_source *src)
{
	(void)src;
}

void render_buffer_consumed() {}

void bindings_set_mouse_mode(uint8_t mode)
{
	(void)mode;
}

void bindings_release_capture() {}
void bindings_reacquire_capture() {}
void process_events() {}

system_media *current_media()
{
	return &media;
}

void init_terminal() {}

void scope_add_sample(void *scope, int channel, int16_t sample, uint8_t trigger)
{
	(void)scope;
	(void)channel;
	(void)sample;
	(void)trigger;
}

void upd_debugger(void *context, uint32_t address)
{
	(void)context;
	(void)address;
}
