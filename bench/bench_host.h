// A silent libretro front end and file helpers for the benchmark programs that
// load content through the libretro layer: each bench_<name>.cpp is a program
// of its own, so this header holds the one copy they include.
// Component: benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/libretro.h"

static inline double now_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The folder handed to the core as its system and save directory: firmware
// is read from it and saves written into it.
static std::string system_dir;

static inline bool bench_env(unsigned cmd, void *data)
{
	if (cmd == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT) {
		return true;
	}
	if (cmd == RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY || cmd == RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY) {
		*(char const **)data = system_dir.c_str();
		return true;
	}
	return false;
}

static inline void    bench_video(void const *, unsigned, unsigned, size_t) {}
static inline void    bench_audio(int16_t, int16_t) {}
static inline size_t  bench_audio_batch(int16_t const *, size_t frames) { return frames; }
static inline void    bench_poll() {}
static inline int16_t bench_input(unsigned, unsigned, unsigned, unsigned) { return 0; }

// Hands the core the silent front end and initialises it.
static inline void bench_init_core()
{
	retro_set_environment(bench_env);
	retro_set_video_refresh(bench_video);
	retro_set_audio_sample(bench_audio);
	retro_set_audio_sample_batch(bench_audio_batch);
	retro_set_input_poll(bench_poll);
	retro_set_input_state(bench_input);
	retro_init();
}

// A whole file; empty when it cannot be read.
static inline std::vector<uint8_t> read_file(std::string const &path)
{
	std::vector<uint8_t> data;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f) {
		return data;
	}
	uint8_t block[4096];
	size_t got;
	while ((got = fread(block, 1, sizeof(block), f)) > 0) {
		data.insert(data.end(), block, block + got);
	}
	fclose(f);
	return data;
}

static inline bool write_file(std::string const &path, std::vector<uint8_t> const &data)
{
	FILE *f = fopen(path.c_str(), "wb");
	bool ok = f && fwrite(data.data(), 1, data.size(), f) == data.size();
	if (f) {
		ok = !fclose(f) && ok;
	}
	return ok;
}

// Runs `run` (a bool(Sample *) that fills the record) in a new process, as a
// user's load comes: no page of the process used before, the allocator
// fresh. The record comes back through a pipe; false when the child failed.
template <typename Sample, typename Run> static bool bench_in_child(Sample *out, Run run)
{
	int fds[2];
	if (pipe(fds)) {
		return false;
	}
	fflush(stdout);
	pid_t pid = fork();
	if (pid < 0) {
		close(fds[0]);
		close(fds[1]);
		return false;
	}
	if (!pid) {
		close(fds[0]);
		Sample s;
		bool ok = run(&s) && write(fds[1], &s, sizeof(s)) == (ssize_t)sizeof(s);
		_exit(ok ? 0 : 1);
	}
	close(fds[1]);
	bool ok = read(fds[0], out, sizeof(*out)) == (ssize_t)sizeof(*out);
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	return ok && WIFEXITED(status) && !WEXITSTATUS(status);
}
