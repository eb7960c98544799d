// Configuration text parser, built-in texts and machine models.
// Component: config.
#include "core/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/paths.h"
#include "core/system.h"
#include "core/util.h"
#include "core/vfs_file.h"
#include "data/builtin.h"

tern_node *config;

// A key given again replaces what it held; a block it held is the parser's
// own and goes (the tree's insert frees only a text it replaces).
static void drop_replaced_block(tern_node *head, char const *key)
{
	tern_free(tern_find_node(head, key));
}

// Far deeper than any configuration or database entry goes; a text nested
// deeper (a damaged file) would otherwise run the parser out of stack.
enum { CONFIG_MAX_DEPTH = 64 };

// Skips a block's lines up to its matching "}" (or the end of the text),
// counting the blocks inside it rather than parsing them.
static char *skip_block(char *text, int *line)
{
	uint32_t open = 1;
	while (text && *text && open) {
		char *end = strchr(text, '\n');
		if (end) {
			*end = 0;
		}
		++*line;
		char *cur = strip_ws(text);
		size_t len = strlen(cur);
		if (!strcmp(cur, "}")) {
			open--;
		} else if (len && cur[len - 1] == '{' && cur[0] != '#') {
			open++;
		}
		text = end ? end + 1 : nullptr;
	}
	return text;
}

// Parses one block level starting at *cursor; returns at the matching "}" (or
// the end of the text) with *cursor after it. `depth` 0 is the outermost level.
static tern_node *parse_config_int(char **cursor, int depth, int *line)
{
	tern_node *head = nullptr;
	char *text = *cursor;
	while (text && *text) {
		char *end = strchr(text, '\n');
		if (end) {
			*end = 0;
		}
		char *next = end ? end + 1 : nullptr;
		++*line;
		char *cur = strip_ws(text);
		text = next;
		if (!*cur || *cur == '#') {
			continue;
		}
		if (!strcmp(cur, "}")) {
			if (!depth) {
				// The error may be recovered from (a load's recovery point):
				// what was read so far must not be left behind.
				tern_free(head);
				fatal_error("unexpected } on line %d\n", *line);
			}
			*cursor = text;
			return head;
		}
		size_t len = strlen(cur);
		if (cur[len - 1] == '{') {
			cur[len - 1] = 0;
			char *key = strip_ws(cur);
			int open_line = *line;
			if (depth + 1 >= CONFIG_MAX_DEPTH) {
				warning("Block nested more than %d deep on line %d ignored\n", CONFIG_MAX_DEPTH, open_line);
				text = skip_block(text, line);
				continue;
			}
			tern_node *block = parse_config_int(&text, depth + 1, line);
			if (!*key) {
				// An empty key would make a key-less entry; drop the block
				// rather than let its lines land anywhere.
				warning("Block without a key on line %d ignored\n", open_line);
				tern_free(block);
			} else {
				drop_replaced_block(head, key);
				head = tern_insert_node(head, key, block);
			}
			continue;
		}
		char *value = split_keyval(cur);
		value = strip_ws(value);
		if (!*value) {
			fprintf(stderr, "Key %s is missing a value on line %d\n", cur, *line);
			continue;
		}
		drop_replaced_block(head, cur);
		head = tern_insert_ptr(head, cur, strdup(value));
	}
	if (depth) {
		// Keep what the unclosed block held rather than lose it.
		warning("Block not closed at the end of the text (line %d)\n", *line);
	}
	*cursor = text;
	return head;
}

tern_node *parse_config(char *text)
{
	int line = 0;
	return parse_config_int(&text, 0, &line);
}

char *read_bundled_file(char const *name, uint32_t *size)
{
	for (builtin_file const *f = builtin_files; f->name; f++) {
		if (!strcmp(f->name, name)) {
			char *copy = (char *)malloc(f->size + 1);
			memcpy(copy, f->data, f->size + 1);
			if (size) {
				*size = f->size;
			}
			return copy;
		}
	}
	return nullptr;
}

// Why nothing was found at a local firmware name: its folder is missing or
// is no folder, or the name is a link that leads nowhere. Null when the file
// is simply not there, which the message says already.
static char const *firmware_absence(char const *path)
{
	if (strstr(path, "://")) {
		return nullptr;   // the front end's own file, which the system cannot look at
	}
	char *folder = path_dirname(path);
	if (!folder) {
		return nullptr;
	}
	struct stat st;
	char const *why = nullptr;
	if (*folder && stat(folder, &st)) {
		why = errno == ENOENT || errno == ENOTDIR ? "there is no such folder" : nullptr;
	} else if (*folder && !S_ISDIR(st.st_mode)) {
		why = "that is not a folder";
	} else if (!lstat(path, &st) && S_ISLNK(st.st_mode)) {
		why = "it is a symbolic link that leads nowhere";
	}
	free(folder);
	return why;
}

vfs_file *open_firmware(char const *path, firmware_failure *failure)
{
	if (failure) {
		failure->why[0] = 0;
	}
	vfs_file *f = vfs_fopen(path, "rb");
	if (f || !failure) {
		return f;
	}
	// A name that leads nowhere is firmware not supplied, which the message
	// says already, unless the folder itself is what is missing or the name
	// is a broken link; a FIFO, a folder or a device in its place is named
	// as what it is, as an image's is. An interface that gives no reason
	// has none to add.
	int         err     = errno;
	char const *absence = err == ENOENT || err == ENOTDIR || !err ? firmware_absence(path) : nullptr;
	if (absence) {
		snprintf(failure->why, sizeof(failure->why), "%s", absence);
	} else if (err && err != ENOENT) {
		snprintf(failure->why, sizeof(failure->why), "%s", vfs_open_failure());
	}
	return f;
}

uint32_t read_opened_firmware(vfs_file *f, void *buffer, uint32_t max, firmware_failure *failure)
{
	// A read that fails says so through errno; the end of an empty file does not.
	errno = 0;
	uint32_t got = (uint32_t)vfs_fread(buffer, 1, max, f);
	if (!got && failure) {
		snprintf(failure->why, sizeof(failure->why), "%s", errno ? "it cannot be read" : "it is empty");
	}
	return got;
}

uint32_t read_firmware(char const *path, void *buffer, uint32_t max, firmware_failure *failure)
{
	if (failure) {
		failure->why[0] = 0;
	}
	if (vfs_path_is_external(path)) {
		vfs_file *f = open_firmware(path, failure);
		if (!f) {
			return 0;
		}
		uint32_t got = read_opened_firmware(f, buffer, max, failure);
		vfs_fclose(f);
		return got;
	}
	uint32_t size = 0;
	char    *data = read_bundled_file(path, &size);
	uint32_t got  = data ? (size < max ? size : max) : 0;
	if (got) {
		memcpy(buffer, data, got);
	}
	free(data);
	return got;
}

tern_node *parse_bundled_config(char const *name)
{
	uint32_t size;
	char *text = read_bundled_file(name, &size);
	if (!text) {
		return nullptr;
	}
	tern_node *tree = parse_config(text);
	free(text);
	return tree;
}

tern_node *get_systems_config()
{
	static tern_node *systems;
	if (!systems) {
		systems = parse_bundled_config("systems.cfg");
	}
	return systems;
}

tern_node *get_model(tern_node *config, uint8_t type)
{
	tern_val def;
	def.ptrval = (void *)"md1va3";
	char const *path = type == SYSTEM_SMS ? "sms\0system\0model\0" : "system\0model\0";
	char const *model = (char const *)tern_find_path_default(config, path, def, TVAL_PTR).ptrval;
	return tern_find_node(get_systems_config(), model);
}
