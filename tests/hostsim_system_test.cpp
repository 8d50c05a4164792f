// The simulated host's errors, log, fault injection, formatting and switches,
// and the reset that gives every test a fresh host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_test.h"
#include "hostsim/hostsim.h"

namespace {

using Tarsel::Error::Exception;

// Drives the simulated host through the operations library code calls, then reads back what the
// host recorded: caught errors, log entries, call counts, the trace and live blocks. Those records
// are shared by the whole process, so the exact counts and indexes asserted here hold only when a
// test starts from an emptied host. Faults, the trace and the debug switches are armed first, the
// operations run next, and the queries come last. The last test fills most of this state at once
// and checks that a single reset drops it.
class HostsimSystemTest : public HostTest {};

// ---------------------------------------------------------------- errors

TEST_F(HostsimSystemTest, ErrorRaiseThrowsAHostExceptionCarryingItsArguments) {
    try {
        ERROR_raise("kestal_rec", 123, 733041, "record type is not known");
        // Reached only if the raise comes back; it records a failure without throwing, so the
        // handler below is not entered by mistake.
        ADD_FAILURE() << "ERROR_raise returned";
    } catch (const std::exception& e) {
        // The pointer form of the cast gives null for a foreign exception instead of throwing, and
        // the assertion after it stops the test before the pointer is used.
        const Exception* host = dynamic_cast<const Exception*>(&e);
        ASSERT_NE(host, nullptr) << "caught as std::exception, a host exception by dynamic cast";
        EXPECT_EQ(host->askCode(), 733041);
        EXPECT_STREQ(host->what(), "record type is not known");
        EXPECT_STREQ(host->askSource(), "kestal_rec");
        EXPECT_EQ(host->askLine(), 123);
    }
}

TEST_F(HostsimSystemTest, CatchLocationsAreRecordedAndMarkedHandled) {
    for (int code : {1, 2}) {
        try {
            ERROR_raise("kestal", 10 * code, code, code == 1 ? "first" : "second");
        } catch (std::exception& e) {
            Exception& host = dynamic_cast<Exception&>(e);
            // The catch line differs from the raise line on purpose: code 1 is raised at 10 and
            // caught at 501. Finding 501 in the record shows that it holds where the error was
            // caught, not where it was raised.
            host.setCatchLocation("kestal", 500 + code, nullptr);
            // Marking comes after the catch location is set, since that call makes the record to
            // be marked. Only the second error is marked, so the first shows the default of not
            // handled.
            if (code == 2) host.setHandled(0);
        }
    }
    const auto& records = hostsim::caught();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 1);
    EXPECT_EQ(records[0].message, "first");
    EXPECT_EQ(records[0].source, "kestal");
    EXPECT_EQ(records[0].line, 501);
    EXPECT_FALSE(records[0].handled);
    EXPECT_EQ(records[1].code, 2);
    EXPECT_EQ(records[1].message, "second");
    EXPECT_EQ(records[1].line, 502);
    EXPECT_TRUE(records[1].handled);
}

// The inner handler notes the catch and throws on; the outer handler must then see the code, text
// and raising source unchanged, while the note made on the way stays in the list as not handled.
TEST_F(HostsimSystemTest, RethrowThrowsTheSameError) {
    try {
        try {
            ERROR_raise("kestal_ann", 7, 4711, "text capture failed");
        } catch (std::exception& e) {
            Exception& host = dynamic_cast<Exception&>(e);
            host.setCatchLocation("kestal", 99, nullptr);
#ifdef KESTAL_BUILD32
            // The member that throws again has another name in the 32-bit build, so each build
            // compiles only its own call.
            host.reThrow();
#else
            host.Rethrow();
#endif
        }
        ADD_FAILURE() << "not rethrown";
    } catch (const Exception& again) {
        EXPECT_EQ(again.askCode(), 4711);
        EXPECT_STREQ(again.what(), "text capture failed");
        // Still the source given to the raise, although the catch location set in between named
        // another one.
        EXPECT_STREQ(again.askSource(), "kestal_ann");
    }
    ASSERT_EQ(hostsim::caught().size(), 1u);
    EXPECT_FALSE(hostsim::caught()[0].handled);
}

