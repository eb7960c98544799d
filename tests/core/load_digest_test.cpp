// A cartridge's digest is taken once a load: the ROM database finds the
// cartridge by the digest the libretro layer took for the save states, which
// still name their game by the digest of the image as read. Cartridges of the
// machines that look themselves up, loaded through the libretro layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_frontend.h"
#include "common/test_support.h"
#include "core/hash.h"
#include "core/libretro.h"
#include "core/system.h"
#include "core/tern.h"
#include "core/util.h"
#include "genesis/romdb.h"

namespace {

struct cartridge_case {
	char const *machine;
	char const *file;
	uint32_t    size;
	uint32_t    signature_at;
	char const *signature;
	uint32_t    type;
};

cartridge_case const cartridges[] = {
	{"Mega Drive",    "digest.bin", 0x80000, 0x100,  "SEGA MEGA DRIVE", SYSTEM_GENESIS},
	{"Pico",          "digest.bin", 0x80000, 0x100,  "SEGA PICO",       SYSTEM_PICO},
	{"Master System", "digest.sms", 0x40000, 0x7FF0, "TMR SEGA",        SYSTEM_SMS},
};

// An image no other test has: its digest is a database key of its own.
std::vector<uint8_t> image_of(cartridge_case const &c)
{
	std::vector<uint8_t> image(c.size);
	for (uint32_t i = 0; i < c.size; i++) {
		image[i] = (uint8_t)(i * 2654435761u >> 24);
	}
	if (c.type != SYSTEM_SMS) {
		memset(image.data(), 0, 8);   // reset vectors: the program is never run
	}
	memcpy(image.data() + c.signature_at, c.signature, strlen(c.signature));
	return image;
}

// Files the image in the ROM database under its digest, as a European-only
// cartridge: the load's region set shows whether the database found it.
void list_as_european(std::vector<uint8_t> const &image, uint8_t digest[20])
{
	sha1(image.data(), (uint32_t)image.size(), digest);
	char key[41];
	bin_to_hex(key, digest, 20);
	tern_node *entry = tern_insert_ptr(nullptr, "regions", strdup("E"));
	tern_node *db = get_rom_db();
	ASSERT_EQ(tern_insert_node(db, key, entry), db);
}

} // namespace

TEST(LoadDigest, ACartridgeIsReadOnceForItsDatabaseEntryAndItsStates)
{
	for (cartridge_case const &c : cartridges) {
		SCOPED_TRACE(c.machine);
		std::vector<uint8_t> image = image_of(c);
		uint8_t digest[20];
		list_as_european(image, digest);
		std::string path = test_write_temp(c.file, image);
		test_frontend fe;
		uint64_t before = sha1_bytes_read;
		ASSERT_TRUE(test_frontend_load(&fe, path));
		EXPECT_EQ(sha1_bytes_read - before, c.size) << "the image was not read exactly once for its digests";
		ASSERT_NE(current_system, nullptr);
		EXPECT_EQ(current_system->type, c.type);
		EXPECT_EQ(current_system->info.regions, REGION_E) << "the ROM database did not find the cartridge";
		EXPECT_EQ(memcmp(current_system->game_digest, digest, 20), 0) << "the states name another digest";
		retro_unload_game();
		retro_deinit();
	}
}
