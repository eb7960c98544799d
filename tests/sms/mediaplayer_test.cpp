// The media player loaded through the libretro layer: WAVE and FLAC files
// made by sox and flac fed to the mixer sample for sample, checked WAVE
// heads, pause, the VGM interpreter on files built byte by byte (waits,
// loops, data blocks, the DAC pointer, streams, PCM RAM), hostile VGM files,
// repeated loads, and files played through the headless host.
// Component: media player tests.
#include "sms_fixture.h"

#include <cmath>

#include "common/test_support.h"
#include "core/libretro.h"
#include "sms/mediaplayer.h"
#include "sound/psg.h"
#include "sound/render_audio.h"
#include "sound/rf5c164.h"
#include "sound/ym2612.h"

namespace {

constexpr uint32_t OUTPUT_RATE = 53267;   // the libretro layer's NTSC mixing rate

bool run_tool(std::string const &cmd)
{
	return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

std::string flac_of(std::string const &wav)
{
	std::string path = wav.substr(0, wav.size() - 4) + ".flac";
	return run_tool(std::string(KORVANE_FLAC_PATH) + " -s -f -o " + path + " " + wav) ? path : "";
}

// The 16-bit values of a PCM WAVE file's data chunk, as the file holds them
// (8-bit samples as the player widens them).
std::vector<int16_t> wave_pcm(std::string const &path)
{
	std::vector<uint8_t> f = test_read_file(path);
	if (f.size() < 44) {
		return {};
	}
	uint32_t bits = f[34] | f[35] << 8;
	size_t pos = 12;
	while (pos + 8 <= f.size()) {
		uint32_t len = f[pos + 4] | f[pos + 5] << 8 | f[pos + 6] << 16 | (uint32_t)f[pos + 7] << 24;
		if (!memcmp(&f[pos], "data", 4)) {
			std::vector<int16_t> out;
			size_t end = std::min(f.size(), pos + 8 + (size_t)len);
			for (size_t i = pos + 8; i + bits / 8 <= end; i += bits / 8) {
				if (bits == 16) {
					out.push_back((int16_t)(f[i] | f[i + 1] << 8));
				} else {
					out.push_back((int16_t)std::max(-32768, (f[i] - 128) * 257));
				}
			}
			return out;
		}
		pos += 8 + len + (len & 1);
	}
	return {};
}

// Reads what a source hands the mixer, without a mixer taking it.
struct source_tap {
	audio_source *src = nullptr;
	uint32_t      pos = 0;
	std::vector<int16_t> taken;
	void attach(audio_source *s)
	{
		src = s;
		pos = s->buffer_pos;
		// No console filter: with the output rate as the file's rate each
		// value passes unchanged, one input behind.
		s->lowpass_alpha = 65536;
	}
	void drain()
	{
		while (pos != src->buffer_pos) {
			taken.push_back(src->buffer[pos]);
			pos = (pos + 1) & src->mask;
		}
	}
};

class Player : public SmsMachine {
protected:
	media_player *player = nullptr;
	bool started = false;
	bool open(std::string const &path)
	{
		if (path.empty() || !load(path, "auto")) {
			return false;
		}
		player = (media_player *)current_system;
		return player->header.type == SYSTEM_MEDIA_PLAYER;
	}
	bool open_bytes(std::vector<uint8_t> const &bytes, char const *name = "song.vgm")
	{
		return open(test_write_temp(name, bytes));
	}
	// One frame the way retro_run starts and resumes the machine.
	void play()
	{
		if (!started) {
			started = true;
			player->header.start_context(&player->header, nullptr);
		} else {
			player->header.resume_context(&player->header);
		}
	}
	// Frames until the player pauses itself, at most `limit`; the count.
	uint32_t play_until_paused(uint32_t limit)
	{
		uint32_t n = 0;
		while (!player->paused && n < limit) {
			play();
			n++;
		}
		return n;
	}
	void press(uint8_t button)
	{
		player->header.gamepad_down(&player->header, 1, button);
		player->header.gamepad_up(&player->header, 1, button);
	}
};

// ---- VGM files built byte by byte ----------------------------------------------

struct vgm_clocks {
	uint32_t sn = 0, ym = 0, rf68 = 0, rf164 = 0, version = 0x171;
};

void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
	for (int i = 0; i < 4; i++) {
		v[at + i] = (uint8_t)(x >> (8 * i));
	}
}

std::vector<uint8_t> le32(uint32_t x)
{
	return {(uint8_t)x, (uint8_t)(x >> 8), (uint8_t)(x >> 16), (uint8_t)(x >> 24)};
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, std::vector<uint8_t> const &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A hand-made 44-byte head of 8-bit mono PCM at the output rate, with the
// RIFF size field and the data size given.
std::vector<uint8_t> mono8_wave_head(uint32_t riff_size, uint32_t data_size)
{
	std::vector<uint8_t> f(44, 0);
	memcpy(&f[0], "RIFF", 4);
	put32(f, 4, riff_size);
	memcpy(&f[8], "WAVEfmt ", 8);
	put32(f, 16, 16);
	f[20] = 1;
	f[22] = 1;
	put32(f, 24, OUTPUT_RATE);
	put32(f, 28, OUTPUT_RATE);
	f[32] = 1;
	f[34] = 8;
	memcpy(&f[36], "data", 4);
	put32(f, 40, data_size);
	return f;
}

constexpr uint32_t DATA_AT = 0x100;

// A 256-byte header with the data right after it; `loop` is an offset into
// `data`, or -1 for none.
std::vector<uint8_t> vgm_file(vgm_clocks c, std::vector<uint8_t> const &data, int loop = -1)
{
	std::vector<uint8_t> f(DATA_AT, 0);
	memcpy(f.data(), "Vgm ", 4);
	put32(f, 0x04, DATA_AT + (uint32_t)data.size() - 4);
	put32(f, 0x08, c.version);
	put32(f, 0x0C, c.sn);
	put32(f, 0x2C, c.ym);
	put32(f, 0x34, DATA_AT - 0x34);
	put32(f, 0x40, c.rf68);
	put32(f, 0x6C, c.rf164);
	if (loop >= 0) {
		put32(f, 0x1C, DATA_AT + (uint32_t)loop - 0x1C);
	}
	return f + data;
}

std::vector<uint8_t> vgm_block(uint8_t type, std::vector<uint8_t> const &bytes)
{
	return std::vector<uint8_t>{0x67, 0x66, type} + le32((uint32_t)bytes.size()) + bytes;
}

constexpr uint32_t YM_CLOCK = 7670454;
constexpr uint32_t SN_CLOCK = 3579545;

chip_info *chip(media_player *p, uint8_t command)
{
	for (uint32_t i = 0; i < p->num_chips; i++) {
		if (p->chips[i].command == command) {
			return &p->chips[i];
		}
	}
	return nullptr;
}

uint8_t dac_value(media_player *p)
{
	return ((ym2612_context *)chip(p, 0x52)->context)->part1_regs[0x2A - 0x21];
}

}  // namespace

// ---- WAVE and FLAC ----------------------------------------------------------------

TEST_F(Player, WaveAndFlacReachTheMixerAsTheFileHoldsThem)
{
	std::string wav_path = test_temp_dir() + "/noise.wav";
	ASSERT_TRUE(run_tool(std::string(KORVANE_SOX_PATH) + " -n -r 53267 -b 16 -c 2 " + wav_path +
	                     " synth 1.2 whitenoise vol 0.7"));
	std::string flac = flac_of(wav_path);
	ASSERT_FALSE(flac.empty());
	std::vector<int16_t> pcm = wave_pcm(wav_path);
	ASSERT_GT(pcm.size(), (size_t)OUTPUT_RATE * 2);
	for (std::string const &file : {wav_path, flac}) {
		SCOPED_TRACE(file);
		ASSERT_TRUE(open(file));
		ASSERT_NE(player->audio, nullptr);
		source_tap tap;
		tap.attach(player->audio);
		for (int i = 0; i < 60; i++) {
			play();
			tap.drain();
		}
		// A second of frames plays exactly a second of samples: the
		// fraction of 53267 / 60 is carried from frame to frame.
		ASSERT_EQ(tap.taken.size(), (size_t)(OUTPUT_RATE - 1) * 2);
		EXPECT_TRUE(std::equal(tap.taken.begin(), tap.taken.end(), pcm.begin()));
		TearDown();
		started = false;
	}
}

TEST_F(Player, KeepsNoSaveStates)
{
	// A head, then eight 8-bit samples of silence.
	std::vector<uint8_t> f = mono8_wave_head(36 + 8, 8) + std::vector<uint8_t>(8, 0x80);
	ASSERT_TRUE(open_bytes(f, "state.wav"));
	play();
	test_expect_no_states(&player->header, "media player",
	                      [](void *sys) { ((system_header *)sys)->resume_context((system_header *)sys); },
	                      &player->header);
}

TEST_F(Player, EightBitMonoWaveWidensAroundTheMiddle)
{
	// Bytes 0x80, 0xFF, 0x01, 0x00 (and silence) after a hand-made 44-byte head.
	std::vector<uint8_t> f = mono8_wave_head(36 + 4, 8)
	                       + std::vector<uint8_t>{0x80, 0xFF, 0x01, 0x00, 0x80, 0x80, 0x80, 0x80};
	ASSERT_TRUE(open_bytes(f, "eight.wav"));
	ASSERT_NE(player->audio, nullptr);
	source_tap tap;
	tap.attach(player->audio);
	play();
	tap.drain();
	ASSERT_EQ(tap.taken.size(), 7u);
	EXPECT_EQ(tap.taken[0], 0);
	EXPECT_EQ(tap.taken[1], 32639);
	EXPECT_EQ(tap.taken[2], -32639);
	EXPECT_EQ(tap.taken[3], -32768) << "0 is the lowest value, not a wrapped one";
	EXPECT_TRUE(player->paused) << "the end of the file pauses it";
	EXPECT_EQ(player->current_offset, 44u) << "rewound to the first sample";
}

TEST_F(Player, DamagedWaveHeadsPlayNothing)
{
	struct {
		char const *name;
		uint32_t    at;
		uint32_t    value;
		int         width;
	} const cases[] = {
		{"huge format size", 16, 0xFFFFFFF0, 4},
		{"three channels", 22, 3, 2},
		{"no channels", 22, 0, 2},
		{"zero rate", 24, 0, 4},
		{"24-bit samples", 34, 24, 2},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> f(44 + 400, 0x40);
		memcpy(&f[0], "RIFF", 4);
		put32(f, 4, (uint32_t)f.size() - 8);
		memcpy(&f[8], "WAVEfmt ", 8);
		put32(f, 16, 16);
		f[20] = 1;
		f[22] = 2;
		f[23] = 0;
		put32(f, 24, 44100);
		f[34] = 16;
		f[35] = 0;
		memcpy(&f[36], "data", 4);
		put32(f, 40, 400);
		for (int i = 0; i < c.width; i++) {
			f[c.at + i] = (uint8_t)(c.value >> (8 * i));
		}
		ASSERT_TRUE(open_bytes(f, "bad.wav"));
		EXPECT_EQ(player->media_type, MEDIA_NOTHING);
		EXPECT_EQ(player->audio, nullptr) << "nothing reaches the mixer";
		play();
		TearDown();
		started = false;
	}
}

TEST_F(Player, StartTogglesPauseOncePerPress)
{
	std::string wav = test_temp_dir() + "/tone.wav";
	ASSERT_TRUE(run_tool(std::string(KORVANE_SOX_PATH) + " -n -r 22050 -b 16 -c 1 " + wav + " synth 1 sine 300"));
	ASSERT_TRUE(open(wav));
	source_tap tap;
	ASSERT_NE(player->audio, nullptr);
	tap.attach(player->audio);
	play();
	tap.drain();
	EXPECT_EQ(player->current_offset - 44, 367u * 2) << "22,050 Hz plays 367 sample frames in the first frame";
	player->header.gamepad_down(&player->header, 1, BUTTON_START);
	EXPECT_TRUE(player->paused);
	player->header.gamepad_down(&player->header, 1, BUTTON_START);
	EXPECT_TRUE(player->paused) << "held, not pressed again";
	player->header.gamepad_up(&player->header, 1, BUTTON_START);
	uint32_t at = player->current_offset;
	play();
	EXPECT_EQ(player->current_offset, at);
	press(BUTTON_A);
	EXPECT_FALSE(player->paused);
	press(BUTTON_START);
	press(BUTTON_C);
	EXPECT_FALSE(player->paused);
	player->header.set_speed_percent(&player->header, 50);
	// The source now takes 11,025 samples a second.
	EXPECT_EQ(player->audio->inc, (((uint64_t)OUTPUT_RATE) << 30) / 11025);
}

// ---- VGM ---------------------------------------------------------------------------

TEST_F(Player, VgmWaitsAcrossFramesAndTheEnd)
{
	vgm_clocks psg;
	psg.sn = SN_CLOCK;
	// Only 0x62 0x66: one frame, then stopped and rewound.
	ASSERT_TRUE(open_bytes(vgm_file(psg, {0x62, 0x66})));
	play();
	EXPECT_TRUE(player->paused);
	EXPECT_EQ(player->current_offset, DATA_AT);
	EXPECT_EQ(chip(player, 0x50)->samples, 735u);
	TearDown();
	started = false;

	// 4096 samples: five whole frames and 421 of the sixth, then the end.
	ASSERT_TRUE(open_bytes(vgm_file(psg, {0x61, 0x00, 0x10, 0x66})));
	for (int i = 0; i < 5; i++) {
		play();
	}
	EXPECT_FALSE(player->paused);
	EXPECT_EQ(chip(player, 0x50)->samples, 5u * 735);
	play();
	EXPECT_TRUE(player->paused);
	EXPECT_EQ(chip(player, 0x50)->samples, 4096u);
	TearDown();
	started = false;

	// Loop once then stop: 0x62 | loop: 0x62 0x66.
	ASSERT_TRUE(open_bytes(vgm_file(psg, {0x62, 0x62, 0x66}, 1)));
	EXPECT_EQ(play_until_paused(20), 3u);
	EXPECT_EQ(chip(player, 0x50)->samples, 3u * 735);
	EXPECT_EQ(player->loops_left, 2u);
	// START plays it again from the top.
	press(BUTTON_START);
	EXPECT_EQ(play_until_paused(20), 3u);
}

TEST_F(Player, VgmHeaderVersionsAndClocks)
{
	vgm_clocks old;
	old.version = 0x100;
	old.sn = SN_CLOCK | 0xC0000000u;   // dual-chip and variant flags
	std::vector<uint8_t> f = vgm_file(old, {0x66});
	put32(f, 0x10, YM_CLOCK);           // an old file's YM2413 field drives the YM2612
	ASSERT_TRUE(open_bytes(f));
	ASSERT_EQ(player->num_chips, 2u);
	EXPECT_EQ(player->chips[0].command, 0x52);
	EXPECT_EQ(player->chips[0].clock, YM_CLOCK);
	EXPECT_EQ(player->chips[1].clock, SN_CLOCK) << "flag bits masked off";
	EXPECT_EQ(player->current_offset, 0x40u) << "before 1.50 the data starts at 0x40";
}

// A chip's cost grows with its clock: every clock field the player honours
// refuses a clock far beyond the chip's, with a message, and creates no chip;
// the fastest clock taken still plays.
TEST_F(Player, VgmClocksFarBeyondTheChipsAreRefused)
{
	struct {
		char const *name;
		uint32_t    offset;     // of the clock field
		uint32_t    version;
		uint32_t    clock;
		uint32_t    chips;      // chips made: 0 when refused
	} const cases[] = {
		{"YM2612", 0x2C, 0x171, 0x7FFFFFFF, 0},
		{"PSG", 0x0C, 0x171, 0x7FFFFFFF, 0},
		{"RF5C68", 0x40, 0x171, 0x3FFFFFFF, 0},
		{"RF5C164", 0x6C, 0x171, 100000000, 0},
		{"YM2413 field of an old file", 0x10, 0x101, 0x3FFFFFFF, 0},
		{"fastest YM2612 taken", 0x2C, 0x171, 16000000, 1},
		{"fastest PSG taken", 0x0C, 0x171, 8000000, 1},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		vgm_clocks none;
		none.version = c.version;
		std::vector<uint8_t> f = vgm_file(none, {0x62, 0x66});
		put32(f, c.offset, c.clock);
		testing::internal::CaptureStderr();
		bool opened = open_bytes(f);
		std::string err = testing::internal::GetCapturedStderr();
		ASSERT_TRUE(opened);
		EXPECT_EQ(player->num_chips, c.chips);
		EXPECT_EQ(err.find("the file is not played") != std::string::npos, c.chips == 0) << err;
		if (!c.chips) {
			EXPECT_EQ(player->media_type, MEDIA_NOTHING);
			play();
		}
		TearDown();
		started = false;
	}
}

TEST_F(Player, VgmDataBlocksAndTheDacPointer)
{
	vgm_clocks ym;
	ym.ym = YM_CLOCK;
	std::vector<uint8_t> data = vgm_block(0x05, {1, 2, 3})     // no chip takes type 5
	                            + vgm_block(0, {0xA0, 0xA1}) + vgm_block(0, {0xB0, 0xB1, 0xB2})
	                            + std::vector<uint8_t>{0xE0} + le32(2) + std::vector<uint8_t>{0x80, 0x63}
	                            + std::vector<uint8_t>{0x80, 0x63}
	                            + std::vector<uint8_t>{0xE0} + le32(0) + std::vector<uint8_t>{0x80, 0x63}
	                            + std::vector<uint8_t>{0xE0} + le32(4) + std::vector<uint8_t>{0x80, 0x63}
	                            + std::vector<uint8_t>{0xE0} + le32(9) + std::vector<uint8_t>{0x80, 0x63}
	                            + std::vector<uint8_t>{0x66};
	ASSERT_TRUE(open_bytes(vgm_file(ym, data)));
	std::vector<uint8_t> seen;
	for (int i = 0; i < 5; i++) {
		play();
		seen.push_back(dac_value(player));
	}
	EXPECT_EQ(seen, (std::vector<uint8_t>{0xB0, 0xB1, 0xA0, 0xB2, 0xB2}));
	EXPECT_EQ(player->dac_block, nullptr) << "a seek past every block leaves no data";
	EXPECT_EQ(play_until_paused(5), 1u);
}

TEST_F(Player, VgmStreamCrossesBlocksWithoutAGap)
{
	vgm_clocks ym;
	ym.ym = YM_CLOCK;
	std::vector<uint8_t> data = vgm_block(0, {0x11, 0x12, 0x13, 0x14}) + vgm_block(0, {0x21, 0x22, 0x23, 0x24})
	                            + std::vector<uint8_t>{0x90, 0x00, 0x02, 0x00, 0x2A}
	                            + std::vector<uint8_t>{0x91, 0x00, 0x00, 0x01, 0x00}
	                            + std::vector<uint8_t>{0x92, 0x00} + le32(59)   // one write every 747 samples
	                            + std::vector<uint8_t>{0x93, 0x00} + le32(2) + std::vector<uint8_t>{0x01} + le32(0)
	                            + std::vector<uint8_t>{0x94, 0x05}               // never set up: made, stopped
	                            + std::vector<uint8_t>{0x61, 0xFF, 0xFF, 0x66};
	ASSERT_TRUE(open_bytes(vgm_file(ym, data)));
	std::vector<uint8_t> seen;
	for (int i = 0; i < 8; i++) {
		play();
		seen.push_back(dac_value(player));
	}
	EXPECT_EQ(seen, (std::vector<uint8_t>{0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x24, 0x24}));
	ASSERT_NE(player->streams[0], nullptr);
	EXPECT_FALSE(player->streams[0]->flags & STREAM_PLAYING) << "the data ran out";
	ASSERT_NE(player->streams[5], nullptr);
	EXPECT_FALSE(player->streams[5]->flags & STREAM_PLAYING);
}

TEST_F(Player, VgmPcmRamWritesAndRegisters)
{
	vgm_clocks pcm;
	pcm.rf164 = 12500000;
	std::vector<uint8_t> data = vgm_block(2, {0, 1, 2, 3, 4, 5, 6, 7})
	                            // bytes 2-5 from cell 0xFFFE: the last two cells take 2 and 3, the rest drop
	                            + std::vector<uint8_t>{0x68, 0x66, 0x02, 2, 0, 0, 0xFE, 0xFF, 0, 4, 0, 0}
	                            // from cell 0x10: bytes 4-7
	                            + std::vector<uint8_t>{0x68, 0x66, 0x02, 4, 0, 0, 0x10, 0, 0, 4, 0, 0}
	                            // asks for more than the block holds: a warning, nothing written
	                            + std::vector<uint8_t>{0x68, 0x66, 0x02, 6, 0, 0, 0x20, 0, 0, 8, 0, 0}
	                            + std::vector<uint8_t>{0xB1, 0x07, 0x40}           // select channel 0
	                            + std::vector<uint8_t>{0xB1, 0x00, 0x99}           // its envelope
	                            + std::vector<uint8_t>{0xC2, 0x40, 0x00, 0x55}     // window byte 0x040
	                            + std::vector<uint8_t>{0x62, 0x66};
	ASSERT_TRUE(open_bytes(vgm_file(pcm, data)));
	play();
	rf5c164_context *c = (rf5c164_context *)chip(player, 0xB1)->context;
	EXPECT_EQ(c->ram[0xFFFE], 2);
	EXPECT_EQ(c->ram[0xFFFF], 3);
	EXPECT_EQ(c->ram[0], 0) << "nothing wraps to the start";
	EXPECT_EQ(c->ram[0x10], 4);
	EXPECT_EQ(c->ram[0x13], 7);
	EXPECT_EQ(c->ram[0x20], 0);
	EXPECT_EQ(c->channels[0].regs[RF5C164_ENV], 0x99);
	EXPECT_EQ(c->ram[0x40], 0x55) << "the queued window write landed while the chip ran";
}

TEST_F(Player, VgzIsInflatedAndPlayed)
{
	vgm_clocks psg;
	psg.sn = SN_CLOCK;
	std::vector<uint8_t> f = vgm_file(psg, {0x50, 0x90, 0x62, 0x66});
	ASSERT_TRUE(open_bytes(test_gzip(f), "song.vgz"));
	EXPECT_EQ(player->media_type, MEDIA_VGM);
	play();
	EXPECT_EQ(((psg_context *)chip(player, 0x50)->context)->volume[0], 0);
}

TEST_F(Player, HostileVgmFilesStopCleanly)
{
	vgm_clocks all;
	all.ym = YM_CLOCK;
	all.sn = SN_CLOCK;
	all.rf164 = 12500000;
	std::vector<uint8_t> block = vgm_block(0, {1, 2, 3, 4});
	struct {
		char const          *name;
		std::vector<uint8_t> data;
		int                  loop;
	} const cases[] = {
		{"cut YM write", {0x62, 0x52, 0x2A}, -1},
		{"cut data block", {0x67, 0x66, 0x00, 0x10, 0x00}, -1},
		{"block past the end", std::vector<uint8_t>{0x67, 0x66, 0x00} + le32(0x7FFFFFF0) + std::vector<uint8_t>{1, 2}, -1},
		{"stream id 0xFF", {0x90, 0xFF, 0x02, 0x00, 0x2A, 0x62, 0x66}, -1},
		{"stream start id 0xFF", std::vector<uint8_t>{0x93, 0xFF} + le32(0) + std::vector<uint8_t>{3} + le32(0), -1},
		{"stream faster than its chip", block + std::vector<uint8_t>{0x90, 0, 2, 0, 0x2A, 0x91, 0, 0, 0, 0, 0x92, 0}
		                                    + le32(0xFFFFFFFF) + std::vector<uint8_t>{0x93, 0} + le32(0)
		                                    + std::vector<uint8_t>{3} + le32(0) + std::vector<uint8_t>{0x62, 0x62, 0x66}, -1},
		{"stream without a rate", block + std::vector<uint8_t>{0x90, 0, 2, 0, 0x2A, 0x93, 0} + le32(0)
		                              + std::vector<uint8_t>{3} + le32(0) + std::vector<uint8_t>{0x62, 0x66}, -1},
		{"huge timed length", block + std::vector<uint8_t>{0x90, 0, 2, 0, 0x2A, 0x92, 0} + le32(0xFFFFFFFF)
		                          + std::vector<uint8_t>{0x93, 0} + le32(0) + std::vector<uint8_t>{2}
		                          + le32(0xFFFFFFFF) + std::vector<uint8_t>{0x62, 0x66}, -1},
		{"fast start of a missing block", block + std::vector<uint8_t>{0x90, 0, 2, 0, 0x2A, 0x95, 0, 0xFF, 0xFF, 0,
		                                                                 0x62, 0x66}, -1},
		{"PCM write with no block", {0x68, 0x66, 0x01, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0x62, 0x66}, -1},
		{"DAC write before a seek", {0x80, 0x81, 0x62, 0x66}, -1},
		{"loop before the data", {0x62, 0x66}, -0x80},
		{"unknown command", {0x62, 0x30, 0x00, 0x66}, -1},
		{"RF5C68 absent", {0xB0, 0x07, 0x80, 0x66}, -1},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> f = vgm_file(all, c.data, c.loop < -1 ? 0 : c.loop);
		if (c.loop < -1) {
			put32(f, 0x1C, 4);   // the loop would start inside the header
		}
		ASSERT_TRUE(open_bytes(f));
		EXPECT_LE(play_until_paused(10), 4u);
		EXPECT_TRUE(player->paused);
		EXPECT_EQ(player->current_offset, DATA_AT);
		TearDown();
		started = false;
	}
	// A data offset past the end of the file is cut to the file.
	std::vector<uint8_t> f = vgm_file(all, {0x62, 0x66});
	put32(f, 0x34, 0xFFFFFF00);
	ASSERT_TRUE(open_bytes(f));
	EXPECT_EQ(play_until_paused(3), 1u);
}

TEST_F(Player, RepeatedLoadsReleaseEverySource)
{
	vgm_clocks all;
	all.ym = YM_CLOCK;
	all.sn = SN_CLOCK;
	all.rf68 = 12500000;
	all.rf164 = 12500000;
	std::string wav = test_temp_dir() + "/short.wav";
	ASSERT_TRUE(run_tool(std::string(KORVANE_SOX_PATH) + " -n -r 44100 -b 16 -c 2 " + wav + " synth 0.1 sine 500"));
	std::string flac = flac_of(wav);
	ASSERT_FALSE(flac.empty());
	std::string vgm = test_write_temp("four.vgm", vgm_file(all, {0x62, 0x66}));
	for (int i = 0; i < 10; i++) {
		SCOPED_TRACE(i);
		ASSERT_TRUE(open(i % 3 == 0 ? wav : i % 3 == 1 ? flac : vgm));
		play();
		TearDown();
		started = false;
	}
	ASSERT_TRUE(open(vgm));
	EXPECT_EQ(player->num_chips, 4u);
	play();
}

// ---- through the headless host ----------------------------------------------------

namespace {

struct headless_sound {
	std::vector<int16_t> left;
	double               rate = 0;
};

headless_sound play_headless(std::string const &file, uint32_t frames)
{
	headless_sound out;
	std::string wav = test_temp_dir() + "/out.wav";
	if (sms_headless("-n " + std::to_string(frames) + " --wav " + wav, file) != 0) {
		return out;
	}
	std::vector<uint8_t> w = test_read_file(wav);
	if (w.size() < 44) {
		return out;
	}
	out.rate = w[24] | w[25] << 8 | w[26] << 16;
	for (size_t i = 44; i + 4 <= w.size(); i += 4) {
		out.left.push_back((int16_t)(w[i] | w[i + 1] << 8));
	}
	return out;
}

int16_t peak(std::vector<int16_t> const &s, size_t from)
{
	int peak = 0;
	for (size_t i = from; i < s.size(); i++) {
		peak = std::max(peak, std::abs((int)s[i]));
	}
	return (int16_t)std::min(peak, 32767);
}

}  // namespace

TEST(PlayerHeadless, WaveFlacAndVgmSoundAsTheFileSays)
{
	std::string wav = test_temp_dir() + "/a440.wav";
	ASSERT_TRUE(run_tool(std::string(KORVANE_SOX_PATH) + " -n -r 44100 -b 16 -c 2 " + wav + " synth 2 sine 440 vol 0.5"));
	std::string flac = flac_of(wav);
	ASSERT_FALSE(flac.empty());
	std::vector<int16_t> pcm = wave_pcm(wav);
	int16_t file_peak = peak(pcm, 0);
	for (std::string const &file : {wav, flac}) {
		SCOPED_TRACE(file);
		headless_sound s = play_headless(file, 60);
		ASSERT_GT(s.left.size(), 50000u);
		EXPECT_NEAR(sms_tone_hz(s.left, 2000, s.rate), 440.0, 4.0);
		EXPECT_NEAR(peak(s.left, 2000), file_peak, file_peak / 20);
	}
	// A VGM file holding a PSG tone of period 254: 3,579,545 / 32 / 254 = 440.4 Hz.
	vgm_clocks psg;
	psg.sn = SN_CLOCK;
	std::vector<uint8_t> data = {0x50, 0x8E, 0x50, 0x0F, 0x50, 0x90};
	for (int i = 0; i < 120; i++) {
		data = data + std::vector<uint8_t>{0x62};
	}
	data.push_back(0x66);
	headless_sound s = play_headless(test_write_temp("tone.vgm", vgm_file(psg, data)), 60);
	ASSERT_GT(s.left.size(), 50000u);
	EXPECT_NEAR(sms_tone_hz(s.left, 2000, s.rate), 440.4, 4.0);
	EXPECT_GT(peak(s.left, 2000), 500) << "the tone is there, not silence";
}
