/*
 * Shared by the update diagnostics suites: a fixture that starts every test
 * with the diagnostics' environment variables undefined, the fixed lines of
 * the banners and dumps, and a sweep that makes each host call of a run fail
 * in turn and checks that the error passes on and nothing stays live.
 */
#ifndef KESTAL_TESTS_UAD_FIXTURE_H
#define KESTAL_TESTS_UAD_FIXTURE_H

#include <cstdlib>
#include <map>
#include <string>

#include "host_test.h"

class UadTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        clear_environment();
    }
    void TearDown() override {
        clear_environment();
        HostTest::TearDown();
    }
    static void clear_environment() {
        unsetenv("UAD_debug");
        unsetenv("UAD_debug_dump_data");
        unsetenv("CORV_FULL_VERSION");
    }
    // Turns the host's debug flags on and sets the chosen switches.
    static void switches(bool debug, bool dump_data) {
        hostsim::set_debug_enabled(true);
        if (debug) RDEBUG_set_flag("UAD_debug", 1);
        if (dump_data) RDEBUG_set_flag("UAD_debug_dump_data", 1);
    }
    static tag_t work_part() { return CONTEXT_ask_work_part(); }
};

// Fixed lines, each with its newline.
inline std::string rule67() { return std::string(67, '*') + "\n"; }
inline std::string rule69() { return std::string(69, '*') + "\n"; }
inline std::string title_wide() {
    return "*" + std::string(17, ' ') + "Internal Data Dump for object" + std::string(21, ' ') +
           "*\n";
}
inline std::string title_open() {
    return "*" + std::string(16, ' ') + "Internal Data Dump for object" + std::string(23, ' ') +
           "\n";
}
inline std::string failure_opening() {
    return std::string(27, '+') + " UAD failure " + std::string(29, '+') + "\n";
}
inline std::string failure_closing() { return std::string(69, '+') + "\n"; }

// The code every swept fault raises.
constexpr int kSweepCode = 777001;

// Operations a fault must not be put on: releasing cannot sensibly fail, and
// a failure there would leak by construction.
inline bool sweep_skips(const std::string& operation) {
    return operation.find("free") != std::string::npos ||
           operation.find('~') != std::string::npos;
}

/*
 * Runs run() once to learn which host operations it calls and how often, then
 * for each such call makes exactly that call fail: the host error must reach
 * the caller with its code, and no host block may stay live. setup() puts the
 * host back into the state run() expects (log cleared and so on).
 */
template <class Setup, class Run>
void sweep_host_faults(Setup setup, Run run) {
    setup();
    std::map<std::string, unsigned long> before = hostsim::all_calls();
    run();
    std::map<std::string, unsigned long> after = hostsim::all_calls();
    ASSERT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    int swept = 0;
    for (const auto& entry : after) {
        const std::string& operation = entry.first;
        if (sweep_skips(operation)) continue;
        unsigned long made = entry.second - before[operation];
        for (unsigned long nth = 1; nth <= made; nth++) {
            setup();
            hostsim::clear_faults();
            hostsim::fail_call(operation, nth, kSweepCode);
            int code = 0;
            try {
                run();
            } catch (const Tarsel::Error::Exception& e) {
                code = e.askCode();
            }
            bool fired = hostsim::fault_fired();
            hostsim::clear_faults();
            EXPECT_TRUE(fired) << operation << " call " << nth << " was not made again";
            EXPECT_EQ(code, fired ? kSweepCode : 0) << operation << " call " << nth;
            EXPECT_EQ(hostsim::live_blocks(), 0u)
                << "after a failure of " << operation << " call " << nth << ":\n"
                << hostsim::describe_live_blocks();
            swept++;
        }
    }
    EXPECT_GT(swept, 0);
}

#endif
