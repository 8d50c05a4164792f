/*
 * The constancy check: the verdict rule over deleted, changed and created
 * objects, the violation lines and where they go, a repeated check, and the
 * host errors that end a check.
 */
#include <functional>

#include "kestal_private.h"
#include "kestal_test.h"

namespace {

class CheckTest : public HostTest {};

hostsim::Part with_notes(std::vector<tag_t> notes, std::vector<tag_t> xhatches = {},
                         std::vector<tag_t> dimensions = {}) {
    hostsim::Part part;
    for (tag_t tag : notes) part.note(tag).at({double(tag), 10, 0}).with_text({"NOTE"});
    // Type 25 subtype 6 that is no section crosshatch: compared.
    for (tag_t tag : xhatches) part.note(tag, 6).at({5, 5, 0});
    for (tag_t tag : dimensions) part.dimension(tag).at({double(tag), 50, 0}).with_text({"10"});
    return part;
}

hostsim::Part moved(hostsim::Part part, tag_t tag) {
    part.find_annotation(tag)->origin.x += 40;
    return part;
}

// The last line of the report: the counts.
std::string counts_line(const std::string& report_path) {
    std::vector<std::string> lines = split_lines(read_file(report_path));
    return lines.empty() ? std::string() : lines.back();
}

std::string counts(int deleted, int changed, int created) {
    return std::to_string(deleted) + " obj deleted, " + std::to_string(changed) + " obj changed, " +
           std::to_string(created) + " obj created after update";
}

TEST_F(CheckTest, VerdictRule) {
    struct Case {
        const char* name;
        hostsim::Part before;
        hostsim::Part after;
        int verdict;
        int total, deleted, changed, created;
    };
    const std::vector<Case> cases = {
        {"nothing deleted, changed or created", with_notes({1, 2}, {10}, {20}),
         with_notes({1, 2}, {10}, {20}), 1, 4, 0, 0, 0},
        {"one 25/6 deleted and one made anew", with_notes({1}, {10}), with_notes({1}, {11}), 1, 3,
         1, 0, 1},
        {"two 25/6 deleted and two made anew", with_notes({1}, {10, 11}), with_notes({1}, {12, 13}),
         1, 5, 2, 0, 2},
        {"two 25/6 deleted, one made anew", with_notes({1}, {10, 11}), with_notes({1}, {12}), 0, 4,
         2, 0, 1},
        {"one 25/6 deleted, one 25/6 made anew twice", with_notes({1}, {10}),
         with_notes({1}, {11, 12}), 0, 4, 1, 0, 2},
        {"type 26 deleted and created", with_notes({1}, {}, {20}), with_notes({1}, {}, {21}), 0, 3,
         1, 0, 1},
        {"25/6 deleted, type 26 created", with_notes({1}, {10}), with_notes({1}, {}, {21}), 0, 3, 1,
         0, 1},
        {"a changed object", with_notes({1, 2}), moved(with_notes({1, 2}), 2), 0, 2, 0, 1, 0},
        {"a changed object beside a remade 25/6", with_notes({1}, {10}),
         moved(with_notes({1}, {11}), 1), 0, 3, 1, 1, 1},
        {"only created", with_notes({1}), with_notes({1, 2}), 0, 2, 0, 0, 1},
        {"only a 25/6 created", with_notes({1}), with_notes({1}, {10}), 0, 2, 0, 0, 1},
        {"only deleted", with_notes({1, 2}), with_notes({1}), 0, 2, 1, 0, 0},
        {"only a 25/6 deleted", with_notes({1}, {10}), with_notes({1}), 0, 2, 1, 0, 0},
    };
    hostsim::set_report_directory(scratch_dir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult run = run_once(Mode::plain, c.before, c.after, true);
        EXPECT_EQ(run.verdict, c.verdict);
        EXPECT_EQ(counts_line(run.report_path), counts(c.deleted, c.changed, c.created));
        if (c.verdict == 0) {
            EXPECT_TRUE(
                ends_with(run.log, violation_text(c.total, c.deleted, c.changed, c.created)))
                << run.log;
        } else {
            EXPECT_FALSE(contains(run.log, "constancy is violated")) << run.log;
        }
    }
}

// Without a print function the violation lines go to the log and to standard
// output; with one they go nowhere and only object texts reach it.
TEST_F(CheckTest, ViolationLinesOnlyWithoutAPrintFunction) {
    hostsim::Part before = with_notes({1, 2}, {}, {20});
    hostsim::Part after = with_notes({1}, {}, {20});  // note 2 deleted

    hostsim::load(before);
    HASH_HEAD* table = record(Mode::plain);
    hostsim::load(after);
    hostsim::clear_log();
    int verdict = -1;
    std::string out = capture_stdout([&] { verdict = check(Mode::plain, table, false); });
    EXPECT_EQ(verdict, 0);
    // Each text with the newline the channel adds.
    EXPECT_EQ(hostsim::log_text(), violation_text(3, 1, 0, 0));
    EXPECT_EQ(out, violation_text(3, 1, 0, 0));
    KESTAL_free_draft_objects(table);

    use_print_fn();
    hostsim::load(before);
    table = record(Mode::plain);
    hostsim::load(after);
    hostsim::clear_log();
    out = capture_stdout([&] { verdict = check(Mode::plain, table, false); });
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(hostsim::log_text(), "");
    EXPECT_EQ(out, "");
    // A deletion has no failure text of its own.
    EXPECT_TRUE(printed().empty());
    KESTAL_free_draft_objects(table);
}

// With a print function, a changed object's texts reach it under the
// object's tag; the violation lines still do not.
TEST_F(CheckTest, PrintFunctionReceivesOnlyObjectTexts) {
    use_print_fn();
    hostsim::Part before = with_notes({1, 2});
    RunResult run = run_once(Mode::plain, before, moved(before, 2), false);
    EXPECT_EQ(run.verdict, 0);
    EXPECT_FALSE(contains(run.log, "KESTAL - "));
    ASSERT_FALSE(printed().empty());
    for (const auto& text : printed()) {
        EXPECT_EQ(text.first, 2u);
        EXPECT_FALSE(contains(text.second, "constancy is violated"));
    }
}

// A second check counts every entry again: the one the first check created
// is now met again and unchanged; the deleted one is still deleted.
TEST_F(CheckTest, SecondCheckCountsAgain) {
    hostsim::Part before = with_notes({1, 2});
    hostsim::Part after = with_notes({1, 3});
    hostsim::set_report_directory(scratch_dir());
    hostsim::load(before);
    HASH_HEAD* table = record(Mode::plain);
    hostsim::load(after);

    hostsim::clear_log();
    EXPECT_EQ(check(Mode::plain, table, true), 0);
    EXPECT_EQ(hostsim::log_text(), violation_text(3, 1, 0, 1));
    EXPECT_EQ(counts_line(hostsim::last_opened_path()), counts(1, 0, 1));

    hostsim::clear_log();
    EXPECT_EQ(check(Mode::plain, table, true), 0);
    EXPECT_EQ(hostsim::log_text(), violation_text(3, 1, 0, 0));
    EXPECT_EQ(counts_line(hostsim::last_opened_path()), counts(1, 0, 0));
    KESTAL_free_draft_objects(table);
}

// An entry found unchanged once keeps that state when its entity is gone by
// the next check.
TEST_F(CheckTest, StatesOfAnEarlierCheckAreKept) {
    hostsim::Part before = with_notes({1, 2});
    hostsim::load(before);
    HASH_HEAD* table = record(Mode::plain);
    EXPECT_EQ(check(Mode::plain, table, false), 1);
    hostsim::load(with_notes({1}));
    hostsim::clear_log();
    EXPECT_EQ(check(Mode::plain, table, false), 1);
    EXPECT_EQ(hostsim::log_text(), "");
    KESTAL_free_draft_objects(table);
}

// 733041 and 733042 end the check with the log line and verdict 0; the
// entries met so far keep their new states, the report file is closed.
TEST_F(CheckTest, KnownHostErrorsEndTheCheckWithVerdictZero) {
    hostsim::Part part = with_notes({1, 2, 3});
    hostsim::set_report_directory(scratch_dir());
    for (const LoggedCode& c : kLoggedCodes) {
        SCOPED_TRACE(c.code);
        hostsim::load(part);
        HASH_HEAD* table = record(Mode::plain);
        hostsim::clear_log();
        // Comparing note 2 takes a current snapshot, which fails.
        hostsim::fail_for_tag("rm503", 2, c.code);
        EXPECT_EQ(check(Mode::plain, table, true), 0);
        EXPECT_EQ(hostsim::log_text(), c.log_line);
        EXPECT_EQ(hostsim::open_files(), 0);
        ASSERT_FALSE(hostsim::caught().empty());
        EXPECT_EQ(hostsim::caught().back().source, "kestal");
        EXPECT_TRUE(hostsim::caught().back().handled);
        hostsim::clear_faults();

        // Note 1 was found unchanged, note 2 was left changed, note 3 never
        // met (still recorded): the next check shows those states.
        hostsim::load(with_notes({}));
        hostsim::clear_log();
        EXPECT_EQ(check(Mode::plain, table, false), 0);
        EXPECT_EQ(hostsim::log_text(), violation_text(3, 1, 1, 0));
        KESTAL_free_draft_objects(table);
    }
}

TEST_F(CheckTest, OtherHostErrorsReachTheCallerAndCloseTheReport) {
    hostsim::Part part = with_notes({1, 2});
    hostsim::set_report_directory(scratch_dir());
    hostsim::load(part);
    HASH_HEAD* table = record(Mode::additional_views);
    hostsim::clear_log();
    hostsim::fail_for_tag("rm503", 2, 5150);
    try {
        check(Mode::additional_views, table, true);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), 5150);
    }
    EXPECT_EQ(hostsim::open_files(), 0);
    EXPECT_EQ(hostsim::log_text(), "");
    EXPECT_FALSE(hostsim::caught().back().handled);
    hostsim::clear_faults();
    KESTAL_free_draft_objects(table);
}

// Without a work part nothing is opened; the recorded entries count as deleted.
TEST_F(CheckTest, NoWorkPartMeansNoReport) {
    hostsim::set_report_directory(scratch_dir());
    hostsim::load(with_notes({1}));
    HASH_HEAD* table = record(Mode::plain);
    hostsim::unload();
    hostsim::clear_log();
    EXPECT_EQ(check(Mode::plain, table, true), 0);
    EXPECT_EQ(hostsim::last_opened_path(), "");
    EXPECT_EQ(hostsim::open_files(), 0);
    EXPECT_EQ(hostsim::calls("fm1010"), 0u);
    EXPECT_EQ(hostsim::calls("fm1210"), 0u);
    EXPECT_EQ(hostsim::log_text(), violation_text(1, 1, 0, 0));
    KESTAL_free_draft_objects(table);
}

}  // namespace
