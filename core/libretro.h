// The libretro API as this program uses it: core functions, callback types,
// environment commands, device ids and the records passed across the API.
// Component: libkorvane (numbers are those of the published libretro API).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// Fixes the binary contract between a libretro front end and the core: numbers, record layouts and
// signatures on which both must agree. The front end calls the extern "C" functions at the end;
// the core answers through the callbacks handed to the retro_set_ functions, and makes its other
// requests through the environment callback, as a command number with an untyped pointer. The
// usual order is retro_set_environment, retro_init, retro_load_game, retro_run once per frame,
// retro_unload_game, retro_deinit. Changing a number or reordering members on one side compiles
// cleanly, yet makes the other side misread memory.
#define RETRO_API_VERSION 1

/* Input device types. A subclass carries its base type in the low 8 bits. */
#define RETRO_DEVICE_TYPE_SHIFT 8
// Works out to 255, so device & 255 recovers the base type from a subclass id.
#define RETRO_DEVICE_MASK ((1 << RETRO_DEVICE_TYPE_SHIFT) - 1)
// The +1 keeps subclass 0 apart from the plain base type: base 1 (joypad) with id 0 gives (1 << 8)
// | 1 = 257, and 257 & 255 gives 1 again.
#define RETRO_DEVICE_SUBCLASS(base, id) ((((id) + 1) << RETRO_DEVICE_TYPE_SHIFT) | (base))

#define RETRO_DEVICE_NONE     0
#define RETRO_DEVICE_JOYPAD   1
#define RETRO_DEVICE_MOUSE    2
#define RETRO_DEVICE_KEYBOARD 3
#define RETRO_DEVICE_LIGHTGUN 4
#define RETRO_DEVICE_ANALOG   5
#define RETRO_DEVICE_POINTER  6

/* Joypad button ids (the layout of a SNES-style pad). */
#define RETRO_DEVICE_ID_JOYPAD_B      0
#define RETRO_DEVICE_ID_JOYPAD_Y      1
#define RETRO_DEVICE_ID_JOYPAD_SELECT 2
#define RETRO_DEVICE_ID_JOYPAD_START  3
#define RETRO_DEVICE_ID_JOYPAD_UP     4
#define RETRO_DEVICE_ID_JOYPAD_DOWN   5
#define RETRO_DEVICE_ID_JOYPAD_LEFT   6
#define RETRO_DEVICE_ID_JOYPAD_RIGHT  7
#define RETRO_DEVICE_ID_JOYPAD_A      8
#define RETRO_DEVICE_ID_JOYPAD_X      9
#define RETRO_DEVICE_ID_JOYPAD_L      10
#define RETRO_DEVICE_ID_JOYPAD_R      11
#define RETRO_DEVICE_ID_JOYPAD_L2     12
#define RETRO_DEVICE_ID_JOYPAD_R2     13
#define RETRO_DEVICE_ID_JOYPAD_L3     14
#define RETRO_DEVICE_ID_JOYPAD_R3     15
// Not a button but a request for the whole pad in one input-state call, with bit n standing for
// button id n: B and Start held give 1 | 8 = 9. R3 is bit 15, the sign bit of the int16_t result,
// so test bits rather than comparing with zero. Ask GET_INPUT_BITMASKS first, since a front end
// may not support it.
#define RETRO_DEVICE_ID_JOYPAD_MASK   256

#define RETRO_REGION_NTSC 0
#define RETRO_REGION_PAL  1

// The kind of memory sits in the low 8 bits of an id, so mask before comparing with the kinds
// below.
#define RETRO_MEMORY_MASK       0xff
#define RETRO_MEMORY_SAVE_RAM   0
#define RETRO_MEMORY_RTC        1
#define RETRO_MEMORY_SYSTEM_RAM 2
#define RETRO_MEMORY_VIDEO_RAM  3

/* Passed as the video data pointer when a frame lives in a hardware context. */
#define RETRO_HW_FRAME_BUFFER_VALID ((void *)-1)

/* Environment commands. Experimental ones carry the 0x10000 flag. */
#define RETRO_ENVIRONMENT_EXPERIMENTAL 0x10000
#define RETRO_ENVIRONMENT_PRIVATE      0x20000

