// Test discs: builds the fixture CD of ../shared/testdata/disc/ at test time
// and writes it as CUE+BIN, CUE+WAVE, CUE+FLAC, TOC (plain and with raw
// subcodes) and ISO, with the data track's user bytes of the caller's choice.
//
// Layout (D = data-track sectors, 300 with the default payload; sector
// numbers are absolute, the data track's pregap of 150 is not stored):
//   track 1  MODE1/2352, sectors 150 .. 150+D-1: sync, BCD header, the
//            payload's 2,048 bytes a sector, Mode 1 EDC and ECC
//   track 2  AUDIO, 150 sectors of stored silence (INDEX 00), then 150
//            sectors of a sine (440 Hz left, 660 Hz right, amplitude 12000)
//   track 3  AUDIO, a PREGAP of 150 sectors not stored, then 75 sectors of
//            noise
// With the default payload the CUE+BIN's data track and track 2 equal the
// shared disc.bin byte for byte; its track 3 noise comes from a generator of
// this file, so only the shared fixture's own test compares that track.
//
// Use: disc_fixture_write(dir, payload) writes every form into `dir` and
// returns their paths; disc_fixture_image(payload) gives the raw image alone.
// The TOC with subcodes stores after each sector 96 bytes that
// disc_fixture_subcode names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t DISC_FIXTURE_DATA_SECTORS = 300;   // with the default payload
constexpr uint32_t DISC_FIXTURE_AUDIO2       = 300;   // track 2 sectors stored (pregap included)
constexpr uint32_t DISC_FIXTURE_AUDIO3       = 75;    // track 3 sectors stored

struct disc_fixture {
	std::string cue_bin;    // disc.cue: one BINARY file for the three tracks
	std::string cue_wave;   // wave.cue: data BINARY, tracks 2 and 3 as WAVE files
	std::string cue_flac;   // flac.cue: data BINARY, tracks 2 and 3 as FLAC files
	std::string toc;        // disc.toc: data DATAFILE, audio big-endian in one FILE
	std::string toc_rw;     // rw.toc: every track RW_RAW, 2,448-byte sectors
	std::string iso;        // disc.iso: the data track's user bytes
	uint32_t    data_sectors;
};

// The default payload: each sector's 2,048 bytes start with
// "FIXTURE DISC SECTOR nnnnnn " followed by pseudo-random bytes.
std::vector<uint8_t> disc_fixture_default_payload();
// The raw image (2,352-byte sectors) of the three tracks; `payload` (null:
// the default) is padded with zeros to whole sectors.
std::vector<uint8_t> disc_fixture_image(std::vector<uint8_t> const *payload = nullptr);
disc_fixture         disc_fixture_write(std::string const &dir, std::vector<uint8_t> const *payload = nullptr);
// The data track alone as an uncompressed CHD image (the CUE+BIN's sectors
// with an empty subcode each); `payload` as for disc_fixture_image.
std::vector<uint8_t> disc_fixture_chd(std::vector<uint8_t> const *payload = nullptr);
// Subcode byte `offset` (0..95) stored with absolute sector `sector` in rw.toc.
uint8_t              disc_fixture_subcode(uint32_t sector, uint32_t offset);
// One Mode 1 sector: sync, BCD header of absolute `sector`, user data, EDC, ECC.
void                 disc_fixture_mode1_sector(uint8_t *out, uint32_t sector, uint8_t const *user);
// A FLAC stream of 16-bit stereo `samples` (interleaved) in verbatim frames.
std::vector<uint8_t> disc_fixture_flac(std::vector<int16_t> const &samples, uint32_t rate = 44100);
// A WAVE file of 16-bit `samples`, `channels` interleaved.
std::vector<uint8_t> disc_fixture_wave(std::vector<int16_t> const &samples, uint16_t channels = 2,
                                       uint32_t rate = 44100);
