/*
 * Update diagnostics, first half: the switches taken from the environment,
 * the header and footer banners around an update, and the count of
 * out-of-date views with its warnings. 64-bit build only.
 */
#ifndef KESTAL_BUILD32

#include <string>
#include <vector>

#include <kestal/kestal_diagnostics.h>

#include "uad_debug.h"
#include "uad_fixture.h"

namespace {

using Tarsel::Drafting::GetNumberOfOutOfDateViews;
using Tarsel::Drafting::PrintUadDebugOutputFooter;
using Tarsel::Drafting::PrintUadDebugOutputHeader;
using Tarsel::Drafting::SetEnvSpecifiedUadDebugTokens;

// Adds nothing to UadTest but a suite name. The fixture's set-up runs once per test and not once
// per case, so tests that loop over cases with different host state call hostsim::reset()
// themselves.
class UadBannerTest : public UadTest {};

// Any answer other than 1 counts as off.
bool host_flag(const char* name) { return RDEBUG_ask_flag(name, true) == 1; }

// The header's banner for a part file and version text, before any warning.
std::string header_banner(const std::string& file, const std::string& version) {
    // The banner opens with an empty line and its two text lines end in a full stop; the footer
    // has neither.
    return "\n" + rule67() + "* Begin Update All Drawings for " + file + ".\n" +
           "* Running Corvane Version: " + version + ".\n" + rule67();
}

// The blanks are part of the expected text, two at the start and two after "date.", since the
// tests compare whole logs.
std::string view_warning(const std::string& view, const std::string& sheet) {
    return "  UAD Warning: " + view + " in " + sheet +
           " is out of date.  Results may be misleading.\n";
}

// Unlike the warning for one view, this one ends without a full stop. For 3 it starts "  UAD
// Warning: 3 view(s) is/are out of date."
std::string count_warning(int count) {
    return "  UAD Warning: " + std::to_string(count) +
           " view(s) is/are out of date.  Results may be misleading\n";
}

// Takes the place of any count: a part without drawings gets this line, and no "0 view(s)" line
// follows.
const char kNoDrawings[] = "  UAD Warning: Part does not contain any drawings\n";

// Two sheets; three of the five views are out of date, among them one with
// no name on a sheet with no name. The up-to-date views are never named.
hostsim::Part outdated_part() {
    hostsim::Part part;
    part.file = "bracket.prt";
    part.view(101, "TOP").out_of_date = true;
    part.view(102, "FRONT");
    part.view(201, "").out_of_date = true;
    part.view(202, "SECTION A-A").out_of_date = true;
    part.view(203, "DETAIL B");
    // One out-of-date view lies on the first sheet and two on the second, so a count that stopped
    // after the first would give 1 and one that kept just the last would give 2, not 3.
    part.drawing(1, "SHEET 1", {101, 102});
    part.drawing(2, "", {201, 202, 203});
    return part;
}

// The warnings of outdated_part(), in drawing and view order.
std::string outdated_view_warnings() {
    // An empty name is replaced by its "Unknown" text, for view and sheet separately: SECTION A-A
    // keeps its own name although its sheet has none.
    return view_warning("TOP", "SHEET 1") + view_warning("Unknown view", "Unknown sheet") +
           view_warning("SECTION A-A", "Unknown sheet");
}

// ------------------------------------------------------------ switches

TEST_F(UadBannerTest, SwitchesFollowTheDefinedVariables) {
    struct Case {
        const char* debug_value;      // null: undefined
        const char* dump_data_value;  // null: undefined
        bool debug;
        bool dump_data;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, false, false},
        {"1", nullptr, true, false},
        {nullptr, "yes", false, true},
        {"", "", true, true},  // an empty value is a defined variable
    };
    // Both the host and the environment start afresh for each case. Otherwise UAD_debug, set to
    // "1" in the second case, would still be defined in the third, which expects that switch off.
    for (const Case& c : cases) {
        hostsim::reset();
        clear_environment();
        hostsim::set_debug_enabled(true);
        if (c.debug_value) setenv("UAD_debug", c.debug_value, 1);
        if (c.dump_data_value) setenv("UAD_debug_dump_data", c.dump_data_value, 1);
        SetEnvSpecifiedUadDebugTokens();
        SCOPED_TRACE(
            std::string("UAD_debug=") + (c.debug_value ? c.debug_value : "(undefined)") +
            " UAD_debug_dump_data=" + (c.dump_data_value ? c.dump_data_value : "(undefined)"));
        EXPECT_EQ(host_flag("UAD_debug"), c.debug);
        EXPECT_EQ(host_flag("UAD_debug_dump_data"), c.dump_data);
        EXPECT_EQ(hostsim::log_text(), "");
    }
}