// The command decides what type the data pointer must have, and the compiler can't check it
// through void *. The numbering has gaps (4, 5, 20 and 43 are absent here), so a number can't be
// derived from a row's position.
#define RETRO_ENVIRONMENT_SET_ROTATION                  1
#define RETRO_ENVIRONMENT_GET_OVERSCAN                  2
#define RETRO_ENVIRONMENT_GET_CAN_DUPE                  3
#define RETRO_ENVIRONMENT_SET_MESSAGE                   6  /* const retro_message *         */
#define RETRO_ENVIRONMENT_SHUTDOWN                      7
#define RETRO_ENVIRONMENT_SET_PERFORMANCE_LEVEL         8
#define RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY          9  /* const char **                 */
#define RETRO_ENVIRONMENT_SET_PIXEL_FORMAT              10 /* const retro_pixel_format *    */
#define RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS         11 /* const retro_input_descriptor *, id-less end row */
#define RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK         12
#define RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE    13
#define RETRO_ENVIRONMENT_SET_HW_RENDER                 14
// The core fills in key before the call and the front end fills in value, which can still be null
// afterwards; test it before comparing strings.
#define RETRO_ENVIRONMENT_GET_VARIABLE                  15 /* retro_variable *              */
#define RETRO_ENVIRONMENT_SET_VARIABLES                 16 /* const retro_variable *, null-key end row */
#define RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE           17 /* bool *                        */
#define RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME           18 /* const bool *                  */
#define RETRO_ENVIRONMENT_GET_LIBRETRO_PATH             19
#define RETRO_ENVIRONMENT_SET_FRAME_TIME_CALLBACK       21
#define RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK            22
#define RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE          23
#define RETRO_ENVIRONMENT_GET_INPUT_DEVICE_CAPABILITIES 24
// The flag is part of the number sent: 25 | 0x10000 is 65561, and a front end that is sent a bare
// 25 sees a different command.
#define RETRO_ENVIRONMENT_GET_SENSOR_INTERFACE          (25 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_CAMERA_INTERFACE          (26 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_LOG_INTERFACE             27 /* retro_log_callback *          */
#define RETRO_ENVIRONMENT_GET_PERF_INTERFACE            28
#define RETRO_ENVIRONMENT_GET_LOCATION_INTERFACE        29
#define RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY     30
#define RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY            31 /* const char **                 */
#define RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO            32
#define RETRO_ENVIRONMENT_SET_PROC_ADDRESS_CALLBACK     33
#define RETRO_ENVIRONMENT_SET_SUBSYSTEM_INFO            34
#define RETRO_ENVIRONMENT_SET_CONTROLLER_INFO           35
#define RETRO_ENVIRONMENT_SET_MEMORY_MAPS               (36 | RETRO_ENVIRONMENT_EXPERIMENTAL)
// Takes only the geometry half of retro_system_av_info, for a change of picture size within the
// maximum already announced. A change of timing or of the maximum needs SET_SYSTEM_AV_INFO.
#define RETRO_ENVIRONMENT_SET_GEOMETRY                  37 /* const retro_game_geometry *   */
#define RETRO_ENVIRONMENT_GET_USERNAME                  38
#define RETRO_ENVIRONMENT_GET_LANGUAGE                  39
#define RETRO_ENVIRONMENT_GET_CURRENT_SOFTWARE_FRAMEBUFFER (40 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE       (41 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS      (42 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS      44
#define RETRO_ENVIRONMENT_GET_VFS_INTERFACE             (45 | RETRO_ENVIRONMENT_EXPERIMENTAL) /* retro_vfs_interface_info * */
#define RETRO_ENVIRONMENT_GET_LED_INTERFACE             (46 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE        (47 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_MIDI_INTERFACE            (48 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_FASTFORWARDING            (49 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE       (50 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_INPUT_BITMASKS            (51 | RETRO_ENVIRONMENT_EXPERIMENTAL)
// Ask this before choosing how to announce options: 2 or more allows SET_CORE_OPTIONS_V2, 1 allows
// SET_CORE_OPTIONS, and a refused call leaves the older SET_VARIABLES.
#define RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION      52 /* unsigned *                    */
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS              53
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL         54
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY      55
#define RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER       56
#define RETRO_ENVIRONMENT_GET_DISK_CONTROL_INTERFACE_VERSION 57
#define RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE 58
#define RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION 59
#define RETRO_ENVIRONMENT_SET_MESSAGE_EXT               60
#define RETRO_ENVIRONMENT_GET_INPUT_MAX_USERS           61
#define RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK 62
#define RETRO_ENVIRONMENT_SET_MINIMUM_AUDIO_LATENCY     63
#define RETRO_ENVIRONMENT_SET_FASTFORWARDING_OVERRIDE   64
#define RETRO_ENVIRONMENT_SET_CONTENT_INFO_OVERRIDE     65 /* const retro_system_content_info_override *, null end row */
#define RETRO_ENVIRONMENT_GET_GAME_INFO_EXT             66
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2           67 /* const retro_core_options_v2 * */
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL      68
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS_UPDATE_DISPLAY_CALLBACK 69
#define RETRO_ENVIRONMENT_SET_VARIABLE                  70

