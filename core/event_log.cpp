// The event-log writer (header encoding, runs, deflate, file, TCP viewers and
// the in-process hand-off) and the event reader (inflate, socket input, run
// decoding). Component: event_log.
#include "core/event_log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "core/system.h"
#include "core/util.h"
#include "genesis/net.h"

#define MAX_REMOTES          7
#define FIRST_PLAYER         2
#define LAST_PLAYER          8
#define COMPRESSED_INITIAL   (1024 * 1024)
#define SEND_THRESHOLD       1280      // compressed bytes pending before viewers are fed
#define COMMAND_BYTES        1500
#define READER_STORAGE       0x80000   // 512 KiB of inflated bytes to start with
#define READER_STORAGE_MAX   (64 * 1024 * 1024)   // above any state record (24-bit size)
#define INPUT_INITIAL        (1024 * 1024)
#define NO_RUN_TYPE          0xFF
#define NUM_BUTTONS          12

uint32_t event_log_viewer_stall_ms = 2000;

static uint64_t now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Sends everything or gives up: false on a failure or when the peer took
// nothing for the stall limit. A send of 0 bytes stops early with true.
static bool send_all(int sock, uint8_t const *data, size_t len, size_t *sent_out)
{
	size_t sent = 0;
	uint64_t deadline = now_ms() + event_log_viewer_stall_ms;
	while (sent < len) {
		ssize_t n = send(sock, data + sent, len - sent, MSG_NOSIGNAL);
		if (n > 0) {
			sent += (size_t)n;
			deadline = now_ms() + event_log_viewer_stall_ms;
			continue;
		}
		if (n == 0) {
			break;
		}
		if (errno == EINTR) {
			continue;
		}
		if (!socket_error_is_wouldblock()) {
			*sent_out = sent;
			return false;
		}
		uint64_t now = now_ms();
		if (now >= deadline) {
			*sent_out = sent;
			return false;
		}
		pollfd pfd = {sock, POLLOUT, 0};
		poll(&pfd, 1, (int)(deadline - now));
	}
	*sent_out = sent;
	return true;
}

// ---- writer state ----------------------------------------------------------------

// Events wait here until the next flush, adjust or state, one lane per kind
// of chip, each lane in the order its chip made them: the VDP catches up
// with the 68000 only at its next access, so the writes it makes alone (a
// DMA fill or copy, a FIFO draining) come in after sound writes that the
// 68000 or the Z80 made later on the clock. Merging the lanes by cycle
// writes them where they happened instead of all at the last sound write.
// Record: cycle (4 bytes, host order), type, payload size, payload.
struct event_lane {
	serialize_buffer held;
	size_t           next;     // offset of the next record to merge
	uint32_t         last;     // cycle of the lane's last event; no event goes before it
};

enum { LANE_VIDEO, LANE_SOUND, NUM_LANES };

struct remote {
	int      sock;
	size_t   read_pos;      // offset into the compressed storage
	uint8_t  has_pos;       // has received a state: takes the event stream
	uint8_t  player;        // player number 2-8, 0 none
};

static struct {
	uint8_t          active;          // a stream is open
	uint8_t          fully_active;    // events are being produced
	FILE            *file;
	int              listen_sock = -1;
	serialize_buffer events;          // uncompressed events not yet delivered
	z_stream         deflater;
	uint8_t          deflater_ready;
	uint8_t         *compressed;
	size_t           compressed_size;
	size_t           compressed_capacity;
	uint8_t          start_record[3 + 255];
	size_t           start_record_len;
	uint32_t         last;            // cycle base of the next header
	uint32_t         last_delta;
	uint8_t          last_type;       // NO_RUN_TYPE: forgotten
	uint8_t          run_count;       // events in the open run; 0 none
	size_t           run_start;       // offset of the run marker
	size_t           last_header;     // offset of the last header written
	uint32_t         last_word_address;
	uint16_t         last_byte_address;
	uint8_t          wrote_since_last_flush;
	event_lane       lanes[NUM_LANES];
	remote           remotes[MAX_REMOTES];
	uint32_t         num_remotes;
	uint8_t          player_taken[LAST_PLAYER + 1];
	// in-process reader: the writer appends to `handoff` under the lock and
	// the reader moves it into its own storage, so neither side touches bytes
	// the other may be moving.
	event_reader    *mem_reader;
	serialize_buffer handoff;
	uint8_t          mem_quit;
	pthread_mutex_t  lock = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t   cond = PTHREAD_COND_INITIALIZER;
} w;

static void forget_held();

static bool producing()
{
	return w.active && (w.fully_active || w.mem_reader);
}

// ---- compressed output -------------------------------------------------------------

