// The machine interface: the record every machine context begins with, the
// machine type ids and the running machine. Component: system.
#pragma once
#include <cstdint>

// Machine type ids (system_type).
enum system_type {
	SYSTEM_UNKNOWN     = 0,
	SYSTEM_GENESIS     = 1,
	SYSTEM_GENESIS_PLAYER = 2,   // event-log player
	SYSTEM_SEGACD      = 3,      // Mega Drive booting a Sega CD disc
	SYSTEM_SMS         = 4,
	SYSTEM_GAME_GEAR   = 6,
	SYSTEM_SG1000      = 7,
	SYSTEM_SC3000      = 8,
	SYSTEM_JAGUAR      = 9,      // detected, never allocated
	SYSTEM_MEDIA_PLAYER = 10,
	SYSTEM_COLECOVISION = 11,
	SYSTEM_PICO        = 12,
	SYSTEM_COPERA      = 13,
	SYSTEM_LASERACTIVE = 14,     // chosen only through the machine-type option
	SYSTEM_32X         = 15,
	SYSTEM_32X_CD      = 16,
};
