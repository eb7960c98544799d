// Helpers shared by the test suites: fixture files, temporary folders and the
// locations of test data and assembled programs.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/serialize.h"

// Whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> test_read_file(std::string const &path);
bool                 test_write_file(std::string const &path, void const *data, size_t size);
// A new empty folder under the system's temporary folder, removed at exit.
std::string          test_temp_dir();
// ../shared/testdata/<name>
std::string          test_data_path(std::string const &name);
// An assembled test program built by korvane_assemble: programs/<name>.bin.
std::vector<uint8_t> test_program(std::string const &name);
// `size` pseudo-random bytes, the same for the same `seed`.
std::vector<uint8_t> test_pattern(size_t size, uint32_t seed);
// One gzip member of `data`, made with zlib.
std::vector<uint8_t> test_gzip(std::vector<uint8_t> const &data);
// `data` written as `name` in a new temporary folder; returns its path.
std::string          test_write_temp(std::string const &name, std::vector<uint8_t> const &data);

// The bytes a component's section writer (`save`) writes for `context`.
template <typename T>
std::vector<uint8_t> test_section(void (*save)(T *, serialize_buffer *), T *context)
{
	serialize_buffer buf;
	init_serialize(&buf);
	save(context, &buf);
	std::vector<uint8_t> bytes(buf.data, buf.data + buf.size);
	free(buf.data);
	return bytes;
}