static void grow_compressed()
{
	size_t capacity = w.compressed_capacity ? w.compressed_capacity * 2 : COMPRESSED_INITIAL;
	uint8_t *grown = (uint8_t *)realloc(w.compressed, capacity);
	if (!grown) {
		fatal_error("Out of memory for the event log\n");
	}
	w.compressed = grown;
	w.compressed_capacity = capacity;
}

static void write_compressed_to_file()
{
	if (w.file && w.compressed_size) {
		fwrite(w.compressed, 1, w.compressed_size, w.file);
		w.compressed_size = 0;
	}
}

// Feeds `len` bytes to deflate with `flush`; a full output storage is written
// out (file) or grows (viewers: positions are offsets, so they move with it).
static void deflate_bytes(uint8_t const *data, size_t len, int flush)
{
	w.deflater.next_in = (Bytef *)data;
	w.deflater.avail_in = (uInt)len;
	for (;;) {
		if (w.compressed_size == w.compressed_capacity) {
			if (w.file) {
				write_compressed_to_file();
			} else {
				grow_compressed();
			}
		}
		w.deflater.next_out = w.compressed + w.compressed_size;
		w.deflater.avail_out = (uInt)(w.compressed_capacity - w.compressed_size);
		int result = deflate(&w.deflater, flush);
		w.compressed_size = w.compressed_capacity - w.deflater.avail_out;
		if (result == Z_STREAM_END) {
			int reset = deflateReset(&w.deflater);
			if (reset != Z_OK) {
				fatal_error("deflateReset returned %d\n", reset);
			}
			break;
		}
		if (result != Z_OK && result != Z_BUF_ERROR) {
			fatal_error("deflate returned %d\n", result);
		}
		if (flush == Z_FINISH || w.deflater.avail_out == 0) {
			continue;   // more output to come
		}
		if (!w.deflater.avail_in) {
			break;
		}
	}
}

static void deflate_events(int flush)
{
	deflate_bytes(w.events.data, w.events.size, flush);
	w.events.size = 0;
}

// ---- viewers -----------------------------------------------------------------------

static void remove_remote(uint32_t index)
{
	remote *r = w.remotes + index;
	korvane_socket_close(r->sock);
	if (r->player) {
		w.player_taken[r->player] = 0;
	}
	w.remotes[index] = w.remotes[--w.num_remotes];
	if (!w.num_remotes) {
		// Nobody watches: stop producing and start clean for the next viewer.
		w.fully_active = 0;
		if (w.deflater_ready) {
			deflateReset(&w.deflater);
		}
		w.events.size = 0;
		w.compressed_size = 0;
		w.run_count = 0;
		w.last_type = NO_RUN_TYPE;
		forget_held();
	}
}

static uint8_t take_player()
{
	for (uint8_t p = FIRST_PLAYER; p <= LAST_PLAYER; p++) {
		if (!w.player_taken[p]) {
			w.player_taken[p] = 1;
			return p;
		}
	}
	return 0;
}

static void accept_remotes()
{
	for (;;) {
		int sock = accept(w.listen_sock, nullptr, nullptr);
		if (sock < 0) {
			return;
		}
		if (w.num_remotes == MAX_REMOTES) {
			close(sock);
			continue;
		}
		// Non-blocking from the start: even the first sends are bounded in time.
		socket_blocking(sock, 0);
		printf("remote %d connected\n", w.num_remotes);
		remote *r = w.remotes + w.num_remotes++;
		r->sock = sock;
		r->read_pos = 0;
		r->has_pos = 0;
		r->player = take_player();
		if (current_system) {
			current_system->save_state_request = EVENTLOG_SLOT + 1;
		}
	}
}

void event_log_apply_commands(uint8_t player, uint8_t const *buf, size_t n)
{
	uint8_t owned_pads = player ? 1 : 0;
	for (size_t i = 0; i < n; i += 2) {
		if (buf[i] > 1) {
			warning("Unrecognized remote command %X\n", buf[i]);
			break;
		}
		if (i + 1 == n) {
			warning("Received incomplete command %X\n", buf[i]);
			break;
		}
		uint8_t pad = buf[i + 1] >> 5;
		uint8_t button = buf[i + 1] & 0x1F;
		if (pad < 1 || pad > owned_pads || button < 1 || button > NUM_BUTTONS) {
			warning("Ignored remote command for pad %d button %d\n", pad, button);
			continue;
		}
		if (!current_system) {
			continue;
		}
		if (buf[i] == 0) {
			current_system->gamepad_down(current_system, player, button);
		} else {
			current_system->gamepad_up(current_system, player, button);
		}
	}
}

// Applies one packet of pad commands; false when the viewer has gone.
static bool read_remote_commands(remote *r)
{
	uint8_t buf[COMMAND_BYTES];
	ssize_t n = recv(r->sock, buf, sizeof(buf), 0);
	if (n == 0) {
		return false;
	}
	if (n < 0) {
		return socket_error_is_wouldblock() || errno == EINTR;
	}
	event_log_apply_commands(r->player, buf, (size_t)n);
	return true;
}

