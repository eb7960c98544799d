// Ternary trees, configuration text parsing and the built-in machine models.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/tern.h"

// The tree frees the pointers it holds when they are replaced or when tern_free runs, so a value
// must be heap memory: a bare string literal here would be passed to free.
static tern_val ptr_val(char const *s)
{
	tern_val v;
	v.ptrval = strdup(s);
	return v;
}

// A path is a run of names, each ended by a NUL, with an empty name closing the run. In "a\0b\0"
// the literal's own terminator is that empty name, so the last \0 must be written out or the
// lookup would read past the literal. The string returned still belongs to the tree.
static char const *find_str(tern_node *tree, char const *path)
{
	return (char const *)tern_find_path(tree, path, TVAL_PTR).ptrval;
}

// `data` must point to a vector of strings, which gets its own copy of each key.
static void collect(char *key, tern_val, uint8_t, void *data)
{
	((std::vector<std::string> *)data)->push_back(key);
}

TEST(Tern, InsertReplaceAndFind)
{
	// A null pointer is the empty tree. Each insert returns the root, which has to be kept for the
	// next call.
	tern_node *t = nullptr;
	t = tern_insert_ptr(t, "name", strdup("first"));
	t = tern_insert_ptr(t, "name", strdup("second"));   // ASan: first must be freed
	t = tern_insert_int(t, "n", 7);
	t = tern_insert_ptr(t, "names", strdup("x"));
	EXPECT_STREQ((char *)tern_find_ptr(t, "name"), "second");
	EXPECT_EQ(tern_find_ptr(t, "n"), nullptr);           // int, not a pointer
	// "nam" is only the beginning of stored keys, not a key itself, so the default comes back.
	EXPECT_STREQ((char *)tern_find_ptr_default(t, "nam", (void *)"d"), "d");
	tern_val v;
	EXPECT_EQ(tern_find(t, "n", &v), TVAL_INT);
	EXPECT_EQ(v.intval, 7);
	EXPECT_EQ(tern_find(t, "absent", &v), TVAL_NONE);
	// name, n and names: the second insert of "name" replaced a value and added none.
	EXPECT_EQ(tern_count(t), 3u);
	EXPECT_EQ(tern_find_node(t, "name"), nullptr);
	tern_free(t);
}

TEST(Tern, PathsAndDefaults)
{
	tern_val def;
	def.ptrval = (void *)"md1va3";
	EXPECT_STREQ((char *)tern_find_path_default(nullptr, "system\0model\0", def, TVAL_PTR).ptrval, "md1va3");

	// "system" holds a string here, so the path cannot go down through it and the default is
	// given.
	tern_node *t = tern_insert_ptr(nullptr, "system", strdup("not a block"));
	EXPECT_STREQ((char *)tern_find_path_default(t, "system\0model\0", def, TVAL_PTR).ptrval, "md1va3");
	// A pointer where a block is needed is replaced (and freed) by the block.
	t = tern_insert_path(t, "system\0model\0", ptr_val("md2va1"), TVAL_PTR);
	EXPECT_STREQ(find_str(t, "system\0model\0"), "md2va1");
	// The value is there but is a pointer, so asking for an int yields the default; TVAL_NONE on
	// the next line accepts a value of whatever type.
	EXPECT_STREQ((char *)tern_find_path_default(t, "system\0model\0", def, TVAL_INT).ptrval, "md1va3");
	EXPECT_STREQ((char *)tern_find_path_default(t, "system\0model\0", def, TVAL_NONE).ptrval, "md2va1");
	EXPECT_EQ(tern_find_path(t, "\0", TVAL_NONE).ptrval, nullptr);
	tern_free(t);

	// The literal is split before the 1 because "\01" would be read as one octal escape, a single
	// byte of value 1, and not as a NUL and a digit.
	t = tern_insert_path(nullptr, "io\0devices\0" "1\0", ptr_val("gamepad6.1"), TVAL_PTR);
	tern_node *io = tern_find_node(t, "io");
	ASSERT_NE(io, nullptr);
	tern_node *devices = tern_find_node(io, "devices");
	ASSERT_NE(devices, nullptr);
	EXPECT_STREQ((char *)tern_find_ptr(devices, "1"), "gamepad6.1");
	t = tern_insert_path(t, "io\0devices\0" "2\0", ptr_val("none"), TVAL_PTR);
	EXPECT_EQ(tern_count(tern_find_node(tern_find_node(t, "io"), "devices")), 2u);
	tern_free(t);
}

