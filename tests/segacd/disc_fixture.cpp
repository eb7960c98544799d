// Test discs: the fixture CD written as sheets and track files of every kind
// the disc readers take. Component: tests (segacd).
#include "disc_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/test_chd.h"
#include "common/test_support.h"

// Generates a three-track test CD from arithmetic alone and stores it in several container forms.
// User bytes go through disc_fixture_mode1_sector to become raw 2,352-byte sectors,
// disc_fixture_image appends the audio of tracks 2 and 3, and disc_fixture_write slices that image
// or re-encodes the same samples for each form. The generators start from fixed seeds, so separate
// calls agree byte for byte and the forms can be compared with one another. The EDC and ECC tables
// are the shared state, and the first sector built fills them.
static uint32_t lcg_next(uint32_t *state)
{
	*state = *state * 1664525u + 1013904223u;
	return *state;
}

std::vector<uint8_t> disc_fixture_default_payload()
{
	std::vector<uint8_t> out(DISC_FIXTURE_DATA_SECTORS * 2048);
	for (uint32_t f = 0; f < DISC_FIXTURE_DATA_SECTORS; f++) {
		uint8_t *user = out.data() + f * 2048;
		// The label takes 27 bytes, so random bytes start at offset 27 and overwrite the
		// terminating NUL.
		int n = snprintf((char *)user, 2048, "FIXTURE DISC SECTOR %06u ", f);
		// The seed depends on the sector number alone, so a sector's bytes do not change with the
		// number of sectors made before it.
		uint32_t state = f * 2654435761u;
		for (int i = n; i < 2048; i++) {
			// The top byte is taken because the low bits of a generator modulo 2^32 repeat after
			// short periods.
			user[i] = (uint8_t)(lcg_next(&state) >> 24);
		}
	}
	return out;
}

// ---- Mode 1 EDC and ECC (ECMA-130 annexes A and B) --------------------------------

static uint32_t edc_table[256];
static uint8_t  ecc_f[256], ecc_b[256];

static void ecc_init()
{
	// Entry 1 is nonzero once the table is built, so it serves as the "done" mark; entry 0 stays
	// zero and could not.
	if (edc_table[1]) {
		return;
	}
	for (uint32_t i = 0; i < 256; i++) {
		// Doubling in GF(256): 0x80 shifts to 0x100 and is reduced to 0x1D.
		uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
		ecc_f[i] = (uint8_t)j;
		// Inverse of x ^ 2x, which is multiplication by 3. For 0x80 the index is 0x80 ^ 0x1D =
		// 0x9D. The mapping is one to one, so the loop fills all 256 entries.
		ecc_b[i ^ j] = (uint8_t)i;
		uint32_t edc = i;
		for (int k = 0; k < 8; k++) {
			edc = (edc >> 1) ^ (edc & 1 ? 0xD8018001u : 0);
		}
		edc_table[i] = edc;
	}
}

// Writes two parity bytes for each of major_count interleaved codewords of minor_count bytes: the
// first bytes at dest[major], the second major_count further on. `a` gathers the sum weighted by
// powers of two, `b` the plain XOR.
static void ecc_block(uint8_t const *src, uint32_t major_count, uint32_t minor_count,
                      uint32_t major_mult, uint32_t minor_inc, uint8_t *dest)
{
	uint32_t size = major_count * minor_count;
	for (uint32_t major = 0; major < major_count; major++) {
		// Codewords come in pairs on even and odd bytes. With a multiplier of 86, major 2 starts
		// at 86 and major 3 at 87.
		uint32_t index = (major >> 1) * major_mult + (major & 1);
		uint8_t a = 0, b = 0;
		for (uint32_t minor = 0; minor < minor_count; minor++) {
			uint8_t t = src[index];
			index += minor_inc;
			// The diagonal walk of the second call runs past the block and continues from its
			// start; one subtraction is enough because the step is smaller than the block.
			if (index >= size) {
				index -= size;
			}
			a ^= t;
			b ^= t;
			a = ecc_f[a];
		}
		// Solves for the pair of parity bytes: their XOR must equal b, and dividing by 3 through
		// ecc_b gives the first.
		a = ecc_b[ecc_f[a] ^ b];
		dest[major] = a;
		dest[major + major_count] = a ^ b;
	}
}

