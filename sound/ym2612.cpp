// The YM2612: tables, the step loop (phase, envelope, timers, LFO, output),
// the register ports with busy and status timing, the VGM dump, the WAVE
// channel logs and the save-state section. Component: ym2612.
#include "sound/ym2612.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/event_log.h"
#include "core/serialize.h"
#include "sound/render_audio.h"
#include "sound/vgm.h"
#include "sound/wave.h"

// ---- tables ------------------------------------------------------------------

static uint16_t sine_table[512];            // half a sine wave as attenuation
static uint16_t pow_table[8192];            // attenuation to linear level
static uint16_t rate_table[64 * 8];         // envelope increment by rate and counter column
static int16_t  lfo_pm_table[128 * 8 * 32]; // F-number bits 4-10, PMS, LFO step
// The tables are shared by all chips in the process and are filled once.
static bool     did_tbl_init;

// Indexed by the top four of the F-number's 11 bits. F-number 0x400 gives index 8 and value 2;
// with block 4 the keycode is 4 * 4 + 2 = 18.
static uint8_t const fnum_to_keycode[16] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3};
static uint8_t const keyon_bits[4]       = {0x10, 0x40, 0x20, 0x80};  // S1, S3, S2, S4
// Samples per LFO step, less one.
static uint8_t const lfo_timer_values[8] = {108, 77, 71, 67, 62, 44, 8, 5};
// AM depth by AMS: right shift, or left shift when negative.
static int16_t const ams_shift[4] = {8, 1, -1, -2};

static uint8_t const lfo_pm_base[8][8] = {
	{0, 0, 0, 0, 0, 0, 0, 0},
	{0, 0, 0, 0, 4, 4, 4, 4},
	{0, 0, 0, 4, 4, 4, 8, 8},
	{0, 0, 4, 4, 8, 8, 12, 12},
	{0, 0, 4, 8, 8, 8, 12, 16},
	{0, 0, 8, 12, 16, 16, 20, 24},
	{0, 0, 16, 24, 32, 32, 40, 48},
	{0, 0, 32, 48, 64, 64, 80, 96},
};

// Envelope increments over eight counter columns.
static uint16_t const rate_table_base[8][8] = {
	{0, 1, 0, 1, 0, 1, 0, 1},
	{0, 1, 0, 1, 1, 1, 0, 1},
	{0, 1, 1, 1, 0, 1, 1, 1},
	{0, 1, 1, 1, 1, 1, 1, 1},
	{1, 1, 1, 1, 1, 1, 1, 1},
	{1, 1, 1, 2, 1, 1, 1, 2},
	{1, 2, 1, 2, 1, 2, 1, 2},
	{1, 2, 2, 2, 1, 2, 2, 2},
};

// Detune offsets by keycode, for DT & 3 = 0..3.
static uint32_t const detune_table[32][4] = {
	{0, 0, 1, 2},  {0, 0, 1, 2},  {0, 0, 1, 2},  {0, 0, 1, 2},
	{0, 1, 2, 2},  {0, 1, 2, 3},  {0, 1, 2, 3},  {0, 1, 2, 3},
	{0, 1, 2, 4},  {0, 1, 3, 4},  {0, 1, 3, 4},  {0, 1, 3, 5},
	{0, 2, 4, 5},  {0, 2, 4, 6},  {0, 2, 4, 6},  {0, 2, 5, 7},
	{0, 2, 5, 8},  {0, 3, 6, 8},  {0, 3, 6, 9},  {0, 3, 7, 10},
	{0, 4, 8, 11}, {0, 4, 8, 12}, {0, 4, 9, 13}, {0, 5, 10, 14},
	{0, 5, 11, 16}, {0, 6, 12, 17}, {0, 6, 13, 19}, {0, 7, 14, 20},
	{0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22},
};

// Modulation inputs of S3, S2 and S4 for each algorithm. S1 takes only its
// own feedback. S3 runs before S2 within a sample, so an S2 input of S3 is
// S2's previous output.
uint8_t const ym_connections[8][3][2] = {
	//  S3 inputs                       S2 inputs                 S4 inputs
	{{YM_SRC_S2, 0},                {YM_SRC_S1, 0},  {YM_SRC_S3, 0}},                 // 0: S1>S2>S3>S4
	{{YM_SRC_S1_OLD, YM_SRC_S2},    {0, 0},          {YM_SRC_S3, 0}},                 // 1: (S1+S2)>S3>S4
	{{YM_SRC_S2, 0},                {0, 0},          {YM_SRC_S1, YM_SRC_S3}},         // 2: (S1+(S2>S3))>S4
	{{0, 0},                        {YM_SRC_S1, 0},  {YM_SRC_S2_OLD, YM_SRC_S3}},     // 3: ((S1>S2)+S3)>S4
	{{0, 0},                        {YM_SRC_S1, 0},  {YM_SRC_S3, 0}},                 // 4: S1>S2, S3>S4
	{{YM_SRC_S1_OLD, 0},            {YM_SRC_S1, 0},  {YM_SRC_S1, 0}},                 // 5: S1>each
	{{0, 0},                        {YM_SRC_S1, 0},  {0, 0}},                         // 6: S1>S2, S3, S4
	{{0, 0},                        {0, 0},          {0, 0}},                         // 7: all carriers
};

// Operators are stored in register-address order, which puts S3 before S2. The order of
// keyon_bits, the rows of ym_connections and the slot bits of a register address all depend on it.
enum {
	SLOT_S1 = 0,
	SLOT_S3 = 1,
	SLOT_S2 = 2,
	SLOT_S4 = 3,
};

enum {
	OUT_MAX = 8160,    // channel output range after each carrier sum
	OUT_MIN = -8176,
};

void ym_init_tables()
{
	if (did_tbl_init) {
		return;
	}
	// Entries are -log2(sin) in 1/256 steps, so adding attenuations multiplies levels. Entry 0 is
	// 2137, the quietest point, and the middle entries are 0. The half-step offset in the angle
	// keeps sin above zero, where log2 has a value.
	for (int i = 0; i < 512; i++) {
		double s      = sin((2 * i + 1) * M_PI / 1024);
		sine_table[i] = uint16_t(0.5 - 256 * log2(s));
	}
	// Each 256 steps of attenuation halve the level. Entry 0 is 2042 << 2 = 8168, the loudest
	// output; entry 256 is half of that, 4084.
	for (int i = 0; i < 8192; i++) {
		uint16_t v  = uint16_t(2048 * pow(2.0, -((i & 255) + 1) / 256.0) + 0.5);
		int shift   = i / 256;
		pow_table[i] = shift < 2 ? uint16_t(v << (2 - shift)) : uint16_t(v >> (shift - 2));
	}
	// The row repeats with the low two rate bits, except at the slow end. Rate 54 takes row 4 + 2
	// = 6 shifted left by (54 - 48) >> 2 = 1, giving 2, 4, 2, 4 and so on; rates 60 to 63 add a
	// constant 8.
	for (int r = 0; r < 64; r++) {
		for (int col = 0; col < 8; col++) {
			uint16_t inc;
			if (r < 2) {
				inc = 0;
			} else if (r < 6) {
				inc = rate_table_base[0][col];
			} else if (r < 8) {
				inc = rate_table_base[2][col];
			} else if (r < 48) {
				inc = rate_table_base[r & 3][col];
			} else if (r < 60) {
				inc = uint16_t(rate_table_base[4 + (r & 3)][col] << ((r - 48) >> 2));
			} else {
				inc = 8;
			}
			rate_table[r * 8 + col] = inc;
		}
	}
	for (int k = 0; k < 128; k++) {
		for (int p = 0; p < 8; p++) {
			for (int m = 0; m < 32; m++) {
				// Bit 3 of the LFO step walks the eight columns backwards and bit 4 negates the
				// result, which forms a full triangle. With k = 0x60, p = 7 and m = 2 the sum is
				// 32 + (32 >> 1) = 48; m = 13 also gives 48 and m = 18 gives -48.
				int j   = (m & 8) ? 7 - (m & 7) : (m & 7);
				int sum = 0;
				for (int c = 0; c < 7; c++) {
					if (k & (0x40 >> c)) {
						sum += lfo_pm_base[p][j] >> c;
					}
				}
				lfo_pm_table[k * 256 + p * 32 + m] = int16_t((m & 16) ? -sum : sum);
			}
		}
	}
	did_tbl_init = true;
}

