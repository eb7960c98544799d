// The PD0178 mechanism controller's end of the serial link: twelve-byte
// packets paced by SHAKE, answered with a status packet built from a disc
// position counter. Component: laseractive.
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "laseractive/laseractive.h"

namespace {

// Simulates the far end of the link lazily: callers run it up to a CPU cycle, and it applies the
// SHAKE events passed on the way. A packet starts when next_shake builds a status, and each
// transferred byte then trades one command byte for the status byte of the same index.
char const component[] = "pd0178";

enum : uint32_t {
	STATUS_PERIOD = 240000,
	SHAKE_WIDTH   = 36,
	REFERENCE_FRAME = 11780,
};

uint8_t bcd(uint32_t value)
{
	return (uint8_t)((value / 10) * 16 + value % 10);
}

// XORs bytes 0-10 with the first one inverted, so a packet with its check byte in place XORs to
// 0xFF.
uint8_t check_byte(uint8_t const *bytes)
{
	uint8_t check = (uint8_t)~bytes[0];
	for (int i = 1; i <= 10; i++) {
		check ^= bytes[i];
	}
	return check;
}

}  // namespace

void pd0178_init(pd0178 *link, system_media *media)
{
	memset(link, 0, sizeof(*link));
	link->media = media;
	link->next_low = STATUS_PERIOD;
	link->next_high = STATUS_PERIOD + SHAKE_WIDTH;
}

void next_shake(pd0178 *link)
{
	link->byte_count = 0;
	link->next_low = link->cycle + STATUS_PERIOD;
	// The reported time is the distance from the reference frame, so it falls to zero and then
	// rises. At frame 0, 11780 frames give 02, 37 and 05.
	uint32_t d = link->frames < REFERENCE_FRAME ? REFERENCE_FRAME - link->frames : link->frames - REFERENCE_FRAME;
	link->status[0] = link->command[0] == 5 ? 5 : 4;
	link->status[3] = 0x40;
	link->status[4] = bcd((d / 4500) % 256);
	link->status[5] = bcd((d / 75) % 60);
	link->status[6] = bcd(d % 75);
	link->status[7] = 3;
	link->status[11] = check_byte(link->status);
	// The position moves after the status is built, and only while the last first command byte is
	// 5.
	if (link->command[0] == 5) {
		link->frames++;
	}
}

// Steps from event to event. The strict comparison with cycle keeps an event already reached from
// firing twice.
void pd0178_run(pd0178 *link, uint32_t target)
{
	while (link->cycle < target) {
		if (link->cycle < link->next_low && link->next_low <= target) {
			link->cycle = link->next_low;
			link->shake_level = 0;
			// Partway through a packet no new status may replace the one being sent, so the next
			// low waits for pd0178_shake_high.
			if (link->byte_count >= 1 && link->byte_count <= 11) {
				link->next_low = PD0178_NEVER;
			} else {
				next_shake(link);
			}
		} else if (link->cycle < link->next_high && link->next_high <= target) {
			trace_message(component, "pd0178_run shake_high @ %u\n", link->next_high);
			link->shake_level = 1;
			link->cycle = link->next_high;
			link->next_high = link->next_low + SHAKE_WIDTH;
		} else {
			link->cycle = target;
		}
	}
}

// The link must already be run to the present. Partway through a packet SHAKE falls again after 36
// cycles; otherwise a new packet begins.
void pd0178_shake_high(pd0178 *link)
{
	if (link->byte_count >= 1 && link->byte_count <= 11) {
		link->next_low = link->cycle + SHAKE_WIDTH;
	} else {
		next_shake(link);
	}
	link->next_high = link->next_low + SHAKE_WIDTH;
	trace_message(component, "pd0178_shake_high - next_shake: %u, next_high: %u\n", link->next_low, link->next_high);
}

int pd0178_transfer_byte(pd0178 *link, uint8_t byte)
{
	uint8_t i = link->byte_count;
	if (i > 11) {
		trace_message(component, "pd0178_transfer_bytes: Too many bytes %d, %02X\n", i, byte);
		return -1;
	}
	link->command[i] = byte;
	link->byte_count = (uint8_t)(i + 1);
	// This status was built before the packet began, so the reply does not depend on the command
	// arriving with it.
	int result = link->status[i];
	if (link->byte_count == 12) {
		char line[128];
		int  len = snprintf(line, sizeof(line), "PD0178 received:");
		for (int k = 0; k < 12; k++) {
			len += snprintf(line + len, sizeof(line) - len, " %02X", link->command[k]);
		}
		trace_message(component, "%s, computed checksum: %02X\n", line, check_byte(link->command));
	}
	return result;
}