// Standard exceptions come out with the foreign code and their own what() text, while an error
// that is already the host's keeps its code, here 55.
TEST_F(HostsimSystemTest, SevereConvertsForeignExceptions) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*thrower)();
        int code;
        const char* message;
    } cases[] = {
        {"runtime_error", [] { throw std::runtime_error("boom"); }, hostsim::foreign_exception_code,
         "boom"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, hostsim::foreign_exception_code,
         std::bad_alloc().what()},
        {"host error", [] { ERROR_raise("kestal_view", 3, 55, "view gone"); }, 55, "view gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.thrower();
        } catch (const std::exception& e) {
            // The converted reference is used only within this handler, while both the converter
            // and the caught exception are still alive.
            Tarsel::Error::Severe severe;
            Exception& host = severe.Convert(e);
            EXPECT_EQ(host.askCode(), c.code);
            EXPECT_STREQ(host.what(), c.message);
            host.setCatchLocation("kestal", 1, nullptr);
            host.setHandled(0);
        }
    }
    ASSERT_EQ(hostsim::caught().size(), 3u);
    EXPECT_TRUE(hostsim::caught()[2].handled);
}

TEST_F(HostsimSystemTest, ErrorLprintfAppendsToTheLogAndTheEchoStream) {
    // A temporary file is open for both writing and reading, so the echoed text can be read back
    // through the same stream.
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    hostsim::set_log_echo(echo);
    // Long enough to show up a formatter that cuts its text at a small fixed buffer.
    const std::string long_text(3000, 'x');
    ERROR_lprintf("Object = %d\n", 42);
    ERROR_lprintf("%s", long_text.c_str());
    const std::string expected = "Object = 42\n" + long_text;
    EXPECT_EQ(hostsim::log_text(), expected);
    // A C stream must be repositioned between writing and reading; this also moves back to the
    // first echoed byte.
    std::rewind(echo);
    std::string echoed;
    // The character is held in an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(echo)) != EOF;) echoed += static_cast<char>(c);
    EXPECT_EQ(echoed, expected);
    // The echo is detached before the file is closed, otherwise a later log call would write to a
    // closed stream.
    hostsim::set_log_echo(nullptr);
    std::fclose(echo);
    hostsim::clear_log();
    EXPECT_EQ(hostsim::log_text(), "");
}

// Each ERROR_lprintf call is one entry of the log, however its text is made
// up of lines; clearing the log clears the entries.
TEST_F(HostsimSystemTest, LogEntriesAreTheCallsThatGaveTheLog) {
    const std::string long_text(3000, 'y');
    ERROR_lprintf("%s\nObject = %d\n", "Type of failure:  one\ntwo", 7);
    // An empty text still makes an entry, so the long text that follows has index 2, not 1.
    ERROR_lprintf("%s", "");
    ERROR_lprintf("%s\n", long_text.c_str());
    ERROR_lprintf("tail");
    ASSERT_EQ(hostsim::log_entry_count(), 4u);
    EXPECT_EQ(hostsim::log_entry(0), "Type of failure:  one\ntwo\nObject = 7\n");
    EXPECT_EQ(hostsim::log_entry(1), "");
    EXPECT_EQ(hostsim::log_entry(2), long_text + "\n");
    EXPECT_EQ(hostsim::log_entry(3), "tail");
    // With four entries the last index is 3; asking one past it gives an empty string, the same
    // answer as for the empty entry 1, so only the count tells them apart.
    EXPECT_EQ(hostsim::log_entry(4), "");
    std::string joined;
    for (std::size_t i = 0; i < hostsim::log_entry_count(); ++i) joined += hostsim::log_entry(i);
    // Joined in order, the entries give the log exactly, with no separator added and nothing lost.
    EXPECT_EQ(joined, hostsim::log_text());
    hostsim::clear_log();
    EXPECT_EQ(hostsim::log_entry_count(), 0u);
    ERROR_lprintf("again\n");
    ASSERT_EQ(hostsim::log_entry_count(), 1u);
    EXPECT_EQ(hostsim::log_entry(0), "again\n");
}

