// Replays fuzz inputs without libFuzzer: every file named, and every file in
// every folder named, goes once through the target's LLVMFuzzerTestOneInput,
// in name order. Built with each target in the ordinary builds, so that the
// corpus and the regression inputs run as tests under the sanitizers there.
// Component: fuzz (test tooling, never part of the program).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool read_whole(char const *path, std::vector<uint8_t> *out)
{
	FILE *f = fopen(path, "rb");
	if (!f) {
		return false;
	}
	out->clear();
	uint8_t chunk[65536];
	size_t got;
	while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) {
		out->insert(out->end(), chunk, chunk + got);
	}
	bool ok = !ferror(f);
	fclose(f);
	return ok;
}

// Files of `path`: itself when it is a file, its regular files (not
// recursing) when it is a folder. A missing path is an error: a test over a
// folder that went away must not pass on nothing.
static bool collect(char const *path, std::vector<std::string> *files)
{
	struct stat st;
	if (stat(path, &st)) {
		fprintf(stderr, "replay: %s does not exist\n", path);
		return false;
	}
	if (!S_ISDIR(st.st_mode)) {
		files->push_back(path);
		return true;
	}
	DIR *dir = opendir(path);
	if (!dir) {
		fprintf(stderr, "replay: cannot open folder %s\n", path);
		return false;
	}
	std::vector<std::string> found;
	while (dirent *entry = readdir(dir)) {
		std::string full = std::string(path) + "/" + entry->d_name;
		if (entry->d_name[0] != '.' && !stat(full.c_str(), &st) && S_ISREG(st.st_mode)) {
			found.push_back(full);
		}
	}
	closedir(dir);
	std::sort(found.begin(), found.end());
	files->insert(files->end(), found.begin(), found.end());
	return true;
}

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
		return 2;
	}
	std::vector<std::string> files;
	for (int i = 1; i < argc; i++) {
		if (!collect(argv[i], &files)) {
			return 1;
		}
	}
	if (LLVMFuzzerInitialize) {
		LLVMFuzzerInitialize(&argc, &argv);
	}
	std::vector<uint8_t> input;
	for (std::string const &file : files) {
		if (!read_whole(file.c_str(), &input)) {
			fprintf(stderr, "replay: cannot read %s\n", file.c_str());
			return 1;
		}
		// Straight to the descriptor (the targets silence stdio), before the
		// run, so that a crash names its input.
		dprintf(STDOUT_FILENO, "replay: %s\n", file.c_str());
		// A block of exactly the input's size, so that a read past its end
		// is caught as it is under libFuzzer.
		std::vector<uint8_t> exact(input);
		static uint8_t const none = 0;
		LLVMFuzzerTestOneInput(exact.empty() ? &none : exact.data(), exact.size());
	}
	dprintf(STDOUT_FILENO, "replay: %zu inputs\n", files.size());
	return 0;
}
