// The event-log stream: a compact record of what a running Mega Drive does to
// its video and sound chips, zlib-compressed, written to a file, to TCP
// viewers or to an in-process reader, and read back event by event.
// Component: event_log.
#pragma once
#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "core/serialize.h"

// Event types (high nibble of a one-byte header, low nibble of the longer forms).
enum event_type {
	EVENT_FLUSH             = 0,   // end of a frame or a sync point
	EVENT_CYCLE_ADJUST      = 1,   // 32-bit amount subtracted from every cycle counter
	EVENT_PSG_WRITE         = 2,   // value
	EVENT_YM_WRITE          = 3,   // part, register, value
	EVENT_VDP_REG_WRITE     = 4,   // register, value
	EVENT_VRAM_BYTE         = 5,   // 16-bit address, value
	EVENT_VRAM_BYTE_DELTA   = 6,   // distance from the last byte address, value
	EVENT_VRAM_BYTE_NEXT    = 7,   // value at the last byte address + 1
	EVENT_VRAM_BYTE_AUTOINC = 8,   // value at the last byte address + auto-increment
	EVENT_VRAM_WORD         = 9,   // 24-bit address, 16-bit value
	EVENT_VRAM_WORD_DELTA   = 10,  // distance from the last word address, 16-bit value
	EVENT_CRAM_VSRAM        = 11,  // index (bit 7 set: VSRAM), 16-bit value
	EVENT_STATE             = 12,  // cycle, word and byte addresses, 24-bit size, state
	EVENT_QUIT              = 16,  // not in streams: the stream has ended
};

// Stream head: magic and two version bytes; the system-start record follows
// (machine type, video standard, name length, name), then the zlib streams.
#define EVENT_LOG_MAGIC      "KRVNEL\x02\x00"
#define EVENT_LOG_MAGIC_SIZE 8

// Reads events. The inflated bytes sit in `buffer` (size = bytes inflated,
// position = bytes consumed); callers read payloads from it with the
// container's primitives after reader_ensure_data. The buffer is in report
// mode: a payload cut short reads as 0 and sets buffer.short_read.
struct event_reader {
	deserialize_buffer buffer;
	size_t             storage;           // capacity of buffer.data; grows for large records
	z_stream           input_stream;      // pending compressed input, free output space
	int                socket;            // connection to a recording side; -1 none
	uint8_t           *input_buffer;      // compressed bytes received from the socket
	size_t             input_capacity;
	uint32_t           last_cycle;        // cycle of the last event returned
	uint32_t           last_word_address; // bases of the delta forms; set by EVENT_STATE,
	uint32_t           last_byte_address; // kept up to date by the replayer
	uint32_t           repeat_delta;      // delta of the open run
	uint8_t            repeat_event;      // type of the open run
	uint8_t            repeat_remaining;  // run events still to come
	uint8_t            in_process;        // fed by this process's writer
	uint8_t            ended;             // an in-process writer stopped; no more bytes come
	uint8_t            damaged;           // the compressed stream broke; no more bytes come
	uint8_t            system_type;       // socket readers: the machine type received
};

// ---- writer ----------------------------------------------------------------
// Every entry returns at once while no stream is open.

void event_system_start(uint8_t type, uint8_t video_standard, char const *name);
void event_log(uint8_t type, uint32_t cycle, uint8_t size, uint8_t const *payload);
void event_cycle_adjust(uint32_t cycle, uint32_t deduction);
void event_vram_word(uint32_t cycle, uint32_t address, uint16_t value);
void event_vram_byte(uint32_t cycle, uint16_t address, uint8_t value, uint8_t auto_increment);
void event_flush(uint32_t cycle);
void event_soft_flush(uint32_t cycle);
// Sends the start record and a full state (sections, as the machine's
// serializer writes them) to viewers that joined since the last call.
void event_state(uint32_t cycle, serialize_buffer *state);

// Opening and closing the stream. A file gets the head and events from the
// start. Viewers: a listening TCP socket on `address` (null: 127.0.0.1, the
// loopback, so that only this machine can watch unless the caller chooses
// an address) and `port` (0: any); returns the port bound, 0 on failure.
// Events are produced while at least one viewer holds a state.
bool     event_log_file(char const *path);
uint16_t event_log_tcp(char const *address, uint16_t port);
// Writes what is pending, closes the file, viewers and socket, and tells an
// in-process reader that no more events come.
void     event_log_close();
// Applies a packet of pad commands a viewer sent: pairs of (0 press, 1
// release) and (pad << 5 | button) for the viewer's `player` number (0: it
// owns no pad); the packet ends at the first pair that is not one.
void     event_log_apply_commands(uint8_t player, uint8_t const *buf, size_t n);
// How long a viewer that takes no data may hold the writer back before it is
// dropped like a failed one (milliseconds).
extern uint32_t event_log_viewer_stall_ms;

// ---- reader ----------------------------------------------------------------

// A reader over a stream in memory that starts at the video-standard byte of
// the start record (the caller skipped the head and the type byte). False,
// with a message, when the start record does not fit in the data.
bool    init_event_reader(event_reader *reader, uint8_t *data, size_t size);
// A reader connected to a writer's viewer socket; receives the start record
// (its machine type goes to system_type). False when it cannot connect or the
// connection ends before the start record.
bool    init_event_reader_tcp(event_reader *reader, char const *address, uint16_t port);
// A reader fed directly by this process's writer (uncompressed, under the
// writer's lock); the reader may run on another thread. Attach and free it
// from the writer's thread while the writer is idle.
void    init_event_reader_mem(event_reader *reader);
void    free_event_reader(event_reader *reader);
// The next event's type and absolute cycle; EVENT_QUIT when the stream has
// ended. A cycle adjust leaves its amount for the caller; a state leaves
// its 24-bit size and the sections.
uint8_t reader_next_event(event_reader *reader, uint32_t *cycle_out);
// Makes at least n inflated bytes available when the stream still has them.
void    reader_ensure_data(event_reader *reader, size_t n);
// Sends a 2-byte pad command to the recording side (pad from 1, button 1-12).
void    reader_send_gamepad_event(event_reader *reader, uint8_t pad, uint8_t button, uint8_t pressed);