TEST_F(UadBannerTest, SwitchesAreOnlyEverTurnedOn) {
    // Here the switches are on while their variables are not set by the test. An undefined
    // variable must cause no call at all: a call that turned a switch off would raise the count of
    // two.
    switches(true, true);
    SetEnvSpecifiedUadDebugTokens();
    EXPECT_TRUE(host_flag("UAD_debug"));
    EXPECT_TRUE(host_flag("UAD_debug_dump_data"));
    EXPECT_EQ(hostsim::calls("RDEBUG_set_flag"), 2u) << "only the fixture's own two calls";
}

// ------------------------------------------------------------ header and footer

TEST_F(UadBannerTest, HeaderNamesThePartAndTheVersion) {
    hostsim::Part part;
    part.file = "bracket.prt";
    part.view(101, "TOP");
    part.drawing(1, "SHEET 1", {101});  // drawings, none out of date: no count line
    hostsim::load(part);

    PrintUadDebugOutputHeader(work_part());
    EXPECT_EQ(hostsim::log_text(), header_banner("bracket.prt", "Unknown"));

    hostsim::clear_log();
    // Set between two headers of one process, which shows that the version is read anew for each
    // header and not kept from the first.
    setenv("CORV_FULL_VERSION", "2306.4000 build 17", 1);
    PrintUadDebugOutputHeader(work_part());
    EXPECT_EQ(hostsim::log_text(), header_banner("bracket.prt", "2306.4000 build 17"));
}

// The part has no drawings and both switches are on, yet no warning appears: the footer does not
// look at the views.
TEST_F(UadBannerTest, FooterEndsWithoutFullStop) {
    hostsim::Part part;
    part.file = "bracket.prt";
    hostsim::load(part);
    switches(true, true);  // the footer has nothing that depends on them

    PrintUadDebugOutputFooter(work_part());
    EXPECT_EQ(hostsim::log_text(),
              rule67() + "* End Update All Drawings for bracket.prt\n" + rule67());
}

TEST_F(UadBannerTest, HeaderCountsOutOfDateViewsWhateverTheSwitches) {
    struct Case {
        bool enabled;  // RDEBUG__enabled
        bool debug;
        bool dump_data;
        // True in just the cases where the debug flags are enabled and dump_data is set; the debug
        // switch plays no part in it.
        bool view_warnings;
    };
    const std::vector<Case> cases = {
        {false, false, false, false}, {true, true, false, false}, {true, false, true, true},
        {true, true, true, true},     {false, true, true, false},  // switches set, debug flags not
                                                                   // in use
    };
    for (const Case& c : cases) {
        hostsim::reset();
        hostsim::load(outdated_part());
        // The switches are set in the host either way; only the enabling differs.
        if (c.debug) RDEBUG_set_flag("UAD_debug", 1);
        if (c.dump_data) RDEBUG_set_flag("UAD_debug_dump_data", 1);
        hostsim::set_debug_enabled(c.enabled);
        setenv("CORV_FULL_VERSION", "9.1", 1);

        PrintUadDebugOutputHeader(work_part());
        SCOPED_TRACE("enabled " + std::to_string(c.enabled) + " debug " + std::to_string(c.debug) +
                     " dump_data " + std::to_string(c.dump_data));
        // The order is fixed: banner, then one warning per out-of-date view if asked for, then the
        // count, which is expected in all five cases.
        EXPECT_EQ(hostsim::log_text(), header_banner("bracket.prt", "9.1") +
                                           (c.view_warnings ? outdated_view_warnings() : "") +
                                           count_warning(3));
        // With debug flags not in use, the enabling is tested first and the host is not asked
        // about any switch.
        if (!c.enabled) {
            EXPECT_EQ(hostsim::calls("RDEBUG_ask_flag"), 0u);
        }
    }
}