// Looks up one operator output from a 10-bit phase, a signed phase offset and an attenuation. The
// envelope is clamped before the sine attenuation is added, which bounds the index into pow_table.
int16_t ym_sine(uint16_t phase, int16_t mod, uint16_t env)
{
	// A signed index lets negative modulation wrap through the masks: phase 0 with mod -1 reads
	// entry 511 with bit 0x200 set, the end of the negative half wave.
	int      index = int(phase) + mod;
	uint16_t atten = env > YM_MAX_ENVELOPE ? uint16_t(YM_MAX_ENVELOPE) : env;
	int16_t  v     = int16_t(pow_table[atten + sine_table[index & 0x1FF]]);
	return (index & 0x200) ? int16_t(-v) : v;
}

// ---- frequency -------------------------------------------------------------------

// Channel 3's operators S1, S3 and S2 take their own frequencies in special
// and CSM mode; S4 always follows the channel. Null: the channel's own.
static ym_supp *ym_op_supp(ym2612_context *context, uint32_t op)
{
	// Operators 8 to 11 belong to channel 3. In normal mode they all follow the channel.
	if (op / 4 != 2 || !context->ch3_mode) {
		return nullptr;
	}
	// The entries are not in slot order: S1 uses entry 1 and S3 entry 0. supp_op in
	// ym_write_channel is the inverse mapping, so the two must change together.
	switch (op) {
	case 8: return &context->ch3_supp[1];
	case 9: return &context->ch3_supp[0];
	case 10: return &context->ch3_supp[2];
	default: return nullptr;
	}
}

// Caches the per-sample phase step of one operator. It has to run again whenever an input changes:
// frequency, keycode, detune, multiple, PMS, the LFO step or the channel 3 mode.
void ym_calc_phase_inc(ym2612_context *context, uint32_t op)
{
	ym_operator *o       = context->operators + op;
	ym_channel  *channel = context->channels + op / 4;
	ym_supp     *supp    = ym_op_supp(context, op);
	uint32_t fnum    = supp ? supp->fnum : channel->fnum;
	uint32_t block   = supp ? supp->block : channel->block;
	uint32_t keycode = supp ? supp->keycode : channel->keycode;
	// The table offset is applied to twice the F-number, which leaves room for half steps; the
	// shift after the block scaling takes the factor out again. pms is already a multiple of 32,
	// so it selects the table row directly.
	if (channel->pms) {
		fnum = uint32_t(lfo_pm_table[((fnum >> 4) & 0x7F) * 256 + channel->pms + context->lfo_pm_step] + 2 * int(fnum))
		     & 0xFFF;
	}
	// Block 0 halves the F-number, block 1 keeps it and each further block doubles it: F-number
	// 0x400 in block 4 gives 0x2000.
	uint32_t p = block ? fnum << (block - 1) : fnum >> 1;
	if (channel->pms) {
		p >>= 1;
	}
	uint32_t d = detune_table[keycode & 31][o->detune & 3];
	// Bit 2 of the detune is its sign. A subtraction below zero wraps within 17 bits: 5 - 8
	// becomes 0x1FFFD.
	if (o->detune & 4) {
		p = (p - d) & 0x1FFFF;
	} else {
		p += d;
	}
	// Multiple 0 means one half. The sine phase is taken from bits 10 to 19 of the counter, so an
	// increment of 0x4000 moves 16 of the 1024 phase steps per sample.
	o->phase_inc = o->multiple ? (o->multiple * p) & 0xFFFFF : p >> 1;
}

static void ym_calc_channel_phase_incs(ym2612_context *context, uint32_t channel)
{
	for (uint32_t op = channel * 4; op < channel * 4 + 4; op++) {
		ym_calc_phase_inc(context, op);
	}
}

// ---- envelope --------------------------------------------------------------------

static void start_envelope(ym_operator *op, ym_channel *channel)
{
	// Attack rate 0 is tested before key scaling, since the keycode could otherwise turn it into a
	// moving rate. ym_run_envelope then holds the level where it is.
	if (!op->rates[YM_ATTACK]) {
		op->env_phase = YM_ATTACK;
		return;
	}
	// Keycode 18 with a shift of 3 adds 2, so attack rate 30 becomes 2 + 60 = 62 and skips the
	// attack phase.
	uint8_t rate = uint8_t((channel->keycode >> op->rate_key_shift) + 2 * op->rates[YM_ATTACK]);
	if (rate <= 61) {
		op->env_phase = YM_ATTACK;
	} else {
		// Rates 62 and 63 reach full level at once.
		op->envelope  = 0;
		op->env_phase = YM_DECAY;
	}
}

// The envelope level is not reset: unless the attack is immediate, it climbs from wherever the
// last note left it. Only the phase and the SSG inversion start afresh.
static void keyon(ym_operator *op, ym_channel *channel)
{
	start_envelope(op, channel);
	op->phase_counter = 0;
	op->inverted      = op->ssg & 4;
}

static void keyoff(ym_operator *op)
{
	op->env_phase = YM_RELEASE;
	// The stored level becomes the level being heard before inversion is dropped, so the release
	// starts without a jump: 0x200 while inverted sounds as 0x600 and is stored as such.
	if (op->inverted) {
		op->inverted = 0;
		op->envelope = (0x800 - op->envelope) & YM_MAX_ENVELOPE;
	}
}

// CSM keys channel 3's operators on and off without touching the key bits the
// game set: operators the game holds on are left alone.
static void ym_csm_key(ym2612_context *context, bool on)
{
	ym_channel *channel = context->channels + 2;
	for (uint32_t slot = 0; slot < 4; slot++) {
		if (channel->keyon & keyon_bits[slot]) {
			continue;
		}
		ym_operator *op = context->operators + 8 + slot;
		if (on) {
			keyon(op, channel);
		} else {
			keyoff(op);
		}
	}
}

