// Drawing views through the exported calls: recorded and checked with or
// without views, non-member views left out, a changed view's failure text and
// report lines, and a failed write of the view's report line.
#include <string>
#include <vector>

#include "kestal_test.h"

namespace {

// Two member views on a sheet and one view that is no drafting member.
hostsim::Part sheet_with_views() {
    hostsim::Part part;
    part.file = "/parts/bracket.prt";
    hostsim::View& front = part.view(11, "FRONT");
    front.reference_point = {{60, 80}};
    front.borders = {{10, 40, 110, 120}};
    hostsim::View& top = part.view(12, "TOP");
    top.reference_point = {{60, 180}};
    top.borders = {{10, 150, 110, 210}};
    hostsim::View& model = part.view(13, "MODEL ISO");
    model.member = false;
    model.modeling = true;
    part.drawing(1, "SHEET 1", {11, 12});
    return part;
}

class ViewCheckTest : public HostTest {
protected:
    // Records before (views or not), loads after and checks (views or not).
    int run(const hostsim::Part& before, const hostsim::Part& after, bool record_views,
            bool check_views, bool write_report = false) {
        hostsim::load(before);
        HASH_HEAD* table = nullptr;
        EXPECT_EQ(KESTAL_record_draft_objects_additional(&table, record_views), 0);
        hostsim::load(after);
        int verdict = -1;
        capture_stdout([&] {
            verdict = KESTAL_are_draft_objects_const_additional(table, check_views, write_report);
        });
        KESTAL_free_draft_objects(table);
        return verdict;
    }
};

// Recorded and checked with or without views: the two member views are
// compared, created or never met; the view that is no member is never counted.
TEST_F(ViewCheckTest, ViewsRecordedAndCheckedWithOrWithout) {
    const hostsim::Part part = sheet_with_views();
    const struct {
        const char* name;
        bool record_views, check_views;
        int verdict;
        std::string log;
    } cases[] = {
        {"unchanged, with views", true, true, 1, ""},
        {"recorded without, checked with: every member view created", false, true, 0,
         violation_text(2, 0, 0, 2)},
        {"recorded with, checked without: every view deleted", true, false, 0,
         violation_text(2, 2, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::clear_log();
        EXPECT_EQ(run(part, part, c.record_views, c.check_views), c.verdict);
        EXPECT_EQ(hostsim::log_text(), c.log);
    }
}

TEST_F(ViewCheckTest, NonMemberViewsAreNeverRecordedOrCompared) {
    hostsim::set_report_directory(scratch_dir());
    use_print_fn();
    hostsim::Part before = sheet_with_views();
    hostsim::Part after = before;
    hostsim::View& model = *after.find_view(13);
    model.name = "MODEL RIGHT";
    model.out_of_date = true;
    model.borders = {{1, 2, 3, 4}};

    EXPECT_EQ(run(before, after, true, true, true), 1);
    EXPECT_TRUE(printed().empty());
    const std::string report = read_file(hostsim::last_opened_path());
    EXPECT_TRUE(contains(report, "\nTotal number of drafting objects tested 2\n")) << report;
    EXPECT_TRUE(contains(report, "\n0 obj deleted, 0 obj changed, 0 obj created after update"))
        << report;
}

TEST_F(ViewCheckTest, ViewGoneOutOfDateIsReportedAsChanged) {
    hostsim::set_report_directory(scratch_dir());
    use_print_fn();
    hostsim::Part before = sheet_with_views();
    hostsim::Part after = before;
    after.find_view(11)->out_of_date = true;

    EXPECT_EQ(run(before, after, true, true, true), 0);
    ASSERT_EQ(printed().size(), 1u);
    EXPECT_EQ(printed()[0].first, 11u);
    EXPECT_EQ(printed()[0].second,
              "Object Text: FRONT\nObject Origin: (60, 80, 0)\n"
              "Type of Failure:  View out-of-date state is different.\n"
              "Data before update:  up-to-date\nData after update: out-of-date\n");

    const std::vector<std::string> lines = split_lines(read_file(hostsim::last_opened_path()));
    std::size_t block = 0;
    while (block < lines.size() && lines[block] != "drafting object changed:") ++block;
    ASSERT_LT(block, lines.size());
    std::size_t end = block;
    while (end < lines.size() && !lines[end].empty()) ++end;
    const std::vector<std::string> body(lines.begin() + block, lines.begin() + end);
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body[body.size() - 2], "Draft object compare status type_specific_wrong");
    EXPECT_EQ(body.back(), "View compare status : out_of_date_wrong");
    for (std::size_t i = end; i < lines.size(); ++i) {
        EXPECT_NE(lines[i], "drafting object changed:") << "only one view changed";
    }
}

// Fails each report write in turn: exactly one of them is the view's status
// line, and its failure leaves the check with the file manager's status as a
// host error from kestal_view.
TEST_F(ViewCheckTest, FailedWriteOfTheViewLinePassesTheFileManagersStatusOn) {
    hostsim::set_report_directory(scratch_dir());
    use_print_fn();
    hostsim::Part before = sheet_with_views();
    hostsim::Part after = before;
    after.find_view(12)->borders = {{10, 150, 110, 215}};

    const unsigned long writes_before = hostsim::calls("fm1210");
    EXPECT_EQ(run(before, after, true, true, true), 0);
    const unsigned long writes = hostsim::calls("fm1210") - writes_before;
    ASSERT_GT(writes, 0u);

    const int failure = -9;
    int view_failures = 0;
    for (unsigned long nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE(nth);
        hostsim::load(before);
        HASH_HEAD* table = nullptr;
        KESTAL_record_draft_objects_additional(&table, 1);
        hostsim::load(after);
        hostsim::fm_fail_write(nth, failure);
        try {
            KESTAL_are_draft_objects_const_additional(table, 1, 1);
            ADD_FAILURE() << "no host error";
        } catch (const Tarsel::Error::Exception& e) {
            EXPECT_EQ(e.askCode(), failure);
            if (std::string(e.askSource()) == "kestal_view") {
                ++view_failures;
                // The lines before the failed one stay in the file.
                const std::string report = read_file(hostsim::last_opened_path());
                EXPECT_TRUE(contains(report, "Draft object compare status type_specific_wrong\n"))
                    << report;
                EXPECT_FALSE(contains(report, "View compare status"));
            }
        }
        KESTAL_free_draft_objects(table);
        hostsim::clear_faults();
    }
    EXPECT_EQ(view_failures, 1);
}

}  // namespace