// The walk goes in byte order whatever the order of insertion, which puts "Z" before the lower
// case names.
TEST(Tern, ForeachOrderAndIntKeys)
{
	tern_node *t = nullptr;
	for (char const *k : {"md1va3", "gg", "md1va0", "Z", "teradrive"}) {
		t = tern_insert_int(t, k, 1);
	}
	std::vector<std::string> keys;
	tern_foreach(t, collect, &keys);
	EXPECT_EQ(keys, (std::vector<std::string>{"Z", "gg", "md1va0", "md1va3", "teradrive"}));
	keys.clear();
	tern_foreach(nullptr, collect, &keys);
	EXPECT_TRUE(keys.empty());
	tern_free(t);

	// Five key bytes and the terminator. A key holds the number in groups of 7 bits, highest
	// first, each plus one so that no byte is NUL: 0x1234 splits into 0x24 and 0x34, giving 0x25
	// 0x35. Zero has no groups, and 32 bits need five.
	char buf[6];
	EXPECT_STREQ(tern_int_key(0x1234, buf), "\x25\x35");
	EXPECT_STREQ(tern_int_key(127, buf), "\x80");
	EXPECT_STREQ(tern_int_key(0, buf), "");
	EXPECT_EQ(strlen(tern_int_key(0xFFFFFFFF, buf)), 5u);
}

TEST(TernDeathTest, ForeachKeyTooLong)
{
	std::string key(128, 'k');
	tern_node *t = tern_insert_int(nullptr, key.c_str(), 1);
	// The walk runs in a child process that exits before `collect` is called, so the null `data`
	// is never used; the parent's tree is untouched and still has to be freed.
	EXPECT_EXIT(tern_foreach(t, collect, nullptr), testing::ExitedWithCode(1),
	            "tern_foreach_int: exceeded maximum key size");
	tern_free(t);
}

// One parser case: the text, the expected "path=value" pairs, what stderr holds.
struct parse_case {
	char const *text;
	std::vector<std::pair<char const *, char const *>> values;
	uint32_t    count;        // values at the outer level
	char const *stderr_text;  // substring expected on stderr, or ""
};

TEST(ConfigParser, TableOfTexts)
{
	// Paths may lead into blocks, but a block counts as one value at the outer level: the case
	// with outer, inner and top checks three values and has a count of 2.
	parse_case cases[] = {
		{"a 1\nb two words  \n", {{"a\0", "1"}, {"b\0", "two words"}}, 2, ""},
		{"# comment\n\n  x y\n", {{"x\0", "y"}}, 1, ""},
		{"outer {\n inner {\n  k v\n }\n j w\n}\ntop t\n",
		 {{"outer\0inner\0k\0", "v"}, {"outer\0j\0", "w"}, {"top\0", "t"}}, 2, ""},
		{"dup 1\ndup 2\n", {{"dup\0", "2"}}, 1, ""},
		{"lonely\nk v\n", {{"k\0", "v"}}, 1, "Key lonely is missing a value on line 1\n"},
		{"\n\nalone   \n", {}, 0, "Key alone is missing a value on line 3\n"},
		{"spaced   {\nk v\n}\n", {{"spaced\0k\0", "v"}}, 1, ""},
		// a block with no key is dropped with a warning; nothing leaks out of it
		{"{\nk v\n}\nafter a\n", {{"after\0", "a"}}, 1, "Block without a key on line 1 ignored\n"},
		// an unclosed block keeps its contents
		{"open {\nk v\n", {{"open\0k\0", "v"}}, 1, "Block not closed at the end of the text (line 2)\n"},
		{"k\tv\r\n", {{"k\0", "v"}}, 1, ""},
	};
	for (auto &c : cases) {
		// parse_config takes a writable buffer, so it gets a copy and c.text stays whole for the
		// failure messages.
		std::string text = c.text;
		testing::internal::CaptureStderr();
		tern_node *t = parse_config(text.data());
		std::string err = testing::internal::GetCapturedStderr();
		for (auto &[path, value] : c.values) {
			EXPECT_STREQ(find_str(t, path), value) << c.text;
		}
		EXPECT_EQ(tern_count(t), c.count) << c.text;
		// An empty stderr_text demands silence; it does not merely skip the check.
		if (*c.stderr_text) {
			EXPECT_NE(err.find(c.stderr_text), std::string::npos) << c.text << " gave: " << err;
		} else {
			EXPECT_EQ(err, "") << c.text;
		}
		tern_free(t);
	}
}

// Damaged texts that once ran the parser or the tree out of stack: blocks
// nested a hundred thousand deep (past the limit the rest of the block is
// skipped, and what follows it is read), and a key of a few megabytes.
TEST(ConfigParser, DeepNestingAndHugeKeys)
{
	std::string text = "a {\n b {\n  k v\n";
	for (int i = 0; i < 100000; i++) {
		text += "n {\nx y\n";
	}
	for (int i = 0; i < 100000; i++) {
		text += "}\n";
	}
	// The closing braces above match the "n" blocks, so this first one ends "b", "j w" falls in
	// "a" and the next ends "a". Were the skipped braces miscounted, "j" and "after" would land
	// elsewhere.
	text += " }\n j w\n}\nafter z\n";
	testing::internal::CaptureStderr();
	tern_node *t = parse_config(text.data());
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_STREQ(find_str(t, "a\0b\0k\0"), "v");
	EXPECT_STREQ(find_str(t, "a\0j\0"), "w");
	EXPECT_STREQ(find_str(t, "after\0"), "z");
	EXPECT_NE(err.find("Block nested more than 64 deep on line"), std::string::npos) << err;
	tern_free(t);

	std::string key(4 << 20, 'k');
	std::string line = key + " v\nshort s\n";
	t = parse_config(line.data());
	EXPECT_STREQ(find_str(t, "short\0"), "s");
	EXPECT_EQ(tern_count(t), 2u);
	tern_free(t);
}