// Advances one operator's envelope by at most one step. ym_run calls it on every third operator
// step, so an operator has its turn once in three samples. The level is an attenuation: attack
// lowers it towards 0 and the other phases raise it.
static void ym_run_envelope(ym2612_context *context, uint32_t op_index)
{
	ym_operator *op      = context->operators + op_index;
	ym_channel  *channel = context->channels + op_index / 4;
	// This test comes before the rate is picked, so the sustain rate already applies in the turn
	// that reaches the sustain level.
	if (op->env_phase == YM_DECAY && op->envelope >= op->sustain_level) {
		op->env_phase = YM_SUSTAIN;
	}
	uint8_t  rate = op->rates[op->env_phase];
	uint32_t inc;
	// A zero rate adds nothing. It still falls through when the low 11 counter bits are zero,
	// which lets an attack already at level 0 move on to decay.
	if (!rate) {
		if (context->env_counter & 0x7FF) {
			return;
		}
		inc = 0;
	} else {
		ym_supp *supp    = ym_op_supp(context, op_index);
		uint8_t  keycode = supp ? supp->keycode : channel->keycode;
		uint8_t  r       = uint8_t((keycode >> op->rate_key_shift) + 2 * rate);
		if (r > 63) {
			r = 63;
		}
		uint32_t column;
		// Below rate 48 the counter is divided. Keycode 18, shift 1 and rate 15 give 9 + 30 = 39,
		// so the shift is (47 - 39) >> 2 = 2: the envelope moves on every fourth count, and the
		// column comes from the bits above those two.
		if (r < 48) {
			uint32_t shift = (47 - r) >> 2;
			if (context->env_counter & ((1 << shift) - 1)) {
				return;
			}
			column = (context->env_counter >> shift) & 7;
		} else {
			column = context->env_counter & 7;
		}
		inc = rate_table[r * 8 + column];
	}
	// The attack step is proportional to the remaining attenuation, so it slows down near full
	// level. From 1024 with inc 1, -1025 >> 4 is -65, masked to -68, giving 956.
	if (op->env_phase == YM_ATTACK) {
		int32_t  env  = op->envelope;
		uint16_t next = uint16_t(env + (((-(env + 1)) * int32_t(inc)) >> 4 & ~3));
		// Near zero the step can overshoot, and the unsigned result wraps to a large number: 2 - 4
		// becomes 65534. That counts as having reached full level.
		if (next > op->envelope) {
			op->envelope  = 0;
			op->env_phase = YM_DECAY;
		} else {
			op->envelope = next;
			if (!next) {
				op->env_phase = YM_DECAY;
			}
		}
		return;
	}
	uint32_t env = op->envelope;
	// An SSG envelope moves four times as fast but stops adding once it reaches 0x800.
	// ym_run_phase decides there whether it holds, repeats or turns round.
	if (op->ssg) {
		if (env < 0x800) {
			env += 16 * inc;
		}
	} else {
		env += 4 * inc;
	}
	if (env > YM_MAX_ENVELOPE) {
		env = YM_MAX_ENVELOPE;
	}
	// A release that passes 0x7FF drops straight to the largest attenuation. An SSG envelope needs
	// this, since it no longer advances beyond 0x800.
	if (op->env_phase == YM_RELEASE && env > 0x7FF) {
		env = YM_MAX_ENVELOPE;
	}
	op->envelope = uint16_t(env);
}

// ---- phase and output ------------------------------------------------------------

static int16_t clamp_out(int32_t v)
{
	return int16_t(v > OUT_MAX ? OUT_MAX : (v < OUT_MIN ? OUT_MIN : v));
}

// Computes one operator's output for the current sample and, on S4, the channel output. Slots must
// run in the order S1, S3, S2, S4, because the modulation pointers read outputs that earlier slots
// have just written or that later slots have not yet replaced.
static void ym_run_phase(ym2612_context *context, uint32_t op_index)
{
	uint32_t     channel_index = op_index / 4;
	ym_channel  *channel       = context->channels + channel_index;
	ym_operator *op            = context->operators + op_index;
	// With the DAC on, channel 6 is not synthesised: its output keeps the value last written
	// through register 0x2A, and its phases stand still.
	if (channel_index == 5 && context->dac_enable) {
		return;
	}
	uint32_t slot  = op_index & 3;
	// The phase is read before the increment is added, so the first sample after key-on uses phase
	// 0.
	uint16_t phase = (op->phase_counter >> 10) & 0x3FF;
	op->phase_counter += op->phase_inc;

	int16_t mod = 0;
	if (slot == SLOT_S1) {
		if (channel->feedback) {
			// Feedback averages S1's last two outputs; neither has been updated yet in this
			// sample. Two outputs of 8000 sum to 16000: feedback 7 shifts by 3 to 2000 phase
			// steps, feedback 1 shifts by 9 to 31.
			mod = int16_t((channel->op1_old + op->output) >> (10 - channel->feedback));
		}
	} else if (op->mod_src[0]) {
		// A second source is present only along with a first, so testing the first is enough. Two
		// outputs of at most 8168 each still fit in 16 bits when added.
		int16_t sum = *op->mod_src[0];
		if (op->mod_src[1]) {
			sum = int16_t(sum + *op->mod_src[1]);
		}
		mod = int16_t(sum >> 1);
	}

	uint16_t atten = op->envelope;
	// An SSG envelope has come to the end of its ramp. Bit 1 alternates the direction, bit 0 holds
	// and bit 2 is the starting inversion; with hold and no alternation none of the branches acts,
	// and the level stays put.
	if (op->ssg && atten > 0x7FF) {
		bool in_decay = op->env_phase == YM_DECAY || op->env_phase == YM_SUSTAIN;
		if (op->ssg & 2) {
			if (op->env_phase != YM_RELEASE) {
				if (op->ssg & 1) {
					// Alternate with hold flips once. After that, inverted differs from the
					// starting inversion and the test fails on later samples.
					if (op->inverted == (op->ssg & 4)) {
						op->inverted ^= 4;
					}
				} else {
					op->inverted ^= 4;
					if (in_decay) {
						start_envelope(op, channel);
						// An immediate attack sets the envelope to 0 inside start_envelope, so the
						// local copy has to be read again.
						atten = op->envelope;
					}
				}
			}
		} else if (!(op->ssg & 1)) {
			// Repeat: the wave restarts from the top.
			op->phase_counter = 0;
			// The phase was taken before the counter was cleared, so the local copy must be
			// cleared too for the restart to sound in this sample.
			phase             = 0;
			if (in_decay) {
				start_envelope(op, channel);
				atten = op->envelope;
			}
		}
	}
	if (op->inverted) {
		atten = (0x800 - atten) & YM_MAX_ENVELOPE;
	}
	// The total level is added after the inversion, so the volume setting itself is never
	// mirrored.
	uint32_t a = atten + op->total_level;
	if (op->am) {
		// Bit 7 of the step selects the rising or falling half of a triangle: step 0 gives 0x7E,
		// step 0x80 gives 0. At full swing, AMS 0 shifts it out entirely, AMS 1 gives 0x3C and AMS
		// 3 gives 0x1F8.
		uint32_t t = (context->lfo_am_step & 0x80) ? (context->lfo_am_step & 0x7E)
		                                           : 0x7E - (context->lfo_am_step & 0x7E);
		int16_t  s = ams_shift[channel->ams];
		a += s >= 0 ? (t >> s) & 0xFFC : t << -s;
	}
	if (a > YM_MAX_ENVELOPE) {
		a = YM_MAX_ENVELOPE;
	}
	int16_t out = ym_sine(phase, mod, uint16_t(a));

	ym_operator *ops = context->operators + channel_index * 4;
	switch (slot) {
	case SLOT_S1:
		// S1 runs first, so its previous output must be put aside here: S3 reads it in algorithms
		// 1 and 5, and the feedback uses it in the next sample.
		channel->op1_old = op->output;
		op->output       = out;
		break;
	case SLOT_S2:
		// Algorithm 3 feeds this previous value to S4, although S2 has already run in the same
		// sample.
		channel->op2_old = op->output;
		op->output       = out;
		break;
	case SLOT_S3:
		op->output = out;
		break;
	default: {
		op->output   = out;
		// Each carrier loses its low five bits before the sum, rounding downwards: 100 becomes 96
		// and -100 becomes -128.
		int32_t mask = ~0x1F;
		switch (channel->algorithm) {
		case 0:
		case 1:
		case 2:
		case 3:
			channel->output = int16_t(out & mask);
			break;
		case 4:
			channel->output = clamp_out((out & mask) + (ops[SLOT_S2].output & mask));
			break;
		case 5:
		case 6:
		case 7: {
			// The sum is limited after each carrier, so the order counts. In algorithm 7, S1 and
			// S3 at 8160 are limited to 8160, and S2 at -8160 brings that to 0; limiting once at
			// the end would leave 8160.
			int32_t sum = channel->algorithm == 7 ? (ops[SLOT_S1].output & mask) : 0;
			sum = clamp_out(sum + (ops[SLOT_S3].output & mask));
			sum = clamp_out(sum + (ops[SLOT_S2].output & mask));
			sum = clamp_out(sum + (out & mask));
			channel->output = int16_t(sum);
			break;
		}
		}
		break;
	}
	}
}

