// The simulated host's file manager: file specifications, report files written for
// real, injected failures with their texts, and the protection of part files.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include <cstring>
#include <fstream>
#include <string>

#include "full_fs.h"
#include "host_test.h"
#include "hostsim/hostsim.h"
#include "hostsim/testing.h"

namespace {

namespace fs = hostsim::fm_status;

// The text is counted, not terminated: no zero byte is written after it, so whoever reads the
// result must go by length. The text must fit in the FSPEC's own array, as the copy takes its size
// from the string.
FSPEC fspec_of(const std::string& text) {
    FSPEC fspec;
    std::memcpy(fspec.text, text.data(), text.size());
    fspec.length = static_cast<int>(text.size());
    return fspec;
}

std::string text_of(const FSPEC& fspec) { return std::string(fspec.text, fspec.length); }

// Fills the line with '#' before the call, so a length reported beyond the text actually written
// brings '#' characters into the returned string and the comparison fails.
std::string message_of(int status) {
    C_LINE line;
    std::memset(line.text, '#', sizeof line.text);
    fm1930(&status, &line);
    return std::string(line.text, line.length);
}

// The stream is a temporary, closed at the end of the statement, so the content is in the file
// before the next line links, protects or opens it. Binary mode keeps the bytes as given.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Wraps the file manager calls, which take their arguments by address, in plain functions, and
// sends reports to the test's scratch directory. A test closes each handle it opens, or calls
// hostsim::reset(), before it ends; TearDown counts what is left.
class HostsimFmTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        dir_ = scratch_dir();
        hostsim::set_report_directory(dir_);
    }
    // The count is taken before the base class tears down, so it is the one the test left behind.
    void TearDown() override {
        EXPECT_EQ(hostsim::open_files(), 0) << "a file was left open";
        HostTest::TearDown();
    }

    // One int carries both outcomes: a handle above zero, or the failure status. That is why tests
    // check for a value above zero and pass anything else to message_of, or compare it with a
    // status directly.
    int open(const std::string& name) {
        const FSPEC fspec = fspec_of(name);
        const int mode = 4, kind = 47;
        int handle = 0;
        fm1010(&fspec, &mode, &kind, &handle);
        return handle;
    }
    // The status starts at 1, so a call that never sets it cannot pass for success, which is 0.
    // The length travels apart from the text, which lets a test write part of a string.
    int write(int handle, const char* text, int length) {
        int status = 1;
        fm1210(&handle, &length, text, &status);
        return status;
    }
    int write(int handle, const std::string& text) {
        return write(handle, text.data(), static_cast<int>(text.size()));
    }
    int close(int handle) {
        const int option = 0;
        int status = 1;
        fm1400(&handle, &option, &status);
        return status;
    }

    // Also the report directory, so a report opened as "again" is expected at dir_ + "/again.txt".
    std::string dir_;
};

TEST_F(HostsimFmTest, Conversion2MakesTheSpecificationAbsoluteInPlace) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"parts/bracket.prt", std::string(cwd) + "/parts/bracket.prt"},
        {"/abs/bracket.prt", "/abs/bracket.prt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        FSPEC fspec = fspec_of(c.in);
        const int conversion = 2;
        int status = 1;
        // Input and output are the same FSPEC. The relative case grows at the front, so the
        // conversion must not overwrite "parts/bracket.prt" before it has read it.
        fm1831(&fspec, &conversion, &fspec, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(text_of(fspec), c.out);
    }
}