TEST(ConfigParserDeathTest, UnexpectedCloseBrace)
{
	std::string text = "block {\nk v\n}\n}\n";
	EXPECT_EXIT(parse_config(text.data()), testing::ExitedWithCode(1), "unexpected \\} on line 4\n");
	std::string first = "}\n";
	EXPECT_EXIT(parse_config(first.data()), testing::ExitedWithCode(1), "unexpected \\} on line 1\n");
}

TEST(BuiltinFiles, SystemsConfigMatchesTheModels)
{
	uint32_t size = 0;
	char *text = read_bundled_file("systems.cfg", &size);
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(size, 1250u);
	// The size leaves out the terminator, and equal lengths also show that no NUL lies within the
	// text.
	EXPECT_EQ(strlen(text), size);
	free(text);
	EXPECT_EQ(read_bundled_file("tmss.md", &size), nullptr);
	EXPECT_EQ(parse_bundled_config("tmss.md"), nullptr);

	tern_node *models = get_systems_config();
	// Both calls give the same tree, shared by its callers, so it is not freed here.
	EXPECT_EQ(get_systems_config(), models);   // parsed once
	std::vector<std::string> names;
	tern_foreach(models, collect, &names);
	EXPECT_EQ(names, (std::vector<std::string>{"gg", "md1va0", "md1va3", "md1va6", "md2va1", "md2va2",
	                                           "md3va1", "md3va2", "sc3000", "sg1000", "sms1", "sms2", "teradrive"}));
	struct { char const *model, *key, *value; } rows[] = {
		{"md1va0", "z80_open_bus", "float"},
		{"md1va3", "name", "Gen/MD 1 VA3"},
		{"md1va6", "tmss", "on"},
		{"md2va1", "fm", "integrated 3834"},
		{"md3va1", "vsram", "64"},
		{"md3va2", "tas", "works"},
		{"teradrive", "zram", "16"},
		{"teradrive", "vram", "128"},
		{"teradrive", "fm", "discrete 3834"},
		{"gg", "io", "gamegear"},
		{"gg", "show", "no"},
		{"sc3000", "io", "i8255"},
		{"sg1000", "vdp", "tms9918a"},
		{"sms1", "name", "SMS 1"},
	};
	for (auto r : rows) {
		tern_node *m = tern_find_node(models, r.model);
		// ASSERT ends the test at an absent model, before the null node is searched.
		ASSERT_NE(m, nullptr) << r.model;
		EXPECT_STREQ((char *)tern_find_ptr(m, r.key), r.value) << r.model << " " << r.key;
	}
	EXPECT_EQ(tern_count(tern_find_node(models, "md1va0")), 9u);
	EXPECT_EQ(tern_count(tern_find_node(models, "sms2")), 2u);
	EXPECT_EQ(tern_find_ptr(tern_find_node(models, "sms2"), "tmss"), nullptr);
}

TEST(BuiltinFiles, GetModel)
{
	tern_node *models = get_systems_config();
	// With no configuration, both system types tried fall back to md1va3.
	EXPECT_EQ(get_model(nullptr, 1), tern_find_node(models, "md1va3"));
	EXPECT_EQ(get_model(nullptr, 4), tern_find_node(models, "md1va3"));

	tern_node *cfg = tern_insert_path(nullptr, "system\0model\0", ptr_val("teradrive"), TVAL_PTR);
	// Type 4 reads its model from inside the "sms" block, while 1 and 6 read the outer "system"
	// block, so the two settings do not disturb each other.
	cfg = tern_insert_path(cfg, "sms\0system\0model\0", ptr_val("sms1"), TVAL_PTR);
	EXPECT_EQ(get_model(cfg, 1), tern_find_node(models, "teradrive"));
	EXPECT_EQ(get_model(cfg, 6), tern_find_node(models, "teradrive"));
	EXPECT_EQ(get_model(cfg, 4), tern_find_node(models, "sms1"));
	// A model that is named but unknown gives null, not the md1va3 used when none is named.
	cfg = tern_insert_path(cfg, "system\0model\0", ptr_val("nonesuch"), TVAL_PTR);
	EXPECT_EQ(get_model(cfg, 1), nullptr);
	// Only the configuration is freed: the nodes get_model returned belong to the shared models
	// tree.
	tern_free(cfg);
}