static void flush_socket()
{
	accept_remotes();
	for (uint32_t i = 0; i < w.num_remotes;) {
		remote *r = w.remotes + i;
		if (r->has_pos && !read_remote_commands(r)) {
			remove_remote(i);
			continue;
		}
		i++;
	}
	for (uint32_t i = 0; i < w.num_remotes;) {
		remote *r = w.remotes + i;
		if (r->has_pos && r->read_pos < w.compressed_size) {
			size_t sent;
			bool ok = send_all(r->sock, w.compressed + r->read_pos, w.compressed_size - r->read_pos, &sent);
			r->read_pos += sent;
			if (!ok) {
				remove_remote(i);
				continue;
			}
		}
		i++;
	}
	// The storage restarts only once the least advanced viewer has everything;
	// restarting when the furthest one had it would cut the others' stream.
	size_t least = w.compressed_size;
	for (uint32_t i = 0; i < w.num_remotes; i++) {
		if (w.remotes[i].has_pos && w.remotes[i].read_pos < least) {
			least = w.remotes[i].read_pos;
		}
	}
	if (least == w.compressed_size) {
		w.compressed_size = 0;
		for (uint32_t i = 0; i < w.num_remotes; i++) {
			w.remotes[i].read_pos = 0;
		}
	}
}

static size_t least_pending()
{
	size_t least = w.compressed_size;
	for (uint32_t i = 0; i < w.num_remotes; i++) {
		if (w.remotes[i].has_pos && w.remotes[i].read_pos < least) {
			least = w.remotes[i].read_pos;
		}
	}
	return w.compressed_size - least;
}

// ---- header encoding ----------------------------------------------------------------

// Writes the header of an event of `type` at `cycle` and makes it the last
// event's cycle; true when the event joined a run instead (no header of its
// own). The stream only moves forward: a flush stamped before the last
// event (a Z80 write to the sound chips can run a few cycles past the
// frame's end) is written at the last cycle, where an unsigned step back
// would be read as a jump of some 2^24 cycles.
static bool event_header(uint8_t type, uint32_t cycle)
{
	if (cycle < w.last) {
		cycle = w.last;
	}
	uint32_t delta = cycle - w.last;
	w.last = cycle;
	if (w.run_count) {
		if (type == w.last_type && delta == w.last_delta) {
			if (++w.run_count == 17) {
				w.events.data[w.run_start] = 0xD0 | 15;
				w.run_count = 0;
				w.last_type = NO_RUN_TYPE;
			}
			return true;
		}
		w.events.data[w.run_start] = 0xD0 | (w.run_count - 2);
		w.run_count = 0;
	} else if (type && type == w.last_type && delta == w.last_delta) {
		// The marker goes in front of the previous event's header, still in the buffer.
		save_int8(&w.events, 0);
		memmove(w.events.data + w.last_header + 1, w.events.data + w.last_header,
		        w.events.size - 1 - w.last_header);
		w.events.data[w.last_header] = 0xD0;
		w.run_start = w.last_header;
		w.run_count = 2;
		return true;
	}
	w.last_type = type;
	w.last_delta = delta;
	w.last_header = w.events.size;
	if (delta >= 16 && delta < 32) {
		save_int8(&w.events, type << 4 | (delta - 16));
	} else if (delta <= 0xFFFF) {
		save_int8(&w.events, 0xE0 | type);
		save_int16(&w.events, delta);
	} else {
		save_int8(&w.events, 0xF0 | type);
		save_int8(&w.events, delta >> 16);
		save_int16(&w.events, delta);
	}
	return false;
}

static void close_run()
{
	if (w.run_count) {
		w.events.data[w.run_start] = 0xD0 | (w.run_count - 2);
		w.run_count = 0;
	}
	w.last_type = NO_RUN_TYPE;
}

// Hands the buffered events on: to the in-process reader, or into deflate.
static void deliver_events()
{
	if (w.mem_reader) {
		pthread_mutex_lock(&w.lock);
		save_buffer8(&w.handoff, w.events.data, w.events.size);
		pthread_cond_signal(&w.cond);
		pthread_mutex_unlock(&w.lock);
		w.events.size = 0;
		return;
	}
	if (!w.deflater_ready) {
		w.events.size = 0;
		return;
	}
	deflate_events(Z_NO_FLUSH);
	if (w.listen_sock >= 0) {
		if (least_pending() > SEND_THRESHOLD) {
			flush_socket();
			w.wrote_since_last_flush = 1;
		}
	}
}

// ---- held events ----------------------------------------------------------------------

static uint32_t lane_cycle(event_lane const *lane)
{
	uint32_t cycle;
	memcpy(&cycle, lane->held.data + lane->next, sizeof(cycle));
	return cycle;
}