// Just the last dot of the last path component starts an extension: "archive.tar.gz" gives
// "archive.tar", the dot in the directory "v1.2" is ignored, and the leading dot of ".hidden"
// starts none. A file in the root keeps "/" as its directory, while a bare name has an empty one.
TEST_F(HostsimFmTest, TheNameIsTheBaseNameWithoutDirectoryAndExtension) {
    struct Case {
        const char* fspec;
        const char* directory;
        const char* name;
    } cases[] = {
        {"/work/parts/bracket.prt", "/work/parts", "bracket"},
        {"bracket.prt", "", "bracket"},
        {"/work/v1.2/bracket", "/work/v1.2", "bracket"},
        {"/work/archive.tar.gz", "/work", "archive.tar"},
        {"/work/.hidden", "/work", ".hidden"},
        {"/bracket.prt", "/", "bracket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fspec);
        const FSPEC fspec = fspec_of(c.fspec);
        const int option = 0;
        FSPEC directory;
        FNAME name;
        int status = 1;
        fm1861(&fspec, &option, &directory, &name, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(text_of(directory), c.directory);
        EXPECT_EQ(std::string(name.text, name.length), c.name);
    }
}

TEST_F(HostsimFmTest, AReportFileHoldsEachLineWithANewline) {
    const int handle = open("bracket_drf");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(hostsim::last_opened_path(), dir_ + "/bracket_drf.txt");
    EXPECT_EQ(hostsim::open_files(), 1);
    EXPECT_EQ(write(handle, "first"), 0);
    EXPECT_EQ(write(handle, "abcdef", 3), 0) << "the text need not be terminated";
    EXPECT_EQ(write(handle, ""), 0);
    // The newline inside the text does not replace the one the write adds, so this date line is
    // followed by an empty line in the file.
    EXPECT_EQ(write(handle, "Thu Jan  1 00:00:00 1970\n"), 0);
    EXPECT_EQ(close(handle), 0);
    EXPECT_EQ(read_file(dir_ + "/bracket_drf.txt"), "first\nabc\n\nThu Jan  1 00:00:00 1970\n\n");
}

// An observer reads the last report as the calls gave it: a line feed inside
// a written text stays in its line, a failed write keeps nothing, a new report
// starts afresh, and nothing is kept unless asked for.
TEST_F(HostsimFmTest, ReportLinesAreKeptOnePerWriteWhenAsked) {
    // Recording is off until asked for, so this report must leave no lines behind.
    int handle = open("unasked");
    write(handle, "not kept");
    close(handle);
    EXPECT_TRUE(hostsim::report_lines().empty());

    hostsim::record_report_lines(true);
    // This report is recorded too, but opening "kept" discards its line: "before" is missing from
    // the expected list.
    handle = open("first");
    write(handle, "before");
    close(handle);
    handle = open("kept");
    EXPECT_EQ(write(handle, "a text\nwith a line feed"), 0);
    EXPECT_EQ(write(handle, ""), 0);
    EXPECT_EQ(write(handle, "abcdef", 3), 0);
    // The count starts at this call, so 1 means the very next write, although three writes have
    // gone before it.
    hostsim::fm_fail_write(1, fs::disk_full);
    EXPECT_EQ(write(handle, "lost"), fs::disk_full);
    EXPECT_EQ(write(handle, "date\n"), 0);
    close(handle);
    EXPECT_EQ(hostsim::report_lines(),
              (std::vector<std::string>{"a text\nwith a line feed", "", "abc", "date\n"}));

    hostsim::reset();
    EXPECT_TRUE(hostsim::report_lines().empty()) << "a reset keeps nothing";
    // The reset also dropped the report directory; without setting it again the next report would
    // land outside the scratch directory.
    hostsim::set_report_directory(dir_);
    handle = open("after_reset");
    write(handle, "not kept");
    close(handle);
    EXPECT_TRUE(hostsim::report_lines().empty()) << "a reset turns the record off";
}

TEST_F(HostsimFmTest, OpeningAgainReplacesTheFile) {
    int handle = open("again");
    write(handle, "old line one");
    write(handle, "old line two");
    close(handle);
    handle = open("again");
    write(handle, "new");
    close(handle);
    EXPECT_EQ(read_file(dir_ + "/again.txt"), "new\n");
}

TEST_F(HostsimFmTest, TheReportDirectoryIsCreatedWhenMissing) {
    // Two levels are missing, "reports" and "today", so creating just the last one would not be
    // enough.
    const std::string nested = dir_ + "/reports/today";
    hostsim::set_report_directory(nested);
    const int handle = open("made");
    ASSERT_GT(handle, 0) << message_of(handle);
    close(handle);
    struct stat info;
    EXPECT_EQ(stat((nested + "/made.txt").c_str(), &info), 0);
}

TEST_F(HostsimFmTest, EveryStatusHasItsText) {
    struct Case {
        int status;
        const char* text;
    } cases[] = {
        {fs::cannot_create, "cannot create the file"},
        {fs::disk_full, "write failed: disk full"},
        {fs::protected_file, "the file would replace a part file"},
        {fs::not_open, "file is not open"},
        {fs::bad_name, "the report name must be a bare file name"},
        {fs::no_directory, "cannot create the report directory"},
        {fs::too_long, "the file specification is too long"},
        {fs::bad_option, "unknown file manager option"},
        {fs::write_failed, "write failed"},
        {fs::bad_length, "the line length is negative"},
        {-99, "unknown file manager status -99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(message_of(c.status), c.text);
    }
}

// The injected status replaces one open and is then used up, so the second open succeeds without
// any call to clear it.
TEST_F(HostsimFmTest, AnInjectedOpenFailureAnswersItsStatusOnce) {
    hostsim::fm_fail_open(fs::disk_full);
    EXPECT_EQ(open("first"), fs::disk_full);
    EXPECT_EQ(hostsim::open_files(), 0);
    const int handle = open("second");
    EXPECT_GT(handle, 0);
    close(handle);
}

TEST_F(HostsimFmTest, AnInjectedWriteFailureHitsTheNthWriteAndWritesNothing) {
    const int handle = open("partial");
    // Armed after the open and counted in writes: "one" goes through, "two" fails, and "three"
    // succeeds again. The failed write leaves neither text nor an empty line in the file.
    hostsim::fm_fail_write(2, fs::disk_full);
    EXPECT_EQ(write(handle, "one"), 0);
    EXPECT_EQ(write(handle, "two"), fs::disk_full);
    EXPECT_EQ(write(handle, "three"), 0);
    close(handle);
    EXPECT_EQ(read_file(dir_ + "/partial.txt"), "one\nthree\n");
}

TEST_F(HostsimFmTest, ANameThatIsNotBareIsRefused) {
    for (const char* name : {"sub/report", "../report", "..", ".", "/tmp/report", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(name), fs::bad_name);
    }
    EXPECT_EQ(hostsim::open_files(), 0);
}

// Only a whole "." or ".." leaves the directory: dots inside a name are ordinary.
TEST_F(HostsimFmTest, DotsInsideANameAreAccepted) {
    for (const char* name : {"my..part_drf", "a..b", "...", "v1.2_drf"}) {
        SCOPED_TRACE(name);
        const int handle = open(name);
        ASSERT_GT(handle, 0) << message_of(handle);
        EXPECT_EQ(hostsim::last_opened_path(), dir_ + "/" + name + ".txt");
        close(handle);
    }
}

// A control character would make a file name that splits a line wherever the
// name is printed; refused in a file specification and in a report name.
TEST_F(HostsimFmTest, AControlCharacterInANameIsRefused) {
    // The 0x7f character lies above the printable range, so a check for codes below 0x20 alone
    // would let it through.
    for (const std::string& name :
         {std::string("bra\ncket"), std::string("tab\there"), std::string("esc\x1b[2J"),
          std::string("del\x7f"), std::string("cr\r")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(name), fs::control_character);
        FSPEC fspec = fspec_of("/parts/" + name + ".prt");
        const int conversion = 2;
        int status = 1;
        fm1831(&fspec, &conversion, &fspec, &status);
        EXPECT_EQ(status, fs::control_character);
    }
    EXPECT_EQ(message_of(fs::control_character), "the file name contains a control character");
    EXPECT_EQ(hostsim::open_files(), 0);
    DIR* d = opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    // Names beginning with a dot are not counted, which leaves out the "." and ".." that readdir
    // returns.
    int entries = 0;
    while (dirent* entry = readdir(d)) entries += entry->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 0) << "a file was made";
}

TEST_F(HostsimFmTest, AClosedOrUnknownHandleIsNotOpen) {
    const int handle = open("closed");
    close(handle);
    EXPECT_EQ(write(handle, "late"), fs::not_open);
    EXPECT_EQ(close(handle), fs::not_open);
    EXPECT_EQ(write(12345, "never"), fs::not_open);
    // The file exists, because the open made it, but the late write added nothing to it.
    EXPECT_EQ(read_file(dir_ + "/closed.txt"), "");
}

TEST_F(HostsimFmTest, AReportNeverReplacesAPartFile) {
    const std::string part_text = "{\"format\": \"kestal-part/1\"}\n";
    ASSERT_EQ(mkdir((dir_ + "/parts").c_str(), 0777), 0);
    write_file(dir_ + "/plain_drf.txt", part_text);
    write_file(dir_ + "/parts/linked.json", part_text);
    // A relative link target is resolved from the directory holding the link, so this one reaches
    // dir_ + "/parts/linked.json".
    ASSERT_EQ(symlink("parts/linked.json", (dir_ + "/linked_drf.txt").c_str()), 0);
    // Each registered under another spelling of its path than the report's.
    // A second name of the part file, not a link: only its identity shows it.
    ASSERT_EQ(link((dir_ + "/parts/linked.json").c_str(), (dir_ + "/hard_drf.txt").c_str()), 0);
    hostsim::internal::protect_path(dir_ + "/./plain_drf.txt");
    hostsim::internal::protect_path(dir_ + "/parts/../parts/linked.json");
    for (const char* name : {"plain_drf", "linked_drf", "hard_drf"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(name), fs::protected_file);
        // The status alone would not show a file emptied before the refusal, so the content is
        // compared as well.
        EXPECT_EQ(read_file(dir_ + "/" + name + ".txt"), part_text);
    }
    EXPECT_EQ(hostsim::open_files(), 0);
    // Protection belongs to the registered files, not to their directory: another name beside them
    // still opens.
    const int other = open("bracket_other");
    EXPECT_GT(other, 0);
    close(other);
}

// A link someone placed at the report's name is replaced by the new report,
// never followed: the file it pointed to, or shared its data with, stays.
TEST_F(HostsimFmTest, ALinkAtTheReportsNameIsReplacedNotFollowed) {
    write_file(dir_ + "/target.txt", "someone's file\n");
    write_file(dir_ + "/shared.txt", "another file\n");
    ASSERT_EQ(symlink("target.txt", (dir_ + "/soft_drf.txt").c_str()), 0);
    // The target "missing.txt" is never created here, so if it exists at the end, the open went
    // through the link.
    ASSERT_EQ(symlink("missing.txt", (dir_ + "/dangling_drf.txt").c_str()), 0);
    ASSERT_EQ(link((dir_ + "/shared.txt").c_str(), (dir_ + "/hard_drf.txt").c_str()), 0);
    for (const char* name : {"soft_drf", "dangling_drf", "hard_drf"}) {
        SCOPED_TRACE(name);
        const int handle = open(name);
        ASSERT_GT(handle, 0) << message_of(handle);
        EXPECT_EQ(write(handle, "report line"), 0);
        EXPECT_EQ(close(handle), 0);
        const std::string path = dir_ + "/" + name + ".txt";
        struct stat info;
        // lstat looks at the name itself; stat would follow a remaining link and report its target
        // as a regular file.
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "the report is still a link";
        // A count of 1 shows the report has a file of its own; had "shared.txt" been written
        // through its second name, the count would still be 2.
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(read_file(path), "report line\n");
    }
    EXPECT_EQ(read_file(dir_ + "/target.txt"), "someone's file\n");
    EXPECT_EQ(read_file(dir_ + "/shared.txt"), "another file\n");
    struct stat info;
    EXPECT_NE(lstat((dir_ + "/missing.txt").c_str(), &info), 0) << "the dangling link was followed";
    // No temporary file is left beside the reports.
    DIR* d = opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent* entry = readdir(d)) names.push_back(entry->d_name);
    closedir(d);
    // readdir promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "dangling_drf.txt", "hard_drf.txt",
                                               "shared.txt", "soft_drf.txt", "target.txt"}));
}