TEST_F(UadBannerTest, HeaderOfPartWithoutDrawings) {
    hostsim::Part part;
    part.file = "empty.prt";
    hostsim::load(part);
    switches(true, false);

    PrintUadDebugOutputHeader(work_part());
    EXPECT_EQ(hostsim::log_text(), header_banner("empty.prt", "Unknown") + kNoDrawings);
}

// ------------------------------------------------------------ out-of-date views

TEST_F(UadBannerTest, CountCoversEveryDrawing) {
    // The result must not depend on the switches: 3 is returned both before one is set, with an
    // empty log, and after, with the view warnings.
    hostsim::load(outdated_part());
    EXPECT_EQ(GetNumberOfOutOfDateViews(work_part()), 3);
    EXPECT_EQ(hostsim::log_text(), "");

    switches(false, true);
    EXPECT_EQ(GetNumberOfOutOfDateViews(work_part()), 3);
    EXPECT_EQ(hostsim::log_text(), outdated_view_warnings());
}

TEST_F(UadBannerTest, DumpDataSwitchIsAskedForEachOutOfDateView) {
    hostsim::load(outdated_part());
    switches(false, true);
    GetNumberOfOutOfDateViews(work_part());
    // Five views but three questions: the two up-to-date views cause none, and as the part has
    // drawings, "UAD_debug" is not asked either.
    EXPECT_EQ(hostsim::calls("RDEBUG_ask_flag"), 3u);
}

TEST_F(UadBannerTest, NoDrawingsWarningNeedsDebugSwitch) {
    struct Case {
        bool debug;
        bool dump_data;
        bool drawings;
        std::string log;
    };
    const std::vector<Case> cases = {
        {false, false, false, ""},         {false, true, false, ""},
        {true, false, false, kNoDrawings}, {true, true, false, kNoDrawings},
        {true, false, true, ""},  // drawings, none out of date
    };
    for (const Case& c : cases) {
        hostsim::reset();
        hostsim::Part part;
        if (c.drawings) {
            part.view(101, "TOP");
            part.drawing(1, "SHEET 1", {101});
            // A sheet without views: it still counts as a drawing, so no warning is due, and it
            // adds nothing to the count.
            part.drawing(2, "SHEET 2");
        }
        hostsim::load(part);
        switches(c.debug, c.dump_data);
        SCOPED_TRACE("debug " + std::to_string(c.debug) + " dump_data " +
                     std::to_string(c.dump_data) + " drawings " + std::to_string(c.drawings));
        EXPECT_EQ(GetNumberOfOutOfDateViews(work_part()), 0);
        EXPECT_EQ(hostsim::log_text(), c.log);
    }
}

// ------------------------------------------------------------ host errors

TEST_F(UadBannerTest, HostErrorsPassOnAndLeaveNothingBehind) {
    hostsim::load(outdated_part());
    switches(true, true);
    setenv("CORV_FULL_VERSION", "9.1", 1);
    // Taken before the sweep, so that the swept call begins with the function under test.
    const tag_t part = work_part();

    struct Case {
        const char* name;
        // Lambdas that capture nothing convert to this plain function pointer, and the one for the
        // count drops its result, so all three share one signature.
        void (*run)(tag_t);
    };
    const std::vector<Case> cases = {
        {"header", [](tag_t p) { PrintUadDebugOutputHeader(p); }},
        {"footer", [](tag_t p) { PrintUadDebugOutputFooter(p); }},
        {"count", [](tag_t p) { GetNumberOfOutOfDateViews(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches are on and three views are out of date, so the sweep also passes through
        // the code that names views. The log is cleared by the first function, the call under test
        // is the second.
        sweep_host_faults([] { hostsim::clear_log(); }, [&] { c.run(part); });
    }
}

}  // namespace

#endif /* KESTAL_BUILD32 */
