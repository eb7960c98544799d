// Ternary search trees keyed by text: the configuration, the machine models
// and the ROM database. Nested trees are addressed by paths: keys each ended
// by a NUL, the whole ended by an empty key ("system\0model"). Component: tern.
#pragma once
#include <cstdint>

struct tern_node;

enum {
	TVAL_NONE = 0,
	TVAL_INT  = 1,
	TVAL_PTR  = 2,   // heap pointer owned by the tree: replacing it frees it
	TVAL_NODE = 3,   // nested tree (a configuration block)
};

union tern_val {
	void      *ptrval;
	intptr_t   intval;
	tern_node *treeval;
};

// One node. Character nodes (el != 0) lead through `straight.next` to the rest
// of the key; the terminal node of a key (el == 0) holds the value instead.
// Characters compare as signed bytes.
struct tern_node {
	tern_node *lower;
	union {
		tern_node *next;
		tern_val   value;
	} straight;
	tern_node *higher;
	int8_t     el;
	uint8_t    valtype;
};

typedef void (*iter_fun)(char *key, tern_val val, uint8_t valtype, void *data);

tern_node *tern_insert(tern_node *root, char const *key, tern_val value, uint8_t valtype);
tern_node *tern_insert_ptr(tern_node *root, char const *key, void *value);
tern_node *tern_insert_node(tern_node *root, char const *key, tern_node *value);
tern_node *tern_insert_int(tern_node *root, char const *key, intptr_t value);
tern_node *tern_insert_path(tern_node *root, char const *path, tern_val value, uint8_t valtype);

uint8_t    tern_find(tern_node *root, char const *key, tern_val *out);
void      *tern_find_ptr_default(tern_node *root, char const *key, void *def);
void      *tern_find_ptr(tern_node *root, char const *key);
tern_node *tern_find_node(tern_node *root, char const *key);
tern_val   tern_find_path_default(tern_node *root, char const *path, tern_val def, uint8_t valtype);
tern_val   tern_find_path(tern_node *root, char const *path, uint8_t valtype);

uint32_t   tern_count(tern_node *root);
void       tern_foreach(tern_node *root, iter_fun fn, void *data);
char      *tern_int_key(uint32_t key, char *buf);   // buf holds at least 6 bytes
// Frees every node; pointer values are freed, nested trees freed recursively.
void       tern_free(tern_node *root);