// A failed close answers its status, and the file is closed all the same.
TEST_F(HostsimFmTest, AnInjectedCloseFailureAnswersItsStatusOnce) {
    int handle = open("closing");
    EXPECT_EQ(write(handle, "line"), 0);
    hostsim::fm_fail_close(fs::disk_full);
    EXPECT_EQ(close(handle), fs::disk_full);
    EXPECT_EQ(hostsim::open_files(), 0);
    // Reopening the same name shows that the failed close did not block it, and the second close
    // shows that the injected failure was used up.
    handle = open("closing");
    EXPECT_EQ(close(handle), 0);
}

// On a real full file system the write that does not fit answers disk full
// at once; nothing waits in a buffer to be lost at the close.
TEST_F(HostsimFmTest, OnAFullFileSystemTheFailingWriteAnswersDiskFull) {
    const std::string mount_point = dir_ + "/full";
    const int result = full_fs::run_in_child(mount_point, "report", [&] {
        hostsim::set_report_directory(mount_point + "/report");
        const int handle = open("bracket_drf");
        if (handle <= 0) return 10 - handle;  // 11 and up: the open's status
        const int first = write(handle, "+++++++++++++++++++++++++++++++++++++++++++++++++++");
        // The file is closed before either result is judged, so the handle is released on both
        // return paths.
        const int closed = close(handle);
        if (first != fs::disk_full) return 2;
        return closed == 0 ? 0 : 3;
    });
    // Where the full file system cannot be set up the test is skipped, unless full_fs::required()
    // says it must run; then the same result falls through and fails the comparison below.
    if (result == full_fs::kUnavailable && !full_fs::required())
        GTEST_SKIP() << "skipped: needs root / unshare";
    EXPECT_EQ(result, 0) << "1 or 2: the write did not answer disk full; 3: the close failed; "
                            "11 and up: the open failed; 77: no full file system";
}

