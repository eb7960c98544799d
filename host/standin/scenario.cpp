// Scenario files for the stand-in front end, and the files a run leaves:
// serial transcript, console call log, PNG pictures and a WAV of the sound.
// Component: frontend (test tooling).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <sys/stat.h>

#include "host/standin/standin.h"
#include "sound/wave.h"

// ---------------------------------------------------------------------------
// Scenario text
//
// One directive per line; "#" starts a comment. Times are main-loop passes
// ("frame N") or virtual milliseconds ("ms N").
//   args WORD...                  program arguments
//   cmdline TEXT...               first line of /proc/cmdline; "nocmdline": none
//   fb W H [pitch B] [smem B] [pan X Y] [bpp N] [bgr]   or "nofb"
//   console none | noraw | nomediumraw
//   dsp ok [rate N] [writemax B] | absent | badformat | badchannels | badspeed
//   nomixer, noserial
//   games DIR                     where "/games" is (relative to the scenario)
//   uid N                         the user id reported; else the stand-in's own
//   key frame|ms N KEY...         one read's bytes: key names ("enter"),
//                                 "/name" for a release, or hex bytes ("0x9c")
//   signal frame|ms N int|term
//   stall frame|ms N MS           the clock jumps (a stalled frame)
//   picture N...                  snapshot the screen after N passes
//   end MS                        SIGTERM at this virtual time
//   machine test                  the runner plays every image on the test-only
//                                 machine (a picture and a 440 Hz tone)

struct key_name {
	char const *name;
	uint8_t     code;
};

static key_name const key_names[] = {
	{"esc", 1},    {"1", 2},      {"2", 3},       {"3", 4},      {"backspace", 14},
	{"q", 16},     {"p", 25},     {"enter", 28},  {"a", 30},     {"s", 31},
	{"d", 32},     {"z", 44},     {"x", 45},      {"c", 46},     {"f1", 59},
	{"f12", 88},   {"up", 103},   {"left", 105},  {"right", 106}, {"down", 108},
};

static bool parse_key(std::string const &word, uint8_t *out)
{
	if (word.size() > 2 && word[0] == '0' && word[1] == 'x') {
		char *end;
		unsigned long v = strtoul(word.c_str() + 2, &end, 16);
		if (*end || v > 255) {
			return false;
		}
		*out = (uint8_t)v;
		return true;
	}
	bool release = word[0] == '/';
	std::string name = release ? word.substr(1) : word;
	for (key_name const &k : key_names) {
		if (name == k.name) {
			*out = (uint8_t)(k.code | (release ? 0x80 : 0));
			return true;
		}
	}
	return false;
}

static bool parse_number(std::string const &word, uint64_t *out)
{
	if (word.empty()) {
		return false;
	}
	char *end;
	errno = 0;
	unsigned long long v = strtoull(word.c_str(), &end, 10);
	if (*end || errno || word[0] == '-') {
		return false;
	}
	*out = v;
	return true;
}

