/*
 * The UAD failure block as a check prints it: after the failure texts of an
 * annotation or view that differs, only under "UAD_debug", with the internal
 * data dumps only under "UAD_debug_dump_data" as well. In the 32-bit build no
 * switch is ever asked and nothing is dumped.
 */
#include <string>

#include "uad_fixture.h"

namespace {

class UadCompareTest : public UadTest {
protected:
    // Records `before` in the given mode, loads `after` and checks; the
    // host log of the check is the result. Standard output is swallowed.
    std::string check(const hostsim::Part& before, const hostsim::Part& after, bool additional) {
        hostsim::load(before);
        HASH_HEAD* table = nullptr;
        if (additional) {
            KESTAL_record_draft_objects_additional(&table, 1);
        } else {
            KESTAL_record_draft_objects(&table);
        }
        hostsim::load(after);
        hostsim::clear_log();
        capture_stdout([&] {
            verdict = additional ? KESTAL_are_draft_objects_const_additional(table, 1, 0)
                                 : KESTAL_are_draft_objects_const(table, 0);
        });
        std::string log = hostsim::log_text();
        KESTAL_free_draft_objects(table);
        return log;
    }
    int verdict = -1;
};

constexpr tag_t kNote = 3001;
constexpr tag_t kView = 101;

// A sheet with one view and one note on it.
hostsim::Part base_part() {
    hostsim::Part part;
    part.file = "bracket.prt";
    hostsim::View& view = part.view(kView, "TOP");
    view.class_name = "DRAWING_view";
    view.algorithm_version = 3;
    view.reference_point = {{100.5, 200.25}};
    view.borders = {{-10, -20, 30, 40}};
    part.drawing(1, "SHEET 1", {kView});
    hostsim::Annotation& note = part.note(kNote);
    note.class_name = "ANNOT_note";
    note.sheet = 1;
    note.algorithm_version = 7;
    note.with_text({"DRILL 4 HOLES"}).at({12.5, 40.25, 0});
    return part;
}

// The note's text changed: a difference of the annotation data alone, which
// no generic record shows.
hostsim::Part retexted_part() {
    hostsim::Part part = base_part();
    part.find_annotation(kNote)->texts[0].lines[0] = "DRILL 6 HOLES";
    return part;
}

const char kTextFailure[] = "Type of Failure:  Unmatched text on object.\n";

// Position of text in log from `from` on, or npos; a failure shows the log.
size_t find(const std::string& log, const std::string& text, size_t from = 0) {
    size_t at = log.find(text, from);
    EXPECT_NE(at, std::string::npos) << "missing: " << text << "\nin:\n" << log;
    return at;
}

#ifndef KESTAL_BUILD32

// The description lines the additional dump gives the note.
std::string note_description(bool post) {
    return std::string(post ? "  Post-Update Object Info:\n" : "  Pre-Update Object Info:\n") +
           "    Tag: 3001\n"
           "    Annotation algorithm version: " +
           "Drafting algorithm version 7" +
           "\n"
           "    Class: ANNOT_note\n"
           "    Located on Sheet: SHEET 1\n"
           "    Origin: (12.5, 40.25, 0)\n";
}

TEST_F(UadCompareTest, BlockFollowsTheFailureTexts) {
    switches(true, false);
    std::string log = check(base_part(), retexted_part(), true);
    EXPECT_EQ(verdict, 0);

    size_t failure = find(log, kTextFailure);
    size_t block = find(log, failure_opening() + note_description(false) + note_description(true) +
                                 failure_closing());
    EXPECT_LT(failure, block);
    EXPECT_EQ(log.find("Internal Data Dump"), std::string::npos) << log;
    EXPECT_EQ(log.find(rule67()), std::string::npos) << log;
}

TEST_F(UadCompareTest, DumpDataAddsEachRecordsOwnValues) {
    switches(true, true);
    std::string log = check(base_part(), retexted_part(), true);

    size_t opening =
        find(log, failure_opening() + note_description(false) + rule69() + title_wide() + rule69());
    size_t recorded = find(log, "    DRILL 4 HOLES\n", opening);
    size_t post = find(log, note_description(true) + rule69() + title_wide() + rule69());
    size_t current = find(log, "    DRILL 6 HOLES\n", post);
    size_t closing = find(log, rule67() + failure_closing());
    EXPECT_LT(opening, recorded);
    EXPECT_LT(recorded, post);
    EXPECT_LT(post, current);
    EXPECT_LT(current, closing);
}

TEST_F(UadCompareTest, NoBlockWithoutTheDebugSwitch) {
    struct Case {
        const char* name;
        bool enabled;
        bool debug;
        bool dump_data;
    };
    const Case cases[] = {
        {"dump data only", true, false, true},
        {"debug flags not in use", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::reset();
        if (c.debug) RDEBUG_set_flag("UAD_debug", 1);
        if (c.dump_data) RDEBUG_set_flag("UAD_debug_dump_data", 1);
        hostsim::set_debug_enabled(c.enabled);
        std::string log = check(base_part(), retexted_part(), true);
        EXPECT_EQ(verdict, 0);
        find(log, kTextFailure);
        EXPECT_EQ(log.find("UAD failure"), std::string::npos) << log;
        EXPECT_EQ(log.find("Object Info"), std::string::npos) << log;
    }
}

TEST_F(UadCompareTest, EqualObjectsPrintNoBlock) {
    switches(true, true);
    std::string log = check(base_part(), base_part(), true);
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(log.find("UAD failure"), std::string::npos) << log;
}

TEST_F(UadCompareTest, PlainModeUsesThePlainDump) {
    switches(true, true);
    std::string log = check(base_part(), retexted_part(), false);
    EXPECT_EQ(verdict, 0);

    // The plain dump's origin is the one the host gives now, and its title is open.
    size_t failure = find(log, kTextFailure);
    size_t block = find(log, failure_opening() + "  Pre-Update Object Info:\n    Tag: 3001\n");
    size_t title =
        find(log, "    Origin: (12.5, 40.25, 0)\n" + rule69() + title_open() + rule69(), block);
    size_t recorded = find(log, "    DRILL 4 HOLES\n", title);
    size_t current = find(log, "    DRILL 6 HOLES\n", recorded);
    find(log, rule67() + failure_closing(), current);
    EXPECT_EQ(log.find("  retained: "), std::string::npos) << log;
    EXPECT_LT(failure, block);
}

TEST_F(UadCompareTest, ViewBlockShowsBothNames) {
    switches(true, false);
    hostsim::Part after = base_part();
    after.find_view(kView)->name = "FRONT";
    std::string log = check(base_part(), after, true);
    EXPECT_EQ(verdict, 0);

    std::string rest =
        "    View algorithm version: 3\n"
        "    Class: DRAWING_view\n";
    std::string tail =
        "    Located on Sheet: SHEET 1\n"
        "    Origin: (100.5, 200.25, 0)\n";
    size_t failure = find(log, "Type of Failure:  View name is different.\n");
    size_t block =
        find(log, failure_opening() + "  Pre-Update Object Info:\n    Tag: 101\n" + rest +
                      "    View Name: TOP\n" + tail + "  Post-Update Object Info:\n    Tag: 101\n" +
                      rest + "    View Name: FRONT\n" + tail + failure_closing());
    EXPECT_LT(failure, block);
}

TEST_F(UadCompareTest, GenericFailureStillGetsItsBlock) {
    // A moved note: its origin record differs (a generic failure) and so does
    // its origin; under "UAD_debug" the annotation comparison runs anyway.
    hostsim::Part after = base_part();
    after.find_annotation(kNote)->origin = {15, 40.25, 0};

    switches(true, false);
    std::string log = check(base_part(), after, true);
    EXPECT_EQ(verdict, 0);
    size_t generic = find(log, "Type of failure:  Records are different.\n");
    size_t specific = find(log, "Type of Failure:  Object origin has changed.\n");
    size_t block = find(log, failure_opening());
    EXPECT_LT(generic, specific);
    EXPECT_LT(specific, block);

    hostsim::reset();
    log = check(base_part(), after, true);
    find(log, "Type of failure:  Records are different.\n");
    EXPECT_EQ(log.find("UAD failure"), std::string::npos) << log;
}

#else /* KESTAL_BUILD32 */

TEST_F(UadCompareTest, NoSwitchIsAskedAndNothingDumped) {
    setenv("UAD_debug", "1", 1);
    setenv("UAD_debug_dump_data", "1", 1);
    switches(true, true);
    hostsim::Part after = retexted_part();
    after.find_view(kView)->name = "FRONT";
    std::string log = check(base_part(), after, true);
    EXPECT_EQ(verdict, 0);
    find(log, kTextFailure);
    find(log, "Type of Failure:  View name is different.\n");
    EXPECT_EQ(hostsim::calls("RDEBUG_ask_flag"), 0u);
    EXPECT_EQ(log.find("UAD failure"), std::string::npos) << log;
    EXPECT_EQ(log.find("Object Info"), std::string::npos) << log;
}

#endif /* KESTAL_BUILD32 */

}  // namespace