static void forget_held()
{
	for (event_lane &lane : w.lanes) {
		lane.held.size = 0;
		lane.next = 0;
		lane.last = w.last;
	}
}

// Writes the held events merged by cycle (the video lane first where both
// stand at one cycle) ahead of the flush, adjust or state that calls it.
static void write_held()
{
	for (;;) {
		event_lane *lane = nullptr;
		for (event_lane &l : w.lanes) {
			if (l.next < l.held.size && (!lane || lane_cycle(&l) < lane_cycle(lane))) {
				lane = &l;
			}
		}
		if (!lane) {
			break;
		}
		uint8_t const *record = lane->held.data + lane->next;
		uint8_t type = record[4];
		uint8_t size = record[5];
		if (!event_header(type, lane_cycle(lane))) {
			w.last_type = NO_RUN_TYPE;
		}
		save_buffer8(&w.events, record + 6, size);
		lane->next += 6 + (size_t)size;
	}
	forget_held();
}

// ---- writer entry points --------------------------------------------------------------

void event_system_start(uint8_t type, uint8_t video_standard, char const *name)
{
	if (!w.active || w.mem_reader) {
		return;
	}
	size_t len = name ? strlen(name) : 0;
	if (len > 255) {
		len = 255;
	}
	w.start_record[0] = type;
	w.start_record[1] = video_standard;
	w.start_record[2] = (uint8_t)len;
	if (len) {
		memcpy(w.start_record + 3, name, len);
	}
	w.start_record_len = 3 + len;
	if (w.file) {
		fwrite(w.start_record, 1, w.start_record_len, w.file);
	}
	w.events.size = 0;
}

void event_log(uint8_t type, uint32_t cycle, uint8_t size, uint8_t const *payload)
{
	if (!producing()) {
		return;
	}
	if (!w.fully_active && (type == EVENT_PSG_WRITE || type == EVENT_YM_WRITE)) {
		return;   // the in-process reader replays video only
	}
	event_lane *lane = w.lanes + (type == EVENT_PSG_WRITE || type == EVENT_YM_WRITE ? LANE_SOUND : LANE_VIDEO);
	if (cycle < lane->last) {
		cycle = lane->last;
	}
	lane->last = cycle;
	uint8_t head[6] = {0, 0, 0, 0, type, size};
	memcpy(head, &cycle, sizeof(cycle));
	save_buffer8(&lane->held, head, sizeof(head));
	save_buffer8(&lane->held, payload, size);
}

void event_cycle_adjust(uint32_t cycle, uint32_t deduction)
{
	if (!producing()) {
		return;
	}
	write_held();
	event_header(EVENT_CYCLE_ADJUST, cycle);
	w.last -= deduction;
	save_int32(&w.events, deduction);
	forget_held();
}

// The address bases follow every write while a stream is open, even before
// events are produced: a state sent to a new viewer carries them.
void event_vram_word(uint32_t cycle, uint32_t address, uint16_t value)
{
	if (!w.active) {
		return;
	}
	uint8_t payload[5];
	uint32_t distance = address - w.last_word_address;
	if (distance > 255) {
		payload[0] = address >> 16;
		payload[1] = address >> 8;
		payload[2] = address;
		payload[3] = value >> 8;
		payload[4] = value;
		event_log(EVENT_VRAM_WORD, cycle, 5, payload);
	} else {
		payload[0] = distance;
		payload[1] = value >> 8;
		payload[2] = value;
		event_log(EVENT_VRAM_WORD_DELTA, cycle, 3, payload);
	}
	w.last_word_address = address;
}

void event_vram_byte(uint32_t cycle, uint16_t address, uint8_t value, uint8_t auto_increment)
{
	if (!w.active) {
		return;
	}
	uint8_t payload[3];
	uint16_t distance = address - w.last_byte_address;
	if (distance == 1) {
		event_log(EVENT_VRAM_BYTE_NEXT, cycle, 1, &value);
	} else if (distance == auto_increment) {
		event_log(EVENT_VRAM_BYTE_AUTOINC, cycle, 1, &value);
	} else if (distance < 256) {
		payload[0] = distance;
		payload[1] = value;
		event_log(EVENT_VRAM_BYTE_DELTA, cycle, 2, payload);
	} else {
		payload[0] = address >> 8;
		payload[1] = address;
		payload[2] = value;
		event_log(EVENT_VRAM_BYTE, cycle, 3, payload);
	}
	w.last_byte_address = address;
}

void event_flush(uint32_t cycle)
{
	if (!w.active) {
		return;
	}
	if (producing()) {
		write_held();
		event_header(EVENT_FLUSH, cycle);
		if (w.mem_reader) {
			deliver_events();
		} else if (w.deflater_ready) {
			deflate_events(Z_SYNC_FLUSH);
		}
	}
	if (w.file) {
		write_compressed_to_file();
		fflush(w.file);
	} else if (w.listen_sock >= 0) {
		flush_socket();
		w.wrote_since_last_flush = 0;
	}
}

