// The bundled sheet's view after-states: each one view change that the
// additional check with views finds, with its failure text and report line,
// and that a check without views does not see.
#include <string>

#include "host_test.h"

namespace {

// Sample parts are located from KESTAL_SOURCE_DIR, not from the working directory: "before"
// becomes the source directory followed by /examples/sheet/before.json.
std::string sheet_file(const std::string& name) {
    return std::string(KESTAL_SOURCE_DIR) + "/examples/sheet/" + name + ".json";
}

class ViewExamplesTest : public HostTest {};

TEST_F(ViewExamplesTest, EachViewAfterStateIsOneChangedView) {
    struct Case {
        const char* after;
        tag_t view;
        std::string failure;
        const char* report_line;
    } cases[] = {
        {"after-view-out-of-date", 1003,
         "Object Text: RIGHT@3\nObject Origin: (260, 190, 0)\n"
         "Type of Failure:  View out-of-date state is different.\n"
         "Data before update:  up-to-date\nData after update: out-of-date\n",
         "\nView compare status : out_of_date_wrong\n"},
        {"after-view-borders-moved", 1004,
         "Object Text: ISO@4\nObject Origin: (350, 80, 0)\n"
         "Type of Failure:  View borders are different.\n"
         "Data before update:  (310, 40),(400, 120)\nData after update: (306, 36),(404, 124)\n",
         "\nView compare status : borders_wrong\n"},
    };
    const hostsim::Part before = hostsim::read_part_file(sheet_file("before"));
    // Each case runs two full passes from the same before part: one with views, which must give
    // verdict 0, then one without, which must give 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        const hostsim::Part after = hostsim::read_part_file(sheet_file(c.after));
        // A directory named after the case keeps the two reports apart, so the file read back
        // below belongs to this case alone.
        hostsim::set_report_directory(scratch_dir() + "/" + c.after);
        // Called again for each case because the size check below expects exactly one failure from
        // this case.
        use_print_fn();

        hostsim::load(before);
        HASH_HEAD* table = nullptr;
        KESTAL_record_draft_objects_additional(&table, 1);
        // The table must be filled while the before part is loaded, since the check compares it
        // with whatever part the host holds at that time.
        hostsim::load(after);
        EXPECT_EQ(KESTAL_are_draft_objects_const_additional(table, 1, 1), 0);
        KESTAL_free_draft_objects(table);

        ASSERT_EQ(printed().size(), 1u);
        EXPECT_EQ(printed()[0].first, c.view);
        EXPECT_EQ(printed()[0].second, c.failure);
        const std::string report = read_file(hostsim::last_opened_path());
        EXPECT_NE(report.find(c.report_line), std::string::npos) << report;
        // The summary counts prove that the changed view was matched with its recorded state, not
        // taken as one object deleted and another created.
        EXPECT_NE(report.find("\n0 obj deleted, 1 obj changed, 0 obj created after update"),
                  std::string::npos)
            << report;

        // Without views the same update is constant.
        hostsim::load(before);
        KESTAL_record_draft_objects_additional(&table, 0);
        hostsim::load(after);
        EXPECT_EQ(KESTAL_are_draft_objects_const_additional(table, 0, 0), 1);
        KESTAL_free_draft_objects(table);
    }
}

}  // namespace