// A side that is switched off still leaks on the discrete chip: the zero
// offset step and 1/60 of the signal reach it.
static void ym_output_sample(ym2612_context *context)
{
	int32_t left = 0, right = 0;
	int32_t mult = context->output_mult, div = context->output_div;
	int32_t z    = context->zero_offset * mult / div;
	for (int i = 0; i < 6; i++) {
		ym_channel *channel = context->channels + i;
		// The offset pushes the value away from zero on either side, so even silence has a level:
		// output 0 becomes 112, which at 79/120 scales to 73.
		int16_t     v       = int16_t(channel->output >= 0 ? channel->output + context->zero_offset
		                                                   : channel->output - context->zero_offset);
		int32_t full = v * mult / div;
		int32_t leak = (v >= 0 ? z : -z) + v * mult / (60 * div);
		// The log takes the channel before panning and output scaling, low byte first as a WAVE
		// file needs.
		if (channel->logfile) {
			uint8_t bytes[2] = {uint8_t(v), uint8_t(uint16_t(v) >> 8)};
			fwrite(bytes, 1, 2, channel->logfile);
		}
		if (channel->lr & 0x80) {
			left += full;
		} else if (context->zero_offset) {
			left += leak;
		}
		if (channel->lr & 0x40) {
			right += full;
		} else if (context->zero_offset) {
			right += leak;
		}
	}
	render_put_stereo_sample(context->audio, int16_t(left), int16_t(right));
}

// ---- timers and LFO --------------------------------------------------------------

static void ym_run_timers(ym2612_context *context)
{
	// Runs once per sample. Bits 0 and 1 of timer_control run timers A and B, bits 2 and 3 let
	// them raise their flags, and bits 6 and 7 mark a start whose first load is still to come.
	if (context->timer_control & 1) {
		if (context->timer_a == 0x3FF) {
			// The overflow right after a start raises no flag.
			if (context->timer_control & 0x40) {
				context->timer_control &= ~0x40;
			} else if (context->timer_control & 4) {
				context->status |= YM_STATUS_TIMER_A;
			}
			// Timer A counts up and reloads after 0x3FF, so a load of 0x3FE has a period of two
			// samples.
			context->timer_a = context->timer_a_load;
			if (!context->csm_keyon && context->ch3_mode == YM_CH3_CSM) {
				context->csm_keyon = 0xF0;
				ym_csm_key(context, true);
			}
		} else {
			context->timer_a++;
			// CSM keys go off on the next sample in which the timer counts. With a load of 0x3FF
			// the timer stays at its overflow value, so the keys stay on.
			if (context->csm_keyon) {
				context->csm_keyon = 0;
				ym_csm_key(context, false);
			}
		}
	}
	// The prescaler byte advances by 16 per sample and returns to zero after 16 samples; timer B
	// counts on the zero. A pending start loads the counter at once, without waiting for it.
	if (context->timer_b_sub) {
		if (context->timer_control & 0x80) {
			context->timer_control &= ~0x80;
			context->timer_b = context->timer_b_load;
		}
	} else if (context->timer_control & 2) {
		if (context->timer_b == 0xFF) {
			if (context->timer_control & 0x80) {
				context->timer_control &= ~0x80;
			} else if (context->timer_control & 8) {
				context->status |= YM_STATUS_TIMER_B;
			}
			context->timer_b = context->timer_b_load;
		} else {
			context->timer_b++;
		}
	}
	context->timer_b_sub += 16;

	uint8_t old_pm = context->lfo_pm_step;
	// Returning here is enough, because neither LFO step changes while the counter is still
	// running.
	if (context->lfo_enable && context->lfo_counter < lfo_timer_values[context->lfo_freq]) {
		context->lfo_counter++;
		return;
	}
	if (context->lfo_enable) {
		context->lfo_counter = 0;
		// The AM step takes 128 even values per cycle, and the PM step is its top five bits. At
		// frequency 0 one cycle lasts 109 x 128 = 13952 samples.
		context->lfo_am_step = uint8_t((context->lfo_am_step + 2) & 0xFE);
		context->lfo_pm_step = context->lfo_am_step >> 3;
	} else {
		context->lfo_am_step = 0;
		context->lfo_pm_step = 0;
	}
	// The PM step changes on every fourth AM step at most, so the cached increments are renewed
	// only then, and only for channels with vibrato.
	if (context->lfo_pm_step != old_pm) {
		for (uint32_t c = 0; c < 6; c++) {
			if (context->channels[c].pms) {
				ym_calc_channel_phase_incs(context, c);
			}
		}
	}
}

// Runs one operator step per clock_inc master clocks until to_cycle is reached; it may end up to
// clock_inc - 1 clocks beyond. current_op and current_env_op keep the position, so a call can stop
// and resume in the middle of a sample.
void ym_run(ym2612_context *context, uint32_t to_cycle)
{
	while (context->current_cycle < to_cycle) {
		// Timers and LFO come before the first operator, so a CSM key-on or a new LFO step already
		// affects this sample.
		if (!context->current_op) {
			ym_run_timers(context);
		}
		if (context->current_op % 3 == 0) {
			ym_run_envelope(context, context->current_env_op);
			// The counter moves only after all operators have had their envelope turn, so one
			// round sees a single counter value.
			if (++context->current_env_op == YM_SAMPLE_STEPS) {
				context->current_env_op = 0;
				context->env_counter++;
			}
		}
		ym_run_phase(context, context->current_op);
		if (context->current_op == YM_SAMPLE_STEPS - 1) {
			context->current_op = 0;
			ym_output_sample(context);
		} else {
			context->current_op++;
		}
		context->current_cycle += context->clock_inc;
	}
}

// ---- creation, reset and clocks ----------------------------------------------------

// One chip at a time owns the channel WAVE logs; they are finished when that
// chip is freed or the process exits.
static ym2612_context *log_context;
// Keeps the exit handler from being registered again when a later chip takes over the logs.
static bool            log_atexit_registered;

static void ym_finalize_log()
{
	if (!log_context) {
		return;
	}
	for (int i = 0; i < 6; i++) {
		if (log_context->channels[i].logfile) {
			wave_finalize(log_context->channels[i].logfile);
			// ym_output_sample tests this pointer, so clearing it stops writes to a file that has
			// just been closed.
			log_context->channels[i].logfile = nullptr;
		}
	}
	log_context = nullptr;
}