// The current directory, when it cannot be read, is never guessed: a relative
// file specification or report directory is an error of its own.
class HostsimFmCwdTest : public HostsimFmTest {
protected:
    void SetUp() override {
        HostsimFmTest::SetUp();
        // The current directory belongs to the whole process, so it is saved here and restored in
        // TearDown.
        ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    }
    // Goes back first, even when an assertion ended the test early; otherwise later tests in this
    // process would start in a deleted or overlong directory.
    void TearDown() override {
        EXPECT_EQ(chdir(home_), 0);
        HostsimFmTest::TearDown();
    }

    // The two file manager calls that resolve against the current directory.
    void expect_no_current_directory() {
        FSPEC fspec = fspec_of("parts/bracket.prt");
        const int conversion = 2;
        int status = 1;
        fm1831(&fspec, &conversion, &fspec, &status);
        EXPECT_EQ(status, fs::no_current_directory) << text_of(fspec);
        // With "." as the report directory, opening a bare name depends on the current directory
        // too.
        hostsim::set_report_directory(".");
        // The process id keeps the name apart from existing files and from parallel runs, since
        // the probe looks in the root directory and unlinks what it finds there.
        const std::string name = "kestal_cwd_probe_" + std::to_string(getpid());
        const int handle = open(name);
        EXPECT_EQ(handle, fs::no_current_directory) << hostsim::last_opened_path();
        if (handle > 0) close(handle);
        EXPECT_EQ(hostsim::last_opened_path(), "");
        // The path that results if an unreadable current directory is taken as an empty string.
        const std::string guessed = "/" + name + ".txt";
        struct stat info;
        EXPECT_NE(lstat(guessed.c_str(), &info), 0) << "a report was written to " << guessed;
        // Clears away a wrongly written report; when the check above held, there is nothing to
        // remove and the result is ignored.
        unlink(guessed.c_str());
        EXPECT_EQ(message_of(fs::no_current_directory), "the current directory cannot be read");
    }

