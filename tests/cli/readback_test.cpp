/*
 * What kestal-check reads back of the library's texts, attacked through the
 * part's own texts: an annotation text is copied into the report and the
 * failure texts, so a text that holds a line feed, an empty line or a line
 * shaped like the library's own must not change the status or the objects
 * the tool names. The status is known without --report too (the library
 * writes its report into a private directory), and a report that cannot be
 * written there costs the status, never the verdict.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "full_fs.h"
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

    // The tool's run on before.json -> after.json with ARGUMENTS, after the
    // environment assignments given.
    kestal_tool_test::ToolRun check(const std::string& arguments,
                                    const std::string& environment = "") {
        return kestal_tool_test::run_in(dir_, environment + " '" KESTAL_CHECK_PATH "' " +
                                                  arguments + " before.json after.json");
    }

    // Its JSON result, from a run that found constancy violated.
    nlohmann::json result(const std::string& arguments, const std::string& environment = "") {
        const kestal_tool_test::ToolRun run = check("--format json " + arguments, environment);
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
            for (const char* arguments :
                 {"", "--print-fn", "--report out", "--report out --print-fn"}) {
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

// The names in a directory; empty when it has none or cannot be read.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every example in every mode gives the same objects, statuses included,
// with --report and without; the report's private directory is gone after.
TEST_F(ReadbackTest, StatusWithoutReportEqualsStatusWithIt) {
    const char* afters[] = {
        "after-unchanged",         "after-moved-dimension",   "after-note-replaced",
        "after-crosshatch-remade", "after-attribute-changed", "after-terminator-moved",
        "after-text-edited",       "after-view-out-of-date",  "after-view-borders-moved"};
    ASSERT_EQ(::mkdir((dir_ + "/tmp").c_str(), 0777), 0);
    const std::string environment = "TMPDIR=" + quote(dir_ + "/tmp");
    for (const char* after : afters) {
        write_edited("before", "\"format\"", "\"format\"", "before.json");
        write_edited(after, "\"format\"", "\"format\"", "after.json");
        for (const char* mode : {"", "--plain", "--no-views"}) {
            SCOPED_TRACE(std::string(after) + " " + mode);
            const kestal_tool_test::ToolRun with =
                check(std::string("--format json --report out ") + mode, environment);
            const kestal_tool_test::ToolRun without =
                check(std::string("--format json ") + mode, environment);
            EXPECT_EQ(without.status, with.status);
            EXPECT_EQ(without.err, "");
            const nlohmann::json a = nlohmann::json::parse(with.out, nullptr, false);
            const nlohmann::json b = nlohmann::json::parse(without.out, nullptr, false);
            ASSERT_TRUE(a.is_object() && b.is_object()) << with.out << without.out;
            EXPECT_EQ(b["objects"], a["objects"]);
            EXPECT_TRUE(b["report"].is_null());
            EXPECT_EQ(entries(dir_ + "/tmp"), std::vector<std::string>()) << "left behind";
        }
    }
}

// What a run whose own report could not be written shows: the verdict and
// the library's lines once (standard output and log), the objects without
// status, and one line on standard error that says why.
void expect_status_lost(const kestal_tool_test::ToolRun& text, const nlohmann::json& json,
                        const std::string& log, const std::string& reason) {
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(occurrences(text.out, "Object = 3001\n"), 1u) << text.out;
    EXPECT_EQ(occurrences(text.out, "ERROR: Drafting object constancy is violated"), 1u);
    EXPECT_NE(text.out.find("\nchanged  dimension 3001\n"), std::string::npos) << text.out;
    EXPECT_EQ(occurrences(log, "Object = 3001\n"), 1u) << log;
    EXPECT_EQ(text.err,
              "kestal-check: no status names: the report could not be written: " + reason + "\n");
    ASSERT_TRUE(json.is_object());
    ASSERT_EQ(json["objects"].size(), 1u);
    EXPECT_TRUE(json["objects"][0]["status"].is_null());
    EXPECT_EQ(json["verdict"], "violated");
}

TEST_F(ReadbackTest, AReportThatCannotBeWrittenCostsOnlyTheStatus) {
    struct Case {
        const char* name;
        const char* part_file;    // AFTER's `file`, as a JSON text
        const char* environment;  // relative to the scratch directory
        const char* reason;
    };
    const Case cases[] = {
        {"a part file name the host refuses", R"("/projects/pump/drawings/bracket\u0007sheet.prt")",
         "", "the file name contains a control character"},
        {"no temporary directory", R"("/projects/pump/drawings/bracket_sheet.prt")",
         "TMPDIR=missing", "cannot make a directory for it: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = R"("/projects/pump/drawings/bracket_sheet.prt")";
        write_edited("before", file, c.part_file, "before.json");
        write_edited("after-moved-dimension", file, c.part_file, "after.json");
        const kestal_tool_test::ToolRun text = check("--log log.txt", c.environment);
        expect_status_lost(text, result("", c.environment), read_text(dir_ + "/log.txt"), c.reason);
    }
}

// A temporary directory on a full disk: the report's lines cannot be written.
TEST_F(ReadbackTest, AReportOnAFullTemporaryDirectoryCostsOnlyTheStatus) {
    write_edited("before", "\"format\"", "\"format\"", "before.json");
    write_edited("after-moved-dimension", "\"format\"", "\"format\"", "after.json");
    const std::string disk = dir_ + "/disk";
    kestal_tool_test::ToolRun text;
    nlohmann::json json;
    const int status = full_fs::run_in_child(disk, "", [&] {
        text = check("--log log.txt", "TMPDIR=" + quote(disk));
        const kestal_tool_test::ToolRun run = check("--format json", "TMPDIR=" + quote(disk));
        kestal_tool_test::write_text(dir_ + "/text.out", text.out);
        kestal_tool_test::write_text(dir_ + "/text.err", text.err);
        kestal_tool_test::write_text(dir_ + "/json.out", run.out);
        kestal_tool_test::write_text(dir_ + "/left.txt", entries(disk).size() == 1 ? "" : "left");
        return text.status;
    });
    if (status == full_fs::kUnavailable && !full_fs::required())
        GTEST_SKIP() << "skipped: needs root / unshare";
    text.status = status;
    text.out = read_text(dir_ + "/text.out");
    text.err = read_text(dir_ + "/text.err");
    json = nlohmann::json::parse(read_text(dir_ + "/json.out"), nullptr, false);
    expect_status_lost(text, json, read_text(dir_ + "/log.txt"), "write failed: disk full");
    EXPECT_EQ(read_text(dir_ + "/left.txt"), "") << "the private directory was left behind";
}

}  // namespace
