// Controller ports of the Mega Drive family and the Master System family: the
// port record with its lines, pull-ups and serial interface, the pads, host pad
// routing, device strings and the ports' save-state sections. Component: io.
#pragma once
#include <cstdint>

struct tern_node;
struct rom_info;
struct serialize_buffer;
struct deserialize_buffer;

#ifndef CYCLE_NEVER
#define CYCLE_NEVER 0xFFFFFFFFu   // no pending time
#endif

// Device types (io_port.device_type); their display names are device_type_names.
enum {
	IO_NONE              = 0,
	IO_GAMEPAD2          = 1,    // Master System pad
	IO_GAMEPAD3          = 2,
	IO_GAMEPAD6          = 3,
	IO_MOUSE             = 4,
	IO_SATURN_KEYBOARD   = 5,
	IO_XBAND_KEYBOARD    = 6,
	IO_MENACER           = 7,    // named only: no string selects it
	IO_JUSTIFIER         = 8,    // named only
	IO_SEGA_MULTI        = 9,
	IO_EA_MULTI_A        = 10,
	IO_EA_MULTI_B        = 11,
	IO_SEGA_PARALLEL     = 12,
	IO_GENERIC           = 13,
	IO_GENERIC_SERIAL    = 14,
	IO_HEARTBEAT_TRAINER = 15,
	IO_DEVICE_TYPES      = 16,
};
extern char const *const device_type_names[IO_DEVICE_TYPES];

// Line bits of the data and control registers. Bit 7 exists only in the latches.
enum {
	IO_TL = 0x10,
	IO_TR = 0x20,
	IO_TH = 0x40,
};

// Bits of serial_ctrl. Bits 0-2 are status and cannot be written.
enum {
	SCTRL_TX_FULL   = 0x01,
	SCTRL_RX_READY  = 0x02,
	SCTRL_RX_INTEN  = 0x08,
	SCTRL_OUT_EN    = 0x10,
	SCTRL_IN_EN     = 0x20,
	SCTRL_RATE_MASK = 0xC0,   // 0: 4800, 1: 2400, 2: 1200, 3: 300 bit/s
};

// Pull-up rise times in master clocks: what a device's logic sees, and what
// the console reads back on an undriven line (it samples a lower threshold).
enum {
	IO_RISE_DEVICE  = 210,
	IO_RISE_CONSOLE = 84,
};

// The 6-button pad's counting window: a TH edge later than this after the
// previous one starts the count again.
enum { IO_PAD6_TIMEOUT = 56000 };

// Key events a keyboard holds before it drops new ones.
enum { IO_KEY_EVENTS = 8 };