// A core that sets no format is read as 0RGB1555. The choice also fixes the pixel size behind the
// video callback: 4 bytes for XRGB8888, 2 for the other two real formats.
enum retro_pixel_format {
	RETRO_PIXEL_FORMAT_0RGB1555 = 0,
	RETRO_PIXEL_FORMAT_XRGB8888 = 1,
	RETRO_PIXEL_FORMAT_RGB565   = 2,
	// Forces the enum's underlying type to be wide enough for INT_MAX, so a compiler can't shrink
	// it to a byte and change what a pointer to it addresses.
	RETRO_PIXEL_FORMAT_UNKNOWN  = INT_MAX
};

enum retro_log_level {
	RETRO_LOG_DEBUG = 0,
	RETRO_LOG_INFO  = 1,
	RETRO_LOG_WARN  = 2,
	RETRO_LOG_ERROR = 3,
	RETRO_LOG_DUMMY = INT_MAX
};

/* Callbacks the front end hands to the core. */
typedef bool (*retro_environment_t)(unsigned cmd, void *data);
// pitch is the distance between line starts in bytes, not pixels, and may exceed the visible line:
// 320 pixels of XRGB8888 need at least 1280. Null data repeats the last frame, which is allowed
// where GET_CAN_DUPE reported true.
typedef void (*retro_video_refresh_t)(const void *data, unsigned width, unsigned height, size_t pitch);
typedef void (*retro_audio_sample_t)(int16_t left, int16_t right);
// frames counts pairs, so 800 frames read 1600 int16_t values, or 3200 bytes. The result is the
// number of frames taken.
typedef size_t (*retro_audio_sample_batch_t)(const int16_t *data, size_t frames); /* frames of L,R pairs */
typedef void (*retro_input_poll_t)(void);
typedef int16_t (*retro_input_state_t)(unsigned port, unsigned device, unsigned index, unsigned id);
// Text that is not itself a format must go through "%s", or a percent sign in it would be read as
// a conversion.
typedef void (*retro_log_printf_t)(enum retro_log_level level, const char *fmt, ...);

struct retro_log_callback {
	retro_log_printf_t log;
};

struct retro_message {
	const char *msg;     /* text to show                    */
	unsigned    frames;  /* how many frames it stays shown  */
};

struct retro_input_descriptor {
	unsigned    port;
	unsigned    device;
	unsigned    index;
	unsigned    id;
	const char *description;  /* null ends the list */
};

struct retro_system_info {
	const char *library_name;
	const char *library_version;
	const char *valid_extensions;  /* "|"-separated, no dots */
	// When true, the front end passes a path and need not load the image, so retro_load_game can't
	// count on data being there.
	bool        need_fullpath;
	bool        block_extract;
};

struct retro_system_content_info_override {
	const char *extensions;        /* null ends the list */
	bool        need_fullpath;
	// When true, the image buffer stays valid until the game is unloaded; otherwise the core must
	// copy what it needs before retro_load_game returns.
	bool        persistent_data;
};

// The base size is the nominal picture; the max size bounds the frames sent later, and front ends
// size their buffers by it, so a larger frame must not be sent. With aspect_ratio 0, a 320 by 224
// base is shown at about 1.43.
struct retro_game_geometry {
	unsigned base_width;
	unsigned base_height;
	unsigned max_width;
	unsigned max_height;
	float    aspect_ratio;  /* 0 or less: width / height */
};

// The two rates together set the average audio per retro_run: 48000 / 60 is 800 frames. They are
// doubles because real machines rarely run at whole rates.
struct retro_system_timing {
	double fps;
	double sample_rate;
};

struct retro_system_av_info {
	struct retro_game_geometry geometry;
	struct retro_system_timing timing;
};

struct retro_variable {
	const char *key;
	const char *value;  /* null when the front end has no value */
};