bool standin_parse(std::string const &text, std::string const &base_dir,
                   standin_scenario *out, std::string *error)
{
	standin_scenario sc;
	std::istringstream lines(text);
	std::string raw;
	int line_no = 0;
	while (std::getline(lines, raw)) {
		line_no++;
		size_t hash = raw.find('#');
		if (hash != std::string::npos) {
			raw.resize(hash);
		}
		std::istringstream words(raw);
		std::vector<std::string> w;
		for (std::string word; words >> word;) {
			w.push_back(word);
		}
		if (w.empty()) {
			continue;
		}
		bool ok = true;
		uint64_t a = 0, b = 0;
		std::string const &cmd = w[0];
		if (cmd == "args") {
			sc.args.assign(w.begin() + 1, w.end());
		} else if (cmd == "cmdline") {
			size_t at = raw.find("cmdline") + 7;
			size_t start = raw.find_first_not_of(" \t", at);
			sc.cmdline = (start == std::string::npos ? "" : raw.substr(start)) + "\n";
			sc.has_cmdline = true;
		} else if (cmd == "nocmdline") {
			sc.has_cmdline = false;
		} else if (cmd == "nofb") {
			sc.fb_present = false;
		} else if (cmd == "fb") {
			ok = w.size() >= 3 && parse_number(w[1], &a) && parse_number(w[2], &b) && a <= 8192 && b <= 8192;
			sc.xres = (uint32_t)a;
			sc.yres = (uint32_t)b;
			for (size_t i = 3; ok && i < w.size(); i++) {
				uint64_t v = 0, v2 = 0;
				if (w[i] == "bgr") {
					sc.bgr = true;
				} else if (w[i] == "pitch" && i + 1 < w.size() && parse_number(w[i + 1], &v) && v < (1u << 20)) {
					sc.line_length = (uint32_t)v, i++;
				} else if (w[i] == "smem" && i + 1 < w.size() && parse_number(w[i + 1], &v) && v < (1u << 30)) {
					sc.smem_len = (uint32_t)v, i++;
				} else if (w[i] == "bpp" && i + 1 < w.size() && parse_number(w[i + 1], &v) && v <= 32) {
					sc.bpp = (uint32_t)v, i++;
				} else if (w[i] == "pan" && i + 2 < w.size() && parse_number(w[i + 1], &v) &&
				           parse_number(w[i + 2], &v2) && v <= 8192 && v2 <= 8192) {
					sc.xoffset = (uint32_t)v, sc.yoffset = (uint32_t)v2, i += 2;
				} else {
					ok = false;
				}
			}
			uint64_t pitch = sc.line_length ? sc.line_length : 4 * ((uint64_t)sc.xoffset + sc.xres);
			ok = ok && pitch * (sc.yoffset + sc.yres) < (1u << 30);
		} else if (cmd == "console") {
			ok = w.size() == 2;
			if (ok && w[1] == "none") {
				sc.console = false;
			} else if (ok && w[1] == "noraw") {
				sc.refuse_raw = true;
			} else if (ok && w[1] == "nomediumraw") {
				sc.refuse_mediumraw = true;
			} else {
				ok = false;
			}
		} else if (cmd == "dsp") {
			ok = w.size() >= 2;
			if (!ok) {
			} else if (w[1] == "ok") {
				sc.dsp = STANDIN_DSP_OK;
				for (size_t i = 2; ok && i + 1 < w.size(); i += 2) {
					ok = parse_number(w[i + 1], &a) && a < 10000000;
					if (w[i] == "rate") {
						sc.dsp_rate = (int)a;
					} else if (w[i] == "writemax") {
						sc.dsp_write_max = (size_t)a;
					} else {
						ok = false;
					}
				}
				ok = ok && w.size() % 2 == 0;
			} else if (w[1] == "absent") {
				sc.dsp = STANDIN_DSP_ABSENT;
			} else if (w[1] == "badformat") {
				sc.dsp = STANDIN_DSP_BAD_FORMAT;
			} else if (w[1] == "badchannels") {
				sc.dsp = STANDIN_DSP_BAD_CHANNELS;
			} else if (w[1] == "badspeed") {
				sc.dsp = STANDIN_DSP_BAD_SPEED;
			} else {
				ok = false;
			}
		} else if (cmd == "nomixer") {
			sc.mixer = false;
		} else if (cmd == "noserial") {
			sc.serial = false;
		} else if (cmd == "games") {
			ok = w.size() == 2;
			if (ok) {
				sc.games_dir = w[1][0] == '/' || base_dir.empty() ? w[1] : base_dir + "/" + w[1];
			}
		} else if (cmd == "uid") {
			ok = w.size() == 2 && parse_number(w[1], &a) && a <= 0xFFFFFFFFu;
			sc.uid = (int64_t)a;
		} else if (cmd == "key" || cmd == "signal" || cmd == "stall") {
			standin_event e = {};
			ok = w.size() >= 4 && (w[1] == "frame" || w[1] == "ms") && parse_number(w[2], &e.at);
			e.by_frame = ok && w[1] == "frame";
			if (ok && cmd == "key") {
				e.kind = STANDIN_KEYS;
				for (size_t i = 3; ok && i < w.size(); i++) {
					uint8_t byte = 0;
					ok = parse_key(w[i], &byte);
					e.bytes.push_back(byte);
				}
			} else if (ok && cmd == "signal") {
				e.kind = STANDIN_SIGNAL;
				ok = w.size() == 4 && (w[3] == "int" || w[3] == "term");
				e.signal = w[3] == "int" ? SIGINT : SIGTERM;
			} else if (ok) {
				e.kind = STANDIN_ADVANCE;
				ok = w.size() == 4 && parse_number(w[3], &a) && a < 3600000;
				e.at_ns = (int64_t)a * 1000000;
			}
			sc.events.push_back(e);
		} else if (cmd == "picture") {
			ok = w.size() >= 2;
			for (size_t i = 1; ok && i < w.size(); i++) {
				ok = parse_number(w[i], &a) && a < 1000000000;
				sc.pictures.push_back((uint32_t)a);
			}
		} else if (cmd == "machine") {
			ok = w.size() == 2 && w[1] == "test";
			sc.test_machine = ok;
		} else if (cmd == "end") {
			ok = w.size() == 2 && parse_number(w[1], &a) && a < 86400000;
			sc.end_ms = a;
		} else {
			ok = false;
		}
		if (!ok) {
			*error = "line " + std::to_string(line_no) + ": cannot read \"" + raw + "\"";
			return false;
		}
	}
	*out = sc;
	return true;
}

