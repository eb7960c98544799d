// Logging routes, the last-warning text, fatal errors in and out of a load,
// and the machine-freeze actions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/libkorvane.h"
#include "core/tern.h"
#include "core/util.h"

struct logged {
	int         level;
	std::string text;
};
static std::vector<logged> seen;

static void record_handler(int level, char const *text)
{
	seen.push_back({level, text});
}

// Restores the unregistered handler after each test so other suites see
// plain stream output.
struct LogTest : testing::Test {
	void SetUp() override
	{
		seen.clear();
		last_warning[0] = 0;
		log_flush_repeats();
	}
	void TearDown() override
	{
		register_log_handler(nullptr);
		log_set_stream(nullptr);
		log_fold_repeats(false);
	}
};

TEST_F(LogTest, RoutingByLevelAndHandler)
{
	struct { bool handler; int level; bool on_stdout, on_stderr; } cases[] = {
		{false, LOG_DEBUG, true, false},
		{false, LOG_WARNING, false, true},
		{true, LOG_DEBUG, true, false},
		{true, LOG_WARNING, false, true},
	};
	EXPECT_TRUE(is_stdout_enabled());
	for (auto c : cases) {
		seen.clear();
		register_log_handler(c.handler ? record_handler : nullptr);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		if (c.level == LOG_DEBUG) {
			debug_message("msg %d\n", 42);
		} else {
			warning("msg %d\n", 42);
		}
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(out, c.on_stdout ? "msg 42\n" : "");
		EXPECT_EQ(err, c.on_stderr ? "msg 42\n" : "");
		ASSERT_EQ(seen.size(), c.handler ? 1u : 0u);
		if (c.handler) {
			EXPECT_EQ(seen[0].level, c.level);
			EXPECT_EQ(seen[0].text, "msg 42\n");
		}
	}
}

// A guest polling a device the model lacks warns with one text thousands of
// times a second: each run of identical warnings prints once and is summed up
// when a different warning comes or at the flush; debug lines in between do
// not end a run. The handler (and with it the last-warning text a failed load
// reports) sees each run once.
TEST_F(LogTest, RepeatedWarningsAreCountedAndSummedUp)
{
	// Outside a machine's run every warning is printed, however alike.
	testing::internal::CaptureStderr();
	warning("alike\n");
	warning("alike\n");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "alike\nalike\n");

	log_fold_repeats(true);
	register_log_handler(record_handler);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	for (int i = 0; i < 5; i++) {
		warning("Unhandled SFR read %02X\n", 0x5A);
		debug_message("between %d\n", i);
	}
	warning("other\n");
	warning("other\n");
	log_flush_repeats();
	log_flush_repeats();            // nothing held back any more
	warning("other\n");           // the flush also forgot the text
	std::string out = testing::internal::GetCapturedStdout();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "Unhandled SFR read 5A\n(last warning repeated 4 times: Unhandled SFR read 5A)\n"
	               "other\n(last warning repeated 1 time: other)\n"
	               "other\n");
	EXPECT_EQ(out, "between 0\nbetween 1\nbetween 2\nbetween 3\nbetween 4\n");
	size_t warnings = 0;
	for (auto const &l : seen) {
		warnings += l.level == LOG_WARNING;
	}
	EXPECT_EQ(warnings, 3u);

	register_log_handler(lib_log_handler);
	testing::internal::CaptureStderr();
	warning("same\n");
	warning("same\n");
	testing::internal::GetCapturedStderr();
	EXPECT_STREQ(last_warning, "same");
}

// A host that sends the log to a stream of its own gets every level there,
// and nothing reaches standard output or standard error.
TEST_F(LogTest, HostStreamTakesEveryLevel)
{
	FILE *f = tmpfile();
	ASSERT_NE(f, nullptr);
	log_set_stream(f);
	log_fold_repeats(true);
	EXPECT_FALSE(is_stdout_enabled());
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	debug_message("debug %d\n", 1);
	warning("warning %d\n", 2);
	warning("warning %d\n", 2);
	log_set_stream(nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_TRUE(is_stdout_enabled());
	rewind(f);
	char text[256] = {};
	EXPECT_GT(fread(text, 1, sizeof(text) - 1, f), 0u);
	EXPECT_STREQ(text, "debug 1\nwarning 2\n(last warning repeated 1 time: warning 2)\n");
	fclose(f);
}

TEST_F(LogTest, LongArgumentsAreFormattedInFull)
{
	register_log_handler(record_handler);
	std::string big(5000, 'x');
	testing::internal::CaptureStderr();
	warning("[%s]", big.c_str());
	warning("%s", "");
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].text, "[" + big + "]");
	EXPECT_EQ(seen[1].text, "");
	EXPECT_EQ(err, "[" + big + "]\n");
}

// A warning or an error ends its line exactly once on the stream, whatever
// its format ends in; the handler gets the text as formatted. Debug text is
// printed as it is (a line may be built from pieces).
TEST_F(LogTest, WarningsAndErrorsEndTheirLineOnce)
{
	register_log_handler(record_handler);
	struct { char const *format, *printed; } const cases[] = {
		{"no line end", "no line end\n"},
		{"one line end\n", "one line end\n"},
		{"two line ends\n\n", "two line ends\n"},
		{"carriage return\r\n", "carriage return\n"},
		{"two lines\nin one message", "two lines\nin one message\n"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.format);
		seen.clear();
		testing::internal::CaptureStderr();
		warning("%s", c.format);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
		ASSERT_EQ(seen.size(), 1u);
		EXPECT_EQ(seen[0].text, c.format);
	}
	testing::internal::CaptureStdout();
	debug_message("piece ");
	debug_message("by piece\n");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "piece by piece\n");
}