struct retro_game_info {
	const char *path;
	const void *data;   /* image in memory, or null when the core reads the path */
	size_t      size;
	const char *meta;
};

/* Core options, versions 1 and 2. */
#define RETRO_NUM_CORE_OPTION_VALUES_MAX 128

struct retro_core_option_value {
	const char *value;  /* null ends the list */
	const char *label;  /* null: the value is its own label */
};

struct retro_core_option_definition {
	const char *key;
	const char *desc;
	const char *info;
	// The null end row takes a slot, so at most 127 values fit. A shorter initializer leaves the
	// remaining slots null, which ends the list by itself.
	struct retro_core_option_value values[RETRO_NUM_CORE_OPTION_VALUES_MAX];
	const char *default_value;
};

struct retro_core_option_v2_category {
	const char *key;   /* null ends the list */
	const char *desc;
	const char *info;
};

struct retro_core_option_v2_definition {
	const char *key;   /* null ends the list */
	const char *desc;
	const char *desc_categorized;
	const char *info;
	const char *info_categorized;
	// Must match the key of a category row; null leaves the option outside any category.
	const char *category_key;
	struct retro_core_option_value values[RETRO_NUM_CORE_OPTION_VALUES_MAX];
	// Must equal the value string of one of the rows above, not its label.
	const char *default_value;
};

struct retro_core_options_v2 {
	struct retro_core_option_v2_category   *categories;
	struct retro_core_option_v2_definition *definitions;
};

// us is the English set and is required; local may be null, and the English text then stands in.
struct retro_core_options_v2_intl {
	struct retro_core_options_v2 *us;
	struct retro_core_options_v2 *local;
};

/* File-system interface offered by a front end (GET_VFS_INTERFACE). */
#define RETRO_VFS_FILE_ACCESS_READ            (1 << 0)
#define RETRO_VFS_FILE_ACCESS_WRITE           (1 << 1)
#define RETRO_VFS_FILE_ACCESS_READ_WRITE      (RETRO_VFS_FILE_ACCESS_READ | RETRO_VFS_FILE_ACCESS_WRITE)
// Decides whether opening for writing keeps the old contents. WRITE alone (2) starts the file
// empty; WRITE with this flag (2 | 4 = 6) keeps an existing file's bytes.
#define RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING (1 << 2)

#define RETRO_VFS_FILE_ACCESS_HINT_NONE            0
#define RETRO_VFS_FILE_ACCESS_HINT_FREQUENT_ACCESS (1 << 0)

#define RETRO_VFS_SEEK_POSITION_START   0
#define RETRO_VFS_SEEK_POSITION_CURRENT 1
#define RETRO_VFS_SEEK_POSITION_END     2

// Declared but not defined here: the core holds pointers to these two types and passes them back,
// while their contents belong to the front end.
struct retro_vfs_file_handle;
struct retro_vfs_dir_handle;

typedef const char *(*retro_vfs_get_path_t)(struct retro_vfs_file_handle *stream);
typedef struct retro_vfs_file_handle *(*retro_vfs_open_t)(const char *path, unsigned mode, unsigned hints);
typedef int (*retro_vfs_close_t)(struct retro_vfs_file_handle *stream);
typedef int64_t (*retro_vfs_size_t)(struct retro_vfs_file_handle *stream);
typedef int64_t (*retro_vfs_truncate_t)(struct retro_vfs_file_handle *stream, int64_t length);
typedef int64_t (*retro_vfs_tell_t)(struct retro_vfs_file_handle *stream);
typedef int64_t (*retro_vfs_seek_t)(struct retro_vfs_file_handle *stream, int64_t offset, int seek_position);
// Returns the number of bytes read, or -1 on failure. It can be less than len at the end of the
// file, so compare it with the length asked for.
typedef int64_t (*retro_vfs_read_t)(struct retro_vfs_file_handle *stream, void *s, uint64_t len);
typedef int64_t (*retro_vfs_write_t)(struct retro_vfs_file_handle *stream, const void *s, uint64_t len);
typedef int (*retro_vfs_flush_t)(struct retro_vfs_file_handle *stream);
typedef int (*retro_vfs_remove_t)(const char *path);
typedef int (*retro_vfs_rename_t)(const char *old_path, const char *new_path);
// Returns flag bits, with 0 meaning that the path is not valid. The size goes out through an
// int32_t, which tops out at 2147483647 bytes; the size call on an open file is 64 bits wide.
typedef int (*retro_vfs_stat_t)(const char *path, int32_t *size);
typedef int (*retro_vfs_mkdir_t)(const char *dir);
typedef struct retro_vfs_dir_handle *(*retro_vfs_opendir_t)(const char *dir, bool include_hidden);
// Steps to the next entry, so it must succeed once before the first name is read; false ends the
// listing.
typedef bool (*retro_vfs_readdir_t)(struct retro_vfs_dir_handle *dirstream);
typedef const char *(*retro_vfs_dirent_get_name_t)(struct retro_vfs_dir_handle *dirstream);
typedef bool (*retro_vfs_dirent_is_dir_t)(struct retro_vfs_dir_handle *dirstream);
typedef int (*retro_vfs_closedir_t)(struct retro_vfs_dir_handle *dirstream);