// One controller port. Lives inside the machine context (zeroed); its fields
// are written to the save state field by field, never as a block.
struct io_port {
	union {
		struct {
			uint32_t timeout_cycle;   // 6-button pad: TH edges at or after this restart the count
			uint16_t th_counter;      // 6-button pad: TH rising edges within the window
			uint16_t pad_number;      // host pad (1-8) that drives this port
		} pad;
		struct {
			uint32_t ready_cycle;     // next nibble ready; CYCLE_NEVER none pending
			uint16_t last_read_x;     // position reported by the last finished transfer
			uint16_t last_read_y;
			uint16_t cur_x;           // host position now
			uint16_t cur_y;
			uint16_t latched_x;       // position taken for the transfer in progress
			uint16_t latched_y;
			uint8_t  tx_count;        // nibbles delivered since TH went low
			uint8_t  mouse_number;
		} mouse;
		struct {
			uint16_t events[IO_KEY_EVENTS];   // scan code, or 0xF000 + code for a release
			uint8_t  read_pos;        // oldest event; 255 when the ring is empty
			uint8_t  write_pos;
			uint8_t  tx_count;
			uint8_t  mode;            // XBAND: 0 undecided, 1 keyboard sends, 2 console sends
			uint8_t  cmd;             // XBAND: last byte the console sent
		} keyboard;
		// Both multitaps begin with their sub-ports so that a change between
		// the two kinds hands the sub-ports over.
		struct {
			io_port *ports;           // 4 sub-ports, allocated with the tap
			uint32_t ready_cycle;
			uint8_t  nibble;
			uint8_t  tap_number;
			uint8_t  port_type[4];    // 0 3-button, 1 6-button, 0xF none (or the id while detecting)
			uint8_t  data_byte[4];
			uint8_t  cur_port;
			uint8_t  port_start;
			uint8_t  th_high_ack;
		} sega_multi;
		struct {
			io_port *ports;           // 4 sub-ports
			uint8_t  tap_number;
			uint8_t  selected;        // sub-port 0-7; 255 none
		} ea_multi_a;
		struct {
			io_port *a_side;          // the A side's port, or null (acts as no device)
			uint8_t  tap_number;
		} ea_multi_b;
		struct {
			int pipe_fd;              // -1 when not open
		} parallel;
		struct {
			int conn_fd;              // connected peer; -1 none
			int listen_fd;            // -1 none
		} generic;
		struct {
			uint8_t *storage;         // 13-byte header (clock), then the pages
			uint8_t *cur;             // next byte to send or store; null none
			uint64_t rtc_time;        // host time the clock fields were last brought up to date
			uint8_t  rtc_year, rtc_month, rtc_day, rtc_hour, rtc_minute;
			uint8_t  heart_rate;
			uint8_t  cadence;
			uint8_t  buttons;
			uint8_t  page_size;
			uint8_t  page_count;
			uint8_t  param;           // parameter byte; also the one-byte replies
			uint8_t  state;           // 0 not started, 1 command, 2 receiving, 3 sending
			uint8_t  status;          // bit 0: storage was blank at start
			uint8_t  trainer_number;
			uint8_t  command;
			uint8_t  remaining;       // bytes still to receive or send
			uint8_t  reply[11];       // multi-byte replies are sent (and the clock received) here
			uint8_t  private_storage; // storage is this trainer's own buffer, freed with it
			uint8_t  page_phase;      // write page: 0 page number awaited, 1 page bytes
		} heartbeat;
		uint8_t reserved[64];
	} device;
	uint8_t  output;                  // data register latch
	uint8_t  control;                 // direction: bit n = 1 when the console drives line n
	uint8_t  input[3];                // device side; pads: 0 TH-low half, 1 TH-high half, 2 extra buttons
	uint32_t slow_rise_start[8];      // per line: cycle a released line began rising; CYCLE_NEVER none
	uint32_t serial_cycle;            // serial clock edge the interface has been run to
	uint32_t serial_divider;          // master clocks per serial bit
	uint32_t last_poll_cycle;         // cycle of the last host-input poll
	uint32_t transmit_end;            // when the byte in the shift register has gone out; 0 none
	uint32_t receive_end;             // when the byte being received arrives; 0 none
	uint8_t  serial_out;              // TX register
	uint8_t  serial_transmitting;     // transmit shift register
	uint8_t  serial_in;               // RX register
	uint8_t  serial_receiving;        // byte being received
	uint8_t  serial_ctrl;             // SCTRL_* bits
	uint8_t  device_type;             // IO_*
};

// Device hooks for the kinds built outside this file (mouse, keyboards,
// multitaps, trainer, pipe and socket devices). A null hook means the kind
// does nothing there. The pads are built into io.cpp and use no hooks.
struct io_device_kind {
	// Takes the configuration string (already matched to this kind); false
	// leaves the port as it was.
	bool     (*parse)(io_port *port, char const *device);
	// Finishes the device after all three ports are parsed and logs it;
	// `info` is the cartridge's description (null when there is none).
	void     (*attach)(tern_node *config, rom_info *info, io_port *ports, int index);
	void     (*data_write)(io_port *port, uint8_t old_lines, uint8_t new_lines, uint32_t cycle);
	uint8_t  (*data_read)(io_port *port, uint32_t cycle);   // device bits for the input lines
	void     (*adjust)(io_port *port, uint32_t current_cycle, uint32_t deduction);
	// The port (or sub-port) that host pad `pad_number` drives, or null.
	io_port *(*find_pad)(io_port *port, uint8_t pad_number);
	void     (*serial_deliver)(io_port *port, uint8_t byte);   // a byte went out on TX
	void     (*serial_next)(io_port *port);                    // start receiving a byte, if any
	void     (*serialize)(io_port *port, serialize_buffer *buf);
	void     (*deserialize)(deserialize_buffer *buf, io_port *port);
	void     (*release)(io_port *port);                        // the port takes another device
};
extern io_device_kind const *const io_device_kinds[IO_DEVICE_TYPES];

