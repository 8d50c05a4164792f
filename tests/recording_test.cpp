/*
 * Recording and freeing: which entities take part (at record and at check),
 * the handler sets of the modes, one-byte flags, the host errors the recording
 * maps, and the lifetime of tables and registries across exported calls.
 */
#include <functional>

#include "kestal_private.h"
#include "kestal_test.h"

namespace {

class RecordingTest : public HostTest {};

TEST_F(RecordingTest, EmptyPartRecordsAnEmptyTableThatIsConstant) {
    hostsim::Part empty;
    hostsim::load(empty);
    for (Mode mode : {Mode::plain, Mode::additional, Mode::additional_views}) {
        SCOPED_TRACE(mode_name(mode));
        HASH_HEAD* table = record(mode);
        hostsim::clear_log();
        EXPECT_EQ(check(mode, table, false), 1);
        EXPECT_EQ(hostsim::log_text(), "");
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

// One entity that is either compared or skipped. base is in both states;
// extra is added to the state named by the direction.
struct SkipCase {
    const char* name;
    Mode mode;
    std::function<void(hostsim::Part&)> base;
    std::function<void(hostsim::Part&)> extra;
    bool compared;
};

std::vector<SkipCase> skip_cases() {
    auto nothing = [](hostsim::Part&) {};
#ifdef KESTAL_BUILD32
    const bool model_sketch_compared = true;  // no sketch-dimension rule in this build
#else
    const bool model_sketch_compared = false;
#endif
    return {
        {"note", Mode::plain, nothing, [](hostsim::Part& p) { p.note(7).with_text({"A"}); }, true},
        {"dimension", Mode::plain, nothing, [](hostsim::Part& p) { p.dimension(7); }, true},
        {"25/6 that is no section crosshatch", Mode::plain, nothing,
         [](hostsim::Part& p) { p.note(7, 6); }, true},
        {"25/6 crosshatch of a section view", Mode::plain, nothing,
         [](hostsim::Part& p) { p.note(7, 6).section_crosshatch = true; }, false},
        {"25/37", Mode::additional, nothing, [](hostsim::Part& p) { p.note(7, 37); }, false},
        {"occurrence of a note", Mode::plain,
         [](hostsim::Part& p) { p.note(5).with_text({"PROTO"}); },
         [](hostsim::Part& p) { p.note(7).occurrence_of = 5; }, false},
        {"member view, additional with views", Mode::additional_views, nothing,
         [](hostsim::Part& p) { p.view(7, "FRONT@1"); }, true},
        {"member view, additional without views", Mode::additional, nothing,
         [](hostsim::Part& p) { p.view(7, "FRONT@1"); }, false},
        {"member view, plain", Mode::plain, nothing, [](hostsim::Part& p) { p.view(7, "FRONT@1"); },
         false},
        {"view that is no drawing member", Mode::additional_views, nothing,
         [](hostsim::Part& p) { p.view(7, "MODEL").member = false; }, false},
        {"sketch dimension without a first view", Mode::plain, nothing,
         [](hostsim::Part& p) { p.dimension(7).dimension = hostsim::DimensionKind::sketch; },
         model_sketch_compared},
        {"sketch dimension in a modeling view", Mode::plain,
         [](hostsim::Part& p) {
             hostsim::View& v = p.view(4, "TOP");
             v.member = false;
             v.modeling = true;
         },
         [](hostsim::Part& p) {
             hostsim::Annotation& d = p.dimension(7);
             d.dimension = hostsim::DimensionKind::sketch;
             d.first_view = 4;
         },
         model_sketch_compared},
        {"sketch dimension in a drawing view", Mode::plain,
         [](hostsim::Part& p) { p.view(4, "FRONT@1"); },
         [](hostsim::Part& p) {
             hostsim::Annotation& d = p.dimension(7);
             d.dimension = hostsim::DimensionKind::sketch;
             d.first_view = 4;
         },
         true},
        {"sketch dimension whose first view is found without a tag", Mode::plain, nothing,
         [](hostsim::Part& p) {
             hostsim::Annotation& d = p.dimension(7);
             d.dimension = hostsim::DimensionKind::sketch;
             d.first_view = 0;
         },
         true},
    };
}

// At record: an entity that is recorded and then gone counts as deleted.
// At check: an entity that is new and compared counts as created. A skipped
// entity does neither, so the verdict stays 1.
TEST_F(RecordingTest, SkipRulesHoldAtRecordAndAtCheck) {
    for (const SkipCase& c : skip_cases()) {
        for (bool at_record : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (at_record ? ", at record" : ", at check"));
            hostsim::Part with, without;
            c.base(with);
            c.base(without);
            c.extra(with);
            hostsim::clear_log();
            RunResult run = at_record ? run_once(c.mode, with, without, false)
                                      : run_once(c.mode, without, with, false);
            EXPECT_EQ(run.verdict, c.compared ? 0 : 1);
            if (c.compared) {
                const int base_count =
                    static_cast<int>(without.annotations.size()) +
                    (c.mode == Mode::additional_views ? static_cast<int>(without.views.size()) : 0);
                EXPECT_TRUE(ends_with(run.log, at_record ? violation_text(base_count + 1, 1, 0, 0)
                                                         : violation_text(base_count + 1, 0, 0, 1)))
                    << run.log;
            }
            EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
        }
    }
}

// A view recorded by one recording and checked by the other kind of check.
TEST_F(RecordingTest, ViewsCheckedAgainstATableOfTheOtherKind) {
    hostsim::Part part = small_sheet();  // two member views, a note, a dimension
    struct Case {
        const char* name;
        kestal_flag record_views;
        kestal_flag check_views;
        std::string expected_log;
    } cases[] = {
        // Recorded without views, checked with them: every member view is new.
        {"recorded without, checked with", 0, 1, violation_text(4, 0, 0, 2)},
        // Recorded with views, checked without: the view entries are never met.
        {"recorded with, checked without", 1, 0, violation_text(4, 2, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::load(part);
        HASH_HEAD* table = nullptr;
        EXPECT_EQ(KESTAL_record_draft_objects_additional(&table, c.record_views), 0);
        hostsim::clear_log();
        EXPECT_EQ(KESTAL_are_draft_objects_const_additional(table, c.check_views, 0), 0);
        EXPECT_EQ(hostsim::log_text(), c.expected_log);
        KESTAL_free_draft_objects(table);
    }
}

// Flags are one byte and any nonzero value is yes.
TEST_F(RecordingTest, AnyNonzeroFlagMeansYes) {
    hostsim::Part part = small_sheet();
    hostsim::set_report_directory(scratch_dir());
    for (kestal_flag yes : {kestal_flag(1), kestal_flag(2), kestal_flag(0x80), kestal_flag(0xff)}) {
        SCOPED_TRACE(static_cast<int>(yes));
        hostsim::load(part);
        HASH_HEAD* table = nullptr;
        KESTAL_record_draft_objects_additional(&table, yes);
        // Views were recorded: a check without them leaves their entries unmet.
        hostsim::clear_log();
        EXPECT_EQ(KESTAL_are_draft_objects_const_additional(table, 0, 0), 0);
        EXPECT_EQ(hostsim::log_text(), violation_text(4, 2, 0, 0));
        // Checked with views and a report: everything is met again unchanged.
        hostsim::clear_log();
        EXPECT_EQ(KESTAL_record_not_const_draft_objects(table, yes, yes), 1);
        EXPECT_EQ(hostsim::log_text(), "");
        EXPECT_TRUE(ends_with(hostsim::last_opened_path(), "/sheet_drf.txt"))
            << hostsim::last_opened_path();
        KESTAL_free_draft_objects(table);
    }
}

// The second name of the additional check is the same operation.
TEST_F(RecordingTest, SecondNameOfTheAdditionalCheckGivesTheSameResult) {
    hostsim::Part before = small_sheet();
    hostsim::Part after = small_sheet();
    after.annotations.pop_back();            // the dimension is deleted
    after.note(11).with_text({"NEW NOTE"});  // a note is created
    hostsim::set_report_directory(scratch_dir());

    using CheckFn = int (*)(HASH_HEAD*, kestal_flag, kestal_flag);
    const CheckFn checks[] = {KESTAL_are_draft_objects_const_additional,
                              KESTAL_record_not_const_draft_objects};
    std::vector<std::string> logs, reports, outputs;
    std::vector<int> verdicts;
    for (CheckFn check_fn : checks) {
        hostsim::load(before);
        HASH_HEAD* table = nullptr;
        KESTAL_record_draft_objects_additional(&table, 1);
        hostsim::load(after);
        hostsim::clear_log();
        int verdict = -1;
        outputs.push_back(capture_stdout([&] { verdict = check_fn(table, 1, 1); }));
        verdicts.push_back(verdict);
        logs.push_back(hostsim::log_text());
        std::vector<std::string> lines = split_lines(read_file(hostsim::last_opened_path()));
        ASSERT_GT(lines.size(), 3u);
        lines[2].clear();  // the date
        std::string report;
        for (const std::string& line : lines) report += line + "\n";
        reports.push_back(report);
        KESTAL_free_draft_objects(table);
    }
    EXPECT_EQ(verdicts[0], 0);
    EXPECT_EQ(verdicts[1], verdicts[0]);
    EXPECT_TRUE(ends_with(logs[0], violation_text(5, 1, 0, 1))) << logs[0];
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(reports[1], reports[0]);
}

// Host errors during recording: the two codes the library knows are logged
// and handled, and the table keeps what was recorded before; any other code
// goes on to the caller, the table still the caller's to free.
TEST_F(RecordingTest, KnownHostErrorsDuringRecordingAreLoggedAndLeaveAPartialTable) {
    hostsim::Part part;
    part.note(1).with_text({"ONE"});
    part.note(2).with_text({"TWO"});
    part.note(3).with_text({"THREE"});
    for (const LoggedCode& c : kLoggedCodes) {
        SCOPED_TRACE(c.code);
        hostsim::load(part);
        hostsim::clear_log();
        hostsim::fail_for_tag("rm503", 2, c.code);
        const std::size_t caught_before = hostsim::caught().size();
        HASH_HEAD* table = nullptr;
        EXPECT_EQ(KESTAL_record_draft_objects(&table), 0);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(hostsim::log_text(), c.log_line);
        ASSERT_EQ(hostsim::caught().size(), caught_before + 1);
        const hostsim::CatchRecord& where = hostsim::caught().back();
        EXPECT_EQ(where.code, c.code);
        EXPECT_EQ(where.source, "kestal");
        EXPECT_GT(where.line, 0);
        EXPECT_TRUE(where.handled);

        // Only note 1 was recorded: notes 2 and 3 are new to the table.
        hostsim::clear_faults();
        hostsim::clear_log();
        EXPECT_EQ(KESTAL_are_draft_objects_const(table, 0), 0);
        EXPECT_EQ(hostsim::log_text(), violation_text(3, 0, 0, 2));
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

TEST_F(RecordingTest, OtherHostErrorsDuringRecordingReachTheCaller) {
    hostsim::Part part;
    part.note(1).with_text({"ONE"});
    part.note(2).with_text({"TWO"});
    hostsim::load(part);
    hostsim::fail_for_tag("rm503", 2, codes::injected);
    HASH_HEAD* table = nullptr;
    try {
        KESTAL_record_draft_objects_additional(&table, 1);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), codes::injected);
    }
    EXPECT_EQ(hostsim::log_text(), "");
    ASSERT_FALSE(hostsim::caught().empty());
    EXPECT_EQ(hostsim::caught().back().source, "kestal");
    EXPECT_FALSE(hostsim::caught().back().handled);
    // The caller holds the table and frees it as usual.
    ASSERT_NE(table, nullptr);
    KESTAL_free_draft_objects(table);
}

// Two tables alive at once, freed in either order, with checks in between
// that add entries made with the other mode's registry: every call works and
// nothing is left.
TEST_F(RecordingTest, TwoTablesAliveAtOnceRunClean) {
    hostsim::Part before = small_sheet();
    hostsim::Part after = small_sheet();
    after.note(11).with_text({"NEW NOTE"});
    for (bool plain_first_freed : {true, false}) {
        SCOPED_TRACE(plain_first_freed ? "plain table freed first"
                                       : "additional table freed first");
        hostsim::load(before);
        HASH_HEAD* plain = record(Mode::plain);
        HASH_HEAD* additional = record(Mode::additional_views);
        hostsim::load(after);
        // The plain check makes its created entry with the current registry.
        EXPECT_EQ(check(Mode::plain, plain, false), 0);
        EXPECT_EQ(check(Mode::additional_views, additional, false), 0);
        HASH_HEAD* first = plain_first_freed ? plain : additional;
        HASH_HEAD* second = plain_first_freed ? additional : plain;
        Mode second_mode = plain_first_freed ? Mode::additional_views : Mode::plain;
        KESTAL_free_draft_objects(first);
        // The other table still compares, its created entries included.
        hostsim::clear_log();
        EXPECT_EQ(check(second_mode, second, false), 1);
        EXPECT_EQ(hostsim::log_text(), "");
        KESTAL_free_draft_objects(second);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

// A table recorded into again without a free call: the old entries are
// released, the new recording starts from an empty table.
TEST_F(RecordingTest, RecordingAgainReplacesTheTable) {
    hostsim::Part first = small_sheet();
    hostsim::load(first);
    HASH_HEAD* table = record(Mode::plain);
    hostsim::Part second;
    second.note(30).with_text({"OTHER"});
    hostsim::load(second);
    HASH_HEAD* again = record(Mode::plain);
    EXPECT_EQ(again, table);
    hostsim::clear_log();
    EXPECT_EQ(check(Mode::plain, again, false), 1);
    EXPECT_EQ(hostsim::log_text(), "");
    KESTAL_free_draft_objects(again);
}

// After the free call the table is empty and a new recording starts afresh;
// a second free and a check of a freed table do no harm.
TEST_F(RecordingTest, FreeReleasesEverythingAndCanBeRecordedAgain) {
    hostsim::Part part = small_sheet();
    hostsim::load(part);
    HASH_HEAD* table = record(Mode::additional_views);
    EXPECT_GT(hostsim::live_blocks(), 0u);
    KESTAL_free_draft_objects(table);
    EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    KESTAL_free_draft_objects(table);
    KESTAL_free_draft_objects(nullptr);

    try {
        check(Mode::additional_views, table, false);
        ADD_FAILURE() << "a freed table was checked";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), KESTAL_ERR_TABLE_NOT_RECORDED);
        EXPECT_STREQ(e.what(), "the snapshot table is not recorded or already freed");
    }

    hostsim::Part other;
    other.note(40).with_text({"ONLY"});
    hostsim::load(other);
    table = record(Mode::additional_views);
    hostsim::clear_log();
    EXPECT_EQ(check(Mode::additional_views, table, false), 1);
    EXPECT_EQ(hostsim::log_text(), "");
    KESTAL_free_draft_objects(table);
}

}  // namespace
