// Stand-ins for the 32X video registers and frame buffers and for the PWM,
// which are built beside the add-on: frame buffers that keep what is written,
// registers that store without timing, and a PWM that only feeds silence to
// its audio source. Component: 32x (temporary; removed when the 32X video and
// the PWM land).
#include <cstdlib>

#include "s32x/32x.h"
#include "sound/render_audio.h"

enum : uint32_t {
	FB_SIZE       = 0x20000,
	STUB_FRAME    = 3420 * 262,
	STUB_VBLANK   = 3420 * 224,
	PWM_SAMPLE    = 448,
};

void s32x_video_init(s32x_video *video, int pal)
{
	uint8_t *both = (uint8_t *)calloc(1, 2 * FB_SIZE);
	video->fb_display = both;
	video->fb_cpu = both + FB_SIZE;
	video->vdp_regs[0] = pal ? 0 : 0x8000;
}

void s32x_video_free(s32x_video *video)
{
	free(video->fb_display < video->fb_cpu ? video->fb_display : video->fb_cpu);
}

uint32_t s32x_cycles_to_vblank(s32x_video *video)
{
	uint32_t pos = video->cycle % STUB_FRAME;
	return pos < STUB_VBLANK ? STUB_VBLANK - pos : STUB_FRAME - pos + STUB_VBLANK;
}

uint32_t s32x_cycles_to_hint(s32x_video *)
{
	return STUB_FRAME;
}

// Registers at 0xA15180 / 0x4100, the palette at 0xA15200 / 0x4200.
static uint16_t *stub_reg(uint32_t address, s32x_video *video)
{
	static uint16_t none;
	if (address & 0x200) {
		return &video->palette[(address >> 1) & 0xFF];
	}
	uint32_t i = (address >> 1) & 7;
	return i < 6 ? &video->vdp_regs[i] : &none;
}

uint16_t s32x_video_68k_read(uint32_t address, s32x_video *video) { return *stub_reg(address, video); }
uint16_t s32x_video_sh2_read(uint32_t address, s32x_video *video) { return *stub_reg(address, video); }

uint32_t s32x_video_68k_write(uint32_t address, s32x_video *video, uint16_t value)
{
	*stub_reg(address, video) = value;
	return 0;
}

uint32_t s32x_video_68k_write_b(uint32_t address, s32x_video *video, uint8_t value)
{
	uint16_t *reg = stub_reg(address, video);
	*reg = address & 1 ? (uint16_t)((*reg & 0xFF00) | value) : (uint16_t)((*reg & 0xFF) | value << 8);
	return 0;
}

uint32_t s32x_video_sh2_write(uint32_t address, s32x_video *video, uint16_t value)
{
	return s32x_video_68k_write(address, video, value);
}

uint32_t s32x_video_sh2_write_b(uint32_t address, s32x_video *video, uint8_t value)
{
	return s32x_video_68k_write_b(address, video, value);
}

uint16_t s32x_video_fb_read_w(uint32_t address, s32x_video *video)
{
	uint32_t a = address & (FB_SIZE - 2);
	return (uint16_t)(video->fb_cpu[a] << 8 | video->fb_cpu[a + 1]);
}

uint8_t s32x_video_fb_read_b(uint32_t address, s32x_video *video)
{
	return video->fb_cpu[address & (FB_SIZE - 1)];
}

void s32x_video_fb_write_w(uint32_t address, s32x_video *video, uint16_t value)
{
	uint32_t a = address & (FB_SIZE - 2);
	video->fb_cpu[a] = (uint8_t)(value >> 8);
	video->fb_cpu[a + 1] = (uint8_t)value;
}

void s32x_video_overwrite_write_b(uint32_t address, s32x_video *video, uint8_t value)
{
	if (value) {
		video->fb_cpu[address & (FB_SIZE - 1)] = value;
	}
}

void s32x_video_overwrite_write_w(uint32_t address, s32x_video *video, uint16_t value)
{
	s32x_video_overwrite_write_b(address & ~1u, video, (uint8_t)(value >> 8));
	s32x_video_overwrite_write_b(address | 1, video, (uint8_t)value);
}

void s32x_pwm_run(s32x_context *context, uint32_t target)
{
	while ((int32_t)(target - context->pwm_cycle) >= (int32_t)PWM_SAMPLE) {
		render_put_stereo_sample(context->pwm_source, 0, 0);
		context->pwm_cycle += PWM_SAMPLE;
	}
}

void pwm_fifo_write(s32x_pwm_fifo *, uint16_t *, uint16_t) {}

void maybe_update_pwm_dreq(s32x_context *) {}