// The kinds, one record each in the files that build them.
extern io_device_kind const io_mouse_kind, io_saturn_keyboard_kind, io_xband_keyboard_kind,
                            io_sega_multi_kind, io_ea_multi_a_kind, io_ea_multi_b_kind,
                            io_parallel_kind, io_generic_kind, io_generic_serial_kind,
                            io_heartbeat_kind;

// ---- the machine's side ------------------------------------------------------
// Cycles are master-clock cycles of the owning machine.

// Parses the device strings of the three ports (cartridge overrides first,
// then "io\0devices\0" keys "1", "2", "ext"), sets the host mouse mode and logs
// every port. Runs at build time and again after a configuration update.
void     setup_io_devices(tern_node *config, rom_info *info, io_port *ports);
// One device string into one port; unknown strings leave the port alone,
// "none" detaches its device.
void     io_process_device(char const *device, io_port *port);
// Gives the port a device type: the old device's release hook runs, and the
// device state is zeroed unless both kinds are pads. For the parse hooks.
void     io_change_device(io_port *port, uint8_t type);

void     io_control_write(io_port *port, uint8_t value, uint32_t cycle);
void     io_data_write(io_port *port, uint8_t value, uint32_t cycle);
uint8_t  io_data_read(io_port *port, uint32_t cycle);
void     io_tx_write(io_port *port, uint8_t value, uint32_t cycle);
uint8_t  io_rx_read(io_port *port, uint32_t cycle);
void     io_sctrl_write(io_port *port, uint8_t value, uint32_t cycle);
uint8_t  io_sctrl_read(io_port *port, uint32_t cycle);
void     io_run(io_port *port, uint32_t cycle);
uint32_t io_next_interrupt(io_port *port, uint32_t cycle);
void     io_adjust_cycles(io_port *port, uint32_t current_cycle, uint32_t deduction);

// Line value a device sees (or the console reads back on undriven lines)
// after pull-up rise time `rise`.
uint8_t  io_get_output_value(io_port *port, uint32_t cycle, uint32_t rise);

// Host pads: ports 1, 2, EXT searched in that order for the pad's port.
void     io_gamepad_down(io_port *ports, uint8_t pad_number, uint8_t button);
void     io_gamepad_up(io_port *ports, uint8_t pad_number, uint8_t button);
void     io_port_gamepad_down(io_port *port, uint8_t button);
void     io_port_gamepad_up(io_port *port, uint8_t button);

// The save-state section of one port (ids SECTION_IO_1, _2, _EXT); the caller
// opens and closes the section.
void     io_serialize(io_port *port, serialize_buffer *buf);
void     io_deserialize(deserialize_buffer *buf, io_port *port);

// Releases what the port's device holds (sub-ports, buffers, descriptors) when
// the machine goes away.
void     io_free_port(io_port *port);

// Mouse and keyboard input from the host. The mouse with a number is the first
// of ports 1, 2, EXT (or a Sega Multi-tap sub-port on one of them) that is a
// mouse with it; the keyboard is the first port holding one. None: ignored.
void     io_mouse_down(io_port *ports, uint8_t mouse_number, uint8_t button_bits);
void     io_mouse_up(io_port *ports, uint8_t mouse_number, uint8_t button_bits);
void     io_mouse_motion_absolute(io_port *ports, uint8_t mouse_number, uint16_t x, uint16_t y);
void     io_mouse_motion_relative(io_port *ports, uint8_t mouse_number, int32_t dx, int32_t dy);
void     io_keyboard_down(io_port *ports, uint8_t scancode);
void     io_keyboard_up(io_port *ports, uint8_t scancode);
bool     io_has_keyboard(io_port const *ports);

// Host wall-clock time in seconds for the Heartbeat trainer's clock; tests
// replace it.
extern int64_t (*io_heartbeat_clock)();

// "1", "2", "EXT" for 0, 1, 2; "invalid" otherwise.
char const *io_name(int index);
