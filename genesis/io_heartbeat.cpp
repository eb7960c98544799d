// The Heartbeat Personal Trainer on a controller port's serial interface:
// command bytes in, sensor readings, its clock and its storage pages out.
// Component: io.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/render.h"
#include "core/serialize.h"
#include "core/system.h"
#include "core/util.h"
#include "genesis/io.h"

// Runs the trainer as a small state machine driven by the port's serial hooks. A byte from the
// console enters through heartbeat_deliver, which hands it to command or stores it through cur,
// and received_all acts once the expected count is in. Answers are queued by reply and leave one
// byte at a time through heartbeat_next. Attach must have supplied storage first; the stored clock
// is read at the first exchange after that. Pages and the clock header share one buffer, which is
// either the cartridge's save memory or a private allocation.
static int64_t host_time()
{
	return (int64_t)time(nullptr);
}
int64_t (*io_heartbeat_clock)() = host_time;

enum {
	// Eight bytes of host time, most significant first, then year, month, day, hour and minute.
	HB_HEADER = 13,                 // clock time and fields before the pages
	HB_PRIVATE_PAGES = 32,
	HB_PRIVATE_PAGE_SIZE = 16,
	HB_POLL_INTERVAL = 6840,
	HB_MAX_PAGE_SIZE = 128,
	// 100 * 365 days plus 25 leap days; year 00 counts as 2000, which is a leap year.
	HB_CENTURY_DAYS = 36525,        // the two-digit calendar repeats after this
	HB_STATE_OFF = 0, HB_STATE_COMMAND = 1, HB_STATE_RECEIVE = 2, HB_STATE_SEND = 3,
};

enum {
	HB_CMD_IDENTIFY = 1, HB_CMD_SENSORS = 2, HB_CMD_READ_PAGE = 5, HB_CMD_WRITE_PAGE = 6,
	HB_CMD_GET_CLOCK = 7, HB_CMD_SET_CLOCK = 8, HB_CMD_STATUS = 9, HB_CMD_FILL = 10,
	HB_CMD_GEOMETRY = 11, HB_CMD_COPYRIGHT = 12,
};