    char home_[4096];
};

TEST_F(HostsimFmCwdTest, ADeletedCurrentDirectoryIsAnError) {
    const std::string gone = dir_ + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0777), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    // The process stays inside the directory after its removal, which leaves it without a path
    // that getcwd could return.
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    expect_no_current_directory();
}

TEST_F(HostsimFmCwdTest, ACurrentDirectoryLongerThanPathMaxIsAnError) {
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const std::string level(200, 'd');
    int depth = 0;
    // Goes down one relative level at a time, because a single path of this length would itself be
    // refused. Each level adds 201 characters: with a 20-character dir_ and a PATH_MAX of 4096 the
    // loop runs 22 times and ends at 4442.
    for (std::size_t length = dir_.size(); length <= PATH_MAX + 200; length += level.size() + 1) {
        ASSERT_EQ(mkdir(level.c_str(), 0777), 0);
        ASSERT_EQ(chdir(level.c_str()), 0);
        ++depth;
    }
    expect_no_current_directory();
    // Climbs back the same way, removing each level from its parent, and ends in dir_ with nothing
    // left below it.
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(level.c_str()), 0);
    }
}

TEST_F(HostsimFmTest, ResetClosesFilesAndRestoresTheCurrentDirectory) {
    // The handle is dropped on purpose: closing the file is left to the reset, and TearDown would
    // otherwise report it.
    open("left_open");
    ASSERT_EQ(hostsim::open_files(), 1);
    hostsim::reset();
    EXPECT_EQ(hostsim::open_files(), 0);
    EXPECT_EQ(hostsim::last_opened_path(), "");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // After the reset reports go to the current directory, so the test enters dir_ first, which
    // keeps the file in the scratch directory, and returns to the old directory afterwards.
    if (chdir(dir_.c_str()) == 0) {
        const int handle = open("here");
        EXPECT_EQ(hostsim::last_opened_path(), dir_ + "/here.txt");
        close(handle);
        ASSERT_EQ(chdir(cwd), 0);
    } else {
        ADD_FAILURE() << "cannot enter " << dir_;
    }
}

}  // namespace
