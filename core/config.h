// Configuration text parsing, the built-in texts and the machine models.
// There is no configuration file on disk: `config` is filled by the libretro
// layer and every reader supplies its own default. Component: config.
#pragma once
#include <cstdint>

#include "core/tern.h"

struct vfs_file;

// Core options and firmware paths; starts empty.
extern tern_node *config;

// Parses configuration text into a new tree; the text is cut up in place.
tern_node *parse_config(char *text);
// The tree of a built-in text, null when there is no such text.
tern_node *parse_bundled_config(char const *name);
// A heap copy (NUL-terminated) of a built-in text, its length without the NUL
// in *size; null for an unknown name.
char      *read_bundled_file(char const *name, uint32_t *size);

// Why a firmware file gave nothing, for the message that refuses or warns:
// empty for a file that is not there, else the file layer's reason in the
// words an image's refusal uses ("it is a FIFO", "it is a folder", "it is a
// device", "Permission denied" ...), what is wrong with the place looked in
// ("there is no such folder", "that is not a folder", "it is a symbolic link
// that leads nowhere") or with what was read ("it is empty", "it cannot be
// read").
struct firmware_failure {
	char why[96];
};
// Opens the firmware file at `path` for reading through the file layer; null
// when it cannot be opened, with *failure (when given) saying why.
vfs_file  *open_firmware(char const *path, firmware_failure *failure);
// Reads at most `max` bytes of an opened firmware file; when none come,
// *failure (when given) says whether the file is empty or cannot be read.
uint32_t   read_opened_firmware(vfs_file *f, void *buffer, uint32_t max, firmware_failure *failure);
// Reads firmware into `buffer`, at most `max` bytes: a file for a path the
// file layer opens, else the built-in text of that name. Returns the bytes
// read; 0 when there is no such file or it gave nothing, with *failure (when
// given) saying why.
uint32_t   read_firmware(char const *path, void *buffer, uint32_t max, firmware_failure *failure = nullptr);
// The machine models of "systems.cfg", parsed once.
tern_node *get_systems_config();
// The models-tree block of the configured model for a machine type.
tern_node *get_model(tern_node *config, uint8_t type);