// The member order is the layout shared with the front end, and later versions append, so an
// insertion would shift each pointer after it. Don't touch members of a version above the one
// obtained: an older front end's table may end before them.
struct retro_vfs_interface {
	/* version 1 */
	retro_vfs_get_path_t        get_path;
	retro_vfs_open_t            open;
	retro_vfs_close_t           close;
	retro_vfs_size_t            size;
	retro_vfs_tell_t            tell;
	retro_vfs_seek_t            seek;
	retro_vfs_read_t            read;
	retro_vfs_write_t           write;
	retro_vfs_flush_t           flush;
	retro_vfs_remove_t          remove;
	retro_vfs_rename_t          rename;
	/* version 2 */
	retro_vfs_truncate_t        truncate;
	/* version 3 */
	retro_vfs_stat_t            stat;
	retro_vfs_mkdir_t           mkdir;
	retro_vfs_opendir_t         opendir;
	retro_vfs_readdir_t         readdir;
	retro_vfs_dirent_get_name_t dirent_get_name;
	retro_vfs_dirent_is_dir_t   dirent_is_dir;
	retro_vfs_closedir_t        closedir;
};

// The core writes the lowest version it can work with, then sends GET_VFS_INTERFACE: 2 if it needs
// truncate, 3 if it needs stat or the directory calls. Use iface only if that call returned true.
struct retro_vfs_interface_info {
	uint32_t                    required_interface_version;  /* set by the core */
	struct retro_vfs_interface *iface;                       /* set by the front end */
};

/* Core functions. The front end calls these directly inside this executable. */
extern "C" {
// Comes before retro_init, so the core can already ask for services and announce options there.
void retro_set_environment(retro_environment_t cb);
void retro_set_video_refresh(retro_video_refresh_t cb);
void retro_set_audio_sample(retro_audio_sample_t cb);
void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb);
void retro_set_input_poll(retro_input_poll_t cb);
void retro_set_input_state(retro_input_state_t cb);

void retro_init(void);
void retro_deinit(void);
unsigned retro_api_version(void);

void retro_get_system_info(struct retro_system_info *info);
// Meaningful after a successful retro_load_game, since size and rates can depend on the game.
void retro_get_system_av_info(struct retro_system_av_info *info);
void retro_set_controller_port_device(unsigned port, unsigned device);

void retro_reset(void);
// Advances one video frame. The core must call the input poll callback at least once in it before
// relying on button states.
void retro_run(void);

// Front ends may allocate their state buffer once from this, so the size must not grow past the
// first answer while the game stays loaded.
size_t retro_serialize_size(void);
bool retro_serialize(void *data, size_t size);
bool retro_unserialize(const void *data, size_t size);

void retro_cheat_reset(void);
void retro_cheat_set(unsigned index, bool enabled, const char *code);

// False tells the front end that no game is running. A fatal_error raised under it passes through
// lib_fatal_error, which jumps to load_recovery while that is armed and so does not reach exit(1).
// Such a jump returns through none of the frames between, which is why the allocator's resources
// are registered with load_guard_add.
bool retro_load_game(const struct retro_game_info *game);
bool retro_load_game_special(unsigned game_type, const struct retro_game_info *info, size_t num_info);
void retro_unload_game(void);

unsigned retro_get_region(void);
// Pairs with retro_get_memory_size for the same id: the front end may read and write that many
// bytes directly through the pointer, for instance to restore save RAM after a load. A kind the
// game lacks gives null here and 0 there.
void *retro_get_memory_data(unsigned id);
size_t retro_get_memory_size(unsigned id);
}
