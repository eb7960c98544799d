// The 68000 of a 32X machine runs on a stack of the add-on's own, so that a
// 68000 held in the 32X video wait (the SH-2 side owns the video and does not
// give it back) can hand the frame back to the host and go on waiting at the
// next resume. Without it the wait, which runs inside a 68000 memory handler,
// would keep the host's run call from ever returning. Component: 32x.
#include <cstdlib>
#include <ucontext.h>

#include "core/util.h"
#include "s32x/32x_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define FIBER_ASAN 1
#endif

enum : uint8_t {
	FIBER_IDLE,      // at the top of its loop, waiting for an entry
	FIBER_RUNNING,   // the 68000 runs on it
	FIBER_HELD,      // the 68000 waits in the video wait; the host has the frame
};

static size_t const FIBER_STACK = 8u << 20;

struct s32x_fiber {
	ucontext_t    host;
	ucontext_t    fiber;
	uint8_t      *stack;
	m68k_context *m68k;
	uint32_t      how;
	uint32_t      pc;
	uint8_t       state;
	uint8_t       made;        // `fiber` holds a live context
	void const   *host_bottom; // the host's stack, for the address sanitizer
	size_t        host_size;
};

static s32x_fiber *starting;   // hands the record to a fresh fiber

static void switch_to_fiber(s32x_fiber *f)
{
#ifdef FIBER_ASAN
	void *fake = nullptr;
	__sanitizer_start_switch_fiber(&fake, f->stack, FIBER_STACK);
	swapcontext(&f->host, &f->fiber);
	__sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
	swapcontext(&f->host, &f->fiber);
#endif
}

static void switch_to_host(s32x_fiber *f)
{
#ifdef FIBER_ASAN
	void *fake = nullptr;
	__sanitizer_start_switch_fiber(&fake, f->host_bottom, f->host_size);
	swapcontext(&f->fiber, &f->host);
	__sanitizer_finish_switch_fiber(fake, &f->host_bottom, &f->host_size);
#else
	swapcontext(&f->fiber, &f->host);
#endif
}

static void fiber_main()
{
	s32x_fiber *f = starting;
#ifdef FIBER_ASAN
	__sanitizer_finish_switch_fiber(nullptr, &f->host_bottom, &f->host_size);
#endif
	for (;;) {
		switch (f->how) {
		case S32X_68K_RESET:
			m68k_reset(f->m68k);
			break;
		case S32X_68K_START:
			start_68k_context(f->m68k, f->pc);
			break;
		default:
			resume_68k(f->m68k);
			break;
		}
		f->state = FIBER_IDLE;
		switch_to_host(f);
	}
}

// Kept apart from its caller: getcontext returns twice.
static __attribute__((noinline)) void make_fiber(s32x_fiber *f)
{
	getcontext(&f->fiber);
	f->fiber.uc_stack.ss_sp = f->stack;
	f->fiber.uc_stack.ss_size = FIBER_STACK;
	f->fiber.uc_link = nullptr;
	makecontext(&f->fiber, fiber_main, 0);
	f->made = 1;
	starting = f;
}

void s32x_m68k_enter(s32x_context *s, m68k_context *m68k, uint32_t how, uint32_t pc)
{
	s32x_fiber *f = s->m68k_fiber;
	if (!f) {
		f = s->m68k_fiber = (s32x_fiber *)calloc(1, sizeof(s32x_fiber));
		f->stack = (uint8_t *)malloc(FIBER_STACK);
		if (!f->stack) {
			fatal_error("Out of memory for the 32X's 68000 stack\n");
		}
	}
	if (f->state == FIBER_HELD) {
		if (how == S32X_68K_RESUME) {
			// What resume_68k would have done before going on.
			m68k->should_return = 0;
			f->state = FIBER_RUNNING;
			switch_to_fiber(f);
			return;
		}
		s32x_m68k_drop_wait(s);
	}
	f->m68k = m68k;
	f->how = how;
	f->pc = pc;
	if (!f->made) {
		make_fiber(f);
	}
	f->state = FIBER_RUNNING;
	switch_to_fiber(f);
}

bool s32x_m68k_held(s32x_context const *s)
{
	return s->m68k_fiber && s->m68k_fiber->state == FIBER_HELD;
}

void s32x_m68k_drop_wait(s32x_context *s)
{
	s32x_fiber *f = s->m68k_fiber;
	if (!f || f->state != FIBER_HELD) {
		return;
	}
	// The held frames are never resumed: the next entry starts a new fiber
	// on the same stack.
	f->state = FIBER_IDLE;
	f->made = 0;
#ifdef FIBER_ASAN
	ASAN_UNPOISON_MEMORY_REGION(f->stack, FIBER_STACK);
#endif
}

void s32x_m68k_yield(s32x_context *s)
{
	s32x_fiber *f = s->m68k_fiber;
	if (!f || f->state != FIBER_RUNNING) {
		return;
	}
	f->state = FIBER_HELD;
	switch_to_host(f);
}

void s32x_fiber_free(s32x_context *s)
{
	if (s->m68k_fiber) {
		free(s->m68k_fiber->stack);
		free(s->m68k_fiber);
		s->m68k_fiber = nullptr;
	}
}