// ---------------------------------------------------------------------------
// Output files

bool wav_write_s16(char const *path, int rate, int channels, int16_t const *samples, size_t count)
{
	FILE *f = fopen(path, "wb");
	if (!f) {
		return false;
	}
	bool ok = wave_init(f, (uint32_t)rate, 16, (uint16_t)channels);
	for (size_t i = 0; ok && i < count; i++) {
		uint8_t le[2] = {(uint8_t)samples[i], (uint8_t)((uint16_t)samples[i] >> 8)};
		ok = fwrite(le, 1, 2, f) == 2;
	}
	return wave_finalize(f) && ok;
}

static bool write_text(std::string const &path, std::string const &text)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f) {
		return false;
	}
	bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
	return fclose(f) == 0 && ok;
}

bool standin_write_outputs(std::string const &dir, std::string *report)
{
	mkdir(dir.c_str(), 0755);
	bool ok = true;
	auto wrote = [&](std::string const &path, bool done, char const *what) {
		ok = ok && done;
		*report += (done ? "wrote " : "could not write ") + path + " (" + what + ")\n";
	};
	std::string path = dir + "/serial.txt";
	wrote(path, write_text(path, standin_serial()), "serial transcript");
	std::string calls;
	for (std::string const &c : standin_calls()) {
		calls += c + "\n";
	}
	path = dir + "/console.log";
	wrote(path, write_text(path, calls), "console calls");
	path = dir + "/stdout.txt";
	wrote(path, write_text(path, standin_stdout()), "text written to the console");
	std::vector<standin_picture> pictures = standin_pictures();
	if (!standin_framebuffer().empty()) {
		pictures.push_back(standin_snapshot("last"));
	}
	for (standin_picture const &p : pictures) {
		path = dir + "/" + p.name + ".png";
		std::string what = "picture " + std::to_string(p.width) + "x" + std::to_string(p.height);
		wrote(path, png_write_rgb(path.c_str(), p.width, p.height, p.rgb.data()), what.c_str());
	}
	if (standin_sound_rate()) {
		path = dir + "/sound.wav";
		std::vector<int16_t> const &sound = standin_sound();
		std::string what = "sound, " + std::to_string(sound.size() / 2) + " frames at " +
		                   std::to_string(standin_sound_rate()) + " Hz";
		wrote(path, wav_write_s16(path.c_str(), standin_sound_rate(), 2, sound.data(), sound.size()),
		      what.c_str());
	}
	return ok;
}
