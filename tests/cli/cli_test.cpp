/*
 * kestal-check from the outside: the tool is run in a scratch directory on the
 * bundled examples, and its standard output, standard error, files and exit
 * status are checked against the tool's contract.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestal_test.h"
#include "tool_run.h"

namespace {

using kestal_tool_test::example;
using kestal_tool_test::exists;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A refused command: exit status 2, nothing on standard output and one line
// on standard error that names WHAT.
void expect_refused(const ToolRun& r, const std::string& what) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
    EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
}

// The tool's list for the moved dimension: each coordinate that moved, by 15.
const std::string kMovedFields =
    "    /annotations/4/lines/0/edlines/0/3  128 -> 113  (-15)\n"
    "    /annotations/4/lines/0/edlines/1/3  128 -> 113  (-15)\n"
    "    /annotations/4/lines/1/edlines/0/1  131 -> 116  (-15)\n"
    "    /annotations/4/lines/1/edlines/0/3  131 -> 116  (-15)\n"
    "    /annotations/4/lines/1/edlines/1/1  131 -> 116  (-15)\n"
    "    /annotations/4/lines/1/edlines/1/3  131 -> 116  (-15)\n"
    "    /annotations/4/origin/1             131 -> 116  (-15)\n"
    "    /annotations/4/text_box/location/1  129 -> 114  (-15)\n";

// The moved dimension as the object list shows it: its line and column in
// AFTER (where its description starts: line 60, after four blanks), where
// it lies, its fields.
std::string moved_dimension() {
    return "changed  dimension 3001  recs_wrong\n"
           "    " +
           example("after-moved-dimension") +
           ":60:5: sheet 1000 \"SHEET 1\", view 1002 \"TOP@2\", at (110, 116)\n" + kMovedFields;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/cli." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
    }

    // Runs the tool in the scratch directory with the arguments (already
    // quoted), after the environment assignments given.
    ToolRun run(const std::string& arguments, const std::string& environment = "") {
        return kestal_tool_test::run_in(dir_,
                                        environment + " '" KESTAL_CHECK_PATH "' " + arguments);
    }

    // Writes the example NAME with its one PIECE replaced by INSTEAD as FILE
    // (relative to the scratch directory).
    void write_edited_example(const std::string& name, const std::string& piece,
                              const std::string& instead, const std::string& file) {
        std::string text = read_text(example(name));
        ASSERT_NE(text.find(piece), std::string::npos) << name << " has no " << piece;
        text.replace(text.find(piece), piece.size(), instead);
        ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/" + file, text)) << file;
    }

    std::string dir_;
};

// Each after state of the sheet with its verdict; with a report the counts
// come from its trailer.
TEST_F(CliTest, ExamplesGiveTheirVerdicts) {
    struct Case {
        const char* after;
        int status;
        std::string verdict;
    } cases[] = {
        {"after-unchanged", 0,
         "kestal-check: constant (0 deleted, 0 changed, 0 created; 14 drafting objects tested)\n"},
        {"after-moved-dimension", 1,
         "kestal-check: constancy violated (0 deleted, 1 changed, 0 created; 14 drafting objects "
         "tested)\n"},
        {"after-note-replaced", 1,
         "kestal-check: constancy violated (1 deleted, 0 changed, 1 created; 15 drafting objects "
         "tested)\n"},
        {"after-crosshatch-remade", 0,
         "kestal-check: constant (1 deleted, 0 changed, 1 created; 15 drafting objects tested)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        ToolRun r = run("--report out '" + example("before") + "' '" + example(c.after) + "'");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string report = dir_ + "/out/bracket_sheet_drf.txt";
        const std::string tail = c.verdict + "report: " + report + "\n";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        const std::string text = read_text(report);
        EXPECT_EQ(text.rfind("+++++", 0), 0u) << text;
    }
}

// The report directory is made when missing; without --report nothing is written.
TEST_F(CliTest, ReportOnlyWithReportOption) {
    ToolRun r = run("'" + example("before") + "' '" + example("after-note-replaced") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.out,
        violation_text(15, 1, 0, 1) +
            "deleted  note 2003\n"
            "    " +
            example("before") +
            ":46:5: \"BREAK ALL SHARP EDGES 0.5 X 45\" origin (40, 20, 0), sheet 1000 \"SHEET 1\", "
            "no view\n"
            "created  note 2005\n"
            "    " +
            example("after-note-replaced") +
            ":46:5: \"DEBURR ALL EDGES 0.3 X 45\" origin (40, 20, 0), sheet 1000 \"SHEET 1\", "
            "no view\n"
            "kestal-check: constancy violated (1 deleted, 0 changed, 1 created; 15 "
            "drafting objects tested)\n");
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_ + "')\"").c_str()), 0)
        << "files were written without --report";

    r = run("--report reports/today '" + example("before") + "' '" + example("after-unchanged") +
            "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir_ + "/reports/today/bracket_sheet_drf.txt"));
}

// The host log stays off the terminal: every library line appears once on
// standard output; --log gets exactly the log's text.
TEST_F(CliTest, LogGoesWhereItIsSent) {
    ToolRun r = run("--plain --log host.log '" + example("before") + "' '" +
                    example("after-note-replaced") + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    // The plain mode compares annotations and dimensions only: 9 and the new note.
    EXPECT_EQ(read_text(dir_ + "/host.log"), violation_text(10, 1, 0, 1));
    EXPECT_EQ(occurrences(r.out, "ERROR: Drafting object constancy is violated"), 1u);
    // The log's path is printed absolute, like the report's.
    EXPECT_NE(r.out.find("log: " + dir_ + "/host.log\n"), std::string::npos) << r.out;
}

// With a print function only the objects' failure texts are printed, under
// their tags; the violation lines are not.
TEST_F(CliTest, PrintFunctionShowsObjectTextsWithTags) {
    ToolRun r = run("--print-fn --no-views '" + example("before") + "' '" +
                    example("after-moved-dimension") + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("--- object 3001\nType of failure:  Records are different.\n", 0), 0u)
        << r.out;
    EXPECT_EQ(r.out.find("KESTAL - "), std::string::npos) << r.out;
    // The counts come from the host side and the status from the report, so
    // they are there with a print function too.
    const std::string tail =
        moved_dimension() +
        std::string(
            "kestal-check: constancy violated (0 deleted, 1 changed, 0 created; 9 drafting objects "
            "tested)\n");
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Bad usage and bad part files: exit 2, one message, nothing written.
TEST_F(CliTest, BadUsageAndBadPartFilesExitTwo) {
    {
        std::ofstream bad(dir_ + "/broken.json");
        bad << "{\"format\": \"kestal-part/1\", \"file\": \"x.prt\", \"annotations\": [{\"tag\": "
               "0}]}";
    }
    {
        std::ofstream bad(dir_ + "/truncated.json");
        bad << "{\"format\": \"kestal-part/1\", \"file\": ";
    }
    struct Case {
        const char* name;
        std::string arguments;
        std::string in_message;
    } cases[] = {
        {"no arguments", "", "BEFORE"},
        {"one part file", "'" + example("before") + "'", "AFTER"},
        {"--plain with --no-views", "--plain --no-views a.json b.json", "--no-views"},
        {"unknown option", "--colour a.json b.json", "--colour"},
        {"missing part file", "--report out '" + example("before") + "' missing.json",
         "missing.json"},
        {"bad tag", "--report out broken.json '" + example("after-unchanged") + "'",
         "broken.json: /annotations/0/tag"},
        {"broken JSON", "--report out '" + example("before") + "' truncated.json",
         "truncated.json"},
        {"bad checking level", "--checking-level -1 a.json b.json", "--checking-level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.in_message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(dir_ + "/out")) << "written despite the bad input";
    }
}

// A host error that reaches the tool: the report cannot be created where a
// directory of its name stands.
TEST_F(CliTest, HostErrorExitsThree) {
    ASSERT_EQ(::mkdir((dir_ + "/out").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir_ + "/out/bracket_sheet_drf.txt").c_str(), 0777), 0);
    ToolRun r =
        run("--report out '" + example("before") + "' '" + example("after-unchanged") + "'");
    EXPECT_EQ(r.status, 3);
    // The message names the report's directory: the file could not be made there.
    EXPECT_EQ(r.err, "kestal-check: out: host error -1: cannot create the file\n");
}

// The README's first command: the library's lines as they stand, then the
// moved dimension with the fields that differ, old and new value, aligned.
TEST_F(CliTest, ReadmeCommandShowsTheMovedDimensionsFields) {
    ToolRun r =
        run("--report out '" + example("before") + "' '" + example("after-moved-dimension") + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
#ifdef KESTAL_BUILD32
    // The earlier generation prints no rule lines around a generic failure.
    const std::string library =
        "\nObject Type: 26\nObject Subtype: 1\n\nType of failure:  Records are different.\n"
        "\nObject = 3001\n";
#else
    const std::string rule = "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
    const std::string library =
        "\n" + rule +
        "\nObject Type: 26\nObject Subtype: 1\nType of failure:  Records are different.\n"
        "\nObject = 3001\n" +
        rule + "\n\n";
#endif
    const std::string expected =
        library + violation_text(14, 0, 1, 0) + moved_dimension() +
        "kestal-check: constancy violated (0 deleted, 1 changed, 0 created; 14 drafting objects "
        "tested)\n"
        "report: " +
        dir_ + "/out/bracket_sheet_drf.txt\n";
    EXPECT_EQ(r.out, expected);
}

// The object list names the part file an object starts in as it was given:
// a control character in its name is shown escaped, a byte that is not
// UTF-8 as U+FFFD, so the line stays one line of text.
TEST_F(CliTest, ObjectListShowsAHostilePartFileNameEscaped) {
    const std::string name = "a\x1b[2J\x07\xff.json";
    ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/" + name,
                                             read_text(example("after-moved-dimension"))));
    ToolRun r = run("'" + example("before") + "' " + kestal_tool_test::quote(name));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\n    a\\u001B[2J\\u0007\xEF\xBF\xBD.json:60:5: sheet 1000 \"SHEET 1\", "
                         "view 1002 \"TOP@2\", at (110, 116)\n"),
              std::string::npos)
        << r.out;
}

// A changed attribute is listed under the note whose text shows it; a
// remade crosshatch pair is tolerated; a replaced note is one deleted and
// one created, by tag.
TEST_F(CliTest, ObjectListNamesEveryObjectByTag) {
    // Each object's second line opens with where its description starts:
    // AFTER's line and column, BEFORE's for a deleted object.
    const auto at = [](const char* file, const char* line) {
        return "    " + example(file) + ":" + line + ":5: ";
    };
    struct Case {
        const char* after;
        std::string list;
    } cases[] = {
        {"after-attribute-changed", "changed  note 2001  text_wrong\n" +
                                        at("after-attribute-changed", "34") +
                                        "sheet 1000 \"SHEET 1\", no view, at (300, 20)\n"
                                        "    /attributes/REV  \"[-C-]{+D+}\"\n"},
        {"after-crosshatch-remade",
         "tolerated  crosshatch 4001  remade crosshatch, deleted\n" + at("before", "96") +
             "origin (350, 190, 0), sheet 1000 \"SHEET 1\", view 1005 \"SECTION A-A@5\"\n"
             "tolerated  crosshatch 4003  remade crosshatch, created\n" +
             at("after-crosshatch-remade", "96") +
             "origin (350, 190, 0), sheet 1000 \"SHEET 1\", view 1005 \"SECTION A-A@5\"\n"},
        {"after-note-replaced",
         "deleted  note 2003\n" + at("before", "46") +
             "\"BREAK ALL SHARP EDGES 0.5 X 45\" origin (40, 20, 0), sheet 1000 \"SHEET 1\", no "
             "view\n"
             "created  note 2005\n" +
             at("after-note-replaced", "46") +
             "\"DEBURR ALL EDGES 0.3 X 45\" origin (40, 20, 0), sheet 1000 \"SHEET 1\", no view\n"},
        {"after-text-edited",
         "changed  note 2003  text_wrong\n" + at("after-text-edited", "46") +
             "sheet 1000 \"SHEET 1\", no view, at (40, 20)\n"
             "    /annotations/2/texts/0/lines/0  \"BREAK ALL SHARP EDGES 0.[-5-]{+3+} X 45\"\n"},
        {"after-view-borders-moved", "changed  view 1004  borders_wrong\n" +
                                         at("after-view-borders-moved", "23") +
                                         "sheet 1000 \"SHEET 1\", no view, at (350, 80)\n"
                                         "    /views/3/borders/0  310 -> 306  (-4)\n"
                                         "    /views/3/borders/1  40 -> 36  (-4)\n"
                                         "    /views/3/borders/2  400 -> 404  (+4)\n"
                                         "    /views/3/borders/3  120 -> 124  (+4)\n"},
        {"after-unchanged", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        ToolRun r = run("--report out '" + example("before") + "' '" + example(c.after) + "'");
        const std::size_t verdict = r.out.find("kestal-check: ");
        ASSERT_NE(verdict, std::string::npos) << r.out;
        const std::size_t start = r.out.size() > 0 ? r.out.rfind("\n\n", verdict) : 0;
        const std::string before_verdict =
            r.out.substr(start == std::string::npos ? 0 : start + 2,
                         verdict - (start == std::string::npos ? 0 : start + 2));
        EXPECT_EQ(before_verdict, c.list) << r.out;
    }
}

// The report is named after the work part the check reads: AFTER's file.
TEST_F(CliTest, ReportIsNamedAfterTheWorkPartAfterTheUpdate) {
    ASSERT_NO_FATAL_FAILURE(
        write_edited_example("after-unchanged", "/projects/pump/drawings/bracket_sheet.prt",
                             "/projects/pump/drawings/renamed_sheet.prt", "after.json"));
    ToolRun r = run("--report out '" + example("before") + "' after.json");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir_ + "/out/renamed_sheet_drf.txt"));
    EXPECT_FALSE(exists(dir_ + "/out/bracket_sheet_drf.txt"));
}

// Outcomes are coloured only on a terminal (a pseudo-terminal from script(1)
// here) and only while NO_COLOR is not set; a file never gets colour.
TEST_F(CliTest, ColourOnlyOnATerminalWithoutNoColor) {
    const std::string tool_run = std::string("'") + KESTAL_CHECK_PATH + "' '" + example("before") +
                                 "' '" + example("after-note-replaced") + "'";
    const auto on_terminal = [&](const std::string& environment) {
        const std::string command = "cd '" + dir_ + "' && " + environment + " script -q -e -c \"" +
                                    tool_run + "\" /dev/null </dev/null >tty.txt 2>&1";
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
        return read_text(dir_ + "/tty.txt");
    };
    std::string out = on_terminal("env -u NO_COLOR");
    EXPECT_NE(out.find("\x1b[31mdeleted\x1b[0m  note 2003"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[32mcreated\x1b[0m  note 2005"), std::string::npos) << out;
    out = on_terminal("NO_COLOR=1");
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find("deleted  note 2003"), std::string::npos) << out;
    ToolRun r = run("'" + example("before") + "' '" + example("after-note-replaced") + "'",
                    "env -u NO_COLOR");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// With SOURCE_DATE_EPOCH two runs a second apart write the same bytes.
TEST_F(CliTest, SourceDateEpochGivesIdenticalFiles) {
    const std::string arguments = "--report out --json result.json --junit result.xml '" +
                                  example("before") + "' '" + example("after-moved-dimension") +
                                  "'";
    std::vector<std::string> first;
    for (int i = 0; i < 2; ++i) {
        if (i == 1) ::sleep(1);
        ToolRun r = run(arguments, "SOURCE_DATE_EPOCH=1766016000 TZ=XYZ-5");
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> files = {read_text(dir_ + "/out/bracket_sheet_drf.txt"),
                                          read_text(dir_ + "/result.json"),
                                          read_text(dir_ + "/result.xml")};
        if (i == 0) {
            first = files;
            EXPECT_NE(files[0].find("\nThu Dec 18 00:00:00 2025\n"), std::string::npos) << files[0];
        } else {
            EXPECT_EQ(files, first);
        }
    }
}

// The manual page takes its date from SOURCE_DATE_EPOCH as the report does:
// a number of seconds since 1970 that is a date, else today's. A value too
// large for a date is no crash.
TEST_F(CliTest, TheManualPageTakesItsDateAsTheReportDoes) {
    ToolRun today = run("--generate man", "env -u SOURCE_DATE_EPOCH");
    ASSERT_EQ(today.status, 0) << today.err;
    const std::string today_line = today.out.substr(0, today.out.find('\n'));
    const char* cases[][2] = {
        {"86400", ".TH KESTAL-CHECK 1 1970-01-02 "},
        {"2147483647", ".TH KESTAL-CHECK 1 2038-01-19 "},
        {"99999999999999999", nullptr},
        {"9223372036854775807", nullptr},
        {"99999999999999999999", nullptr},
        {"-99999999999999999", nullptr},
        {"12x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        ToolRun r = run("--generate man", std::string("SOURCE_DATE_EPOCH=") + c[0]);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string line = r.out.substr(0, r.out.find('\n'));
        if (c[1]) {
            EXPECT_EQ(line.rfind(c[1], 0), 0u) << line;
        } else {
            EXPECT_EQ(line, today_line);
        }
    }
}

TEST_F(CliTest, VersionNamesTheLibraryAndTheBuild) {
    ToolRun r = run("--version");
    EXPECT_EQ(r.status, 0);
#ifdef KESTAL_BUILD32
    EXPECT_EQ(r.out.rfind("kestal-check 1.0.0 (libkestal 1.0.0, 32-bit", 0), 0u) << r.out;
#else
    EXPECT_EQ(r.out.rfind("kestal-check 1.0.0 (libkestal 1.0.0, 64-bit", 0), 0u) << r.out;
#endif
    EXPECT_EQ(r.out.back(), '\n');
    // The second line names the library loaded (conventions_test.cpp).
    EXPECT_EQ(occurrences(r.out, "\n"), 2u);
    EXPECT_NE(r.out.find("\nlibkestal: /"), std::string::npos) << r.out;
}

// Every usage error is one line on standard error naming the option, exit 2.
TEST_F(CliTest, UsageErrorsAreOneLine) {
    const std::string parts = " '" + example("before") + "' '" + example("after-unchanged") + "'";
    const char* cases[][2] = {
        {"--tolerance nan", "--tolerance"},
        {"--tolerance inf", "--tolerance"},
        {"--tolerance -inf", "--tolerance"},
        {"--tolerance 1e400", "--tolerance"},
        {"--tolerance 1e39", "--tolerance"},
        {"--tolerance 0.1x", "--tolerance"},
        {"--tolerance ''", "--tolerance"},
        {"--checking-level ' -1'", "--checking-level"},
        {"--checking-level -1", "--checking-level"},
        {"--checking-level 1.5", "--checking-level"},
        {"--checking-level 99999999999", "--checking-level"},
        {"--format xml", "--format"},
        {"--colour", "--colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        ToolRun r = run(std::string(c[0]) + parts);
        expect_refused(r, c[1]);
        EXPECT_EQ(r.err.rfind("kestal-check: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("--help"), std::string::npos) << r.err;
    }
    // The reason says what the option takes, in the user's words: no range
    // for a fraction, and only the three format names (no number, no other case).
    const std::string level =
        "kestal-check: --checking-level: must be a whole number from 0 to "
        "2147483647, not ";
    const std::string format = "kestal-check: --format: must be text, json or github, not ";
    const char* reasons[][2] = {
        {"--checking-level 1.5", "1.5"},
        {"--checking-level ''", "empty"},
        {"--checking-level ' -1'", " -1"},
        {"--checking-level -1", "-1"},
        {"--checking-level 2147483648", "2147483648"},
        {"--checking-level 99999999999", "99999999999"},
        {"--format xml", "xml"},
        {"--format 1", "1"},
        {"--format 0", "0"},
        {"--format JSON", "JSON"},
        {"--format ''", ""},
    };
    for (const auto& c : reasons) {
        SCOPED_TRACE(c[0]);
        ToolRun r = run(std::string(c[0]) + parts);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, (c[0][2] == 'c' ? level : format) + c[1] + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(run("--checking-level 2147483647" + parts).status, 0);
    // A negative tolerance is the library's to judge: it fails every real.
    ToolRun r = run("--tolerance -0.5" + parts);
    EXPECT_EQ(r.status, 1) << r.err;
}

// "--NAME=" gives NAME the empty value, as "--NAME ''" does: the next word
// is never taken for the value (so "--log= --plain" neither writes a log
// named "--plain" nor leaves --plain out). A word that is itself a value,
// or that follows "--", stays as it is.
TEST_F(CliTest, AnEmptyJoinedValueIsTheOptionsEmptyValue) {
    const std::string parts =
        " '" + example("before") + "' '" + example("after-moved-dimension") + "'";
    ASSERT_TRUE(kestal_tool_test::write_text(
        dir_ + "/m.txt", example("before") + " " + example("after-moved-dimension") + "\n"));
    ASSERT_EQ(run("batch --manifest m.txt --out night --json night.json -q").status, 1);
    struct Case {
        std::string joined, apart;
        const char* taken;  // the word after "--NAME=" that must not become a file
    } cases[] = {
        {"--json=" + parts, "--json ''" + parts, nullptr},
        {"--log= --plain" + parts, "--log '' --plain" + parts, "--plain"},
        {"--junit= --json j.json" + parts, "--junit '' --json j.json" + parts, "--json"},
        {"--tolerance= --plain" + parts, "--tolerance '' --plain" + parts, nullptr},
        {"--report= --plain" + parts, "--report '' --plain" + parts, "--plain"},
        {"batch --out= --manifest m.txt", "batch --out '' --manifest m.txt", "--manifest"},
        {"batch --manifest m.txt --html= --quiet", "batch --manifest m.txt --html '' --quiet",
         "--quiet"},
        {"accept night.json --waivers w.json --reason= -q",
         "accept night.json --waivers w.json --reason '' -q", "-q"},
        {"merge night.json --json= -q", "merge night.json --json '' -q", "-q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joined);
        const ToolRun joined = run(c.joined);
        const ToolRun apart = run(c.apart);
        EXPECT_EQ(joined.status, 2) << joined.err;
        EXPECT_EQ(joined.status, apart.status);
        EXPECT_EQ(joined.err, apart.err);
        EXPECT_EQ(joined.out, apart.out);
        if (c.taken) {
            EXPECT_FALSE(kestal_tool_test::exists(dir_ + "/" + c.taken));
        }
    }
    // As a value, "--json=" is a file name; after "--", a part file's.
    EXPECT_EQ(run("--log --json=" + parts).status, 1);
    EXPECT_TRUE(kestal_tool_test::exists(dir_ + "/--json="));
    ToolRun r = run("-- --json= '" + example("before") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("kestal-check: --json=: ", 0), 0u) << r.err;
}

// A word the parse leaves unread is a usage error of the command given,
// wherever it stands: an unknown option before the command's name, and the
// words after a command's "--" that the parser library hands on unread.
// Nothing runs.
TEST_F(CliTest, NoWordOfACommandLineIsLeftUnread) {
    ASSERT_TRUE(kestal_tool_test::write_text(
        dir_ + "/m.txt", example("before") + " " + example("after-moved-dimension") + "\n"));
    ASSERT_EQ(run("batch --manifest m.txt --out night --json night.json -q").status, 1);
    const char* cases[][2] = {
        {"--bogus batch --manifest m.txt --out o -q", "kestal-check batch: unknown option --bogus"},
        {"batch --manifest m.txt --out o -q -- --x", "kestal-check batch: unknown option --x"},
        {"merge night.json --json o -q -- --x", "kestal-check merge: unknown option --x"},
        {"accept -- night.json --waivers o --reason r",
         "kestal-check accept: --waivers comes after \"--\", after which no word is an option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        const ToolRun r = run(c[0]);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(c[1]) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(kestal_tool_test::exists(dir_ + "/o"));
    }
    // "--" still ends a command's options before its arguments.
    EXPECT_EQ(run("merge -q -- night.json").status, 1);
}

TEST_F(CliTest, HelpOffersWhatTheBuildHas) {
    ToolRun r = run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* option :
         {"--plain", "--no-views", "--report", "--print-fn", "--log", "--tolerance",
          "--checking-level", "--format", "--json", "--junit", "--html", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
#ifdef KESTAL_BUILD32
    EXPECT_EQ(r.out.find("--uad"), std::string::npos) << r.out;
#else
    EXPECT_NE(r.out.find("--uad"), std::string::npos) << r.out;
#endif
    // The format's values as a user types them, not the parser's internals.
    EXPECT_NE(r.out.find("--format text|json|github "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("->"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" OR "), std::string::npos) << r.out;
}

// Each command's help: how it is called, its options with their values'
// names only (no type or range of the parser's), its exit statuses and
// examples; the tool's own help lists the commands.
TEST_F(CliTest, HelpOfEachCommandIsComplete) {
    struct Case {
        const char* words;
        const char* usage;
        std::vector<std::string> present;
    } cases[] = {
        {"--help",
         "Usage: kestal-check [OPTIONS] BEFORE AFTER\n",
         {"\nCommands:\n  batch ", "\n  merge ", "\n  --tolerance T ", "\n  0    constant\n",
          "\n  3    a host error", "\nExamples:\n  kestal-check "}},
        {"batch --help",
         "Usage: kestal-check batch (--dir DIR | --manifest FILE) [OPTIONS]\n",
         {"\n  -j,--jobs N ", "\n  --timeout SECONDS ", "\n  --out DIR ", "; default kestal-batch",
          "\nOptions of each pair's check:\n  --plain ", "\n  --tolerance T ",
          "\n  4    a pair crashed or timed out\n", "\n  130  interrupted",
          "\nExamples:\n  kestal-check batch "}},
        {"merge --help",
         "Usage: kestal-check merge SHARD... [OPTIONS]\n",
         {"\n  SHARD ", "\n  --json FILE ", "\nExamples:\n  kestal-check merge "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ToolRun r = run(c.words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        for (const std::string& part : c.present)
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        for (const char* leftover :
             {"TEXT", "REQUIRED", "UINT", "FLOAT", " in [", ":T", "Excludes"})
            EXPECT_EQ(r.out.find(leftover), std::string::npos) << leftover << "\n" << r.out;
    }
}

// Workflow annotations: one ::error per object, file and title escaped as
// properties, the message as data, so that no text can end the command.
TEST_F(CliTest, GithubAnnotationsAreEscaped) {
    ASSERT_EQ(::mkdir((dir_ + "/in,put:s").c_str(), 0777), 0);
    ASSERT_NO_FATAL_FAILURE(write_edited_example(
        "after-text-edited", "BREAK ALL SHARP EDGES 0.3 X 45", "100% OFF", "in,put:s/after.json"));
    ToolRun r = run("--format github '" + example("before") + "' 'in,put:s/after.json'");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string expected =
        "::error file=in%2Cput%3As/after.json,line=46,col=5,title=kestal-check%3A note 2003 "
        "changed "
        "(text_wrong)::status: text_wrong%0AObject Text: BREAK ALL SHARP EDGES 0.5 X 45%0A"
        "Object Origin: (40, 20, 0)%0A"
        "Type of Failure:  Unmatched text on object.%0A"
        "sheet 1000 \"SHEET 1\", no view, at (40, 20)%0A"
        "/annotations/2/texts/0/lines/0: \"[-BREAK ALL SHARP EDGES 0.5 X 45-]{+100%25 OFF+}\"\n"
        "kestal-check: constancy violated (0 deleted, 1 changed, 0 created; 14 drafting objects "
        "tested)\n";
    EXPECT_EQ(r.out, expected);

    r = run("--format github '" + example("before") + "' '" + example("after-note-replaced") + "'");
    EXPECT_EQ(occurrences(r.out, "::error "), 2u) << r.out;
    EXPECT_NE(r.out.find("title=kestal-check%3A note 2003 deleted::"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("title=kestal-check%3A note 2005 created::"), std::string::npos) << r.out;
}

// Each failing object's JUnit case says where the object starts, as the text
// list does ("FILE:LINE:COL: " in front of where it lies): a deleted object's
// place in BEFORE, any other's in AFTER.
TEST_F(CliTest, JunitFailureSaysWhereTheObjectStarts) {
    const struct {
        const char* after;
        const char* name;
        std::string where;
    } cases[] = {
        {"after-moved-dimension", "dimension 3001",
         example("after-moved-dimension") +
             ":60:5: sheet 1000 &quot;SHEET 1&quot;, view 1002 &quot;TOP@2&quot;, at (110, 116)"},
        {"after-note-replaced", "note 2003",
         example("before") +
             ":46:5: &quot;BREAK ALL SHARP EDGES 0.5 X 45&quot; origin (40, 20, 0), sheet 1000 "
             "&quot;SHEET 1&quot;, no view"},
        {"after-note-replaced", "note 2005",
         example("after-note-replaced") +
             ":46:5: &quot;DEBURR ALL EDGES 0.3 X 45&quot; origin (40, 20, 0), sheet 1000 "
             "&quot;SHEET 1&quot;, no view"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r =
            run("--junit result.xml '" + example("before") + "' '" + example(c.after) + "'");
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string junit = read_text(dir_ + "/result.xml");
        const std::size_t at = junit.find("name=\"" + std::string(c.name) + "\"");
        ASSERT_NE(at, std::string::npos) << junit;
        const std::size_t body = junit.find("\">", junit.find("<failure", at)) + 2;
        const std::string failure = junit.substr(body, junit.find("</failure>", body) - body);
        EXPECT_NE(("\n" + failure).find("\n" + c.where + "\n"), std::string::npos) << failure;
    }
}

// An output that names a part file, by identity, is refused before anything
// runs; so is one output named twice. The part files stay as they were.
TEST_F(CliTest, OutputsNamingAPartFileAreRefused) {
    const std::string before_text = read_text(example("before"));
    ASSERT_EQ(std::system(("cp '" + example("before") + "' '" + dir_ + "/before.json' && cp '" +
                           example("after-unchanged") + "' '" + dir_ + "/after.json' && ln '" +
                           dir_ + "/after.json' '" + dir_ + "/hard.json' && ln -s before.json '" +
                           dir_ + "/soft.json'")
                              .c_str()),
              0);
    const std::string after_text = read_text(dir_ + "/after.json");
    const char* cases[][2] = {
        {"--json hard.json", "hard.json"},
        {"--junit soft.json", "soft.json"},
        {"--log ./before.json", "before.json"},
        {"--html after.json", "after.json"},
        {"--json same.json --junit ./same.json", "same.json"},
        {"--json out.json --log out.json", "out.json"},
        {"--json missing/dir/out.json", "missing/dir"},
        {"--junit .", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        ToolRun r = run(std::string(c[0]) + " --report rep before.json after.json");
        expect_refused(r, c[1]);
        EXPECT_FALSE(exists(dir_ + "/rep"));
        EXPECT_FALSE(exists(dir_ + "/same.json"));
        EXPECT_FALSE(exists(dir_ + "/out.json"));
    }
    EXPECT_EQ(read_text(dir_ + "/before.json"), before_text);
    EXPECT_EQ(read_text(dir_ + "/after.json"), after_text);
    EXPECT_EQ(std::system(("test -L '" + dir_ + "/soft.json'").c_str()), 0);
}

// Outputs are replaced whole through a temporary name beside them; nothing
// temporary is left. A link at the name stays, its target replaced; the
// tool's own standard output (/dev/stdout) is written through.
TEST_F(CliTest, OutputsReplaceTheirFileWhole) {
    {
        std::ofstream old(dir_ + "/result.xml");
        old << "old";
    }
    {
        std::ofstream old(dir_ + "/elsewhere.json");
        old << "old";
    }
    ASSERT_EQ(::symlink("elsewhere.json", (dir_ + "/result.json").c_str()), 0);
    ToolRun r = run("--json result.json --junit result.xml '" + example("before") + "' '" +
                    example("after-unchanged") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::system(("test -L '" + dir_ + "/result.json'").c_str()), 0);
    EXPECT_EQ(read_text(dir_ + "/elsewhere.json").rfind("{\n  \"format\": \"kestal-result/2\",", 0),
              0u);
    EXPECT_EQ(read_text(dir_ + "/result.xml").rfind("<?xml", 0), 0u);
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_ + "' | grep '^\\.')\"").c_str()), 0)
        << "a temporary file was left";
    r = run("--format github --json /dev/stdout '" + example("before") + "' '" +
            example("after-unchanged") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\n  \"format\": \"kestal-result/2\",", 0), 0u) << r.out;
    // A device takes every output written to it in turn: two outputs may share it.
    r = run("--json /dev/null --junit /dev/null --html /dev/null --log /dev/null '" +
            example("before") + "' '" + example("after-moved-dimension") + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // So may a pipe: both files reach the reader of standard output.
    r = kestal_tool_test::run_in(dir_, "{ '" KESTAL_CHECK_PATH
                                       "' --json /dev/stdout --junit "
                                       "/dev/stdout '" +
                                           example("before") + "' '" + example("after-unchanged") +
                                           "'; echo exit $?; } | cat");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\nexit 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"format\": \"kestal-result/2\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<?xml"), std::string::npos) << r.out;
}

// A log that cannot be written is a host error: exit 3, one message, no
// "log:" line, nothing left behind.
TEST_F(CliTest, LogThatCannotBeWrittenIsAHostError) {
    ToolRun r = run("--log /dev/full --report out --json result.json '" + example("before") +
                    "' '" + example("after-moved-dimension") + "'");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("kestal-check: /dev/full: the host log cannot be written: ", 0), 0u)
        << r.err;
    EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(r.out.find("log: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("kestal-check: constancy violated"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir_ + "/out"));
    EXPECT_FALSE(exists(dir_ + "/result.json"));
    // A device that takes the log is written as it is, and never replaced.
    r = run("--log /dev/null '" + example("before") + "' '" + example("after-moved-dimension") +
            "'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("log: /dev/null\n"), std::string::npos) << r.out;
}

// A failed run removes what it made, never what was there: a dangling link
// given as the report directory stays.
TEST_F(CliTest, FailedRunKeepsADanglingReportLink) {
    ASSERT_EQ(::symlink("nowhere/reports", (dir_ + "/out").c_str()), 0);
    ToolRun r =
        run("--report out '" + example("before") + "' '" + example("after-unchanged") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("out"), std::string::npos) << r.err;
    EXPECT_EQ(std::system(("test -L '" + dir_ + "/out'").c_str()), 0) << "the link was removed";
    // With a host error later in the run, too: the link leads to a directory
    // in which the report's place is taken.
    ASSERT_EQ(::mkdir((dir_ + "/nowhere").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir_ + "/nowhere/reports").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir_ + "/nowhere/reports/bracket_sheet_drf.txt").c_str(), 0777), 0);
    r = run("--report out '" + example("before") + "' '" + example("after-unchanged") + "'");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(std::system(("test -L '" + dir_ + "/out' && test -d '" + dir_ +
                           "/nowhere/reports/bracket_sheet_drf.txt'")
                              .c_str()),
              0);
}

// A text cut by the library's 1024-byte bound inside a character reaches
// JSON, JUnit and workflow annotations with U+FFFD in its place.
TEST_F(CliTest, CutCharactersBecomeReplacementCharacters) {
    std::string after = read_text(example("after-text-edited"));
    const std::string edited = "BREAK ALL SHARP EDGES 0.3 X 45";
    std::string before = read_text(example("before"));
    const std::string old_text = "BREAK ALL SHARP EDGES 0.5 X 45";
    std::string long_text;
    for (int i = 0; i < 700; ++i) long_text += "\xC3\xA9";  // é
    // "Object Text: xx" and 504 of them fill 1023 bytes: the cut splits the next.
    before.replace(before.find(old_text), old_text.size(), "xx" + long_text);
    after.replace(after.find(edited), edited.size(), "yy" + long_text);
    {
        std::ofstream b(dir_ + "/before.json"), a(dir_ + "/after.json");
        b << before;
        a << after;
    }
    for (const char* format : {"json", "github"}) {
        SCOPED_TRACE(format);
        ToolRun r =
            run(std::string("--format ") + format + " --junit result.xml before.json after.json");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("\xEF\xBF\xBD"), std::string::npos) << r.out;
        EXPECT_NE(read_text(dir_ + "/result.xml").find("\xEF\xBF\xBD"), std::string::npos);
    }
}

#ifdef KESTAL_BUILD32
TEST_F(CliTest, DiagnosticsAreRefusedInThe32BitBuild) {
    ToolRun r = run("--uad '" + example("before") + "' '" + example("after-unchanged") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--uad"), std::string::npos) << r.err;
}
#else
// Under --uad without --log the host log, where the diagnostics go, is
// written beside the report and the tool says where.
TEST_F(CliTest, DiagnosticsLogBesideTheReport) {
    ToolRun r = run("--uad --report out '" + example("before") + "' '" +
                    example("after-moved-dimension") + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string log_path = "out/kestal-check.log";
    EXPECT_NE(r.out.find("log: " + dir_ + "/" + log_path + "\n"), std::string::npos) << r.out;
    const std::string log = read_text(dir_ + "/" + log_path);
    // The banners come before the comparison's texts, which end the log.
    const std::size_t first_failure = log.find("Object = 3001");
    ASSERT_NE(first_failure, std::string::npos) << log;
    EXPECT_NE(log.find("Update All Drawings"), std::string::npos) << log;
    EXPECT_LT(log.find("Update All Drawings"), first_failure);
    const std::string end = violation_text(14, 0, 1, 0);
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

// The update diagnostics decide "annotation" by the host's class id, as the
// rest of the library does: a note whose host object is of another class is
// dumped with no algorithm version and, in the plain mode, no origin.
TEST_F(CliTest, ADumpOfANoteOfAnotherClassShowsNoAnnotationData) {
    const std::string note =
        "{\"tag\": 3, \"class\": \"CLASS\", \"texts\": [{\"lines\": [\"TEXT\"]}], "
        "\"origin\": [5, 6, 0], \"algorithm_version\": 7}";
    auto part = [&](const char* cls, const char* text) {
        std::string n = note;
        n.replace(n.find("CLASS"), 5, cls);
        n.replace(n.find("TEXT"), 4, text);
        return "{\"format\": \"kestal-part/1\", \"file\": \"/parts/rm.prt\", \"annotations\": [" +
               n + "]}";
    };
    setenv("UAD_debug", "1", 1);
    setenv("UAD_debug_dump_data", "1", 1);
    for (const char* cls : {"RM_entity", "ANNOT_annotation"}) {
        SCOPED_TRACE(cls);
        std::ofstream(dir_ + "/before.json") << part(cls, "NOTE");
        std::ofstream(dir_ + "/after.json") << part(cls, "NOTE 2");
        ToolRun r = run("--plain --uad --log log.txt before.json after.json");
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string log = read_text(dir_ + "/log.txt");
        const bool annotation = std::string(cls) == "ANNOT_annotation";
        EXPECT_EQ(occurrences(log, "  Pre-Update Object Info:\n    Tag: 3\n"), 1u) << log;
        EXPECT_EQ(occurrences(log, "  Post-Update Object Info:\n    Tag: 3\n"), 1u) << log;
        EXPECT_EQ(occurrences(log, "    Class: " + std::string(cls) + "\n"), 2u) << log;
        const std::string version =
            annotation ? "    Annotation algorithm version: Drafting algorithm version 7\n"
                       : "    Annotation algorithm version: Unknown\n";
        EXPECT_EQ(occurrences(log, version), 2u) << log;
        EXPECT_EQ(occurrences(log, "    Origin: (5, 6, 0)\n"), annotation ? 2u : 0u) << log;
        EXPECT_EQ(occurrences(log, "    Origin:"), annotation ? 2u : 0u) << log;
    }
    unsetenv("UAD_debug");
    unsetenv("UAD_debug_dump_data");
}
#endif

}  // namespace

// The allocator's debugging guards change nothing but the simulated host's
// allocator: every example gives the same output, report and status by
// default (no guards), with --fast over the suites' KESTAL_HOSTSIM_GUARDS,
// and with --guards.
TEST_F(CliTest, GuardedAllocatorGivesTheSameOutput) {
    // The reports are compared byte for byte: a fixed date line for every run.
    const std::string date = "SOURCE_DATE_EPOCH=1700000000";
    const struct {
        const char* dir;
        const char* environment;
        const char* option;
    } ways[] = {
        {"default", "env -u KESTAL_HOSTSIM_GUARDS", ""},
        {"fast", "KESTAL_HOSTSIM_GUARDS=1", "--fast"},
        {"guards-env", "KESTAL_HOSTSIM_GUARDS=1", ""},
    };
    for (const char* after : {"after-unchanged", "after-moved-dimension", "after-note-replaced",
                              "after-crosshatch-remade", "after-text-edited"}) {
        SCOPED_TRACE(after);
        const std::string files = "'" + example("before") + "' '" + example(after) + "'";
        ToolRun guarded = run("--guards --print-fn --report guarded " + files,
                              date + " env -u KESTAL_HOSTSIM_GUARDS");
        for (const auto& way : ways) {
            SCOPED_TRACE(way.dir);
            ToolRun other =
                run(std::string(way.option) + " --print-fn --report " + way.dir + " " + files,
                    date + " " + way.environment);
            EXPECT_EQ(other.status, guarded.status);
            EXPECT_EQ(other.err, "");
            std::string expected = guarded.out;
            const std::string mark = "/" + std::string(way.dir) + "/";
            for (std::size_t at; (at = expected.find("/guarded/")) != std::string::npos;)
                expected.replace(at, 9, mark);
            EXPECT_EQ(other.out, expected);
            EXPECT_EQ(read_text(dir_ + "/" + way.dir + "/bracket_sheet_drf.txt"),
                      read_text(dir_ + "/guarded/bracket_sheet_drf.txt"));
        }
    }
}
