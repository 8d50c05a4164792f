/*
 * kestal-check from the outside: the tool is run in a scratch directory on the
 * bundled examples, and its standard output, standard error, files and exit
 * status are checked against the tool's contract.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string example(const std::string& name) {
    return std::string(KESTAL_EXAMPLES_DIR) + "/sheet/" + name + ".json";
}

// The three lines of a violated constancy, each with its own newline and the
// one the library's output adds.
std::string violation_text(int total, int deleted, int changed, int created) {
    return "KESTAL - Total number of drafting objects compared " + std::to_string(total) +
           "\n\n" + "KESTAL - " + std::to_string(deleted) + " obj deleted, " +
           std::to_string(changed) + " obj changed, " + std::to_string(created) +
           " obj created after update\n\n" + "ERROR: Drafting object constancy is violated\n\n";
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("KESTAL_TEST_TMP");
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(base ? base : "/tmp/kestal-tests") + "/cli." + info->name();
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    }

    // Runs the tool in the scratch directory with the arguments (already quoted).
    ToolRun run(const std::string& arguments) {
        const std::string command = "cd '" + dir_ + "' && '" KESTAL_CHECK_PATH "' " + arguments +
                                    " >stdout.txt 2>stderr.txt";
        const int raw = std::system(command.c_str());
        ToolRun result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = read_text(dir_ + "/stdout.txt");
        result.err = read_text(dir_ + "/stderr.txt");
        std::remove((dir_ + "/stdout.txt").c_str());
        std::remove((dir_ + "/stderr.txt").c_str());
        return result;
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
    EXPECT_EQ(r.out, violation_text(15, 1, 0, 1) +
                         "deleted  note 2003\n"
                         "created  note 2005\n"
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
    // The counts come from the host side, so they are there with a print function too.
    const std::string tail =
        "changed  dimension 3001\n"
        "    /annotations/4/lines/0/edlines/0  [40, 140, 40, 128] -> [40, 140, 40, 113]\n"
        "    /annotations/4/lines/0/edlines/1  [180, 140, 180, 128] -> [180, 140, 180, 113]\n"
        "    /annotations/4/lines/1/edlines/0  [40, 131, 102, 131] -> [40, 116, 102, 116]\n"
        "    /annotations/4/lines/1/edlines/1  [118, 131, 180, 131] -> [118, 116, 180, 116]\n"
        "    /annotations/4/origin             [110, 131, 0] -> [110, 116, 0]\n"
        "    /annotations/4/text_box/location  [103, 129, 0] -> [103, 114, 0]\n"
        "kestal-check: constancy violated (0 deleted, 1 changed, 0 created; 9 drafting objects "
        "tested)\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Bad usage and bad part files: exit 2, one message, nothing written.
TEST_F(CliTest, BadUsageAndBadPartFilesExitTwo) {
    {
        std::ofstream bad(dir_ + "/broken.json");
        bad << "{\"format\": \"kestal-part/1\", \"file\": \"x.prt\", \"annotations\": [{\"tag\": 0}]}";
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
    ToolRun r = run("--report out '" + example("before") + "' '" + example("after-unchanged") + "'");
    EXPECT_EQ(r.status, 3);
    // The message names the report's directory: the file could not be made there.
    EXPECT_EQ(r.err, "kestal-check: out: host error -1: cannot create the file\n");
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
#endif

}  // namespace