// Two decimal digits, one in each nibble: 59 becomes 0x59. Values must stay below 100.
static uint8_t bcd(uint32_t v)
{
	return (uint8_t)((v / 10) << 4 | v % 10);
}

void disc_fixture_mode1_sector(uint8_t *out, uint32_t sector, uint8_t const *user)
{
	ecc_init();
	// Clearing first also zeroes bytes 2068 to 2075, which lie between EDC and parity and are
	// covered by the parity.
	memset(out, 0, 2352);
	memset(out + 1, 0xFF, 10);
	// Minute, second and frame at 75 frames a second: sector 150 is stored as 00 02 00.
	out[12] = bcd(sector / 4500);
	out[13] = bcd(sector / 75 % 60);
	out[14] = bcd(sector % 75);
	out[15] = 1;
	memcpy(out + 16, user, 2048);
	uint32_t edc = 0;
	// The EDC covers sync, header and user data, bytes 0 to 2063, so all of them must be in place
	// by now.
	for (int i = 0; i < 2064; i++) {
		edc = (edc >> 8) ^ edc_table[(edc ^ out[i]) & 0xFF];
	}
	for (int i = 0; i < 4; i++) {
		out[2064 + i] = (uint8_t)(edc >> (8 * i));
	}
	// The first call covers bytes 12 to 2075, EDC included, and fills 2076 to 2247. The second
	// covers 12 to 2247, including that parity, and fills the rest up to 2352, so the order cannot
	// change.
	ecc_block(out + 12, 86, 24, 2, 86, out + 2076);
	ecc_block(out + 12, 52, 43, 86, 88, out + 2248);
}

// ---- audio ---------------------------------------------------------------------

// Interleaved stereo samples of the two audio tracks as stored.
static std::vector<int16_t> track2_samples()
{
	std::vector<int16_t> s(DISC_FIXTURE_AUDIO2 * 588 * 2, 0);
	// A sector holds 588 stereo pairs; the first 150 sectors stay zero as the stored pregap.
	size_t base = 150 * 588 * 2;
	for (uint32_t i = 0; i < 150 * 588; i++) {
		// Truncated toward zero, as the shared fixture was made.
		s[base + 2 * i]     = (int16_t)(12000 * std::sin(2 * M_PI * 440 * i / 44100));
		s[base + 2 * i + 1] = (int16_t)(12000 * std::sin(2 * M_PI * 660 * i / 44100));
	}
	return s;
}

static std::vector<int16_t> track3_samples()
{
	std::vector<int16_t> s(DISC_FIXTURE_AUDIO3 * 588 * 2);
	uint32_t state = 0x7A3C0DE5;
	for (auto &v : s) {
		// Maps the upper 16 bits to -8000 to 7999.
		v = (int16_t)((lcg_next(&state) >> 16) % 16000) - 8000;
	}
	return s;
}

// Appends to `out` whatever the host's byte order: 0x1234 becomes 34 12, or 12 34 with big_endian
// set.
static void put_le16(std::vector<uint8_t> &out, std::vector<int16_t> const &s, bool big_endian)
{
	for (int16_t v : s) {
		uint16_t u = (uint16_t)v;
		out.push_back(big_endian ? u >> 8 : u & 0xFF);
		out.push_back(big_endian ? u & 0xFF : u >> 8);
	}
}

std::vector<uint8_t> disc_fixture_wave(std::vector<int16_t> const &samples, uint16_t channels, uint32_t rate)
{
	uint32_t data = (uint32_t)samples.size() * 2;
	uint8_t head[44];
	auto u32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; i++) head[at + i] = (uint8_t)(v >> 8 * i); };
	auto u16 = [&](int at, uint16_t v) { head[at] = v & 0xFF; head[at + 1] = v >> 8; };
	memcpy(head, "RIFF", 4);
	// The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
	// data.
	u32(4, 36 + data);
	memcpy(head + 8, "WAVEfmt ", 8);
	u32(16, 16);
	u16(20, 1);
	u16(22, channels);
	u32(24, rate);
	u32(28, rate * 2 * channels);
	u16(32, (uint16_t)(2 * channels));
	u16(34, 16);
	memcpy(head + 36, "data", 4);
	u32(40, data);
	std::vector<uint8_t> out(head, head + 44);
	put_le16(out, samples, false);
	return out;
}