void event_soft_flush(uint32_t cycle)
{
	if (!producing() || w.wrote_since_last_flush || w.file) {
		return;
	}
	write_held();
	event_header(EVENT_FLUSH, cycle);
	if (w.mem_reader) {
		deliver_events();
	} else if (w.deflater_ready) {
		deflate_events(Z_SYNC_FLUSH);
		flush_socket();
	}
}

void event_state(uint32_t cycle, serialize_buffer *state)
{
	if (!w.active || w.listen_sock < 0) {
		return;
	}
	if (producing()) {
		write_held();   // the events before the state, for those already watching
	}
	if (w.fully_active) {
		cycle = w.last;
	} else {
		w.last = cycle;
	}
	uint8_t header[13];
	header[0] = EVENT_STATE << 4;   // one-byte header; the cycle that follows is absolute
	header[1] = cycle >> 24;
	header[2] = cycle >> 16;
	header[3] = cycle >> 8;
	header[4] = cycle;
	header[5] = w.last_word_address >> 16;
	header[6] = w.last_word_address >> 8;
	header[7] = w.last_word_address;
	header[8] = w.last_byte_address >> 8;
	header[9] = w.last_byte_address;
	header[10] = state->size >> 16;
	header[11] = state->size >> 8;
	header[12] = state->size;

	bool any_new = false;
	for (uint32_t i = 0; i < w.num_remotes;) {
		remote *r = w.remotes + i;
		if (!r->has_pos) {
			size_t sent;
			if (!send_all(r->sock, w.start_record, w.start_record_len, &sent) || sent != w.start_record_len) {
				remove_remote(i);
				continue;
			}
			any_new = true;
		}
		i++;
	}
	if (!any_new) {
		return;
	}
	close_run();
	if (w.fully_active) {
		// Viewers already watching get the end of their stream; newcomers start at the state.
		deflate_events(Z_FINISH);
	}
	w.events.size = 0;
	size_t state_start = w.compressed_size;
	save_buffer8(&w.events, header, sizeof(header));
	save_buffer8(&w.events, state->data, state->size);
	deflate_events(Z_FINISH);
	for (uint32_t i = 0; i < w.num_remotes;) {
		remote *r = w.remotes + i;
		if (!r->has_pos) {
			size_t sent;
			size_t len = w.compressed_size - state_start;
			if (!send_all(r->sock, w.compressed + state_start, len, &sent) || sent != len) {
				remove_remote(i);
				if (w.compressed_size < state_start) {
					return;   // the last viewer left and everything was reset
				}
				continue;
			}
			r->has_pos = 1;
			r->read_pos = state_start;
			int on = 1;
			setsockopt(r->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
			w.fully_active = 1;
		}
		i++;
	}
	// Wind back: those already watching never receive the state.
	if (w.compressed_size >= state_start) {
		w.compressed_size = state_start;
	}
}

// ---- opening and closing ----------------------------------------------------------------

static void writer_common_init()
{
	free(w.events.data);
	init_serialize(&w.events);
	memset(&w.deflater, 0, sizeof(w.deflater));
	int result = deflateInit(&w.deflater, Z_DEFAULT_COMPRESSION);
	if (result != Z_OK) {
		fatal_error("deflateInit returned %d\n", result);
	}
	w.deflater_ready = 1;
	w.compressed_size = 0;
	w.compressed_capacity = 0;
	grow_compressed();
	w.last = 0;
	w.last_type = NO_RUN_TYPE;
	w.run_count = 0;
	w.last_word_address = 0;
	w.last_byte_address = 0;
	w.wrote_since_last_flush = 0;
	for (event_lane &lane : w.lanes) {
		free(lane.held.data);
		init_serialize(&lane.held);
	}
	forget_held();
	w.num_remotes = 0;
	memset(w.player_taken, 0, sizeof(w.player_taken));
	w.active = 1;
}

bool event_log_file(char const *path)
{
	if (w.active && !w.mem_reader) {
		return false;   // one stream at a time
	}
	FILE *f = fopen(path, "wb");
	if (!f) {
		warning("Failed to open event log %s for writing\n", path);
		return false;
	}
	fwrite(EVENT_LOG_MAGIC, 1, EVENT_LOG_MAGIC_SIZE, f);
	writer_common_init();
	w.file = f;
	w.fully_active = 1;
	return true;
}

uint16_t event_log_tcp(char const *address, uint16_t port)
{
	if (w.active && !w.mem_reader) {
		return 0;
	}
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(port);
	if (inet_pton(AF_INET, address ? address : "127.0.0.1", &addr.sin_addr) != 1) {
		warning("Invalid event log viewer address %s\n", address);
		return 0;
	}
	int sock = socket(AF_INET, SOCK_STREAM, 0);
	if (sock < 0) {
		return 0;
	}
	int on = 1;
	setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	socklen_t len = sizeof(addr);
	if (bind(sock, (sockaddr *)&addr, sizeof(addr)) || listen(sock, 16)
	    || socket_blocking(sock, 0) || getsockname(sock, (sockaddr *)&addr, &len)) {
		warning("Failed to open the event log viewer socket: %s\n", strerror(errno));
		close(sock);
		return 0;
	}
	writer_common_init();
	w.listen_sock = sock;
	w.fully_active = 0;
	return ntohs(addr.sin_port);
}

void event_log_close()
{
	if (producing()) {
		write_held();
		if (w.mem_reader && !w.file) {
			close_run();
			deliver_events();
		}
	}
	if (w.file) {
		if (w.fully_active) {
			close_run();
			deflate_events(Z_FINISH);
		}
		write_compressed_to_file();
		fclose(w.file);
		w.file = nullptr;
	}
	while (w.num_remotes) {
		remove_remote(w.num_remotes - 1);
	}
	korvane_socket_close(w.listen_sock);
	w.listen_sock = -1;
	if (w.deflater_ready) {
		deflateEnd(&w.deflater);
		w.deflater_ready = 0;
	}
	free(w.events.data);
	w.events.data = nullptr;
	w.events.size = w.events.capacity = 0;
	for (event_lane &lane : w.lanes) {
		free(lane.held.data);
		lane.held = serialize_buffer();
		lane.next = 0;
	}
	free(w.compressed);
	w.compressed = nullptr;
	w.compressed_size = w.compressed_capacity = 0;
	w.fully_active = 0;
	w.active = 0;
	if (w.mem_reader) {
		pthread_mutex_lock(&w.lock);
		w.mem_quit = 1;
		pthread_cond_signal(&w.cond);
		pthread_mutex_unlock(&w.lock);
	}
}

// ---- reader -------------------------------------------------------------------------

static void reader_common_init(event_reader *reader)
{
	memset(reader, 0, sizeof(*reader));
	reader->storage = READER_STORAGE;
	uint8_t *storage = (uint8_t *)malloc(reader->storage);
	if (!storage) {
		fatal_error("Out of memory for an event reader\n");
	}
	init_deserialize(&reader->buffer, storage, 0);
	reader->buffer.report_shortage = 1;
	reader->socket = -1;
	reader->repeat_event = NO_RUN_TYPE;
	int result = inflateInit(&reader->input_stream);
	if (result != Z_OK) {
		free(storage);
		fatal_error("inflateInit returned %d\n", result);
	}
}

// Moves unconsumed bytes to the front; grows the storage when `need` more
// bytes than are unconsumed must fit (bounded: a state record is at most 16 MiB).
static void make_room(event_reader *reader, size_t need)
{
	deserialize_buffer *buf = &reader->buffer;
	size_t unconsumed = buf->size - buf->position;
	if (buf->position && (buf->position > reader->storage / 2 || reader->storage - buf->size < need)) {
		memmove(buf->data, buf->data + buf->position, unconsumed);
		buf->size = unconsumed;
		buf->position = 0;
	}
	if (need > reader->storage - buf->size && reader->storage < READER_STORAGE_MAX) {
		size_t capacity = reader->storage;
		while (capacity - buf->size < need && capacity < READER_STORAGE_MAX) {
			capacity *= 2;
		}
		uint8_t *grown = (uint8_t *)realloc(buf->data, capacity);
		if (!grown) {
			return;
		}
		buf->data = grown;
		reader->storage = capacity;
	}
}

// Inflates pending input into free storage, going on across zlib streams.
static void inflate_flush(event_reader *reader, size_t need)
{
	deserialize_buffer *buf = &reader->buffer;
	make_room(reader, need);
	while (!reader->damaged && reader->input_stream.avail_in && buf->size < reader->storage) {
		reader->input_stream.next_out = buf->data + buf->size;
		reader->input_stream.avail_out = (uInt)(reader->storage - buf->size);
		int result = inflate(&reader->input_stream, Z_SYNC_FLUSH);
		buf->size = reader->storage - reader->input_stream.avail_out;
		if (result == Z_STREAM_END) {
			inflateReset(&reader->input_stream);
			continue;
		}
		if (result == Z_BUF_ERROR) {
			break;   // no progress possible until more input or room arrives
		}
		if (result != Z_OK) {
			// A damaged stream: what was inflated so far is kept and the rest
			// is dropped, so the replay ends at the damage instead of the program.
			warning("Event log stream is damaged (inflate returned %d); the replay ends here\n", result);
			reader->damaged = 1;
			reader->input_stream.avail_in = 0;
			break;
		}
	}
}

// Receives more compressed input from the socket; fatal when the connection ends.
static void receive_input(event_reader *reader)
{
	z_stream *in = &reader->input_stream;
	size_t offset = in->avail_in ? (size_t)(in->next_in - reader->input_buffer) : 0;
	size_t pending_end = offset + in->avail_in;
	if (reader->input_capacity - pending_end <= 0x1FFFF) {
		if (offset >= reader->input_capacity / 2) {
			memmove(reader->input_buffer, reader->input_buffer + offset, in->avail_in);
		} else {
			size_t capacity = reader->input_capacity * 2;
			uint8_t *grown = (uint8_t *)malloc(capacity);
			if (!grown) {
				fatal_error("Out of memory for an event reader\n");
			}
			memcpy(grown, reader->input_buffer + offset, in->avail_in);
			free(reader->input_buffer);
			reader->input_buffer = grown;
			reader->input_capacity = capacity;
		}
		offset = 0;
		pending_end = in->avail_in;
	}
	ssize_t n;
	do {
		n = recv(reader->socket, reader->input_buffer + pending_end, reader->input_capacity - pending_end, 0);
	} while (n < 0 && (errno == EINTR || socket_error_is_wouldblock()));
	if (n <= 0) {
		fatal_error("Connection closed, error = %X\n", n < 0 ? errno : 0);
	}
	in->next_in = reader->input_buffer + offset;
	in->avail_in += (uInt)n;
}

// In-process: takes what the writer handed over, waiting until n bytes are
// there or the writer has stopped.
static void take_handoff(event_reader *reader, size_t n)
{
	deserialize_buffer *buf = &reader->buffer;
	pthread_mutex_lock(&w.lock);
	for (;;) {
		if (w.handoff.size) {
			make_room(reader, w.handoff.size);
			size_t room = reader->storage - buf->size;
			size_t take = w.handoff.size < room ? w.handoff.size : room;
			memcpy(buf->data + buf->size, w.handoff.data, take);
			buf->size += take;
			memmove(w.handoff.data, w.handoff.data + take, w.handoff.size - take);
			w.handoff.size -= take;
		}
		if (buf->size - buf->position >= n || w.mem_quit) {
			break;
		}
		pthread_cond_wait(&w.cond, &w.lock);
	}
	reader->ended = w.mem_quit && !w.handoff.size;
	pthread_mutex_unlock(&w.lock);
}

void reader_ensure_data(event_reader *reader, size_t n)
{
	deserialize_buffer *buf = &reader->buffer;
	if (buf->size - buf->position >= n) {
		return;
	}
	if (reader->in_process) {
		take_handoff(reader, n);
		return;
	}
	size_t need = n - (buf->size - buf->position);
	inflate_flush(reader, need);
	while (reader->socket >= 0 && !reader->damaged && buf->size - buf->position < n) {
		receive_input(reader);
		inflate_flush(reader, n - (buf->size - buf->position));
	}
}

bool init_event_reader(event_reader *reader, uint8_t *data, size_t size)
{
	if (size < 2 || (size_t)data[1] + 2 > size) {
		warning("Event log stream is too short for its start record\n");
		memset(reader, 0, sizeof(*reader));
		reader->socket = -1;
		return false;
	}
	reader_common_init(reader);
	size_t head = (size_t)data[1] + 2;
	memcpy(reader->buffer.data, data, head);
	reader->buffer.size = head;
	reader->input_stream.next_in = data + head;
	reader->input_stream.avail_in = (uInt)(size - head);
	inflate_flush(reader, 0);
	return true;
}

// Receives exactly len bytes (blocking); false when the connection ends first.
static bool receive_exact(int sock, uint8_t *out, size_t len)
{
	size_t got = 0;
	while (got < len) {
		ssize_t n = recv(sock, out + got, len - got, 0);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return false;
		}
		got += (size_t)n;
	}
	return true;
}

