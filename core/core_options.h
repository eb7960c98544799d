// The 21 core options: their table, the announcement to the front end (core
// options v2 or SET_VARIABLES), the copy of the answers into `config` and the
// low-pass cutoff read back from it. Component: libkorvane (core options).
#pragma once
#include <cstdint>

#include "core/libretro.h"

struct tern_node;

struct core_option_value {
	char const *value;
	char const *label;
};

// One option. `values` ends with a null pair; its first value is the default.
struct core_option_def {
	char const              *key;
	char const              *label;
	char const              *info;
	char const              *category;   // category key
	char const              *path;       // configuration path; null: read by the libretro layer
	core_option_value const *values;
};

#define CORE_OPTION_COUNT 21

// The rows in announcement order. The lists built at start-up (machine
// type, models, overscan) are empty until the first core_options_announce.
extern core_option_def core_options[CORE_OPTION_COUNT];

// The environment callback the options go through; core_options_announce
// keeps the one it is given.
extern retro_environment_t core_options_environment;

// Builds the run-time value lists (first call only) and announces the options
// through `env`: core options v2 when the front end reports version 2 or more,
// else SET_VARIABLES.
void     core_options_announce(retro_environment_t env);
// Copies every option that has a configuration path into `config`: the
// front end's answer when it is one of the option's values, else the default.
void     apply_core_options();
// The option called `key` with its value lists built, for a front end that
// checks its answers before the game loads; null for no such option.
core_option_def const *core_option_named(char const *key);
// The low-pass cutoff in Hz: the decimal value at "audio\0lowpass_cutoff",
// 3390 when absent or not a number.
uint32_t get_lowpass_cutoff(tern_node *config);
