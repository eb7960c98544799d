// Helpers shared by the test suites.
#include "common/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

std::vector<uint8_t> test_read_file(std::string const &path)
{
	std::vector<uint8_t> data;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f) {
		return data;
	}
	uint8_t buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
		data.insert(data.end(), buf, buf + n);
	}
	fclose(f);
	return data;
}

bool test_write_file(std::string const &path, void const *data, size_t size)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f) {
		return false;
	}
	bool ok = fwrite(data, 1, size, f) == size;
	return fclose(f) == 0 && ok;
}

static std::vector<std::string> temp_dirs;

static void remove_temp_dirs()
{
	for (auto &d : temp_dirs) {
		std::error_code ec;
		std::filesystem::remove_all(d, ec);
	}
}

std::string test_temp_dir()
{
	std::string templ = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
	char *made = mkdtemp(templ.data());
	if (!made) {
		abort();
	}
	if (temp_dirs.empty()) {
		atexit(remove_temp_dirs);
	}
	temp_dirs.push_back(made);
	return made;
}

std::string test_data_path(std::string const &name)
{
	return std::string(KORVANE_TESTDATA_DIR) + "/" + name;
}

std::vector<uint8_t> test_program(std::string const &name)
{
	return test_read_file(std::string(KORVANE_TEST_BUILD_DIR) + "/programs/" + name + ".bin");
}