bool init_event_reader_tcp(event_reader *reader, char const *address, uint16_t port)
{
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(port);
	int sock = socket(AF_INET, SOCK_STREAM, 0);
	if (sock < 0 || inet_pton(AF_INET, address, &addr.sin_addr) != 1
	    || connect(sock, (sockaddr *)&addr, sizeof(addr))) {
		warning("Failed to connect to event log at %s port %d\n", address, port);
		korvane_socket_close(sock);
		return false;
	}
	uint8_t head[3 + 255];
	if (!receive_exact(sock, head, 3) || !receive_exact(sock, head + 3, head[2])) {
		warning("Event log connection closed before its start record\n");
		close(sock);
		return false;
	}
	reader_common_init(reader);
	reader->socket = sock;
	reader->system_type = head[0];
	memcpy(reader->buffer.data, head + 1, 2 + head[2]);
	reader->buffer.size = 2 + head[2];
	reader->input_capacity = INPUT_INITIAL;
	reader->input_buffer = (uint8_t *)malloc(reader->input_capacity);
	if (!reader->input_buffer) {
		fatal_error("Out of memory for an event reader\n");
	}
	int on = 1;
	setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
	return true;
}

void init_event_reader_mem(event_reader *reader)
{
	reader_common_init(reader);
	reader->in_process = 1;
	if (!w.active) {
		w.last = 0;
		w.last_type = NO_RUN_TYPE;
		w.run_count = 0;
		w.last_word_address = 0;
		w.last_byte_address = 0;
		w.events.size = 0;
		forget_held();
	}
	pthread_mutex_lock(&w.lock);
	w.mem_reader = reader;
	w.mem_quit = 0;
	if (!w.handoff.data) {
		init_serialize(&w.handoff);
	}
	w.handoff.size = 0;
	pthread_mutex_unlock(&w.lock);
	w.active = 1;
}