void ym_enable_zero_offset(ym2612_context *context, uint8_t enabled)
{
	if (enabled) {
		// The offset scale is a little below 2/3, so the peaks stay close: (8160 + 112) * 79 / 120
		// = 5445 against 8160 * 2 / 3 = 5440.
		context->zero_offset = 112;
		context->output_mult = 79;
		context->output_div  = 120;
	} else {
		context->zero_offset = 0;
		context->output_mult = 2;
		context->output_div  = 3;
	}
}

void ym_init(ym2612_context *context, uint32_t master_clock, uint32_t divider, uint8_t options)
{
	memset(context, 0, sizeof(*context));
	// One operator step takes 6 chip clocks, a sample 144 and the busy period 192, all held here
	// in master clocks.
	context->clock_inc        = divider * 6;
	context->busy_cycles      = divider * 192;
	context->audio            = render_audio_source("YM2612", master_clock, divider * 144, 2);
	context->status_hold      = context->clock_inc * 225000;
	// A mask of 0 turns each port into port 0, so the integrated chip returns the live status
	// everywhere. The discrete one keeps the low two port bits.
	context->status_port_mask = (options & YM_OPT_INTEGRATED) ? 0 : 3;
	if (options & YM_OPT_WAVE_LOG) {
		// The file names are fixed, so the previous owner's logs have to be finished before the
		// same names are opened again.
		ym_finalize_log();
		for (int i = 0; i < 6; i++) {
			char name[32];
			snprintf(name, sizeof(name), "ym_channel_%d.wav", i);
			FILE *f = fopen(name, "wb");
			if (!f) {
				fprintf(stderr, "Failed to open WAVE log file %s for writing\n", name);
				continue;
			}
			if (!wave_init(f, master_clock / (context->clock_inc * YM_SAMPLE_STEPS), 16, 1)) {
				// The channel's logfile stays null, and the chip runs on without that log.
				fclose(f);
				continue;
			}
			context->channels[i].logfile = f;
		}
		log_context = context;
		if (!log_atexit_registered) {
			atexit(ym_finalize_log);
			log_atexit_registered = true;
		}
	}
	ym_init_tables();
	ym_reset(context);
	// No write yet, so no busy period: a zero here would read busy for the
	// first 192 clocks after power-on.
	context->busy_start = UINT32_MAX;
	ym_enable_zero_offset(context, 1);
}

void ym_reset(ym2612_context *context)
{
	memset(context->part1_regs, 0, sizeof(context->part1_regs));
	memset(context->part2_regs, 0, sizeof(context->part2_regs));
	memset(context->operators, 0, sizeof(context->operators));
	for (int i = 0; i < 6; i++) {
		// The log belongs to the chip's lifetime, not to its reset state, so its pointer is
		// carried over the clearing of the channel.
		FILE *log = context->channels[i].logfile;
		memset(context->channels + i, 0, sizeof(ym_channel));
		context->channels[i].logfile = log;
	}
	memset(context->ch3_supp, 0, sizeof(context->ch3_supp));
	context->selected_reg = 0;
	context->dac_enable   = 0;
	context->csm_keyon    = 0;
	context->status       = 0;
	context->timer_b_load = 0;
	context->ch3_mode     = 0;
	context->timer_a_load = 0;
	context->timer_a      = 0x3FF;
	context->timer_b      = 0xFF;
	context->write_cycle  = UINT32_MAX;
	// Zero would mean full volume here, because the envelope is an attenuation. Operators
	// therefore start fully attenuated and in release.
	for (int i = 0; i < 24; i++) {
		context->operators[i].envelope  = YM_MAX_ENVELOPE;
		context->operators[i].env_phase = YM_RELEASE;
	}
}

void ym_free(ym2612_context *context)
{
	render_free_source(context->audio);
	// The logs are reached through the context, so they must be finished before it is freed.
	if (context == log_context) {
		ym_finalize_log();
	}
	free(context);
}

void ym_adjust_master_clock(ym2612_context *context, uint32_t master_clock)
{
	render_audio_adjust_clock(context->audio, master_clock, context->clock_inc * YM_SAMPLE_STEPS);
}

// UINT32_MAX stands for "no such event". A stamp older than the deduction also becomes that value
// instead of wrapping: 500 less 2000 gives UINT32_MAX, 2500 less 2000 gives 500.
static uint32_t ym_rebase(uint32_t cycle, uint32_t deduction)
{
	return (cycle == UINT32_MAX || cycle < deduction) ? UINT32_MAX : cycle - deduction;
}

void ym_adjust_cycles(ym2612_context *context, uint32_t deduction)
{
	context->current_cycle -= deduction;
	context->write_cycle       = ym_rebase(context->write_cycle, deduction);
	context->busy_start        = ym_rebase(context->busy_start, deduction);
	context->last_status_cycle = ym_rebase(context->last_status_cycle, deduction);
	// ym_read_status returns the held value without an age check when there is no stamp, so an
	// expired value must be cleared here or it would never decay.
	if (context->last_status_cycle == UINT32_MAX) {
		context->last_status = 0;
	}
}

// ---- register interface ------------------------------------------------------------

void ym_address_write_part1(ym2612_context *context, uint8_t address)
{
	context->selected_reg  = address;
	context->selected_part = 0;
}

void ym_address_write_part2(ym2612_context *context, uint8_t address)
{
	context->selected_reg  = address;
	context->selected_part = 1;
}

// Turns the algorithm's row of ym_connections into pointers that ym_run_phase follows directly.
// They point into the context itself, so a context copied or moved to another address would need
// them set again. S1 is left out because it has no row.
static void ym_set_algorithm(ym2612_context *context, uint32_t channel_index)
{
	ym_channel  *channel = context->channels + channel_index;
	ym_operator *ops     = context->operators + channel_index * 4;
	for (uint32_t slot = 1; slot < 4; slot++) {
		for (uint32_t n = 0; n < 2; n++) {
			int16_t *src = nullptr;
			switch (ym_connections[channel->algorithm][slot - 1][n]) {
			case YM_SRC_S1: src = &ops[SLOT_S1].output; break;
			case YM_SRC_S1_OLD: src = &channel->op1_old; break;
			case YM_SRC_S2: src = &ops[SLOT_S2].output; break;
			case YM_SRC_S2_OLD: src = &channel->op2_old; break;
			case YM_SRC_S3: src = &ops[SLOT_S3].output; break;
			default: break;
			}
			ops[slot].mod_src[n] = src;
		}
	}
}

static void ym_write_0x27(ym2612_context *context, uint8_t value)
{
	// Only a change from stopped to running starts a timer; writing the bit again while it runs
	// leaves the count alone. Starting at the overflow value makes the next timer step load the
	// period.
	if ((value & 1) && !(context->timer_control & 1)) {
		context->timer_a = 0x3FF;
		context->timer_control |= 0x40;
	}
	if ((value & 2) && !(context->timer_control & 2)) {
		context->timer_b = 0xFF;
		context->timer_control |= 0x80;
	}
	// The start marks in bits 6 and 7 are internal and may just have been set, so they are kept.
	// The mode bits of the written value, which share those positions, go to ch3_mode.
	context->timer_control = (context->timer_control & 0xC0) | (value & 0x0F);
	if (value & 0x10) {
		context->status &= ~YM_STATUS_TIMER_A;
	}
	if (value & 0x20) {
		context->status &= ~YM_STATUS_TIMER_B;
	}
	uint8_t mode = value & 0xC0;
	if (context->ch3_mode == YM_CH3_CSM) {
		if (mode == YM_CH3_CSM) {
			return;
		}
		// Leaving CSM has to release the keys the timer is holding, since timer A may no longer
		// get to do it.
		if (context->csm_keyon) {
			context->csm_keyon = 0;
			ym_csm_key(context, false);
		}
	}
	if (mode != context->ch3_mode) {
		context->ch3_mode = mode;
		// S1, S3 and S2 switch between the channel's frequency and their own, so their cached
		// increments are out of date.
		ym_calc_channel_phase_incs(context, 2);
	}
}