static char const copyright[] = "(C) HEARTBEAT CORP";
// What a read of a page past the last one sends.
static const uint8_t blank_page[HB_MAX_PAGE_SIZE] = {
	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

typedef decltype(io_port::device.heartbeat) heartbeat;

static heartbeat *hb_of(io_port *port)
{
	return &port->device.heartbeat;
}

// ---- clock -------------------------------------------------------------------------

static bool leap_year(uint8_t two_digit)
{
	// 81-99 mean 1981-1999 and 0-80 mean 2000-2080.
	int year = two_digit > 80 ? 1900 + two_digit : 2000 + two_digit;
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static uint8_t month_days(heartbeat const *hb)
{
	static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	// A blank or badly set clock can hold any month, so this keeps the table index in range.
	if (hb->rtc_month < 1 || hb->rtc_month > 12) {
		return 30;
	}
	if (hb->rtc_month == 2 && leap_year(hb->rtc_year)) {
		return 29;
	}
	return days[hb->rtc_month - 1];
}

// Days are added a month at a time; whole centuries of the two-digit calendar
// are dropped first so that a stored time far from now cannot stall the loop.
static void add_days(heartbeat *hb, uint64_t days)
{
	while (days) {
		// The century shortcut holds only for a real date. A date out of range is first stepped to
		// day 1 of a following month by the code below.
		bool normal = hb->rtc_month >= 1 && hb->rtc_month <= 12 && hb->rtc_day >= 1 && hb->rtc_day <= month_days(hb);
		if (normal && days >= HB_CENTURY_DAYS) {
			days %= HB_CENTURY_DAYS;
			continue;
		}
		uint8_t len = month_days(hb);
		// Days needed to reach day 1 of the next month. Adding 3 days to 30 January: 2 reach 1
		// February, and the remaining 1 gives 2 February. A day past the month's end needs just 1.
		uint64_t to_next = hb->rtc_day <= len ? len - hb->rtc_day + 1u : 1u;
		if (days < to_next) {
			hb->rtc_day += (uint8_t)days;
			return;
		}
		days -= to_next;
		hb->rtc_day = 1;
		if (hb->rtc_month >= 12) {
			hb->rtc_month = 1;
			hb->rtc_year = (hb->rtc_year + 1) % 100;
		} else {
			hb->rtc_month++;
		}
	}
}

static void update_clock(heartbeat *hb)
{
	int64_t now = io_heartbeat_clock();
	int64_t elapsed = now - (int64_t)hb->rtc_time;
	// Rounds to the nearest minute: 89 seconds give 1, 90 give 2. A host clock that went backwards
	// adds nothing, but rtc_time still moves to the new time.
	uint64_t minutes = elapsed > 0 ? ((uint64_t)elapsed + 30) / 60 : 0;
	uint64_t total = hb->rtc_minute + minutes;
	hb->rtc_minute = total % 60;
	uint64_t hours = hb->rtc_hour + total / 60;
	hb->rtc_hour = hours % 24;
	add_days(hb, hours / 24);
	printf("RTC %02d-%02d-%02d %02d:%02d\n", hb->rtc_year, hb->rtc_month, hb->rtc_day, hb->rtc_hour,
	       hb->rtc_minute);
	hb->rtc_time = (uint64_t)now;
}

// ---- exchange ------------------------------------------------------------------------

static void start(heartbeat *hb)
{
	// Same byte order as the set-clock command writes. All ones means the clock was never set.
	uint64_t t = 0;
	for (int i = 0; i < 8; i++) {
		t = t << 8 | hb->storage[i];
	}
	hb->rtc_time = t;
	hb->rtc_year = hb->storage[8];
	hb->rtc_month = hb->storage[9];
	hb->rtc_day = hb->storage[10];
	hb->rtc_hour = hb->storage[11];
	hb->rtc_minute = hb->storage[12];
	if (t == UINT64_MAX) {
		hb->status |= 1;
	}
	hb->heart_rate = 60;
	hb->state = HB_STATE_COMMAND;
}

// The bytes are not copied, so they must stay valid until the last one is sent. The count must be
// at least 1, because heartbeat_next decrements before it tests for zero. The cast drops const
// only because cur also serves receive; sending just reads through it.
static void reply(heartbeat *hb, uint8_t const *bytes, uint8_t count)
{
	hb->state = HB_STATE_SEND;
	hb->cur = (uint8_t *)bytes;
	hb->remaining = count;
}

static void reply_byte(heartbeat *hb, uint8_t value)
{
	hb->param = value;
	reply(hb, &hb->param, 1);
}

// A null target still counts the bytes but drops them.
static void receive(heartbeat *hb, uint8_t *into, uint8_t count)
{
	hb->state = HB_STATE_RECEIVE;
	hb->cur = into;
	hb->remaining = count;
}

// The caller checks the number against page_count. With 16-byte pages, page 2 starts at offset 13
// + 32 = 45.
static uint8_t *page(heartbeat *hb, uint8_t number)
{
	return hb->storage + HB_HEADER + number * hb->page_size;
}

static void sensors(io_port *port, heartbeat *hb)
{
	// Host input is refreshed before the lines are sampled, but not on every request when requests
	// come quickly. The unsigned difference is in master clocks.
	if (port->serial_cycle - port->last_poll_cycle > HB_POLL_INTERVAL) {
		process_events();
		port->last_poll_cycle = port->serial_cycle;
	}
	// Bits 4-5 of the TH-low half move to bits 6-7, and bits 0-4 of the TH-high half stay in
	// place. Bit 5 of the TH-high half is left out because it lowers the cadence below.
	hb->buttons = (port->input[0] & 0x30) << 2 | (port->input[1] & 0x1F);
	bool z = port->input[2] & 0x01, y = port->input[2] & 0x02, x = port->input[2] & 0x04;
	bool c = port->input[1] & 0x20;
	uint8_t cadence = hb->cadence;
	// One step per sensor request while a button is held. At 0 only z has an effect, at 255 the
	// count stops rising, and c wins when both are down.
	if (!cadence) {
		cadence += z;
	} else if (c) {
		cadence--;
	} else if (z && cadence != 255) {
		cadence++;
	}
	if (cadence != hb->cadence) {
		hb->cadence = cadence;
		printf("Cadence: %d\n", cadence);
	}
	uint8_t rate = hb->heart_rate;
	if (rate && x) {
		rate--;
	} else if (rate != 255 && y) {
		rate++;
	}
	if (rate != hb->heart_rate) {
		hb->heart_rate = rate;
		printf("Heart Rate: %d\n", rate);
	}
	hb->reply[0] = hb->heart_rate;
	hb->reply[1] = hb->cadence;
	hb->reply[2] = hb->buttons;
	reply(hb, hb->reply, 3);
}

static void command(io_port *port, heartbeat *hb, uint8_t b)
{
	hb->command = b;
	switch (b) {
	case HB_CMD_SENSORS:
		sensors(port, hb);
		break;
	case HB_CMD_READ_PAGE:
	case HB_CMD_FILL:
		receive(hb, &hb->param, 1);
		break;
	case HB_CMD_WRITE_PAGE:
		// The parameter byte arriving next is the page number; received_all then asks for the
		// page's bytes under the same command.
		hb->page_phase = 0;
		receive(hb, &hb->param, 1);
		break;
	case HB_CMD_GET_CLOCK:
		update_clock(hb);
		hb->reply[0] = hb->rtc_year;
		hb->reply[1] = hb->rtc_month;
		hb->reply[2] = hb->rtc_day;
		hb->reply[3] = hb->rtc_hour;
		hb->reply[4] = hb->rtc_minute;
		reply(hb, hb->reply, 5);
		break;
	case HB_CMD_SET_CLOCK:
		// The host time is taken at the command byte, and the five fields go to reply first, so
		// the running clock fields change only when all have arrived.
		hb->rtc_time = (uint64_t)io_heartbeat_clock();
		receive(hb, hb->reply, 5);
		break;
	case HB_CMD_STATUS:
		reply_byte(hb, hb->status);
		break;
	case HB_CMD_GEOMETRY:
		hb->reply[0] = hb->page_size;
		hb->reply[1] = hb->page_count;
		reply(hb, hb->reply, 2);
		break;
	case HB_CMD_COPYRIGHT:
		receive(hb, nullptr, 19);
		break;
	case HB_CMD_IDENTIFY:
		// What the unit says here is unknown; it answers with zeros.
		memset(hb->reply, 0, sizeof(hb->reply));
		reply(hb, hb->reply, 11);
		break;
	default:
		reply_byte(hb, 0x00);
		break;
	}
}

static void received_all(heartbeat *hb)
{
	switch (hb->command) {
	case HB_CMD_READ_PAGE:
		// A page number out of range still gets a full page of 0xFF, so the console receives the
		// length it expects. page_size must not exceed blank_page.
		reply(hb, hb->param < hb->page_count ? page(hb, hb->param) : blank_page, hb->page_size);
		break;
	case HB_CMD_WRITE_PAGE:
		if (!hb->page_phase) {
			hb->page_phase = 1;
			// Bytes for a page out of range are taken and dropped, and the command is acknowledged
			// all the same.
			receive(hb, hb->param < hb->page_count ? page(hb, hb->param) : nullptr, hb->page_size);
		} else {
			reply_byte(hb, 0x01);
		}
		break;
	case HB_CMD_SET_CLOCK:
		hb->rtc_year = hb->reply[0];
		hb->rtc_month = hb->reply[1];
		hb->rtc_day = hb->reply[2];
		hb->rtc_hour = hb->reply[3];
		hb->rtc_minute = hb->reply[4];
		// Storage keeps the moment of setting with the fields as set. After a restart,
		// update_clock counts forward from there.
		for (int i = 0; i < 8; i++) {
			hb->storage[i] = hb->rtc_time >> (56 - 8 * i);
		}
		memcpy(hb->storage + 8, hb->reply, 5);
		reply_byte(hb, 0x01);
		break;
	case HB_CMD_FILL:
		// Starts after the header, so the stored clock survives a fill.
		memset(hb->storage + HB_HEADER, hb->param, hb->page_size * hb->page_count);
		reply_byte(hb, 0x01);
		break;
	case HB_CMD_COPYRIGHT:
		reply(hb, (uint8_t const *)copyright, sizeof(copyright) - 1);
		break;
	default:
		hb->state = HB_STATE_COMMAND;
		break;
	}
}

// Starts the next reply byte while the port is not receiving one.
static void heartbeat_next(io_port *port)
{
	heartbeat *hb = hb_of(port);
	if (!hb->storage) {
		return;
	}
	if (hb->state == HB_STATE_OFF) {
		start(hb);
	}
	// receive_end is nonzero while a byte is on its way to the console; starting another would
	// overwrite it.
	if (hb->state != HB_STATE_SEND || port->receive_end) {
		return;
	}
	port->serial_receiving = hb->cur ? *hb->cur++ : 0xFF;
	// Ten bit times per byte: a start bit, eight data bits and a stop bit.
	port->receive_end = port->serial_cycle + 10 * port->serial_divider;
	// The state returns to command as the last byte starts, not when it arrives. A command sent
	// meanwhile is accepted, and its reply waits for receive_end to clear.
	if (!--hb->remaining) {
		hb->state = HB_STATE_COMMAND;
		hb->cur = nullptr;
	}
}

static void heartbeat_deliver(io_port *port, uint8_t b)
{
	heartbeat *hb = hb_of(port);
	if (!hb->storage) {
		return;
	}
	if (hb->state == HB_STATE_OFF) {
		start(hb);
	}
	// A byte that arrives while a reply is still being sent matches neither branch and is ignored.
	if (hb->state == HB_STATE_COMMAND) {
		command(port, hb, b);
	} else if (hb->state == HB_STATE_RECEIVE) {
		if (hb->cur) {
			*hb->cur++ = b;
		}
		// A loaded state may be receiving with a count of 0; without the first test the decrement
		// would wrap to 255.
		if (!hb->remaining || !--hb->remaining) {
			received_all(hb);
		}
	}
	// Starts the first byte of a reply that this byte may have just completed.
	heartbeat_next(port);
}

// ---- the kind -------------------------------------------------------------------------

static bool heartbeat_parse(io_port *port, char const *device)
{
	char const *number = device + strlen("heartbeat_trainer.");
	if (number[0] < '0' || number[0] > '9') {
		return false;
	}
	// Runs only after the digit is checked, so a bad string leaves the port untouched. It also
	// clears the device state, so the number must be stored afterwards.
	io_change_device(port, IO_HEARTBEAT_TRAINER);
	hb_of(port)->trainer_number = number[0] - '0';
	return true;
}

static void heartbeat_attach(tern_node *, rom_info *info, io_port *ports, int index)
{
	heartbeat *hb = hb_of(ports + index);
	debug_message("IO port %s connected to Heartbeat Personal Trainer #%d\n", io_name(index), hb->trainer_number);
	// Storage already held is kept when attach runs again.
	if (!hb->storage) {
		if (info && info->save_type == SAVE_HEARTBEAT_TRAINER && info->save_buf && info->save_size) {
			uint32_t size = info->save_size;
			hb->storage = info->save_buf;
			// Larger saves get larger pages because the page count must fit in a byte: 8192 bytes
			// give 64-byte pages, 128 of them.
			hb->page_size = size < 4096 ? 16 : size < 8192 ? 32 : size < 16384 ? 64 : 128;
			uint32_t pages = size / hb->page_size;
			hb->page_count = pages > 255 ? 255 : pages;
		} else {
			hb->storage = (uint8_t *)malloc(HB_HEADER + HB_PRIVATE_PAGES * HB_PRIVATE_PAGE_SIZE);
			// All ones makes start see a clock that was never set.
			memset(hb->storage, 0xFF, HB_HEADER + HB_PRIVATE_PAGES * HB_PRIVATE_PAGE_SIZE);
			hb->page_size = HB_PRIVATE_PAGE_SIZE;
			hb->page_count = HB_PRIVATE_PAGES;
			hb->private_storage = 1;
		}
	}
	// Makes the next exchange read the clock header again.
	hb->state = HB_STATE_OFF;
	hb->cur = nullptr;
}

// The pad with the trainer's number drives this port's input bits, which sensors reads.
static io_port *heartbeat_find_pad(io_port *port, uint8_t pad_number)
{
	return hb_of(port)->trainer_number == pad_number ? port : nullptr;
}

// The order must match heartbeat_deserialize. Clock fields, page geometry and page contents are
// not written here.
static void heartbeat_serialize(io_port *port, serialize_buffer *buf)
{
	heartbeat *hb = hb_of(port);
	save_int8(buf, hb->heart_rate);
	save_int8(buf, hb->cadence);
	save_int8(buf, hb->param);
	save_int8(buf, hb->state);
	save_int8(buf, hb->status);
	save_int8(buf, hb->command);
	save_int8(buf, hb->remaining);
}

// Where the exchange was pointing is not saved: a state loaded mid-transfer
// finishes it with bytes of 0xFF out and the bytes in dropped, never through
// a pointer the state's counts do not fit.
static void heartbeat_deserialize(deserialize_buffer *buf, io_port *port)
{
	heartbeat *hb = hb_of(port);
	hb->heart_rate = load_int8(buf);
	hb->cadence = load_int8(buf);
	hb->param = load_int8(buf);
	hb->state = load_int8(buf);
	hb->status = load_int8(buf);
	hb->command = load_int8(buf);
	hb->remaining = load_int8(buf);
	hb->cur = nullptr;
	// An unknown state would match no branch of the exchange, and the trainer would never answer
	// again.
	if (hb->state > HB_STATE_SEND) {
		hb->state = HB_STATE_COMMAND;
	}
}

static void heartbeat_release(io_port *port)
{
	heartbeat *hb = hb_of(port);
	// A buffer taken from the cartridge's save memory is not the trainer's to free. Clearing the
	// pointer makes the serial hooks do nothing.
	if (hb->private_storage) {
		free(hb->storage);
	}
	hb->storage = nullptr;
}

// The three null hooks are data_write, data_read and adjust: the trainer works through the serial
// interface and keeps no cycle times of its own.
io_device_kind const io_heartbeat_kind = {
	heartbeat_parse, heartbeat_attach, nullptr, nullptr, nullptr,
	heartbeat_find_pad, heartbeat_deliver, heartbeat_next, heartbeat_serialize, heartbeat_deserialize,
	heartbeat_release,
};