TEST_F(LogTest, LastWarningKeepsTrimmedText)
{
	register_log_handler(lib_log_handler);
	std::string text(300, 'w');
	testing::internal::CaptureStderr();
	warning("%s\r\n", text.c_str());
	EXPECT_EQ(std::string(last_warning), text.substr(0, 255));
	warning("short one\r\n\n");
	EXPECT_STREQ(last_warning, "short one");
	testing::internal::CaptureStdout();
	debug_message("debug text\n");   // reaches the handler, not last_warning
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	EXPECT_STREQ(last_warning, "short one");
}

TEST_F(LogTest, FatalDuringLoadReturnsToRecoveryPoint)
{
	register_log_handler(lib_log_handler);
	testing::internal::CaptureStderr();
	volatile bool recovered = false;
	if (!setjmp(load_recovery)) {
		load_recovery_armed = true;
		fatal_error("Failed to load ROM DB\n");
	} else {
		recovered = true;
	}
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(recovered);
	EXPECT_FALSE(load_recovery_armed);
	EXPECT_STREQ(last_warning, "Failed to load ROM DB");
}

static void fatal_with_handler()
{
	register_log_handler(record_handler);
	load_recovery_armed = false;
	fatal_error("outside a load %d\n", 7);
}

TEST_F(LogTest, FatalOutsideLoadExits)
{
	EXPECT_EXIT(fatal_with_handler(), testing::ExitedWithCode(1), "outside a load 7\n");
}

static int debugger_calls;
static void fake_debugger(void *data)
{
	debugger_calls++;
	EXPECT_EQ(data, (void *)&debugger_calls);
}

// The action is read once per process, so each case runs in its own child.
static void freeze_with(char const *action, bool expect_debugger)
{
	tern_node *cfg = nullptr;
	if (action) {
		tern_val v;
		v.ptrval = strdup(action);
		cfg = tern_insert_path(cfg, "ui\0machine_freeze_action\0", v, TVAL_PTR);
	}
	register_log_handler(record_handler);
	machine_freeze(cfg, fake_debugger, &debugger_calls, "bus locked at %X\n", 0xA14000);
	// only reached when the action lets the machine go on
	bool ok = seen.size() == 1 && seen[0].level == LOG_DEBUG && debugger_calls == (expect_debugger ? 1 : 0);
	// the choice is remembered: a changed config is not seen again
	tern_val v;
	v.ptrval = strdup("fatal");
	cfg = tern_insert_path(cfg, "ui\0machine_freeze_action\0", v, TVAL_PTR);
	machine_freeze(cfg, fake_debugger, &debugger_calls, "again\n");
	fprintf(stderr, "survived %d\n", ok ? 1 : 0);
	exit(ok ? 0 : 2);
}

TEST(MachineFreezeDeathTest, Actions)
{
	EXPECT_EXIT(freeze_with(nullptr, false), testing::ExitedWithCode(1), "bus locked at A14000");
	EXPECT_EXIT(freeze_with("fatal", false), testing::ExitedWithCode(1), "bus locked at A14000");
	EXPECT_EXIT(freeze_with("Ignore", false), testing::ExitedWithCode(1), "bus locked");
	EXPECT_EXIT(freeze_with("bogus", false), testing::ExitedWithCode(1), "bus locked");
	EXPECT_EXIT(freeze_with("ignore", false), testing::ExitedWithCode(0), "survived 1");
	EXPECT_EXIT(freeze_with("debug", true), testing::ExitedWithCode(0), "survived 1");
}

static std::vector<std::string> traced;
static void record_trace(char const *component, char const *text)
{
	traced.push_back(std::string(component) + "|" + text);
}

// Printed by default, silenced by "ui\0trace\0" = "off", and handed to the
// trace handler either way, long lines whole.
TEST_F(LogTest, TraceLinesPrintUnlessSilencedAndReachTheHandler)
{
	tern_node *saved = config;
	tern_node *settings = nullptr;
	config = nullptr;
	traced.clear();
	register_trace_handler(record_trace);
	std::string big(600, 't');
	struct { char const *setting; bool printed; } cases[] = {{nullptr, true}, {"on", true}, {"off", false}};
	for (auto c : cases) {
		if (c.setting) {
			tern_val v;
			v.ptrval = strdup(c.setting);
			settings = tern_insert_path(settings, "ui\0trace\0", v, TVAL_PTR);
			config = settings;
		}
		traced.clear();
		testing::internal::CaptureStdout();
		trace_message("upd78k2", "P%X: %02X\n", 4, 0x55);
		trace_message("pico", "%s\n", big.c_str());
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(out, c.printed ? "P4: 55\n" + big + "\n" : "");
		ASSERT_EQ(traced.size(), 2u);
		EXPECT_EQ(traced[0], "upd78k2|P4: 55\n");
		EXPECT_EQ(traced[1], "pico|" + big + "\n");
	}
	register_trace_handler(nullptr);
	testing::internal::CaptureStdout();
	trace_message("upd78k2", "quiet\n");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	config = saved;
	tern_free(settings);
}
