/*
 * What kestal-check reads back of the library's texts, attacked through the
 * part's own texts: an annotation text is copied into the report and the
 * failure texts, so a text that holds a line feed, an empty line or a line
 * shaped like the library's own must not change the status or the objects
 * the tool names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using kestal_tool_test::example;
using kestal_tool_test::quote;
using kestal_tool_test::read_text;

// Hostile text lines, as JSON string literals: each would forge a status or
// a block if the report were read as a file of lines.
const std::vector<std::pair<const char*, std::string>> kHostileLines = {
    {"a line feed and a kind's status line", R"("140\nAnn compare status : origin_wrong")"},
    {"a line feed and a view's status line", R"("140\nView compare status : borders_wrong")"},
    {"a line feed and an object's status line",
     R"("140\nDraft object compare status origin_wrong")"},
    {"an empty line and a block of its own",
     R"("140\n\ndrafting object changed:\nhost block\nDraft object compare status origin_wrong")"},
    {"a status line alone", R"("Ann compare status : origin_wrong")"},
    {"a long line ending like a status line",
     "\"" + std::string(110, 'x') + " compare status origin_wrong\""},
    {"a long line shaped as a kind's status line",
     "\"Ann compare status : " + std::string(110, 'y') + "\""},
    {"an empty text", R"("")"},
    {"a line feed and an object attribution", R"("140\nObject = 2001\n")"},
};

class ReadbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/readback." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
    }

    // The example NAME with every PIECE replaced by INSTEAD, written as FILE.
    void write_edited(const std::string& name, const std::string& piece, const std::string& instead,
                      const std::string& file) {
        std::string text = read_text(example(name));
        ASSERT_NE(text.find(piece), std::string::npos) << name << " has no " << piece;
        for (std::size_t at = text.find(piece); at != std::string::npos;
             at = text.find(piece, at + instead.size()))
            text.replace(at, piece.size(), instead);
        ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/" + file, text)) << file;
    }

    // The tool's JSON result of before.json -> after.json with ARGUMENTS.
    nlohmann::json result(const std::string& arguments) {
        const kestal_tool_test::ToolRun run = kestal_tool_test::run_in(
            dir_, "'" KESTAL_CHECK_PATH "' --format json " + arguments + " before.json after.json");
        EXPECT_EQ(run.status, 1) << run.err;
        return nlohmann::json::parse(run.out, nullptr, false);
    }

    std::string dir_;
};

// The moved dimension is "recs_wrong" (the object's status; its kind writes
// none) and the edited note "text_wrong" (its kind's), whatever their texts
// hold; the one changed object stays the only one named.
TEST_F(ReadbackTest, HostileTextsForgeNoStatus) {
    struct Object {
        const char* after;
        const char* text_before;  // the object's text line in both files
        const char* text_after;   // its text line in AFTER when that changed
        std::uint32_t tag;
        const char* status;
    };
    const Object objects[] = {
        {"after-moved-dimension", R"("140")", nullptr, 3001, "recs_wrong"},
        {"after-text-edited", R"("BREAK ALL SHARP EDGES 0.5 X 45")",
         R"("BREAK ALL SHARP EDGES 0.3 X 45")", 2003, "text_wrong"},
    };
    for (const Object& object : objects) {
        for (const auto& hostile : kHostileLines) {
            SCOPED_TRACE(std::string(object.after) + ", " + hostile.first);
            write_edited("before", object.text_before, hostile.second, "before.json");
            write_edited(object.after, object.text_after ? object.text_after : object.text_before,
                         object.text_after
                             ? hostile.second.substr(0, hostile.second.size() - 1) + " (edited)\""
                             : hostile.second,
                         "after.json");
            for (const char* arguments : {"--report out", "--report out --print-fn"}) {
                SCOPED_TRACE(arguments);
                const nlohmann::json document = result(arguments);
                ASSERT_TRUE(document.is_object());
                ASSERT_EQ(document["objects"].size(), 1u) << document.dump(2);
                EXPECT_EQ(document["objects"][0]["tag"], object.tag);
                EXPECT_EQ(document["objects"][0]["status"], std::string(object.status));
            }
        }
    }
}

}  // namespace
