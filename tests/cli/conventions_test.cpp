/*
 * kestal-check behaving as command-line tools do: the common mistakes each
 * told in words that fit them, --quiet, --color with NO_COLOR, --version
 * naming the library actually loaded. The tool runs in a scratch directory.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using kestal_tool_test::example;
using kestal_tool_test::quote;
using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;

class ConventionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kestal_tool_test::test_area() + "/conventions." + info->name();
        ASSERT_TRUE(kestal_tool_test::make_fresh_dir(dir_));
        // B.json and A.json: a pair whose dimension moved; corpus/: a batch's pairs.
        ASSERT_TRUE(write("B.json", read_text(example("before"))));
        ASSERT_TRUE(write("A.json", read_text(example("after-moved-dimension"))));
        ASSERT_EQ(std::system(("mkdir " + quote(dir_ + "/corpus")).c_str()), 0);
        ASSERT_TRUE(write("corpus/p.before.json", read_text(example("before"))));
        ASSERT_TRUE(write("corpus/p.after.json", read_text(example("after-moved-dimension"))));
        ASSERT_TRUE(write("notes.txt", "not a part file\n"));
    }

    bool write(const std::string& file, const std::string& text) {
        return kestal_tool_test::write_text(dir_ + "/" + file, text);
    }

    // The tool with the words given (already quoted), after the environment.
    ToolRun run(const std::string& words, const std::string& environment = "") {
        return kestal_tool_test::run_in(dir_, environment + " '" KESTAL_CHECK_PATH "' " + words);
    }

    // The same on a terminal: standard output is a pseudo-terminal that
    // script(1) records (it sends its own log to /dev/null).
    ToolRun run_on_terminal(const std::string& words, const std::string& environment = "") {
        const std::string line = environment + " '" KESTAL_CHECK_PATH "' " + words;
        return kestal_tool_test::run_in(dir_, "script -qec " + quote(line) + " /dev/null");
    }

    // The names in the scratch directory, to see that a refused run left nothing.
    std::string listing() {
        return kestal_tool_test::run_in(dir_, "ls -A . corpus | grep -v '^std'").out;
    }

    std::string dir_;
};

// Each mistake: exit status 2, nothing on standard output, nothing written,
// and one line that says what is wrong in the words of the mistake.
TEST_F(ConventionsTest, CommonMistakesAreToldInTheirOwnWords) {
    // Where the message comes from another unit (the part-file reader, the
    // output writer), the case gives only how its one line starts.
    struct Case {
        const char* words;
        const char* message;
        bool whole = true;
    } cases[] = {
        {"",
         "kestal-check: BEFORE and AFTER are missing: give the two part files to compare "
         "(kestal-check --help tells more)"},
        {"B.json", "kestal-check: AFTER is missing: give a second part file"},
        {"--report B.json A.json",
         "kestal-check: AFTER is missing (--report took B.json as its DIR)"},
        {"--log=B.json A.json", "kestal-check: AFTER is missing (--log took B.json as its FILE)"},
        {"B.json A.json notes.txt",
         "kestal-check: notes.txt: one part file too many (the check compares BEFORE and AFTER)"},
        {"help",
         "kestal-check: help is not a command (commands: batch, merge, cluster, accept); for help: "
         "kestal-check --help"},
        {"bach --dir corpus", "kestal-check: bach is not a command; did you mean batch?"},
        {"megre a.json", "kestal-check: megre is not a command; did you mean merge?"},
        {"B.json batch",
         "kestal-check: batch is a command and comes first (for a part file of that name, write "
         "./batch)"},
        {"--tolerence 0.2 B.json A.json",
         "kestal-check: unknown option --tolerence; did you mean --tolerance?"},
        {"--plian B.json A.json", "kestal-check: unknown option --plian; did you mean --plain?"},
        {"--josn=out.json B.json A.json",
         "kestal-check: unknown option --josn; did you mean --json?"},
        {"-x B.json A.json", "kestal-check: unknown option -x"},
        {"--dir corpus", "kestal-check: unknown option --dir (an option of kestal-check batch)"},
        {"batch --dri corpus", "kestal-check batch: unknown option --dri; did you mean --dir?"},
        {"batch --report out --dir corpus",
         "kestal-check batch: unknown option --report (an option of the single check, "
         "kestal-check [OPTIONS] BEFORE AFTER)"},
        {"batch stray --dir corpus", "kestal-check batch: unexpected argument stray"},
        {"merge", "kestal-check merge: no shards: give the shards' batch JSON files"},
        {"corpus A.json", "kestal-check: corpus: ", false},
        {"notes.txt A.json", "kestal-check: notes.txt: line 1, column ", false},
        {"--json corpus B.json A.json", "kestal-check: cannot write the JSON file corpus: ", false},
        {"--json nowhere/r.json B.json A.json",
         "kestal-check: cannot write the JSON file nowhere/r.json: ", false},
        {"--quiet --json - B.json A.json",
         "kestal-check: --quiet and --json -: --quiet prints nothing on standard output"},
        {"batch -q --dir corpus --junit -",
         "kestal-check batch: --quiet and --junit -: --quiet prints nothing on standard output"},
        {"--json - --junit - B.json A.json",
         "kestal-check: cannot write the JUnit file -: ", false},
        {"--color=sometimes B.json A.json",
         "kestal-check: --color: must be auto, always or never, not sometimes"},
    };
    const std::string before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ToolRun r = run(c.words);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        if (c.whole) {
            EXPECT_EQ(r.err, std::string(c.message) + "\n");
        } else {
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
        EXPECT_EQ(listing(), before);
    }
}

// --quiet: nothing on standard output, the library's own lines and the print
// function's included; the exit status is the verdict's; errors still show.
TEST_F(ConventionsTest, QuietPrintsNothingButErrors) {
    struct Case {
        const char* words;
        int status;
        const char* error;
    } cases[] = {
        {"--quiet B.json A.json", 1, ""},
        {"-q B.json B.json", 0, ""},
        {"--quiet --print-fn --report out B.json A.json", 1, ""},
        {"--quiet --format github B.json A.json", 1, ""},
        {"--quiet --format json B.json A.json", 1, ""},
        {"batch --quiet --dir corpus --out out", 1, ""},
        {"--quiet B.json nowhere.json", 2, "kestal-check: nowhere.json: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ToolRun r = run(c.words);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(r.err.empty(), *c.error == '\0') << r.err;
    }
    // The report is still written, and a merge is as quiet as a batch.
    EXPECT_TRUE(kestal_tool_test::exists(dir_ + "/out/bracket_sheet_drf.txt"));
    ASSERT_EQ(run("batch -q --dir corpus --out shard --json shard.json").status, 1);
    ToolRun merged = run("merge --quiet shard.json");
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(merged.out, "");
}

// Colour: auto colours a terminal unless NO_COLOR holds a value (an empty
// one counts as unset); always and never override both.
TEST_F(ConventionsTest, ColorFollowsTheTerminalNoColorAndTheOption) {
    struct Case {
        const char* option;
        const char* environment;
        bool terminal;
        bool coloured;
    } cases[] = {
        {"", "", true, true},
        {"", "", false, false},
        {"", "NO_COLOR=1", true, false},
        {"", "NO_COLOR=", true, true},
        {"--color=auto", "NO_COLOR=", true, true},
        {"--color=always", "NO_COLOR=1", true, true},
        {"--color=always", "", false, true},
        {"--color=never", "", true, false},
        {"--color never", "NO_COLOR=", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.environment + (c.terminal ? " terminal" : ""));
        const std::string words = std::string(c.option) + " B.json A.json";
        const std::string environment = std::string("env -u NO_COLOR ") + c.environment;
        ToolRun r = c.terminal ? run_on_terminal(words, environment) : run(words, environment);
        EXPECT_EQ(r.status, 1);  // script -e exits as the tool did
        ASSERT_NE(r.out.find("changed"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\x1b[") != std::string::npos, c.coloured) << r.out;
    }
}

// --version: the tool's line, then the library this process loaded: its
// file's real name (links resolved) and its SONAME.
TEST_F(ConventionsTest, VersionNamesTheLoadedLibrary) {
    ToolRun r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    char real[PATH_MAX];
    ASSERT_NE(realpath(KESTAL_LIBRARY_PATH, real), nullptr);
    const std::string tool_line = r.out.substr(0, r.out.find('\n') + 1);
    // The build's name: "64-bit", "32-bit" or "64-bit sanitizer".
    EXPECT_EQ(tool_line, "kestal-check 1.0.0 (libkestal 1.0.0, " KESTAL_BUILD_NAME " build)\n");
    EXPECT_EQ(r.out.substr(tool_line.size()),
              "libkestal: " + std::string(real) + " (SONAME " KESTAL_LIBRARY_SONAME ")\n");
}

}  // namespace