void free_event_reader(event_reader *reader)
{
	if (reader->in_process) {
		pthread_mutex_lock(&w.lock);
		if (w.mem_reader == reader) {
			w.mem_reader = nullptr;
			free(w.handoff.data);
			w.handoff.data = nullptr;
			w.handoff.size = w.handoff.capacity = 0;
		}
		pthread_mutex_unlock(&w.lock);
		if (!w.file && w.listen_sock < 0) {
			w.active = 0;
		}
	}
	if (reader->buffer.data) {
		inflateEnd(&reader->input_stream);
	}
	free(reader->buffer.data);
	free(reader->input_buffer);
	korvane_socket_close(reader->socket);
	memset(reader, 0, sizeof(*reader));
	reader->socket = -1;
}

static bool have_bytes(event_reader *reader, size_t n)
{
	reader_ensure_data(reader, n);
	return reader->buffer.size - reader->buffer.position >= n;
}

uint8_t reader_next_event(event_reader *reader, uint32_t *cycle_out)
{
	deserialize_buffer *buf = &reader->buffer;
	uint8_t type;
	if (reader->repeat_remaining) {
		reader->repeat_remaining--;
		reader->last_cycle += reader->repeat_delta;
		type = reader->repeat_event;
	} else {
		if (!have_bytes(reader, 1)) {
			return EVENT_QUIT;
		}
		uint8_t header = load_int8(buf);
		bool marker = (header & 0xF0) == 0xD0;
		if (marker) {
			if (!have_bytes(reader, 1)) {
				return EVENT_QUIT;
			}
			reader->repeat_remaining = (header & 0x0F) + 1;
			header = load_int8(buf);
		}
		uint32_t delta;
		if (header < 0xD0) {
			type = header >> 4;
			delta = (header & 0x0F) + 16;
		} else if (header >= 0xE0 && header < 0xF0) {
			if (!have_bytes(reader, 2)) {
				return EVENT_QUIT;
			}
			type = header & 0x0F;
			delta = load_int16(buf);
		} else if (header >= 0xF0) {
			if (!have_bytes(reader, 3)) {
				return EVENT_QUIT;
			}
			type = header & 0x0F;
			delta = (uint32_t)load_int8(buf) << 16;
			delta |= load_int16(buf);
		} else {
			warning("Event log stream is damaged: a run marker follows a run marker\n");
			reader->repeat_remaining = 0;
			return EVENT_QUIT;
		}
		if (marker) {
			reader->repeat_event = type;
			reader->repeat_delta = delta;
		}
		reader->last_cycle += delta;
	}
	if (type == EVENT_CYCLE_ADJUST) {
		if (!have_bytes(reader, 4)) {
			return EVENT_QUIT;
		}
		reader->last_cycle -= load_int32(buf);
		buf->position -= 4;
	} else if (type == EVENT_STATE) {
		if (!have_bytes(reader, 9)) {
			return EVENT_QUIT;
		}
		reader->last_cycle = load_int32(buf);
		reader->last_word_address = (uint32_t)load_int8(buf) << 16;
		reader->last_word_address |= load_int16(buf);
		reader->last_byte_address = load_int16(buf);
	}
	*cycle_out = reader->last_cycle;
	return type;
}

void reader_send_gamepad_event(event_reader *reader, uint8_t pad, uint8_t button, uint8_t pressed)
{
	if (reader->socket < 0) {
		return;
	}
	uint8_t command[2] = {(uint8_t)(pressed ? 0 : 1), (uint8_t)(pad << 5 | button)};
	size_t sent = 0;
	while (sent < sizeof(command)) {
		ssize_t n = send(reader->socket, command + sent, sizeof(command) - sent, MSG_NOSIGNAL);
		if (n <= 0) {
			break;
		}
		sent += (size_t)n;
	}
}
