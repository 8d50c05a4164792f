/*
 * Where each object that did not stay constant lies (sheet, view, position)
 * and what a deleted or created object was (its content), as kestal-check's
 * JSON gives them, on edited examples of the sheet.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using kestal_tool_test::example;
using kestal_tool_test::read_text;
using nlohmann::json;

// Checks the JSON that kestal-check prints for a pair of part files, object by object, against
// expected values written out by hand. The fixture gives the test its own scratch directory, and
// write_edited puts a textually edited example there. The table-driven test writes before.json and
// after.json for each case, runs the tool on them in that directory and picks the compared members
// out of the parsed output. Cases run in turn in one directory and reuse the same two file names,
// so both files are written again before each run.
class PlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/places." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
    }

    // The example NAME with each (piece, instead) edit made, written as FILE.
    void write_edited(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& edits,
                      const std::string& file) {
        std::string text = read_text(example(name));
        // Edits apply in order, each to the first occurrence in the text as the earlier edits left
        // it. A piece that is not found fails the test, since otherwise the case would run on an
        // example without its edit.
        for (const auto& edit : edits) {
            ASSERT_NE(text.find(edit.first), std::string::npos) << name << ": " << edit.first;
            text.replace(text.find(edit.first), edit.first.size(), edit.second);
        }
        ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/" + file, text)) << file;
    }

    std::string dir_;
};

const json kSheet = {{"tag", 1000}, {"name", "SHEET 1"}};

// Each case: the edits to BEFORE and to an AFTER example, and each reported
// object's sheet, view, position and content as the documented rule gives them.
TEST_F(PlacesTest, EachObjectSaysWhereItLiesAndWhatItWas) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> before_edits;
        // Name of the example that AFTER is made from; BEFORE is made from the example "before" in
        // every case.
        const char* after;
        std::vector<std::pair<std::string, std::string>> after_edits;
        // Order counts here, because JSON arrays compare element by element: tag 2003 is expected
        // ahead of 2099 even where 2099 stands first on the line.
        json objects;  // [{tag, sheet, view, position, content}]
    };
    const std::string note_at = R"("lines": ["BREAK ALL SHARP EDGES 0.3 X 45"]}],
     "origin": [40, 20, 0])";
    // Content is expected only for an object found in one of the two files; one present in both
    // has null. In the first case ${MATERIAL} becomes its value while $${X} yields a literal ${X}.
    // In the code point case the inserted object replaces the four-space indent, so it starts at
    // column 1; it is 57 characters long and a comma and a space follow, which puts 2003 at column
    // 60. Counting bytes would give 63, as the two non-ASCII characters take five bytes.
    const Case cases[] = {
        {"a replaced note: both notes' texts, each from its own file",
         {},
         "after-note-replaced",
         {{"DEBURR ALL EDGES 0.3 X 45", "DEBURR ${MATERIAL} $${X}"}},
         json::array({{{"tag", 2003},
                       {"sheet", kSheet},
                       {"view", nullptr},
                       {"position", {40, 20}},
                       {"source", {{"file", "before.json"}, {"line", 46}, {"column", 5}}},
                       {"content",
                        {{"kind", "note"},
                         {"texts", {"BREAK ALL SHARP EDGES 0.5 X 45"}},
                         {"origin", {40, 20, 0}},
                         {"sheet", kSheet},
                         {"view", nullptr}}}},
                      {{"tag", 2005},
                       {"sheet", kSheet},
                       {"view", nullptr},
                       {"position", {40, 20}},
                       {"source", {{"file", "after.json"}, {"line", 46}, {"column", 5}}},
                       {"content",
                        {{"kind", "note"},
                         {"texts", {"DEBURR AL 6061-T6 ${X}"}},
                         {"origin", {40, 20, 0}},
                         {"sheet", kSheet},
                         {"view", nullptr}}}}})},
        {"a moved dimension: AFTER's origin, inside the TOP view's borders",
         {},
         "after-moved-dimension",
         {},
         json::array({{{"tag", 3001},
                       {"sheet", kSheet},
                       {"view", {{"tag", 1002}, {"name", "TOP@2"}}},
                       {"position", {110, 116}},
                       {"source", {{"file", "after.json"}, {"line", 60}, {"column", 5}}},
                       {"content", nullptr}}})},
        {"an origin on a view's corner lies in that view",
         {},
         "after-text-edited",
         {{note_at, R"("lines": ["BREAK ALL SHARP EDGES 0.3 X 45"]}],
     "origin": [40, 140.5, 0])"}},
         json::array({{{"tag", 2003},
                       {"sheet", kSheet},
                       {"view", {{"tag", 1001}, {"name", "FRONT@1"}}},
                       {"position", {40, 140.5}},
                       {"source", {{"file", "after.json"}, {"line", 46}, {"column", 5}}},
                       {"content", nullptr}}})},
        {"a column counts code points; an object on no sheet is in no view",
         {},
         "after-text-edited",
         {{"    {\"tag\": 2003, \"",
           "{\"tag\": 2099, \"subtype\": 1, \"texts\": [{\"lines\": [\"\xC3\xA9\xE2\x82\xAC\"]}]}, "
           "{\"tag\": 2003, \""}},
         json::array({{{"tag", 2003},
                       {"sheet", kSheet},
                       {"view", nullptr},
                       {"position", {40, 20}},
                       {"source", {{"file", "after.json"}, {"line", 46}, {"column", 60}}},
                       {"content", nullptr}},
                      {{"tag", 2099},
                       {"sheet", nullptr},
                       {"view", nullptr},
                       {"position", {0, 0}},
                       {"source", {{"file", "after.json"}, {"line", 46}, {"column", 1}}},
                       {"content",
                        {{"kind", "note"},
                         {"texts", {"\xC3\xA9\xE2\x82\xAC"}},
                         {"origin", {0, 0, 0}},
                         {"sheet", nullptr},
                         {"view", nullptr}}}}})},
        {"a view: its sheet and reference point, in no view",
         {},
         "after-view-borders-moved",
         {},
         json::array({{{"tag", 1004},
                       {"sheet", kSheet},
                       {"view", nullptr},
                       {"position", {350, 80}},
                       {"source", {{"file", "after.json"}, {"line", 23}, {"column", 5}}},
                       {"content", nullptr}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_edited("before", c.before_edits, "before.json");
        write_edited(c.after, c.after_edits, "after.json");
        // The files are given by bare name because the expected source members hold "before.json"
        // and "after.json".
        const kestal_tool_test::ToolRun run = kestal_tool_test::run_in(
            dir_, "'" KESTAL_CHECK_PATH "' --format json before.json after.json");
        // Every case has at least one object that did not stay constant, hence status 1 and not 0.
        EXPECT_EQ(run.status, 1) << run.err;
        // With exceptions off, output that is not JSON gives a discarded value, which fails the
        // is_object check below and shows the raw output.
        const json document = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << run.out;
        // Starts as an empty array, not null, so a run that reports no objects still compares as a
        // list.
        json got = json::array();
        for (const json& object : document["objects"]) {
            // Copies just the members under test, so anything else an object carries cannot affect
            // the comparison.
            got.push_back({{"tag", object["tag"]},
                           {"sheet", object["sheet"]},
                           {"view", object["view"]},
                           {"position", object["position"]},
                           {"source", object["source"]},
                           {"content", object["content"]}});
        }
        // Comparing the whole list also catches missing and extra objects. Numbers compare by
        // value, so an expected 40 matches 40.0.
        EXPECT_EQ(got, c.objects) << got.dump(1);
    }
}

}  // namespace