// Packs values most significant bit first. A byte reaches `out` once its eight bits are complete
// and nothing flushes a remainder, so a caller must end on a byte boundary before reading `out`.
struct bit_writer {
	std::vector<uint8_t> *out;
	uint32_t acc = 0;
	int      n   = 0;
	void put(uint64_t v, int bits)
	{
		for (int i = bits - 1; i >= 0; i--) {
			acc = acc << 1 | (uint32_t)((v >> i) & 1);
			if (++n == 8) {
				out->push_back((uint8_t)acc);
				acc = n = 0;
			}
		}
	}
};

static uint8_t crc8(uint8_t const *p, size_t n)
{
	uint8_t c = 0;
	while (n--) {
		c ^= *p++;
		for (int i = 0; i < 8; i++) {
			c = (uint8_t)(c & 0x80 ? c << 1 ^ 0x07 : c << 1);
		}
	}
	return c;
}

static uint16_t crc16(uint8_t const *p, size_t n)
{
	uint16_t c = 0;
	while (n--) {
		// The new byte enters at the top of the register, as bits leave from there.
		c ^= (uint16_t)(*p++ << 8);
		for (int i = 0; i < 8; i++) {
			c = (uint16_t)(c & 0x8000 ? c << 1 ^ 0x8005 : c << 1);
		}
	}
	return c;
}

std::vector<uint8_t> disc_fixture_flac(std::vector<int16_t> const &samples, uint32_t rate)
{
	uint32_t const block = 4096;
	uint64_t total = samples.size() / 2;
	std::vector<uint8_t> out(4);
	memcpy(out.data(), "fLaC", 4);
	bit_writer w{&out};
	w.put(1, 1);            // last metadata block
	w.put(0, 7);            // STREAMINFO
	// Length of the block that follows: 18 bytes of fields and 16 of checksum, left zero as not
	// computed.
	w.put(34, 24);
	w.put(block, 16);
	w.put(block, 16);
	w.put(0, 24);
	w.put(0, 24);
	w.put(rate, 20);
	w.put(1, 3);            // two channels
	w.put(15, 5);           // 16 bits
	w.put(total, 36);
	for (int i = 0; i < 16; i++) {
		w.put(0, 8);
	}
	for (uint64_t first = 0, frame = 0; first < total; first += block, frame++) {
		// The last frame may be shorter: track 2 has 176,400 pairs, so its 44th frame holds 272.
		uint32_t n = (uint32_t)std::min<uint64_t>(block, total - first);
		size_t start = out.size();
		w.put(0x3FFE, 14);
		w.put(0, 1);
		w.put(0, 1);        // fixed block size
		w.put(7, 4);        // block size - 1 in 16 bits
		w.put(9, 4);        // 44,100 Hz
		w.put(1, 4);        // left, right
		w.put(4, 3);        // 16 bits
		w.put(0, 1);
		w.put(frame, 8);    // frame numbers stay below 0x80 here
		w.put(n - 1, 16);
		// The header fields add up to 56 bits, so seven whole bytes are in `out` when the CRC is
		// taken.
		w.put(crc8(out.data() + start, out.size() - start), 8);
		for (int ch = 0; ch < 2; ch++) {
			w.put(0x02, 8); // VERBATIM, no wasted bits
			for (uint32_t i = 0; i < n; i++) {
				w.put((uint16_t)samples[(first + i) * 2 + ch], 16);
			}
		}
		// Covers the whole frame from its sync code, the header's CRC-8 included.
		w.put(crc16(out.data() + start, out.size() - start), 16);
	}
	return out;
}

// ---- the image and its forms -------------------------------------------------------

std::vector<uint8_t> disc_fixture_image(std::vector<uint8_t> const *payload)
{
	std::vector<uint8_t> def;
	if (!payload) {
		def = disc_fixture_default_payload();
		payload = &def;
	}
	// Rounds up to whole sectors, 2,049 bytes giving 2; an empty payload still gives one zeroed
	// sector.
	uint32_t data = std::max<uint32_t>(1, (uint32_t)((payload->size() + 2047) / 2048));
	std::vector<uint8_t> user(data * 2048, 0);
	std::copy(payload->begin(), payload->end(), user.begin());
	std::vector<uint8_t> image((size_t)data * 2352);
	for (uint32_t f = 0; f < data; f++) {
		disc_fixture_mode1_sector(image.data() + (size_t)f * 2352, f + 150, user.data() + f * 2048);
	}
	put_le16(image, track2_samples(), false);
	put_le16(image, track3_samples(), false);
	return image;
}

