// Reader of objdump listings, the outside oracle of the decoder tests.
// Component: decoder tests (CPU recompilers).
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

struct objdump_inst {
	uint32_t    length;     // bytes
	std::string text;       // mnemonic and operands, as objdump prints them
};

// "addr:<tab>hex<tab>text" lines by address; continuation lines (address and
// hex only) of long instructions add to the instruction before them. Empty
// when the file cannot be read.
static inline std::map<uint32_t, objdump_inst> objdump_parse(std::string const &path)
{
	std::map<uint32_t, objdump_inst> out;
	FILE *f = fopen(path.c_str(), "r");
	if (!f) {
		return out;
	}
	char line[512];
	objdump_inst *last = nullptr;
	while (fgets(line, sizeof(line), f)) {
		char *colon = strchr(line, ':');
		if (!colon || colon[1] != '\t') {
			continue;
		}
		char *end;
		uint32_t address = (uint32_t)strtoul(line, &end, 16);
		if (end != colon) {
			continue;
		}
		char *hex = colon + 2;
		char *text = strchr(hex, '\t');
		uint32_t digits = 0;
		for (char *p = hex; *p && p != text && *p != '\n'; p++) {
			digits += isxdigit((unsigned char)*p) != 0;
		}
		if (!text) {
			if (last) {
				last->length += digits / 2;
			}
			continue;
		}
		std::string t = text + 1;
		while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) {
			t.pop_back();
		}
		last = &out[address];
		last->length = digits / 2;
		last->text = t;
	}
	fclose(f);
	return out;
}
