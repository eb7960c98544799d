// PNG pictures for the test and trying-out tools. Component: tools.
#include "tools/common/png_write.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include <zlib.h>

// Builds a whole PNG in memory, as signature, IHDR, one IDAT and IEND, and writes it to the file
// in one go. Numbers in the format are big-endian, whatever the host's order.
static void put32be(std::vector<uint8_t> &out, uint32_t v)
{
	out.push_back((uint8_t)(v >> 24));
	out.push_back((uint8_t)(v >> 16));
	out.push_back((uint8_t)(v >> 8));
	out.push_back((uint8_t)v);
}

// The checksum covers type and data but not the length, so start is taken after the length and
// four bytes are added to size.
static void png_chunk(std::vector<uint8_t> &out, char const *type, uint8_t const *data, size_t size)
{
	put32be(out, (uint32_t)size);
	size_t start = out.size();
	out.insert(out.end(), type, type + 4);
	out.insert(out.end(), data, data + size);
	put32be(out, (uint32_t)crc32(0, &out[start], (uInt)(size + 4)));
}

bool png_write_rgb(char const *path, uint32_t width, uint32_t height, uint8_t const *rgb)
{
	// Scanlines with filter type 0 (none), compressed as one zlib stream.
	size_t row = (size_t)width * 3;
	// Each row is preceded by its filter byte: a width of 2 gives 6 + 1 = 7 bytes.
	std::vector<uint8_t> raw((row + 1) * height);
	for (uint32_t y = 0; y < height; y++) {
		raw[y * (row + 1)] = 0;
		memcpy(&raw[y * (row + 1) + 1], rgb + y * row, row);
	}
	uLongf packed_size = compressBound((uLong)raw.size());
	std::vector<uint8_t> packed(packed_size);
	// packed_size goes in as the worst case and comes back as the real length, which IDAT must
	// use.
	if (compress2(packed.data(), &packed_size, raw.data(), (uLong)raw.size(), 6) != Z_OK) {
		return false;
	}
	std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	std::vector<uint8_t> ihdr;
	put32be(ihdr, width);
	put32be(ihdr, height);
	ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no filter, no interlace
	png_chunk(file, "IHDR", ihdr.data(), ihdr.size());
	png_chunk(file, "IDAT", packed.data(), packed_size);
	png_chunk(file, "IEND", nullptr, 0);
	FILE *f = fopen(path, "wb");
	if (!f) {
		return false;
	}
	bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
	// Closes the file even after a short write. Buffered bytes may fail only here, so its result
	// counts too.
	return fclose(f) == 0 && ok;
}