std::vector<uint8_t> disc_fixture_chd(std::vector<uint8_t> const *payload)
{
	std::vector<uint8_t> def;
	if (!payload) {
		def = disc_fixture_default_payload();
		payload = &def;
	}
	uint32_t sectors = std::max<uint32_t>(1, (uint32_t)((payload->size() + 2047) / 2048));
	std::vector<uint8_t> user((size_t)sectors * 2048, 0);
	std::copy(payload->begin(), payload->end(), user.begin());
	std::vector<test_chd_track> tracks(1);
	// Each frame is 2,352 sector bytes plus 96 of subcode, which resize leaves zero.
	tracks[0].frames.resize((size_t)sectors * 2448);
	for (uint32_t s = 0; s < sectors; s++) {
		disc_fixture_mode1_sector(tracks[0].frames.data() + (size_t)s * 2448, 150 + s, user.data() + (size_t)s * 2048);
	}
	return test_chd_image(tracks);
}

// Neighbouring sectors differ by 7 and neighbouring offsets by 13, modulo 256, so a read that is
// off by one shows. Sector 150, offset 0 gives 0x74.
uint8_t disc_fixture_subcode(uint32_t sector, uint32_t offset)
{
	return (uint8_t)(sector * 7 + offset * 13 + 0x5A);
}

