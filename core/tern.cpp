// Ternary search trees for configuration, models and the ROM database.
// Component: tern.
#include "core/tern.h"

#include <cstdlib>
#include <cstring>

#include "core/util.h"

// Stores keys in ternary search trees: each node splits on one signed byte, and a key ends in a
// node whose el is 0, which holds the value and its type. Inserts create nodes on the way down and
// return the root, which the caller must keep because the first insert into an empty tree creates
// it. Lookups share one descent to the terminal node, and the path functions repeat it through
// nested trees.
static tern_node *new_node(int8_t el)
{
	// Zeroing leaves the links null and valtype at TVAL_NONE, so an insert never takes a fresh
	// terminal node for one holding a pointer to free.
	tern_node *n = (tern_node *)calloc(1, sizeof(tern_node));
	n->el = el;
	return n;
}

tern_node *tern_insert(tern_node *root, char const *key, tern_val value, uint8_t valtype)
{
	// Points at the link being followed, so a new node is hooked in the same way whether that link
	// is the root or a field of its parent.
	tern_node **cur = &root;
	// walk, creating nodes, up to and including the terminal node (el == 0)
	for (;;) {
		int8_t c = (int8_t)*key;
		if (!*cur) {
			*cur = new_node(c);
		}
		tern_node *n = *cur;
		if (c == n->el) {
			if (!c) {
				if (n->valtype == TVAL_PTR) {
					free(n->straight.value.ptrval);
				}
				n->straight.value = value;
				n->valtype = valtype;
				return root;
			}
			// Only a match consumes a character; the lower and higher branches compare the same
			// one again.
			cur = &n->straight.next;
			key++;
		} else if (c < n->el) {
			cur = &n->lower;
		} else {
			cur = &n->higher;
		}
	}
}

tern_node *tern_insert_ptr(tern_node *root, char const *key, void *value)
{
	tern_val v;
	v.ptrval = value;
	return tern_insert(root, key, v, TVAL_PTR);
}

tern_node *tern_insert_node(tern_node *root, char const *key, tern_node *value)
{
	tern_val v;
	v.treeval = value;
	return tern_insert(root, key, v, TVAL_NODE);
}

tern_node *tern_insert_int(tern_node *root, char const *key, intptr_t value)
{
	tern_val v;
	v.intval = value;
	return tern_insert(root, key, v, TVAL_INT);
}

// The terminal node holding `key`, or null.
static tern_node *find_terminal(tern_node *root, char const *key)
{
	tern_node *n = root;
	while (n) {
		int8_t c = (int8_t)*key;
		if (c == n->el) {
			if (!c) {
				return n;
			}
			n = n->straight.next;
			key++;
		} else if (c < n->el) {
			n = n->lower;
		} else {
			n = n->higher;
		}
	}
	return nullptr;
}

// Leaves *out untouched when the key is missing, so callers test the returned type first.
uint8_t tern_find(tern_node *root, char const *key, tern_val *out)
{
	tern_node *n = find_terminal(root, key);
	if (!n) {
		return TVAL_NONE;
	}
	*out = n->straight.value;
	return n->valtype;
}

void *tern_find_ptr_default(tern_node *root, char const *key, void *def)
{
	tern_val v;
	return tern_find(root, key, &v) == TVAL_PTR ? v.ptrval : def;
}

void *tern_find_ptr(tern_node *root, char const *key)
{
	return tern_find_ptr_default(root, key, nullptr);
}

tern_node *tern_find_node(tern_node *root, char const *key)
{
	tern_val v;
	return tern_find(root, key, &v) == TVAL_NODE ? v.treeval : nullptr;
}

