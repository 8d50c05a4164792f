/*
 * What the suites share beyond the fixture (host_test.h): the recording
 * modes with their record and check calls, a record-update-check run, the
 * texts of a violated constancy, the per-build selector, the host error
 * codes by name, a call that turns a host error into a value, the fault
 * sweep, and a run in a fresh process for what the library does once per
 * process. Include this header, derive the fixture from HostTest.
 */
#ifndef KESTAL_TESTS_KESTAL_TEST_H
#define KESTAL_TESTS_KESTAL_TEST_H

#include <gtest/gtest-spi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <kestal/kestal.h>
#include "host_test.h"
#include "hostsim/hostsim.h"

// ---------------------------------------------------------------- builds

#ifdef KESTAL_BUILD32
constexpr bool kBuild32 = true;
#else
constexpr bool kBuild32 = false;
#endif

// The value of this build: by_build(for 64-bit, for 32-bit).
template <class A, class B>
constexpr std::common_type_t<A, B> by_build(A b64, B b32) {
    if constexpr (kBuild32) {
        (void)b64;
        return b32;
    } else {
        (void)b32;
        return b64;
    }
}

// ---------------------------------------------------------------- host error codes

namespace codes {
// Raised by the library's record and object handlers and logged by the
// exports instead of passed on.
constexpr int unknown_record_type = 733041;
constexpr int unknown_object_type = 733042;
// The library's refusals, which reach the caller.
constexpr int part_name_too_long = 733043;  // a report name the file manager cannot hold
constexpr int table_not_recorded = 733044;  // a table no recording made, or one half freed
constexpr int call_running = 733045;        // a call made while another runs
constexpr int null_table_out = 733046;      // a recording given no place for its table
// Injected by the tests: codes that neither the library nor hostsim raises
// or treats specially, so a host error that carries one came from the fault.
constexpr int injected = 777001;
constexpr int injected_other = 777002;  // where a test injects two faults
}  // namespace codes

// The log lines the exports write for the two logged codes.
constexpr const char* unknown_record_type_line = "record type is not known to kestal_rec\n";
constexpr const char* unknown_object_type_line = "object type is not known to kestal\n";
struct LoggedCode {
    int code;
    const char* log_line;
};
constexpr LoggedCode kLoggedCodes[] = {
    {codes::unknown_record_type, unknown_record_type_line},
    {codes::unknown_object_type, unknown_object_type_line},
};

// ---------------------------------------------------------------- modes

enum class Mode { plain, additional, additional_views };

// Also a part of test names: letters, digits and underscores only.
inline const char* mode_name(Mode mode) {
    switch (mode) {
    case Mode::plain: return "plain";
    case Mode::additional: return "additional";
    case Mode::additional_views: return "additional_views";
    }
    return "?";
}

// The recording export of the mode, as it is: table stays as it was when the
// export does not store one.
inline int record(Mode mode, HASH_HEAD** table) {
    if (mode == Mode::plain) return KESTAL_record_draft_objects(table);
    return KESTAL_record_draft_objects_additional(table, mode == Mode::additional_views);
}

// The recording export of the mode, which must succeed: the table.
inline HASH_HEAD* record(Mode mode) {
    HASH_HEAD* table = nullptr;
    EXPECT_EQ(record(mode, &table), 0);
    EXPECT_NE(table, nullptr);
    return table;
}

// The check export that goes with the mode.
inline int check(Mode mode, HASH_HEAD* table, bool write_report) {
    if (mode == Mode::plain) return KESTAL_are_draft_objects_const(table, write_report);
    return KESTAL_are_draft_objects_const_additional(table, mode == Mode::additional_views,
                                                     write_report);
}

// One run: before is the work part while the table is recorded, after is
// loaded as the update, then one check and the free.
struct RunResult {
    int verdict = -1;
    std::string log;          // the host log of the check alone
    std::string report_path;  // empty when no report was opened
};

inline RunResult run_once(Mode mode, const hostsim::Part& before, const hostsim::Part& after,
                          bool write_report) {
    RunResult result;
    hostsim::load(before);
    HASH_HEAD* table = record(mode);
    hostsim::load(after);
    hostsim::clear_log();
    result.verdict = check(mode, table, write_report);
    result.log = hostsim::log_text();
    result.report_path = hostsim::last_opened_path();
    KESTAL_free_draft_objects(table);
    return result;
}

// A part with a drawing of two member views, a note and a dimension.
inline hostsim::Part small_sheet() {
    hostsim::Part part;
    part.file = "sheet.prt";
    part.drawing(1, "SHEET 1", {2, 3});
    part.view(2, "FRONT@1").borders = {{0, 0, 100, 80}};
    part.view(3, "TOP@2").borders = {{0, 100, 100, 180}};
    part.note(10).at({10, 20, 0}).with_text({"NOTE A"});
    part.dimension(20).at({50, 5, 0}).with_text({"25.4"});
    return part;
}

// ---------------------------------------------------------------- texts

// The three lines of a violated constancy as they reach the host log: each
// text carries its own newline and the message channel adds one.
inline std::string violation_text(int total, int deleted, int changed, int created) {
    return "KESTAL - Total number of drafting objects compared " + std::to_string(total) + "\n\n" +
           "KESTAL - " + std::to_string(deleted) + " obj deleted, " + std::to_string(changed) +
           " obj changed, " + std::to_string(created) + " obj created after update\n\n" +
           "ERROR: Drafting object constancy is violated\n\n";
}

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The file manager's own text for a status, as the library must pass it on.
inline std::string file_manager_text(int status) {
    C_LINE line;
    line.length = 0;
    fm1930(&status, &line);
    return std::string(line.text, static_cast<std::size_t>(line.length));
}