// Each entry keeps the format its call was given, by its text: a format
// built in a buffer that is then reused for another gives each entry its own.
TEST_F(HostsimSystemTest, LogEntriesKeepTheirCallsFormats) {
    char format[32];
    // Copied through "%s" so that the percent signs land in the buffer as text instead of being
    // expanded.
    std::snprintf(format, sizeof format, "%s", "%s\nObject = %d\n");
    ERROR_lprintf(format, "a", 1);
    // Overwrites the buffer the first call was given. Had the log kept only the pointer, entry 0
    // would now report this second format.
    std::snprintf(format, sizeof format, "%s", "    %s\n");
    ERROR_lprintf(format, "b\nObject = 2");
    ERROR_lprintf("%s\nObject = %d\n", "c", 3);
    ERROR_lprintf("%s\nObject = %d\n", "d", 4);
    ASSERT_EQ(hostsim::log_entry_count(), 4u);
    EXPECT_EQ(hostsim::log_entry(1), "    b\nObject = 2\n");
    const char* expected[] = {"%s\nObject = %d\n", "    %s\n", "%s\nObject = %d\n",
                              "%s\nObject = %d\n"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(hostsim::log_entry_format(i), expected[i]) << i;
    EXPECT_EQ(hostsim::log_entry_format(4), "");
    hostsim::clear_log();
    EXPECT_EQ(hostsim::log_entry_format(0), "");
    ERROR_lprintf("tail");
    EXPECT_EQ(hostsim::log_entry_format(0), "tail");
}

// ---------------------------------------------------------------- faults

TEST_F(HostsimSystemTest, AFaultFiresOnTheNthCallFromNowOnly) {
    // This call comes before the fault is armed and must not count towards it.
    SM_free(SM_alloc(1));
    // Counting starts here: the next call succeeds, the one after raises 8101, and the third
    // succeeds again because the fault fires once.
    hostsim::fail_call("SM_alloc", 2, 8101);
    EXPECT_FALSE(hostsim::fault_fired());
    void* first = SM_alloc(1);
    try {
        SM_alloc(1);
        ADD_FAILURE() << "the second call did not fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.askCode(), 8101);
        EXPECT_STREQ(e.what(), "injected failure of SM_alloc");
    }
    EXPECT_TRUE(hostsim::fault_fired());
    void* third = SM_alloc(1);
    // One call before arming, then the first, the failed and the third: a call that raises is
    // counted too.
    EXPECT_EQ(hostsim::calls("SM_alloc"), 4u);
    EXPECT_EQ(hostsim::live_blocks(), 2u) << "the failed call allocates nothing";
    SM_free(first);
    SM_free(third);
    hostsim::clear_faults();
    EXPECT_FALSE(hostsim::fault_fired());
}

TEST_F(HostsimSystemTest, AFaultForATagFiresOnEveryCallWithThatTag) {
    hostsim::fail_for_tag("ANN_TEXT_ask_attr_value_str", 5, 8102);
    TEXT_s* value = nullptr;
    for (int round = 0; round < 2; ++round) {
        // Tag 5 must fail in both rounds, unlike a fault set by call number, while tag 6 through
        // the same operation still returns 0.
        EXPECT_THROW(ANN_TEXT_ask_attr_value_str(nullptr, 5, TC_PARSE_ATTRIBUTE_PART, 0, nullptr,
                                                 nullptr, &value),
                     Exception);
        EXPECT_EQ(ANN_TEXT_ask_attr_value_str(nullptr, 6, TC_PARSE_ATTRIBUTE_PART, 0, nullptr,
                                              nullptr, &value),
                  0);
    }
    hostsim::clear_faults();
    EXPECT_EQ(ANN_TEXT_ask_attr_value_str(nullptr, 5, TC_PARSE_ATTRIBUTE_PART, 0, nullptr, nullptr,
                                          &value),
              0);
    // Two rounds of two calls, plus the one after clearing, make five; clearing the faults leaves
    // the counts alone.
    EXPECT_EQ(hostsim::calls("ANN_TEXT_ask_attr_value_str"), 5u);
}

TEST_F(HostsimSystemTest, CallsAreCountedPerOperation) {
    char* text = SM_string_copy("a");
    text = SM_string_append(text, "b");
    SM_free(text);
    STR_compare_i("a", "A");
    // The whole map is compared, so an extra key would fail the test, for example an SM_alloc
    // counted for memory the string operations take themselves.
    const std::map<std::string, unsigned long> expected = {
        {"SM_free", 1}, {"SM_string_append", 1}, {"SM_string_copy", 1}, {"STR_compare_i", 1}};
    EXPECT_EQ(hostsim::all_calls(), expected);
    EXPECT_EQ(hostsim::calls("fm1010"), 0u);
}

// ---------------------------------------------------------------- call trace

std::vector<std::pair<std::string, tag_t>> traced() {
    std::vector<std::pair<std::string, tag_t>> calls;
    for (const hostsim::TraceEntry& entry : hostsim::trace())
        calls.emplace_back(entry.operation, entry.tag);
    return calls;
}

TEST_F(HostsimSystemTest, TheTraceHoldsEachCallInOrderWithItsTagWhileOn) {
    hostsim::Part part;
    part.note(10).at({1, 2, 0});
    hostsim::load(part);
    RM_ask_entity_type(10);  // before the trace is on: not traced
    EXPECT_TRUE(hostsim::trace().empty());

    hostsim::set_trace(true);
    EXPECT_TRUE(hostsim::trace_on());
    char* text = SM_string_copy("a");
    EXPECT_EQ(RM_ask_entity_type(10), HOST_TYPE_ANNOTATION);
    SM_free(text);
    // A call that raises an injected fault was made all the same.
    hostsim::fail_call("RM_ask_entity_subtype", 1, 8101);
    EXPECT_THROW(RM_ask_entity_subtype(10), Exception);
    // Switching the trace off keeps what it holds; the call after it must not be added.
    hostsim::set_trace(false);
    RM_ask_entity_type(10);

    // Operations that take no tag are traced with tag 0.
    const std::vector<std::pair<std::string, tag_t>> expected = {{"SM_string_copy", 0},
                                                                 {"RM_ask_entity_type", 10},
                                                                 {"SM_free", 0},
                                                                 {"RM_ask_entity_subtype", 10}};
    EXPECT_EQ(traced(), expected);
    EXPECT_EQ(hostsim::trace_text(),
              "SM_string_copy 0\nRM_ask_entity_type 10\nSM_free 0\nRM_ask_entity_subtype 10\n");
    hostsim::clear_trace();
    EXPECT_TRUE(hostsim::trace().empty());
}

TEST_F(HostsimSystemTest, ResetEmptiesTheTraceAndKeepsItOn) {
    hostsim::set_trace(true);
    SM_free(SM_string_copy("a"));
    hostsim::reset();
    EXPECT_TRUE(hostsim::trace().empty());
    EXPECT_TRUE(hostsim::trace_on());
    STR_compare_i("a", "A");
    const std::vector<std::pair<std::string, tag_t>> expected = {{"STR_compare_i", 0}};
    EXPECT_EQ(traced(), expected);
    // A reset does not switch the trace off, so the test has to do it or later tests would be
    // traced as well.
    hostsim::set_trace(false);
}

TEST_F(HostsimSystemTest, TheTraceIsWrittenToAFile) {
    hostsim::set_trace(true);
    SM_free(SM_string_copy("a"));
    hostsim::set_trace(false);
    const std::string path = scratch_dir() + "/trace";
    ASSERT_TRUE(hostsim::write_trace(path));
    EXPECT_EQ(read_file(path), "SM_string_copy 0\nSM_free 0\n");
    // The directory does not exist, and the failure to open the file comes back as false rather
    // than as an exception.
    EXPECT_FALSE(hostsim::write_trace(scratch_dir() + "/no/such/directory/trace"));
}

// ---------------------------------------------------------------- formatting

TEST_F(HostsimSystemTest, SnprintfCutsToSizeMinusOneAndTerminates) {
    char buffer[8];
    // The full text "abc-12345" has 9 characters, which is the result, while a size of 5 leaves
    // room for 4 of them and the terminator.
    EXPECT_EQ(STR_snprintf(buffer, 5, "%s-%d", "abc", 12345), 9);
    EXPECT_STREQ(buffer, "abc-");
    EXPECT_EQ(STR_snprintf(buffer, sizeof buffer, "%.15g", 0.1), 3);
    EXPECT_STREQ(buffer, "0.1");
}

TEST_F(HostsimSystemTest, CompareIgnoresCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"UAD_debug", "uad_DEBUG", 0},
        {"", "", 0},
        {"abc", "abd", -1},
        {"abd", "ABC", 1},
        {"ab", "abc", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int result = STR_compare_i(c.a, c.b);
        // Only the sign of the result is compared, since its size is not fixed: a result of 32
        // becomes 1 - 0 = 1, and -32 becomes 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

// Positions count from the lowest bit of the first integer and run on into the second. At position
// 30 with width 4, the value 0xF puts two bits at the top of the first (0xC0000000) and two at the
// bottom of the second (0x3). Bits outside the field keep their values.
TEST_F(HostsimSystemTest, MbtinStoresABitField) {
    struct Case {
        int before[2];
        int position, width, value;
        unsigned after[2];
    } cases[] = {
        {{-1, -1}, 16, 16, 0, {0x0000FFFFu, 0xFFFFFFFFu}},  // the library's use
        {{0, 0}, 0, 4, 0xF, {0xFu, 0}},
        {{0, 0}, 4, 4, 0x1F, {0xF0u, 0}},                 // bits beyond the width are not stored
        {{0, 0}, 30, 4, 0xF, {0xC0000000u, 0x3u}},        // across two integers
        {{0x12345678, 0}, 8, 0, 0xFF, {0x12345678u, 0}},  // width 0 stores nothing
        {{0, 0}, 0, 32, -1, {0xFFFFFFFFu, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + "," + std::to_string(c.width));
        // A copy, because the call writes into the array and the table is const here.
        int array[2] = {c.before[0], c.before[1]};
        mbtin(array, &c.position, &c.width, &c.value);
        // Compared as unsigned, so that an int of -1 matches 0xFFFFFFFF.
        EXPECT_EQ(static_cast<unsigned>(array[0]), c.after[0]);
        EXPECT_EQ(static_cast<unsigned>(array[1]), c.after[1]);
    }
}

// ---------------------------------------------------------------- switches

TEST_F(HostsimSystemTest, EnvironmentVariablesAreSetEvenWhenEmpty) {
    setenv("HOSTSIM_TEST_SET", "value", 1);
    setenv("HOSTSIM_TEST_EMPTY", "", 1);
    // Removes any value inherited from the environment the tests are run in.
    unsetenv("HOSTSIM_TEST_UNSET");
    EXPECT_STREQ(ENV_translate_variable("HOSTSIM_TEST_SET"), "value");
    // A variable set to nothing gives a pointer to an empty string and an unset one gives null, so
    // a caller can tell the two apart.
    ASSERT_NE(ENV_translate_variable("HOSTSIM_TEST_EMPTY"), nullptr);
    EXPECT_STREQ(ENV_translate_variable("HOSTSIM_TEST_EMPTY"), "");
    EXPECT_EQ(ENV_translate_variable("HOSTSIM_TEST_UNSET"), nullptr);
}

TEST_F(HostsimSystemTest, DebugFlagsAreSetAndCleared) {
    EXPECT_EQ(RDEBUG__enabled, 0);
    EXPECT_EQ(RDEBUG_ask_flag("UAD_debug", true), 0);
    RDEBUG_set_flag("UAD_debug", 1);
    EXPECT_EQ(RDEBUG_ask_flag("UAD_debug", true), 1);
    // Flags go by their whole name: setting "UAD_debug" must not set a longer name that begins
    // with it.
    EXPECT_EQ(RDEBUG_ask_flag("UAD_debug_dump_data", true), 0);
    RDEBUG_set_flag("UAD_debug", 0);
    EXPECT_EQ(RDEBUG_ask_flag("UAD_debug", true), 0);
    RDEBUG_set_flag("UAD_debug_dump_data", 1);
    hostsim::clear_debug_flags();
    EXPECT_EQ(RDEBUG_ask_flag("UAD_debug_dump_data", true), 0);
    hostsim::set_debug_enabled(true);
    EXPECT_EQ(RDEBUG__enabled, 1);
}

// ---------------------------------------------------------------- reset

TEST_F(HostsimSystemTest, ResetGivesAFreshHost) {
    // Left unfreed on purpose, so that the reset has a live block to forget.
    SM_alloc(8);
    ERROR_lprintf("noise\n");
    try {
        ERROR_raise("kestal", 1, 2, "x");
    } catch (Exception& e) {
        e.setCatchLocation("kestal", 3, nullptr);
    }
    // Armed but not fired before the reset; if it survived, the SM_alloc further down would raise
    // error 9.
    hostsim::fail_call("SM_alloc", 1, 9);
    hostsim::set_debug_enabled(true);
    RDEBUG_set_flag("UAD_debug", 1);
    MACH__checking_level = 2;
    hostsim::set_fast_accounting(true);
    hostsim::fm_fail_open(-1);

    hostsim::reset();

    EXPECT_EQ(hostsim::live_blocks(), 0u);
    EXPECT_EQ(hostsim::log_text(), "");
    EXPECT_TRUE(hostsim::caught().empty());
    EXPECT_FALSE(hostsim::fault_fired());
    // Has to be checked before the SM_alloc below, which is counted again.
    EXPECT_TRUE(hostsim::all_calls().empty());
    EXPECT_EQ(RDEBUG__enabled, 0);
    EXPECT_EQ(RDEBUG_ask_flag("UAD_debug", true), 0);
    EXPECT_EQ(MACH__checking_level, 0);
    void* block = SM_alloc(4);  // no fault left, full accounting again
    // The number #1 shows that block numbering restarted, and the full description that the fast
    // accounting switched on above is off again.
    EXPECT_EQ(hostsim::describe_live_blocks(), "alloc block of 4 bytes, #1\n");
    SM_free(block);
    // Set after the reset, so that the file opened below goes to the scratch directory.
    hostsim::set_report_directory(scratch_dir());
    FSPEC fspec;
    std::strcpy(fspec.text, "after_reset");
    fspec.length = static_cast<int>(std::strlen(fspec.text));
    const int mode = 4, kind = 47, option = 0;
    int handle = 0, status = 0;
    fm1010(&fspec, &mode, &kind, &handle);
    EXPECT_GT(handle, 0) << "the open failure was forgotten";
    fm1400(&handle, &option, &status);
}

}  // namespace
