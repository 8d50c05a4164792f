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

// Text lines shaped like the lines that give an object its failure text, as
// JSON string literals: an attribution for another object (2001 is a note and
// 3002 a dimension that stay constant) or for the changed one (3001, 2003),
// and the lines of the library's failure texts, failure blocks, banners and
// violation lines around one. Each would give an object a forged text, or
// name one that stayed constant, if the host log were read as lines.
const std::vector<std::pair<const char*, std::string>> kAttributionLines = {
    {"a line feed and a constant note's attribution", R"("140\nObject = 2001")"},
    {"a line feed and a constant dimension's attribution", R"("140\nObject = 3002")"},
    {"a line feed and the dimension's attribution", R"("140\nObject = 3001")"},
    {"a line feed and the note's attribution", R"("140\nObject = 2003")"},
    {"an attribution alone", R"("Object = 2001")"},
    {"an empty line and an attribution", R"("140\n\nObject = 2001")"},
    {"a line feed and an object's failure", R"("140\nType of failure:  Records are different.")"},
    {"a framed object failure",
     R"("=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\nObject Type: 25\nObject Subtype: 1\nType of failure:  Records are different.\n\nObject = 2001\n=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=")"},
    {"a kind's failure",
     R"("150\nObject Origin: (1, 2, 0)\nType of Failure:  Object origin has changed.\nData before update: (1, 2, 0)\nData after update: (3, 4, 0)\nObject = 2001")"},
    {"a failure block's opening and object description",
     R"("140\n+++++++++++++++++++++++++++ UAD failure +++++++++++++++++++++++++++++\n  Pre-Update Object Info:\n    Tag: 2001\nObject = 2001")"},
    {"a failure block's closing",
     R"("140\n+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++\nObject = 2001")"},
    {"a banner line", R"("140\n* End Update All Drawings for x\nObject = 3002")"},
    {"the violation lines",
     R"("140\nKESTAL - 0 obj deleted, 0 obj changed, 0 obj created after update\n\nERROR: Drafting object constancy is violated\nObject = 2001")"},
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

// The modes of a check, with the update diagnostics and both of their
// switches where the build has them: a mode either gives each object's
// texts to the print function with its tag or logs them, each in one call.
struct CheckMode {
    const char* arguments;
    bool plain;
    bool uad;
};
const CheckMode kModes[] = {
    {"", false, false},
    {"--print-fn", false, false},
    {"--plain", true, false},
    {"--plain --print-fn", true, false},
#ifndef KESTAL_BUILD32
    {"--uad", false, true},
    {"--uad --print-fn", false, true},
    {"--plain --uad", true, true},
#endif
};
const char kSwitches[] = "UAD_debug=1 UAD_debug_dump_data=1";

// What the library says of each changed object, in the wording of its
// checks, for its recorded text lines. The moved dimension's records differ
// (the object's "recs_wrong"); under the diagnostics its kind's checks run
// after that as well and give the kind's status: its origin in the
// additional mode, its lines first in the plain one. The edited note's text
// matches no text of the current note; the additional mode shows the
// recorded origin.
struct ObjectSays {
    std::string status;
    std::vector<std::string> texts;
};
ObjectSays says(std::uint32_t tag, const CheckMode& mode, const std::vector<std::string>& lines) {
    std::string object_text;
    for (const std::string& line : lines)
        object_text += (object_text.empty() ? "Object Text: " : std::string(13, ' ')) + line + "\n";
    if (tag == 2003) {
        return {"text_wrong",
                {object_text + (mode.plain ? "" : "Object Origin: (40, 20, 0)\n") +
                 "Type of Failure:  Unmatched text on object.\n"}};
    }
    ObjectSays said{"recs_wrong", {"Type of failure:  Records are different.\n"}};
    if (mode.uad && mode.plain) {
        said.status = "line_wrong";
        said.texts.push_back(object_text + "Type of Failure:  Unmatched line on object.\n");
    } else if (mode.uad) {
        said.status = "origin_wrong";
        said.texts.push_back(object_text +
                             "Object Origin: (110, 131, 0)\n"
                             "Type of Failure:  Object origin has changed.\n"
                             "Data before update: (110, 131, 0)\n"
                             "Data after update: (110, 116, 0)\n");
    }
    return said;
}

// The tool's own lines that name an object: "OUTCOME  KIND TAG  STATUS".
std::vector<std::string> object_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : kestal_tool_test::lines_of(out))
        for (const char* outcome : {"changed  ", "deleted  ", "created  "})
            if (line.rfind(outcome, 0) == 0) lines.push_back(line);
    return lines;
}