// ---------------------------------------------------------------- host errors

// What became of one call: its result, or the host error that reached the caller.
struct CallResult {
    bool raised = false;
    int result = -1;
    int code = 0;
    std::string message;
    std::string source;
};

inline CallResult call(const std::function<int()>& f) {
    CallResult r;
    try {
        r.result = f();
    } catch (const Tarsel::Error::Exception& e) {
        r.raised = true;
        r.code = e.askCode();
        r.message = e.what();
        r.source = e.askSource();
    }
    return r;
}

// ---------------------------------------------------------------- fault sweeps

// Operations that release what they are handed. A sweep makes them fail only
// when it sweeps a release itself (the free call's sweep): a release that
// fails has necessarily kept what it held, and a file that fails to close
// stays open.
inline bool is_release(const std::string& operation) {
    static const std::set<std::string> releases = {
        "SM_free",       "TEXT_free", "TEXT_free_locale", "TC_PARSE_free_token",
        "TC_PARSE_free", "fm1400",    "erase_hash_table",
    };
    return releases.count(operation) != 0;
}

// The calls of each host operation that f makes.
template <class F>
std::map<std::string, unsigned long> calls_made(F&& f) {
    const std::map<std::string, unsigned long> before = hostsim::all_calls();
    f();
    std::map<std::string, unsigned long> made;
    for (const auto& entry : hostsim::all_calls()) {
        auto earlier = before.find(entry.first);
        const unsigned long count = entry.second - (earlier == before.end() ? 0 : earlier->second);
        if (count > 0) made[entry.first] = count;
    }
    return made;
}

enum class Releases { spared, swept };

/*
 * The sweep loop. For each operation of a clean run's calls (releases spared
 * unless asked for) and each of its calls in turn, fail(operation, nth) makes
 * a run in which that call, counted from the run's start, fails, and returns
 * whether the fault fired. The calls are swept until one is not made, past
 * those of the clean run when a failing run makes more (and short of them
 * for what is done once per process, such as reading a customer default).
 * Stops at a fatal failure. Returns the number of faults that fired.
 */
template <class Fail>
unsigned long sweep_calls(const std::map<std::string, unsigned long>& clean_calls, Fail fail,
                          Releases releases = Releases::spared) {
    unsigned long fired = 0;
    for (const auto& entry : clean_calls) {
        const std::string& operation = entry.first;
        if (releases == Releases::spared && is_release(operation)) continue;
        for (unsigned long nth = 1;; ++nth) {
            const bool made = fail(operation, nth);
            if (::testing::Test::HasFatalFailure()) return fired;
            if (!made) break;
            ++fired;
        }
    }
    return fired;
}

// The same loop over operations named outright (each call of each in turn).
template <class Fail>
unsigned long sweep_calls(const std::vector<std::string>& operations, Fail fail,
                          Releases releases = Releases::spared) {
    std::map<std::string, unsigned long> calls;
    for (const std::string& operation : operations) calls[operation] = 0;
    return sweep_calls(calls, fail, releases);
}

/*
 * The plain sweep: setup() puts the host into the state run() expects; a
 * clean run shows the calls; then each call fails in turn with
 * codes::injected, which must reach the caller, and no block may stay live
 * beyond those live after setup(). Each call of the clean run must be made
 * again, unless run() reads something once per process (Repeats::not_all).
 */
enum class Repeats { all, not_all };

template <class Setup, class Run>
void sweep_host_faults(Setup setup, Run run, Repeats repeats = Repeats::all) {
    setup();
    const std::size_t live = hostsim::live_blocks();
    const std::map<std::string, unsigned long> clean = calls_made(run);
    ASSERT_EQ(hostsim::live_blocks(), live) << hostsim::describe_live_blocks();
    const unsigned long swept =
        sweep_calls(clean, [&](const std::string& operation, unsigned long nth) {
            SCOPED_TRACE(operation + " call " + std::to_string(nth));
            setup();
            hostsim::clear_faults();
            hostsim::fail_call(operation, nth, codes::injected);
            int code = 0;
            try {
                run();
            } catch (const Tarsel::Error::Exception& e) {
                code = e.askCode();
            }
            const bool fired = hostsim::fault_fired();
            hostsim::clear_faults();
            if (repeats == Repeats::all && nth <= clean.at(operation)) {
                EXPECT_TRUE(fired) << "the call was not made again";
            }
            EXPECT_EQ(code, fired ? codes::injected : 0);
            EXPECT_EQ(hostsim::live_blocks(), live) << hostsim::describe_live_blocks();
            return fired;
        });
    EXPECT_GT(swept, 0u);
}

// ---------------------------------------------------------------- once per process

/*
 * Runs body in a process of its own: the test binary started anew for this
 * test alone (the "threadsafe" death-test style), so that what the library
 * does once per process by design (reading a customer default) happens there
 * for the first time, whatever tests ran before. The child's failures are
 * shown and fail the test. Nothing before the call may touch what the body
 * must find fresh.
 */
namespace detail {
// The child's part: the body, then its failures (the child forwards no test
// events) on standard error, which the parent shows, and the exit status.
template <class F>
[[noreturn]] void run_body_and_exit(F& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (!r.failed()) continue;
        ++failed;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?",
                     r.line_number(), r.message());
    }
    std::exit(failed ? 1 : 0);
}
}  // namespace detail

template <class F>
void in_fresh_process(F&& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(detail::run_body_and_exit(body), ::testing::ExitedWithCode(0), "");
}

#endif
