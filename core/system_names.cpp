// How messages name each kind of machine, and which kinds keep save states.
// Apart from the dispatcher in core/system.cpp, which refers to every
// machine's allocator: the state layer names machines through this table, and
// every program with a CPU core links the state layer. Component: system.
#include "core/system.h"

// One row a machine: how messages name it, and whether it keeps save states.
static struct {
	uint32_t    type;
	char const *article;
	char const *name;
	bool        keeps_states;
} const machine_names[] = {
	{SYSTEM_GENESIS,        "a",  "Mega Drive",           true},
	{SYSTEM_GENESIS_PLAYER, "an", "event-log player",     false},
	{SYSTEM_SEGACD,         "a",  "Sega CD",              true},
	{SYSTEM_SMS,            "a",  "Master System",        true},
	{SYSTEM_GAME_GEAR,      "a",  "Game Gear",            true},
	{SYSTEM_SG1000,         "an", "SG-1000",              true},
	{SYSTEM_SC3000,         "an", "SC-3000",              true},
	{SYSTEM_MEDIA_PLAYER,   "a",  "media player",         false},
	{SYSTEM_COLECOVISION,   "a",  "ColecoVision",         true},
	{SYSTEM_PICO,           "a",  "Pico",                 true},
	{SYSTEM_COPERA,         "a",  "Copera",               true},
	{SYSTEM_LASERACTIVE,    "a",  "LaserActive",          false},
	{SYSTEM_32X,            "a",  "32X",                  false},
	{SYSTEM_32X_CD,         "a",  "32X with the Sega CD", false},
};

char const *system_type_name(uint32_t type, char const **article)
{
	for (auto const &n : machine_names) {
		if (n.type == type) {
			if (article) {
				*article = n.article;
			}
			return n.name;
		}
	}
	return nullptr;
}

bool system_type_keeps_states(uint32_t type)
{
	for (auto const &n : machine_names) {
		if (n.type == type) {
			return n.keeps_states;
		}
	}
	return false;
}