static void ym_write_0x28(ym2612_context *context, uint8_t value)
{
	// Channel codes 3 and 7 name no channel. Codes 4 to 6 select channels 4 to 6: 5 gives 1 + 3 =
	// index 4.
	if ((value & 3) == 3) {
		return;
	}
	uint32_t     channel_index = (value & 3) + ((value & 4) ? 3 : 0);
	ym_channel  *channel       = context->channels + channel_index;
	uint8_t      old           = channel->keyon;
	uint8_t      now           = value & 0xF0;
	// Keys held by CSM count as on both before and after the write, so the write neither restarts
	// nor releases them. The stored bits leave CSM out; an operator keyed here meanwhile is then
	// skipped by the CSM key-off and keeps sounding.
	if (channel_index == 2) {
		old |= context->csm_keyon;
		now |= context->csm_keyon;
	}
	// Only changed bits act, so writing the same key-on value twice does not restart the note.
	uint8_t changed = old ^ now;
	channel->keyon  = value & 0xF0;
	for (uint32_t slot = 0; slot < 4; slot++) {
		if (!(changed & keyon_bits[slot])) {
			continue;
		}
		ym_operator *op = context->operators + channel_index * 4 + slot;
		if (now & keyon_bits[slot]) {
			keyon(op, channel);
		} else {
			keyoff(op);
		}
	}
}

static void ym_write_operator(ym2612_context *context, uint8_t reg, uint8_t value)
{
	uint32_t c = reg & 3;
	if (c == 3) {
		return;
	}
	uint32_t     slot    = (reg >> 2) & 3;
	// The address holds the channel in bits 0-1 and the slot in bits 2-3. Register 0x45 in part 2
	// gives c = 1 and slot 1, so the operator is (3 + 1) * 4 + 1 = 17, S3 of channel 5.
	uint32_t     op_idx  = (context->selected_part * 3 + c) * 4 + slot;
	ym_operator *op      = context->operators + op_idx;
	switch (reg & 0xF0) {
	case 0x30:
		op->multiple = value & 15;
		op->detune   = (value >> 4) & 7;
		ym_calc_phase_inc(context, op_idx);
		break;
	case 0x40:
		// The shift also drops bit 7. One step is 32 units of attenuation, so eight steps halve
		// the level.
		op->total_level = (value << 5) & 0xFE0;
		break;
	case 0x50:
		op->rates[YM_ATTACK] = value & 31;
		op->rate_key_shift   = 3 - (value >> 6);
		break;
	case 0x60:
		op->rates[YM_DECAY] = value & 31;
		op->am              = value & 0x80;
		break;
	case 0x70:
		op->rates[YM_SUSTAIN] = value & 31;
		break;
	case 0x80:
		// The four-bit release rate is widened to five bits with the lowest one set: 0 becomes 1
		// and 15 becomes 31, so a written release rate is never zero.
		op->rates[YM_RELEASE] = (value & 15) * 2 + 1;
		// Steps of 128 take the level down by a factor of the square root of two each; 14 gives
		// 0x700, and 15 jumps to the largest attenuation.
		op->sustain_level     = (value >> 4) == 15 ? YM_MAX_ENVELOPE : (value >> 4) * 128;
		break;
	case 0x90: {
		// Without bit 3 the SSG mode is off and stored as 0, so the other code can test ssg alone.
		// A change of the inversion bit flips a sounding operator at once.
		uint8_t ssg = (value & 8) ? value : 0;
		if ((op->ssg ^ ssg) & 4) {
			op->inverted ^= 4;
		}
		op->ssg = ssg;
		break;
	}
	}
}

// Combines the latched high byte with the low byte. Latch 0x24 with low byte 0 gives block 4 and
// F-number 0x400, hence keycode 18. An 11-bit F-number shifted by 7 stays within the 16 keycode
// entries.
static void ym_set_frequency(uint8_t latch, uint8_t low, uint16_t *fnum, uint8_t *block, uint8_t *keycode)
{
	*fnum    = uint16_t(((latch & 7) << 8) | low);
	*block   = (latch >> 3) & 7;
	*keycode = uint8_t(*block * 4 + fnum_to_keycode[*fnum >> 7]);
}

static void ym_write_channel(ym2612_context *context, uint8_t reg, uint8_t value)
{
	uint32_t c = reg & 3;
	if (c == 3) {
		return;
	}
	uint32_t    channel_index = context->selected_part * 3 + c;
	ym_channel *channel       = context->channels + channel_index;
	switch (reg & 0xFC) {
	case 0xA0:
		ym_set_frequency(channel->fnum_latch, value, &channel->fnum, &channel->block, &channel->keycode);
		ym_calc_channel_phase_incs(context, channel_index);
		break;
	case 0xA4:
		// The high byte has no effect on pitch until the low byte is written, so both halves
		// change together.
		channel->fnum_latch = value;
		break;
	case 0xA8:
		if (!context->selected_part) {
			ym_supp *supp = context->ch3_supp + c;
			ym_set_frequency(supp->fnum_latch, value, &supp->fnum, &supp->block, &supp->keycode);
			// In normal mode these operators follow the channel, so nothing needs recalculating;
			// ym_write_0x27 does it when the mode changes.
			if (context->ch3_mode) {
				static uint8_t const supp_op[3] = {9, 8, 10};
				ym_calc_phase_inc(context, supp_op[c]);
			}
		}
		break;
	case 0xAC:
		if (!context->selected_part) {
			context->ch3_supp[c].fnum_latch = value;
		}
		break;
	case 0xB0:
		channel->algorithm = value & 7;
		channel->feedback  = (value >> 3) & 7;
		ym_set_algorithm(context, channel_index);
		break;
	case 0xB4: {
		// Stored as the row offset into lfo_pm_table: PMS 3 becomes 0x60, 3 rows of 32 steps.
		uint8_t pms  = uint8_t((value & 7) << 5);
		channel->ams = (value >> 4) & 3;
		channel->lr  = value & 0xC0;
		if (pms != channel->pms) {
			channel->pms = pms;
			ym_calc_channel_phase_incs(context, channel_index);
		}
		break;
	}
	}
}

