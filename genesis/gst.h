// GST save-state files: the fixed-layout state format of other Mega Drive
// emulators, read into and written from a running Mega Drive. Component: gst.
#pragma once
#include <cstdint>
#include <cstdio>

struct genesis_context;
struct m68k_context;
struct vdp_context;
struct ym2612_context;
struct z80_context;

// File layout (offsets from the start; numbers little-endian unless noted).
enum : uint32_t {
	GST_68K_REGS   = 0x00080,   // D0-D7, A0-A7, pad, PC, pad, SR, USP, SSP: 90 bytes
	GST_68K_SIZE   = 90,
	GST_VDP_REGS   = 0x000FA,   // 24 registers
	GST_CRAM       = 0x00112,   // 64 words
	GST_VSRAM      = 0x00192,   // 40 words
	GST_VSRAM_WORDS = 40,
	GST_YM2612     = 0x001E4,   // 256 part-1 registers, then 256 part-2 registers
	GST_Z80_REGS   = 0x00404,   // 60 bytes, layout below
	GST_Z80_SIZE   = 60,
	GST_Z80_RAM    = 0x00474,   // 8 KB
	GST_68K_RAM    = 0x02478,   // 64 KB of big-endian words
	GST_VRAM       = 0x12478,   // 64 KB
	GST_FILE_SIZE  = 0x22478,
};

// Offsets inside the Z80 block.
enum {
	GST_Z80_F = 0x00, GST_Z80_A = 0x01, GST_Z80_BC = 0x04, GST_Z80_DE = 0x08, GST_Z80_HL = 0x0C,
	GST_Z80_IX = 0x10, GST_Z80_IY = 0x14, GST_Z80_PC = 0x18, GST_Z80_SP = 0x1C,
	GST_Z80_F2 = 0x20, GST_Z80_A2 = 0x21, GST_Z80_BC2 = 0x24, GST_Z80_DE2 = 0x28, GST_Z80_HL2 = 0x2C,
	GST_Z80_I = 0x30, GST_Z80_IFF = 0x32, GST_Z80_RUNNING = 0x34, GST_Z80_BUSREQ = 0x35,
	GST_Z80_BANK = 0x38,
};

// The 68000 program counter of the loaded state, 0 when the file could not
// be loaded (parts read before the failing one stay loaded).
uint32_t load_gst(genesis_context *gen, char const *path);
// The same from a file already open (a slot's: state_file_open_slot), read
// from its start; `path` names it in messages.
uint32_t load_gst_from(genesis_context *gen, FILE *file, char const *path);
// Writes the machine as the GST slot file `path`, whole or not at all
// (saves_write_slot). False when it was not written: a failure of the file
// itself comes with its reason as a new string in *why (when not null); any
// other was said here.
bool     save_gst(genesis_context *gen, char const *path, uint32_t pc, char **why);

// The parts, each on an open file and at its own offsets.
uint32_t m68k_load_gst(m68k_context *context, FILE *file);
bool     m68k_save_gst(m68k_context *context, uint32_t pc, FILE *file);
bool     vdp_load_gst(vdp_context *vdp, FILE *file);
bool     vdp_save_gst(vdp_context *vdp, FILE *file);
bool     ym_load_gst(ym2612_context *ym, FILE *file);
bool     ym_save_gst(ym2612_context *ym, FILE *file);
bool     z80_load_gst(z80_context *z80, FILE *file);     // z80->system is the machine
bool     z80_save_gst(z80_context *z80, FILE *file);
