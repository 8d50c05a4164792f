/*
 * Shared by the update diagnostics suites: a fixture that starts every test
 * with the diagnostics' environment variables undefined, the fixed lines of
 * the banners and dumps. Their fault sweeps use sweep_host_faults (kestal_test.h).
 */
#ifndef KESTAL_TESTS_UAD_FIXTURE_H
#define KESTAL_TESTS_UAD_FIXTURE_H

#include <cstdlib>
#include <string>

#include "kestal_test.h"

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

#endif