// Applies a write to the latched register at current_cycle, so the chip must first have been run
// up to the time of the write. Accepted values are also kept in the register images, from which
// the VGM dump and the save state are made.
void ym_data_write(ym2612_context *context, uint8_t value)
{
	// The time stamps come before the range checks, so a write to an ignored register also makes
	// the chip busy. The busy period starts one operator step later.
	context->write_cycle = context->current_cycle;
	context->busy_start  = context->current_cycle + context->clock_inc;
	uint8_t reg = context->selected_reg;
	if (reg > 0xB7) {
		return;
	}
	if (context->selected_part) {
		if (reg < 0x30) {
			return;
		}
		if (context->vgm) {
			vgm_ym2612_part2_write(context->vgm, context->current_cycle, reg, value);
		}
		context->part2_regs[reg - 0x30] = value;
	} else {
		if (reg < 0x21) {
			return;
		}
		if (context->vgm) {
			vgm_ym2612_part1_write(context->vgm, context->current_cycle, reg, value);
		}
		context->part1_regs[reg - 0x21] = value;
	}
	uint8_t payload[3] = {context->selected_part, reg, value};
	event_log(EVENT_YM_WRITE, context->current_cycle, 3, payload);

	if (reg < 0x30) {
		if (context->selected_part) {
			return;
		}
		switch (reg) {
		case 0x22:
			context->lfo_enable = value & 8;
			if (!context->lfo_enable) {
				context->lfo_counter = 0;
			}
			context->lfo_freq = value & 7;
			break;
		case 0x24:
			// Timer A has ten bits: 0x24 supplies the upper eight and 0x25 the lower two, so 0xFF
			// and 2 make 0x3FE.
			context->timer_a_load = uint16_t((value << 2) | (context->timer_a_load & 3));
			break;
		case 0x25:
			context->timer_a_load = uint16_t((context->timer_a_load & ~3) | (value & 3));
			break;
		case 0x26:
			context->timer_b_load = value;
			break;
		case 0x27:
			ym_write_0x27(context, value);
			break;
		case 0x28:
			ym_write_0x28(context, value);
			break;
		case 0x2A:
			if (context->dac_enable) {
				// The unsigned byte is centred on 128 and scaled to the channel range: 0x80 gives
				// 0, 0xFF gives 8128 and 0 gives -8192.
				context->channels[5].output = int16_t((int(value) - 128) << 6);
			}
			break;
		case 0x2B:
			context->dac_enable = value & 0x80;
			break;
		}
	} else if (reg < 0xA0) {
		ym_write_operator(context, reg, value);
	} else {
		ym_write_channel(context, reg, value);
	}
}

// Returns the timer flags with the busy bit worked out from the read's cycle, so busy is not
// stored in context->status. A port 0 read also refreshes the value that the other ports show.
uint8_t ym_read_status(ym2612_context *context, uint32_t cycle, uint32_t port)
{
	port &= context->status_port_mask;
	if (port) {
		// A discrete chip drives the status only on port 0; the other ports
		// show what the bus held, which decays after a while.
		if (context->last_status_cycle == UINT32_MAX || cycle - context->last_status_cycle <= context->status_hold) {
			return context->last_status;
		}
		context->last_status = 0;
		return 0;
	}
	uint8_t status = context->status;
	// The order test comes first, because the unsigned difference would wrap for a read before
	// busy_start.
	if (context->busy_start != UINT32_MAX && cycle >= context->busy_start
	    && cycle - context->busy_start < context->busy_cycles) {
		status |= YM_STATUS_BUSY;
	}
	context->last_status       = status;
	context->last_status_cycle = cycle;
	return status;
}

// ---- VGM ---------------------------------------------------------------------------

static bool ym_vgm_skips_part1(uint8_t reg)
{
	// ym_data_write has no case for these registers. From 0x30 on, low bits of 3 name no channel;
	// below that the same bits occur in real registers such as 0x27, hence the lower bound.
	if (reg == 0x23 || reg == 0x29 || reg == 0x2D || reg == 0x2E || reg == 0x2F) {
		return true;
	}
	return reg >= 0x30 && (reg & 3) == 3;
}

// Frequency registers are dumped high before low: a low write takes the
// latched high part.
static uint8_t ym_vgm_order(uint8_t reg)
{
	// The two groups trade places: the loop at 0xA0 visits 0xA4 and at 0xA4 visits 0xA0, so each
	// register still comes up once.
	if (reg >= 0xA0 && reg <= 0xA2) {
		return reg + 4;
	}
	if (reg >= 0xA4 && reg <= 0xA6) {
		return reg - 4;
	}
	if (reg >= 0xA8 && reg <= 0xAA) {
		return reg + 4;
	}
	if (reg >= 0xAC && reg <= 0xAE) {
		return reg - 4;
	}
	return reg;
}

void ym_vgm_log(ym2612_context *context, uint32_t master_clock, vgm_writer *vgm)
{
	// clock_inc is six times the divider, so this is the chip's own clock, master clock / divider.
	vgm_ym2612_init(vgm, master_clock * 6 / context->clock_inc);
	context->vgm   = vgm;
	uint32_t cycle = context->current_cycle;
	// The log opens with a dump of the register images, all stamped with the same cycle, so that
	// playback starts from the chip's present settings. Later writes reach the log through
	// context->vgm.
	for (uint32_t r = 0x21; r < 0xB8; r++) {
		uint8_t reg = ym_vgm_order(uint8_t(r));
		if (!ym_vgm_skips_part1(reg)) {
			vgm_ym2612_part1_write(vgm, cycle, reg, context->part1_regs[reg - 0x21]);
		}
	}
	for (uint32_t r = 0x30; r < 0xB8; r++) {
		uint8_t reg = ym_vgm_order(uint8_t(r));
		// 0xA8 to 0xAF set channel 3's extra frequencies and are ignored in part 2.
		if ((reg & 3) == 3 || (reg >= 0xA8 && reg <= 0xAF)) {
			continue;
		}
		vgm_ym2612_part2_write(vgm, cycle, reg, context->part2_regs[reg - 0x30]);
	}
}

// ---- save state --------------------------------------------------------------------

// Section layout (big-endian):
//   1  bank-0 register image 0x21..0xB7                         151
//   2  bank-1 register image 0x30..0xB7                         136
//   3  per operator: phase_counter 4, envelope 2, output 2,
//      env_phase 1, inverted 1                                   240
//   4  per channel: output 2, op1_old 2, block 1, fnum 2, keyon 1  48
//   5  per ch3_supp entry: block 1, fnum low 8 bits 1              6
//   6  timer_control 1, timer_a 2, timer_b 1, timer_b_sub 1,
//      env_counter 2, current_op 1, current_env_op 1,
//      lfo_counter 1, csm_keyon 1, status 1, selected_reg 1,
//      selected_part 1                                            14
//   7  current_cycle 4, write_cycle 4, busy_start 4               12
//   8  last_status_cycle 4, status_hold 4, last_status 1           9
//   9  ch3_supp fnum (all 11 bits) 3 x 2, lfo_am_step 1,
//      op2_old per channel 6 x 2                                  19
// Parts 8 and 9 are optional on reading: older states end earlier. Part 9
// holds what the older layout lost, so a loaded chip sounds exactly as it
// did when saved.
void ym_serialize(ym2612_context *context, serialize_buffer *buf)
{
	// The order of the saves must match ym_deserialize exactly. Phase increments, keycodes and
	// modulation pointers are not stored; the reader derives them again.
	save_buffer8(buf, context->part1_regs, sizeof(context->part1_regs));
	save_buffer8(buf, context->part2_regs, sizeof(context->part2_regs));
	for (int i = 0; i < 24; i++) {
		ym_operator *op = context->operators + i;
		save_int32(buf, op->phase_counter);
		save_int16(buf, op->envelope);
		save_int16(buf, uint16_t(op->output));
		save_int8(buf, op->env_phase);
		save_int8(buf, op->inverted);
	}
	for (int i = 0; i < 6; i++) {
		ym_channel *channel = context->channels + i;
		save_int16(buf, uint16_t(channel->output));
		save_int16(buf, uint16_t(channel->op1_old));
		save_int8(buf, channel->block);
		save_int16(buf, channel->fnum);
		save_int8(buf, channel->keyon);
	}
	for (int i = 0; i < 3; i++) {
		save_int8(buf, context->ch3_supp[i].block);
		save_int8(buf, uint8_t(context->ch3_supp[i].fnum));
	}
	save_int8(buf, context->timer_control);
	save_int16(buf, context->timer_a);
	save_int8(buf, context->timer_b);
	save_int8(buf, context->timer_b_sub);
	save_int16(buf, context->env_counter);
	save_int8(buf, context->current_op);
	save_int8(buf, context->current_env_op);
	save_int8(buf, context->lfo_counter);
	save_int8(buf, context->csm_keyon);
	save_int8(buf, context->status);
	save_int8(buf, context->selected_reg);
	save_int8(buf, context->selected_part);
	save_int32(buf, context->current_cycle);
	save_int32(buf, context->write_cycle);
	save_int32(buf, context->busy_start);
	save_int32(buf, context->last_status_cycle);
	save_int32(buf, context->status_hold);
	save_int8(buf, context->last_status);
	for (int i = 0; i < 3; i++) {
		save_int16(buf, context->ch3_supp[i].fnum);
	}
	save_int8(buf, context->lfo_am_step);
	for (int i = 0; i < 6; i++) {
		save_int16(buf, uint16_t(context->channels[i].op2_old));
	}
}

