// The picture: five front-panel LEDs from the port latches and ten rows of
// PD0093A text, drawn whole once per frame. Component: laseractive.
#include "core/render.h"
#include "laseractive/laseractive.h"
#include "laseractive/upd78k2.h"

namespace {

enum : uint32_t {
	LINE_PIXELS = 347,
	BLACK_LINES = 227,
	LED_LINES   = 16,
	LED_LEFT    = 13,
	LED_WIDTH   = 8,
	LEDS        = 5,
	TEXT_ROWS   = 10,
	TEXT_COLS   = 24,
	TEXT_LEFT   = 29,
	TEXT_TOP    = 16,
	ROW_STEP    = 21,
	SHOWN_WIDTH = 320,
};

// The pitch is in bytes; the mask keeps the offset a multiple of four for 32-bit pixels.
uint32_t *line_at(uint32_t *base, int pitch, uint32_t y)
{
	return (uint32_t *)((uint8_t *)base + (((uint32_t)pitch * y) & ~3u));
}

// Glyph index of a drawable code (0x22-0x7E), or -1 for an empty cell.
int glyph_of(uint8_t ch)
{
	// The font starts at 0x21, so 0x41 gives glyph 32. The 0x7F that fills text memory at start
	// falls outside the range and shows as blank.
	if (ch < 0x22 || ch > 0x7D) {
		// 0x7E has no glyph in the 93-glyph font: its cell stays blank.
		return -1;
	}
	switch (ch) {
	case 0x30: return 0x4F - 0x21;   // "0" as "O"
	case 0x3E: return 0x3A - 0x21;   // ">" as ":"
	case 0x2E: return 0x2D - 0x21;   // "." as "-"
	default:   return ch - 0x21;
	}
}

}  // namespace

void laseractive_map_colors(laseractive_colors *colors)
{
	colors->black = render_map_color(0, 0, 0);
	colors->text  = render_map_color(224, 224, 244);
	colors->green = render_map_color(0, 255, 0);
	colors->red   = render_map_color(255, 0, 0);
	colors->amber = render_map_color(255, 192, 0);
	colors->unlit = render_map_color(32, 32, 32);
}

void laseractive_draw_frame(laseractive *la, laseractive_colors const *colors)
{
	int       pitch = 0;
	uint32_t *fb = render_get_framebuffer(0, &pitch);
	// With no framebuffer the drawing is skipped, but the frame is still reported below.
	if (fb) {
		uint8_t  p0 = la->cpu->port_out[0];
		uint8_t  p6 = la->cpu->port_out[6];
		uint32_t led[LEDS];
		// Two latch bits share the first LED: 0x40 alone is red, 0x08 alone green, and both
		// together amber.
		switch (p0 & 0x48) {
		case 0x48: led[0] = colors->amber; break;
		case 0x40: led[0] = colors->red; break;
		case 0x08: led[0] = colors->green; break;
		default:   led[0] = colors->unlit; break;
		}
		led[1] = p0 & 0x10 ? colors->green : colors->unlit;
		led[2] = p0 & 0x20 ? colors->red : colors->unlit;
		led[3] = p6 & 0x02 ? colors->green : colors->unlit;
		led[4] = p0 & 0x80 ? colors->green : colors->unlit;

		for (uint32_t y = 0; y < BLACK_LINES; y++) {
			uint32_t *line = line_at(fb, pitch, y);
			for (uint32_t x = 0; x < LINE_PIXELS; x++) {
				line[x] = colors->black;
			}
		}
		for (uint32_t y = BLACK_LINES; y < BLACK_LINES + LED_LINES; y++) {
			uint32_t *line = line_at(fb, pitch, y);
			for (uint32_t x = 0; x < LINE_PIXELS; x++) {
				// Pixels 13-20 give LED 0 and 45-52 LED 4. Left of 13 the unsigned subtraction
				// wraps, hence the test on x.
				uint32_t n = (x - LED_LEFT) / LED_WIDTH;
				line[x] = x >= LED_LEFT && n < LEDS ? led[n] : colors->black;
			}
		}
		for (uint32_t r = 0; r < TEXT_ROWS; r++) {
			for (uint32_t c = 0; c < TEXT_COLS; c++) {
				int glyph = glyph_of(la->text[TEXT_COLS * r + c]);
				if (glyph < 0) {
					continue;
				}
				for (uint32_t k = 0; k < OSD_GLYPH_ROWS; k++) {
					uint32_t *line = line_at(fb, pitch, TEXT_TOP + ROW_STEP * r + k);
					uint16_t  bits = osd_font[glyph][k];
					for (uint32_t b = 0; b < OSD_GLYPH_WIDTH; b++) {
						if (bits >> b & 1) {
							line[TEXT_LEFT + OSD_GLYPH_WIDTH * c + b] = colors->text;
						}
					}
				}
			}
		}
	}
	render_framebuffer_updated(0, SHOWN_WIDTH);
}
