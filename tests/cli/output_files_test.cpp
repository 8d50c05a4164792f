/*
 * What the tool writes, seen from outside: every file goes through one writer
 * (each output option of the single check, the batch and merge, given a
 * symbolic link, a dangling link, a named pipe or a device node, keeps the
 * link, its target replaced whole, and writes through the pipe and the
 * device), "-" and standard output checked as any file, the report never
 * replaced, and outside text repaired or escaped where the tool shows it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_run.h"

namespace {

using kestal_tool_test::example;
using kestal_tool_test::quote;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;

class OutputFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/output_files." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
        ASSERT_EQ(::mkdir((dir_ + "/real").c_str(), 0755), 0);
        ASSERT_TRUE(kestal_tool_test::write_text(
            dir_ + "/m.txt", example("before") + " " + example("after-unchanged") + "\n"));
        // A shard for merge: the one slice of a batch of one pair.
        ToolRun shard = run("batch --manifest m.txt --out shard --json shard.json");
        ASSERT_EQ(shard.status, 0) << shard.err;
    }

    ToolRun run(const std::string& arguments, const std::string& before = "") {
        return kestal_tool_test::run_in(dir_, "{ " + before + "'" KESTAL_CHECK_PATH "' " +
                                                  arguments + "; s=$?; wait; exit $s; }");
    }

    // Whether a file whose name starts with "." is in dir: a temporary file left.
    bool temporary_left(const std::string& dir) {
        return std::system(("test -n \"$(ls -A " + quote(dir) + " | grep '^\\.')\"").c_str()) == 0;
    }

    std::string dir_;
};

// One output option of one command: the command line around OUT, how the
// file written starts and the exit status.
struct Output {
    const char* name;
    std::string command;  // with OUT where the output's path goes
    const char* starts;
    int status = 0;
};

const std::vector<Output>& outputs() {
    static const std::vector<Output> all = {
        // The host log holds the library's texts when something changed.
        {"check --log",
         "--report rep --log OUT " + quote(example("before")) + " " +
             quote(example("after-moved-dimension")),
         "", 1},
        {"check --json",
         "--json OUT " + quote(example("before")) + " " + quote(example("after-unchanged")),
         "{\n  \"format\": \"kestal-result/"},
        {"check --junit",
         "--junit OUT " + quote(example("before")) + " " + quote(example("after-unchanged")),
         "<?xml"},
        {"check --html",
         "--html OUT " + quote(example("before")) + " " + quote(example("after-unchanged")),
         "<!DOCTYPE html>"},
        {"batch --json", "batch --manifest m.txt --out bo --json OUT",
         "{\n  \"format\": \"kestal-batch/"},
        {"batch --junit", "batch --manifest m.txt --out bo --junit OUT", "<?xml"},
        {"batch --html", "batch --manifest m.txt --out bo --html OUT", "<!DOCTYPE html>"},
        {"merge --json", "merge --json OUT shard.json", "{\n  \"format\": \"kestal-batch/"},
        {"merge --junit", "merge --junit OUT shard.json", "<?xml"},
        {"merge --html", "merge --html OUT shard.json", "<!DOCTYPE html>"},
    };
    return all;
}

std::string with_output(const Output& output, const std::string& path) {
    std::string command = output.command;
    command.replace(command.find("OUT"), 3, quote(path));
    return command;
}

// A link, dangling or not: the link stays, its target is replaced whole by
// the output, and no temporary file is left beside either.
TEST_F(OutputFilesTest, ALinkStaysAndItsTargetIsReplaced) {
    int n = 0;
    for (const Output& output : outputs()) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(output.name) + (dangling ? ", dangling link" : ", link"));
            const std::string link = "out" + std::to_string(++n);
            const std::string target = "real/target" + std::to_string(n);
            if (!dangling) {
                ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/" + target, "old"));
            }
            ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/" + link).c_str()), 0);
            ToolRun r = run(with_output(output, link));
            EXPECT_EQ(r.status, output.status) << r.err;
            struct stat info;
            ASSERT_EQ(::lstat((dir_ + "/" + link).c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
            ASSERT_EQ(::lstat((dir_ + "/" + target).c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            const std::string text = read_text(dir_ + "/" + target);
            EXPECT_NE(text, "old");
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.rfind(output.starts, 0), 0u) << text.substr(0, 80);
            EXPECT_FALSE(temporary_left(dir_));
            EXPECT_FALSE(temporary_left(dir_ + "/real"));
        }
    }
}

// A named pipe is written through: its reader gets the whole output and the
// pipe is still a pipe.
TEST_F(OutputFilesTest, APipeIsWrittenThrough) {
    for (const Output& output : outputs()) {
        SCOPED_TRACE(output.name);
        ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0644), 0);
        ToolRun r = run(with_output(output, "pipe"), "timeout 60 cat pipe > got & ");
        EXPECT_EQ(r.status, output.status) << r.err;
        struct stat info;
        ASSERT_EQ(::lstat((dir_ + "/pipe").c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe was replaced";
        const std::string text = read_text(dir_ + "/got");
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.rfind(output.starts, 0), 0u) << text.substr(0, 80);
        EXPECT_FALSE(temporary_left(dir_));
        ASSERT_EQ(::unlink((dir_ + "/pipe").c_str()), 0);
    }
}

// A device node (one like the null device, made in the scratch directory) is
// written through and stays the device it was.
TEST_F(OutputFilesTest, ADeviceIsWrittenThrough) {
    const std::string node = dir_ + "/null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
    for (const Output& output : outputs()) {
        SCOPED_TRACE(output.name);
        ToolRun r = run(with_output(output, "null"));
        EXPECT_EQ(r.status, output.status) << r.err;
        struct stat info;
        ASSERT_EQ(::lstat(node.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device was replaced";
        EXPECT_EQ(info.st_rdev, makedev(1, 3));
        EXPECT_FALSE(temporary_left(dir_));
    }
}

// An output whose path passes every check before the run but that the
// system will not open (here a name longer than a file name may be) is an
// output that could not be written, for every option alike: exit status 3
// (the single check's) or at least 3 (a batch's, a merge's), a message
// naming the path, and no file in its place.
TEST_F(OutputFilesTest, AnOutputThatCannotBeOpenedIsAHostError) {
    const std::string name(300, 'n');
    for (const Output& output : outputs()) {
        SCOPED_TRACE(output.name);
        ToolRun r = run(with_output(output, name));
        EXPECT_GE(r.status, 3) << r.err;
        if (output.command.rfind("batch", 0) != 0 && output.command.rfind("merge", 0) != 0) {
            EXPECT_EQ(r.status, 3);
        }
        EXPECT_NE(r.err.find(" " + name + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": File name too long\n"), std::string::npos) << r.err;
    }
}

// "-" is standard output for --json, --junit and --html of every command;
// two outputs on standard output are refused before anything runs.
TEST_F(OutputFilesTest, DashIsStandardOutput) {
    for (const Output& output : outputs()) {
        if (std::string(output.name).find("--log") != std::string::npos) continue;
        SCOPED_TRACE(output.name);
        ToolRun r = run(with_output(output, "-"));
        EXPECT_EQ(r.status, output.status) << r.err;
        EXPECT_NE(r.out.find(output.starts), std::string::npos) << r.out.substr(0, 200);
        EXPECT_FALSE(kestal_tool_test::exists(dir_ + "/-"));
    }
    const std::string parts = quote(example("before")) + " " + quote(example("after-unchanged"));
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"--junit - --html - " + parts,
         "kestal-check: cannot write the HTML file -: standard output is also the JUnit file"},
        {"--format json --json - " + parts,
         "kestal-check: cannot write the JSON file -: standard output is also the --format json "
         "output"},
        {"--format github --junit - " + parts,
         "kestal-check: cannot write the JUnit file -: standard output is also the --format github "
         "output"},
        {"batch --manifest m.txt --out bo --json - --html -",
         "kestal-check batch: cannot write --html -: standard output is also --json"},
        {"merge --junit - --json - shard.json",
         "kestal-check merge: cannot write --junit -: standard output is also --json"},
    };
    ASSERT_EQ(std::system(("rm -r " + quote(dir_ + "/bo")).c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + "\n");
    }
    EXPECT_FALSE(kestal_tool_test::exists(dir_ + "/bo"));
}

// An output naming the file the report will be written to (by its name, by
// another spelling of it or through a link) is refused before the check
// runs: exit 2, one line, and no report is left.
TEST_F(OutputFilesTest, AnOutputNamingTheReportIsRefused) {
    const std::string parts =
        quote(example("before")) + " " + quote(example("after-moved-dimension"));
    ASSERT_EQ(::mkdir((dir_ + "/rep").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("rep/bracket_sheet_drf.txt", (dir_ + "/to-report").c_str()), 0);
    const struct {
        const char* option;
        const char* what;
    } options[] = {{"--json", "the JSON file"},
                   {"--log", "the log file"},
                   {"--junit", "the JUnit file"},
                   {"--html", "the HTML file"}};
    for (const auto& option : options) {
        for (const char* path :
             {"rep/bracket_sheet_drf.txt", "rep/../rep/bracket_sheet_drf.txt", "to-report"}) {
            SCOPED_TRACE(std::string(option.option) + " " + path);
            ToolRun r =
                run("--report rep " + std::string(option.option) + " " + path + " " + parts);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "kestal-check: cannot write " + std::string(option.what) + " " + path +
                                 ": it would replace the report " + dir_ +
                                 "/rep/bracket_sheet_drf.txt\n");
            EXPECT_FALSE(kestal_tool_test::exists(dir_ + "/rep/bracket_sheet_drf.txt"));
        }
    }
    // The report is still what the check writes when nothing else is there.
    ToolRun r = run("--report rep --json rep/result.json " + parts);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        read_text(dir_ + "/rep/bracket_sheet_drf.txt").find("Drafting object comparison for part"),
        std::string::npos);
}

// Text from outside that is not UTF-8 (a Latin-1 file name, a child's error
// line cut inside a character) reaches every file the batch writes repaired,
// and stays the one pair's outcome: the batch ends with its summary and all
// its files.
TEST_F(OutputFilesTest, TextThatIsNotUtf8StaysOnePairsOutcome) {
    const std::string latin1 = "caf\xE9";
    ASSERT_EQ(::mkdir((dir_ + "/d").c_str(), 0755), 0);
    ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/d/" + latin1 + ".before.json",
                                             read_text(example("before"))));
    ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/d/" + latin1 + ".after.json",
                                             read_text(example("after-unchanged"))));
    // A child whose first error line is cut at 4096 bytes inside a character.
    std::string line = "x";
    while (line.size() < 5000) line += "\xC3\xA9";
    ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/err.txt", line + "\n"));
    ASSERT_TRUE(kestal_tool_test::write_text(
        dir_ + "/child.sh", "#!/bin/sh\ncat " + quote(dir_ + "/err.txt") + " >&2\nexit 3\n"));
    ASSERT_EQ(::chmod((dir_ + "/child.sh").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* outcome;
    } cases[] = {
        {"a Latin-1 name", "batch --dir d --out o1", 0, "constant"},
        {"a cut error line", "batch --manifest m.txt --out o2 --child child.sh", 3, "host-error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = run(c.arguments + " --json b.json --junit b.xml --html b.html");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind("kestal-check batch: 1 pair\n", 0), 0u) << r.out;
        for (const char* file : {"b.json", "b.xml", "b.html"}) {
            const std::string text = read_text(dir_ + "/" + file);
            EXPECT_FALSE(text.empty()) << file;
            // The JSON parser refuses a text that is not UTF-8.
            EXPECT_NO_THROW(nlohmann::json(text).dump()) << file;
        }
        const nlohmann::json batch = nlohmann::json::parse(read_text(dir_ + "/b.json"));
        ASSERT_EQ(batch["pairs"].size(), 1u);
        EXPECT_EQ(batch["pairs"][0]["outcome"], c.outcome);
    }
    const nlohmann::json batch = nlohmann::json::parse(read_text(dir_ + "/b.json"));
    const std::string error = batch["pairs"][0]["error"].get<std::string>();
    EXPECT_EQ(error.substr(error.size() - 3), "\xEF\xBF\xBD") << "the cut character";
}

// Standard output is checked as any output: on a device that takes no byte
// (one like the full device, made in the scratch directory) every command
// that prints a result, its help or its version ends with exit status 3 and
// says so.
TEST_F(OutputFilesTest, AFullStandardOutputIsAHostError) {
    const std::string node = dir_ + "/full";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
    const std::string parts = quote(example("before")) + " " + quote(example("after-unchanged"));
    const std::string moved =
        quote(example("before")) + " " + quote(example("after-moved-dimension"));
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {parts, "kestal-check: cannot write standard output: a write failed"},
        {"--format text " + moved, "kestal-check: cannot write standard output: a write failed"},
        {"--format json " + parts, "kestal-check: cannot write standard output: a write failed"},
        {"--format github " + moved, "kestal-check: cannot write standard output: a write failed"},
        {"--json - " + parts, "kestal-check: -: cannot be written: No space left on device"},
        {"batch --manifest m.txt --out bo",
         "kestal-check: cannot write standard output: a write failed"},
        {"merge shard.json", "kestal-check: cannot write standard output: a write failed"},
        // What the tool prints about itself is a result as well: a help, a
        // version or a made table lost on a full disk is not a success.
        {"--help", "kestal-check: cannot write standard output: a write failed"},
        {"batch --help", "kestal-check: cannot write standard output: a write failed"},
        {"--version", "kestal-check: cannot write standard output: a write failed"},
        {"--generate table", "kestal-check: cannot write standard output: a write failed"},
        {"--generate man", "kestal-check: cannot write standard output: a write failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        kestal_tool_test::run_in(dir_, "{ '" KESTAL_CHECK_PATH "' " + c.arguments +
                                           " >full 2>err.txt; echo $? >status; }");
        EXPECT_EQ(read_text(dir_ + "/status"), "3\n");
        EXPECT_EQ(read_text(dir_ + "/err.txt"), c.message + "\n");
    }
}

// What the tool prints itself shows ESC, BEL and the C1 controls from its
// inputs escaped, so no part file, file name or child can drive a terminal:
// the --print-fn output and the object list, workflow commands, messages on
// standard error, the batch and the merge summaries. The library's own
// standard output and the host log stay as the library wrote them.
TEST_F(OutputFilesTest, ControlCharactersAreShownEscapedWhereTheToolPrints) {
    const struct {
        const char* name;
        std::string raw, json, shown;
    } characters[] = {{"ESC", "\x1b", "\\u001b", "\\u001B"},
                      {"BEL", "\x07", "\\u0007", "\\u0007"},
                      {"a C1 control (CSI)", "\xC2\x9B", "\\u009b", "\\u009B"}};
    const std::string edited = quote(example("after-text-edited"));
    for (const auto& c : characters) {
        // The note's text before the update holds the character; the library
        // shows that text in the object's failure text.
        std::string before = read_text(example("before"));
        const std::string note = "BREAK ALL SHARP EDGES 0.5 X 45";
        ASSERT_NE(before.find(note), std::string::npos);
        before.replace(before.find(note), note.size(), "EDGES " + c.json + " X");
        ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/b.json", before));
        ASSERT_TRUE(kestal_tool_test::write_text(
            dir_ + "/child.sh", "#!/bin/sh\nprintf 'bad " + c.raw + " input\\n' >&2\nexit 2\n"));
        ASSERT_EQ(::chmod((dir_ + "/child.sh").c_str(), 0755), 0);
        nlohmann::ordered_json shard =
            nlohmann::ordered_json::parse(read_text(dir_ + "/shard.json"));
        shard["pairs"][0]["name"] = "pair " + c.raw;
        ASSERT_TRUE(kestal_tool_test::write_text(dir_ + "/shard2.json", shard.dump(2)));
        struct Stream {
            const char* name;
            std::string arguments;
            bool on_error;  // standard error, else standard output
            bool escaped;   // else byte-exact
        } streams[] = {
            {"--print-fn output and the object list", "--print-fn b.json " + edited, false, true},
            {"workflow commands", "--format github b.json " + edited, false, true},
            {"a message", quote("no" + c.raw + ".json") + " " + edited, true, true},
            {"the batch summary", "batch --manifest m.txt --out bo --child child.sh", false, true},
            {"the merge summary", "merge shard2.json", false, true},
            {"the library's standard output", "b.json " + edited, false, false},
        };
        for (const Stream& stream : streams) {
            SCOPED_TRACE(std::string(c.name) + " in " + stream.name);
            const ToolRun r = run(stream.arguments);
            const std::string& text = stream.on_error ? r.err : r.out;
            EXPECT_NE(text.find(stream.escaped ? c.shown : c.raw), std::string::npos) << text;
            if (stream.escaped) {
                EXPECT_EQ(text.find(c.raw), std::string::npos) << text;
            }
        }
        SCOPED_TRACE(std::string(c.name) + " in the host log");
        run("--log log.txt b.json " + edited);
        EXPECT_NE(read_text(dir_ + "/log.txt").find("EDGES " + c.raw + " X"), std::string::npos);
    }
}

}  // namespace