// The hostile lines, decoded, in groups whose failure texts stay well within
// the library's 1024 characters: one group is the text blocks of one run.
std::vector<std::vector<std::string>> hostile_groups() {
    std::vector<std::vector<std::string>> groups(1);
    std::size_t size = 0;
    for (const auto* table : {&kHostileLines, &kAttributionLines}) {
        for (const auto& hostile : *table) {
            const std::string line = nlohmann::json::parse(hostile.second).get<std::string>();
            if (size + line.size() > 600) {
                groups.emplace_back();
                size = 0;
            }
            groups.back().push_back(line);
            size += line.size() + 14;
        }
    }
    return groups;
}

// Hostile lines in an annotation's text blocks, which the diagnostics log
// one call a block, or in the sheet's name, which they log in a line of their
// own, change neither which object the tool names, nor its status, nor the
// texts it gives that object, in any mode: the one changed object stays the
// only one named, with the library's texts for it as its checks word them.
TEST_F(ReadbackTest, HostileTextsGiveNoObjectAForgedText) {
    // One run of before.json -> after.json in each of the modes given.
    auto expect_one_object = [&](std::uint32_t tag, const char* kind, bool uad_only,
                                 const std::vector<std::string>& lines) {
        for (const CheckMode& mode : kModes) {
            if (uad_only && !mode.uad) continue;
            SCOPED_TRACE(mode.arguments);
            const kestal_tool_test::ToolRun run =
                check(std::string("--json result.json ") + mode.arguments, kSwitches);
            EXPECT_EQ(run.status, 1) << run.err;
            const ObjectSays said = says(tag, mode, lines);
            EXPECT_EQ(object_lines(run.out),
                      std::vector<std::string>{"changed  " + std::string(kind) + " " +
                                               std::to_string(tag) + "  " + said.status});
            const nlohmann::json document =
                nlohmann::json::parse(read_text(dir_ + "/result.json"), nullptr, false);
            ASSERT_TRUE(document.is_object());
            EXPECT_EQ(document["objects"].size(), 1u) << document.dump(2);
            if (document["objects"].size() != 1u) continue;
            EXPECT_EQ(document["objects"][0]["tag"], tag);
            EXPECT_EQ(document["objects"][0]["status"], said.status);
            EXPECT_EQ(document["objects"][0]["texts"], said.texts);
        }
    };
    // The object's one text block becomes a block per line, with its
    // parameters: a block is a string of its own, logged in a call of its own.
    auto blocks = [](const char* parameters, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines)
            text += std::string(text.empty() ? "" : "}, {") + (text.empty() ? "" : parameters) +
                    "\"lines\": " + nlohmann::json::array({line}).dump();
        return text + "}]";
    };
    const char kDimension[] =
        R"("font": 1, "density": 1, "justification": 2, "color": 7, "char_size": 3.5, )";
    const char kNote[] =
        R"("font": 1, "density": 1, "justification": 1, "color": 7, "char_size": 3.5, )";
    for (const std::vector<std::string>& group : hostile_groups()) {
        std::vector<std::string> edited = group;
        edited[0] += " (edited)";
        SCOPED_TRACE("the lines " + nlohmann::json(group).dump());
        {
            SCOPED_TRACE("a dimension's text");
            const std::string texts = blocks(kDimension, group);
            write_edited("before", R"("lines": ["140"]}])", texts, "before.json");
            write_edited("after-moved-dimension", R"("lines": ["140"]}])", texts, "after.json");
            expect_one_object(3001, "dimension", false, group);
        }
        {
            SCOPED_TRACE("a note's text");
            write_edited("before", R"("lines": ["BREAK ALL SHARP EDGES 0.5 X 45"]}])",
                         blocks(kNote, group), "before.json");
            write_edited("after-text-edited", R"("lines": ["BREAK ALL SHARP EDGES 0.3 X 45"]}])",
                         blocks(kNote, edited), "after.json");
            expect_one_object(2003, "note", false, group);
        }
    }
    // The sheet's name is logged by the diagnostics only.
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(std::string("the sheet's name, ") + kAttributionLines[i].first);
        write_edited("before", R"("SHEET 1")", kAttributionLines[i].second, "before.json");
        write_edited("after-moved-dimension", R"("SHEET 1")", kAttributionLines[i].second,
                     "after.json");
        expect_one_object(3001, "dimension", true, {"140"});
    }
#ifdef KESTAL_BUILD32
    // The diagnostics are the 64-bit build's: the 32-bit tool refuses them.
    const kestal_tool_test::ToolRun refused = check("--uad", kSwitches);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--uad"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
#endif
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