// Descends one key per call: for "system\0model\0" it inserts "model" into the tree under
// "system", then stores that tree's root back, since it may have just been created.
tern_node *tern_insert_path(tern_node *root, char const *path, tern_val value, uint8_t valtype)
{
	char const *rest = path + strlen(path) + 1;
	if (!*rest) {
		return tern_insert(root, path, value, valtype);
	}
	tern_node *sub = nullptr;
	tern_node *term = find_terminal(root, path);
	if (term && term->valtype == TVAL_NODE) {
		sub = term->straight.value.treeval;
	} else if (term && term->valtype == TVAL_PTR) {
		free(term->straight.value.ptrval);
		// The pointer is already freed; clearing the type keeps the tern_insert_node below from
		// freeing it again.
		term->valtype = TVAL_NONE;
	}
	sub = tern_insert_path(sub, rest, value, valtype);
	return tern_insert_node(root, path, sub);
}

tern_val tern_find_path_default(tern_node *root, char const *path, tern_val def, uint8_t valtype)
{
	tern_val ret;
	ret.ptrval = nullptr;
	// An empty path yields a null value, not def.
	if (!*path) {
		return ret;
	}
	tern_node *tree = root;
	for (;;) {
		char const *rest = path + strlen(path) + 1;
		uint8_t found = tern_find(tree, path, &ret);
		if (!*rest) {
			// A valtype of 0 accepts a value of any type.
			return found && (!valtype || valtype == found) ? ret : def;
		}
		if (found != TVAL_NODE) {
			return def;
		}
		tree = ret.treeval;
		path = rest;
	}
}

tern_val tern_find_path(tern_node *root, char const *path, uint8_t valtype)
{
	tern_val def;
	def.ptrval = nullptr;
	return tern_find_path_default(root, path, def, valtype);
}

// Along a key the walks below loop rather than call themselves once per
// character: a key megabytes long (a damaged file) would overflow the stack.
uint32_t tern_count(tern_node *root)
{
	uint32_t count = 0;
	// Stops after a terminal node, where the union holds a value and not a link.
	for (; root; root = root->el ? root->straight.next : nullptr) {
		count += tern_count(root->lower) + tern_count(root->higher);
		if (!root->el) {
			count++;
		}
	}
	return count;
}

enum { MAX_ITER_KEY = 127 };

// Visits keys in signed byte order. All levels share keybuf, so the callback must copy a key it
// wants to keep.
static void tern_foreach_int(tern_node *n, iter_fun fn, void *data, char *keybuf, int pos)
{
	if (!n) {
		return;
	}
	tern_foreach_int(n->lower, fn, data, keybuf, pos);
	if (n->el) {
		// Characters fill positions 0 to 126, which leaves the last of the 128 bytes for the NUL.
		if (pos >= MAX_ITER_KEY) {
			fatal_error("tern_foreach_int: exceeded maximum key size");
		}
		keybuf[pos] = n->el;
		tern_foreach_int(n->straight.next, fn, data, keybuf, pos + 1);
	} else {
		keybuf[pos] = 0;
		fn(keybuf, n->straight.value, n->valtype, data);
	}
	tern_foreach_int(n->higher, fn, data, keybuf, pos);
}

void tern_foreach(tern_node *root, iter_fun fn, void *data)
{
	char key[MAX_ITER_KEY + 1];
	tern_foreach_int(root, fn, data, key, 0);
}

// Adds 1 to each digit so that none is the NUL ending the key: 300 is digits 2 and 44, stored as
// bytes 3 and 45. Zero gives an empty key.
char *tern_int_key(uint32_t key, char *buf)
{
	char *cur = buf;
	int shift = 28;
	// base-128 digits, most significant first, skipping leading zeros
	while (shift > 0 && !(key >> shift)) {
		shift -= 7;
	}
	if (key) {
		for (; shift >= 0; shift -= 7) {
			*cur++ = (char)(((key >> shift) & 0x7F) + 1);
		}
	}
	*cur = 0;
	return buf;
}

void tern_free(tern_node *root)
{
	while (root) {
		tern_free(root->lower);
		tern_free(root->higher);
		// The link is read before its node is freed, and only from a character node.
		tern_node *next = nullptr;
		if (root->el) {
			next = root->straight.next;
		} else if (root->valtype == TVAL_PTR) {
			free(root->straight.value.ptrval);
		} else if (root->valtype == TVAL_NODE) {
			tern_free(root->straight.value.treeval);
		}
		free(root);
		root = next;
	}
}