// Sheet time without the 150-sector lead of the sector headers: 300 gives 00:04:00.
static std::string msf(uint32_t frames)
{
	char text[16];
	snprintf(text, sizeof(text), "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
	return text;
}

static void write_text(std::string const &path, std::string const &text)
{
	test_write_file(path, text.data(), text.size());
}

disc_fixture disc_fixture_write(std::string const &dir, std::vector<uint8_t> const *payload)
{
	std::vector<uint8_t> image = disc_fixture_image(payload);
	disc_fixture fx;
	// Worked back from the image, so the rounding of the payload stays in disc_fixture_image.
	uint32_t D = fx.data_sectors = (uint32_t)(image.size() / 2352) - DISC_FIXTURE_AUDIO2 - DISC_FIXTURE_AUDIO3;
	size_t   data_bytes = (size_t)D * 2352;
	std::vector<int16_t> t2 = track2_samples(), t3 = track3_samples();

	fx.cue_bin = dir + "/disc.cue";
	test_write_file(dir + "/disc.bin", image.data(), image.size());
	// With D = 300 the indexes of tracks 2 and 3 are 00:04:00, 00:06:00 and 00:08:00. Track 3's
	// PREGAP takes no room in the file, so its index points straight at the stored noise.
	write_text(fx.cue_bin,
	           "FILE \"disc.bin\" BINARY\n"
	           "  TRACK 01 MODE1/2352\n"
	           "    INDEX 01 00:00:00\n"
	           "  TRACK 02 AUDIO\n"
	           "    INDEX 00 " + msf(D) + "\n"
	           "    INDEX 01 " + msf(D + 150) + "\n"
	           "  TRACK 03 AUDIO\n"
	           "    PREGAP 00:02:00\n"
	           "    INDEX 01 " + msf(D + 300) + "\n");

	// The data sectors alone, shared by the WAVE and FLAC sheets and by disc.toc.
	test_write_file(dir + "/data.bin", image.data(), data_bytes);
	std::string audio_sheet[2];
	char const *kinds[2] = {"wave", "flac"};
	for (int k = 0; k < 2; k++) {
		std::string ext = k ? ".flac" : ".wav";
		std::vector<uint8_t> a = k ? disc_fixture_flac(t2) : disc_fixture_wave(t2);
		std::vector<uint8_t> b = k ? disc_fixture_flac(t3) : disc_fixture_wave(t3);
		test_write_file(dir + "/track2" + ext, a.data(), a.size());
		test_write_file(dir + "/track3" + ext, b.data(), b.size());
		std::string path = dir + "/" + kinds[k] + ".cue";
		// Index times count from the start of each FILE, so track 2's INDEX 01 at 00:02:00 skips
		// its 150 stored silent sectors.
		write_text(path,
		           "FILE \"data.bin\" BINARY\n"
		           "TRACK 01 MODE1/2352\n"
		           "INDEX 01 00:00:00\n"
		           "FILE \"track2" + ext + "\" WAVE\n"
		           "TRACK 02 AUDIO\n"
		           "INDEX 00 00:00:00\n"
		           "INDEX 01 00:02:00\n"
		           "FILE \"track3" + ext + "\" WAVE\n"
		           "TRACK 03 AUDIO\n"
		           "PREGAP 00:02:00\n"
		           "INDEX 01 00:00:00\n");
		(k ? fx.cue_flac : fx.cue_wave) = path;
	}

	// TOC audio is stored big-endian.
	std::vector<uint8_t> audio;
	put_le16(audio, t2, true);
	put_le16(audio, t3, true);
	test_write_file(dir + "/audio.bin", audio.data(), audio.size());
	fx.toc = dir + "/disc.toc";
	// Track 3 starts in audio.bin at byte 300 * 2352 = 705,600, right behind track 2. SILENCE
	// supplies the pregap that is not stored, while track 2's START falls inside its own data.
	write_text(fx.toc,
	           "CD_ROM\n"
	           "TRACK MODE1_RAW\n"
	           "DATAFILE \"data.bin\" " + msf(D) + "\n"
	           "TRACK AUDIO\n"
	           "FILE \"audio.bin\" 0 " + msf(DISC_FIXTURE_AUDIO2) + "\n"
	           "START 00:02:00\n"
	           "TRACK AUDIO\n"
	           "SILENCE 00:02:00\n"
	           "FILE \"audio.bin\" #" + std::to_string(DISC_FIXTURE_AUDIO2 * 2352) + " 0 " +
	           msf(DISC_FIXTURE_AUDIO3) + "\n"
	           "START 00:02:00\n");

	// Raw subcodes behind every sector, audio big-endian as above.
	std::vector<uint8_t> rw;
	uint32_t sectors = D + DISC_FIXTURE_AUDIO2 + DISC_FIXTURE_AUDIO3;
	for (uint32_t f = 0; f < sectors; f++) {
		uint8_t const *src = f < D ? image.data() + (size_t)f * 2352 : audio.data() + (size_t)(f - D) * 2352;
		rw.insert(rw.end(), src, src + 2352);
		// Absolute sector: the data track's pregap and track 3's are not stored.
		uint32_t sector = f + 150 + (f >= D + DISC_FIXTURE_AUDIO2 ? 150 : 0);
		// With D = 300, track 3's first stored sector is f = 600 and gets the subcodes of sector
		// 900.
		for (uint32_t j = 0; j < 96; j++) {
			rw.push_back(disc_fixture_subcode(sector, j));
		}
	}
	test_write_file(dir + "/rw.bin", rw.data(), rw.size());
	fx.toc_rw = dir + "/rw.toc";
	// Offsets count 2,448 bytes a sector here: with D = 300, track 2 starts at byte 734,400.
	write_text(fx.toc_rw,
	           "TRACK MODE1_RAW RW_RAW\n"
	           "  DATAFILE \"rw.bin\" " + msf(D) + "\n"
	           "TRACK AUDIO RW_RAW\n"
	           "  FILE \"rw.bin\" #" + std::to_string((size_t)D * 2448) + " 0 " + msf(DISC_FIXTURE_AUDIO2) + "\n"
	           "  START 00:02:00\n"
	           "TRACK AUDIO RW_RAW\n"
	           "  SILENCE 00:02:00\n"
	           "  FILE \"rw.bin\" #" + std::to_string((size_t)(D + DISC_FIXTURE_AUDIO2) * 2448) + " 0 " +
	           msf(DISC_FIXTURE_AUDIO3) + "\n"
	           "  START 00:02:00\n");

	fx.iso = dir + "/disc.iso";
	std::vector<uint8_t> iso;
	for (uint32_t f = 0; f < D; f++) {
		// Skips the 12 sync and 4 header bytes.
		uint8_t const *user = image.data() + (size_t)f * 2352 + 16;
		iso.insert(iso.end(), user, user + 2048);
	}
	test_write_file(fx.iso, iso.data(), iso.size());
	return fx;
}