static bool ym_bytes_left(deserialize_buffer *buf)
{
	return buf->position < buf->size;
}

void ym_deserialize(deserialize_buffer *buf, void *vcontext)
{
	ym2612_context *context = static_cast<ym2612_context *>(vcontext);
	// Zeroed: a reader in report mode leaves the buffer alone when the
	// section is short (the loader then puts the machine back as it was).
	uint8_t         image[sizeof(context->part1_regs)] = {};

	// Replaying the register images re-derives operator and channel state;
	// key-on, the first frequency register of each bank and the timer
	// starts are taken from the saved state instead.
	load_buffer8(buf, image, sizeof(context->part1_regs));
	context->selected_part = 0;
	for (uint32_t r = 0x21; r < 0xB8; r++) {
		uint8_t value = image[r - 0x21];
		if (r == 0x27) {
			// Replaying 0x27 would restart the timers, so only the mode is taken. It is set before
			// the frequency registers are replayed.
			context->ch3_mode          = value & 0xC0;
			context->part1_regs[r - 0x21] = value;
			continue;
		}
		if (r == 0x28 || r == 0xA0) {
			context->part1_regs[r - 0x21] = value;
			continue;
		}
		context->selected_reg = uint8_t(r);
		// The replay also changes the time stamps, SSG inversion and possibly the DAC output. The
		// saved values loaded further down replace them, so those loads must stay after both
		// replays.
		ym_data_write(context, value);
	}
	memset(image, 0, sizeof(image));
	load_buffer8(buf, image, sizeof(context->part2_regs));
	context->selected_part = 1;
	for (uint32_t r = 0x30; r < 0xB8; r++) {
		uint8_t value = image[r - 0x30];
		if (r == 0xA0) {
			context->part2_regs[r - 0x30] = value;
			continue;
		}
		context->selected_reg = uint8_t(r);
		ym_data_write(context, value);
	}

	for (int i = 0; i < 24; i++) {
		ym_operator *op   = context->operators + i;
		op->phase_counter = load_int32(buf);
		// The masks and limits in this loop keep loaded values usable as indexes: env_phase
		// selects an entry of rates, for example.
		op->envelope      = load_int16(buf) & YM_MAX_ENVELOPE;
		op->output        = int16_t(load_int16(buf));
		op->env_phase     = load_int8(buf);
		if (op->env_phase > YM_RELEASE) {
			op->env_phase = YM_RELEASE;
		}
		// The SSG code compares inverted with bit 2 of ssg, so it may hold only 0 or 4.
		op->inverted = load_int8(buf) ? 4 : 0;
	}
	for (int i = 0; i < 6; i++) {
		ym_channel *channel = context->channels + i;
		channel->output     = int16_t(load_int16(buf));
		channel->op1_old    = int16_t(load_int16(buf));
		channel->block      = load_int8(buf) & 7;
		channel->fnum       = load_int16(buf) & 0x7FF;
		// The keycode is not saved, so it follows from the restored block and F-number, not from
		// the replayed registers.
		channel->keycode    = uint8_t(channel->block * 4 + fnum_to_keycode[(channel->fnum >> 7) & 15]);
		channel->keyon      = load_int8(buf) & 0xF0;
	}
	for (int i = 0; i < 3; i++) {
		ym_supp *supp = context->ch3_supp + i;
		supp->block   = load_int8(buf) & 7;
		// The older layout keeps only the low 8 bits; the high bits are
		// taken from the saved latch until part 9 supplies them.
		uint8_t latch = context->part1_regs[0xAC + i - 0x21];
		supp->fnum    = uint16_t(((latch & 7) << 8) | load_int8(buf));
	}
	context->timer_control  = load_int8(buf);
	context->timer_a        = load_int16(buf) & 0x3FF;
	context->timer_b        = load_int8(buf);
	context->timer_b_sub    = load_int8(buf);
	context->env_counter    = load_int16(buf);
	context->current_op     = load_int8(buf);
	context->current_env_op = load_int8(buf);
	// Both positions index the 24 operators, so a value out of range starts again at 0.
	if (context->current_op >= YM_SAMPLE_STEPS) {
		context->current_op = 0;
	}
	if (context->current_env_op >= YM_SAMPLE_STEPS) {
		context->current_env_op = 0;
	}
	context->lfo_counter   = load_int8(buf);
	context->csm_keyon     = load_int8(buf) ? 0xF0 : 0;
	// Only the timer flags belong here; a busy bit would stick, since ym_read_status merely adds
	// it.
	context->status        = load_int8(buf) & (YM_STATUS_TIMER_A | YM_STATUS_TIMER_B);
	context->selected_reg  = load_int8(buf);
	context->selected_part = load_int8(buf) & 1;
	context->current_cycle = load_int32(buf);
	context->write_cycle   = load_int32(buf);
	context->busy_start    = load_int32(buf);
	if (ym_bytes_left(buf)) {
		context->last_status_cycle = load_int32(buf);
		context->status_hold       = load_int32(buf);
		context->last_status       = load_int8(buf);
	} else {
		// A state that ends here has no held status, so the restored flags and the time of the
		// last write stand in for it.
		context->last_status       = context->status;
		context->last_status_cycle = context->write_cycle;
	}
	if (ym_bytes_left(buf)) {
		for (int i = 0; i < 3; i++) {
			context->ch3_supp[i].fnum = load_int16(buf) & 0x7FF;
		}
		context->lfo_am_step = load_int8(buf) & 0xFE;
		// The PM step is derived from the AM step, as in ym_run_timers, so that the two agree
		// before the increments are calculated.
		context->lfo_pm_step = context->lfo_am_step >> 3;
		for (int i = 0; i < 6; i++) {
			context->channels[i].op2_old = int16_t(load_int16(buf));
		}
	}
	// This waits until the F-numbers are final, whether they came from the latch or from part 9,
	// because the keycode uses their top bits.
	for (int i = 0; i < 3; i++) {
		ym_supp *supp = context->ch3_supp + i;
		supp->keycode = uint8_t(supp->block * 4 + fnum_to_keycode[supp->fnum >> 7]);
	}
	// The register replay ran with the frequencies of the moment, not the
	// saved ones; every phase increment is derived again from what was restored.
	for (uint32_t op = 0; op < 24; op++) {
		ym_calc_phase_inc(context, op);
	}
}

void ym_enable_scope(ym2612_context *, void *, uint32_t) {}
