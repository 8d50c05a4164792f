/*
 * The report file of a check: its name from the part's file name, header,
 * one block per deleted, changed or created object, trailer; and what happens
 * when the file manager fails or the name does not fit.
 */
#include <cstdlib>
#include <ctime>
#include <regex>

#include "kestal_obj.h"
#include "kestal_private.h"
#include "kestal_test.h"

namespace {

class ReportTest : public HostTest {};

const std::string kBanner(51, '+');

// What the debug-name service calls a snapshot object: a host block.
std::string object_name() {
    return "host block of " + std::to_string(sizeof(draft_object_s)) + " bytes";
}

hostsim::Part notes_part(std::vector<std::pair<tag_t, std::string>> notes) {
    hostsim::Part part;
    part.file = "sheet.prt";
    part.product = "Drafting Host";
    part.version = "7.3.1";
    for (const auto& note : notes) {
        part.note(note.first).at({double(note.first), 20, 0}).with_text({note.second});
    }
    return part;
}

// The file's lines; the date line (third) is checked for ctime's form and
// replaced by a marker.
std::vector<std::string> report_lines(const std::string& path) {
    std::vector<std::string> lines = split_lines(read_file(path));
    if (lines.size() > 2) {
        static const std::regex date(
            "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
            "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
        EXPECT_TRUE(std::regex_match(lines[2], date)) << lines[2];
        lines[2] = "<date>";
    }
    return lines;
}

TEST_F(ReportTest, HeaderBlocksAndTrailerLineByLine) {
    hostsim::set_report_directory(scratch_dir());
    hostsim::Part before = notes_part({{10, "NOTE TEN"}, {11, "NOTE ELEVEN"}, {12, "NOTE TWELVE"}});
    hostsim::Part after =
        notes_part({{11, "NOTE ELEVEN"}, {12, "NOTE TWELVE"}, {13, "NOTE THIRTEEN"}});
    after.find_annotation(11)->origin.x = 60;  // moved: its origin record differs

    RunResult run = run_once(Mode::plain, before, after, true);
    EXPECT_EQ(run.verdict, 0);
    EXPECT_TRUE(ends_with(run.report_path, "/sheet_drf.txt")) << run.report_path;
    EXPECT_EQ(hostsim::open_files(), 0);

    const std::vector<std::string> expected = {
        kBanner,
        kBanner,
        "<date>",
        "",  // ctime's own newline
        "Drafting object comparison for part sheet.prt",
        "Drafting Host Version 7.3.1",
        kBanner,
        // Blocks in the order of the table: recorded entries, then created ones.
        "drafting object deleted:",
        object_name(),
        "Origin 10 20",
        "string Value: NOTE TEN",
        "",
        "drafting object changed:",
        object_name(),
        "Origin 11 20",
        "Draft object compare status recs_wrong",
        "string Value: NOTE ELEVEN",
        "",
        "drafting object created:",
        object_name(),
        "Origin 13 20",
        "string Value: NOTE THIRTEEN",
        "",
        "Types of drafting objects supported for compare: 25 26 ",
        "Total number of drafting objects tested 4",
        "",  // the total line's own newline
        "1 obj deleted, 1 obj changed, 1 obj created after update",
    };
    EXPECT_EQ(report_lines(run.report_path), expected);
}

// Nothing changed: no block, and the additional list of types with views.
TEST_F(ReportTest, ConstantPartHasNoBlocks) {
    hostsim::set_report_directory(scratch_dir());
    hostsim::Part part = notes_part({{10, "A"}, {11, "B"}});
    part.view(5, "FRONT@1");
    RunResult run = run_once(Mode::additional_views, part, part, true);
    EXPECT_EQ(run.verdict, 1);
    const std::vector<std::string> expected = {
        kBanner,
        kBanner,
        "<date>",
        "",
        "Drafting object comparison for part sheet.prt",
        "Drafting Host Version 7.3.1",
        kBanner,
        "Types of drafting objects supported for compare: 25 26 60 ",
        "Total number of drafting objects tested 3",
        "",
        "0 obj deleted, 0 obj changed, 0 obj created after update",
    };
    EXPECT_EQ(report_lines(run.report_path), expected);
}

// Under SOURCE_DATE_EPOCH the date line shows that time in UTC, in ctime's
// form, whatever the local time zone; a value that is not a number of seconds
// leaves the current local time.
TEST_F(ReportTest, DateLineFromSourceDateEpoch) {
    struct Case {
        const char* epoch;
        const char* date;  // null: the current time, in ctime's form
    } cases[] = {
        {"0", "Thu Jan  1 00:00:00 1970"},
        {"1700000000", "Tue Nov 14 22:13:20 2023"},
        {"1766102400", "Fri Dec 19 00:00:00 2025"},
        {"2147483647", "Tue Jan 19 03:14:07 2038"},
        {"", nullptr},
        {"soon", nullptr},
        {"-1", nullptr},
        {"1700000000x", nullptr},
        {" 1700000000", nullptr},
        {"99999999999999999999999", nullptr},
        // Beyond what ctime's 24 characters can show (or, in the 32-bit build, a time_t holds).
        {"253402300800", nullptr},
    };
    hostsim::set_report_directory(scratch_dir());
    hostsim::Part part = notes_part({{10, "A"}});
    const char* zone = std::getenv("TZ");
    const std::string saved_zone = zone ? zone : "";
    ::setenv("TZ", "XYZ-9", 1);  // nine hours east of UTC, no time zone files needed
    ::tzset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch);
        ::setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
        RunResult run = run_once(Mode::plain, part, part, true);
        EXPECT_EQ(run.verdict, 1);
        const std::vector<std::string> lines = split_lines(read_file(run.report_path));
        ASSERT_GT(lines.size(), 4u);
        if (c.date) {
            EXPECT_EQ(lines[2], c.date);
        } else {
            EXPECT_EQ(report_lines(run.report_path)[2], "<date>");
        }
        EXPECT_EQ(lines[3], "");  // the newline of ctime's form
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    if (zone) {
        ::setenv("TZ", saved_zone.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// The report name is the file manager's name of the part with "_drf", up to
// a bound; a longer name is used as it is.
TEST_F(ReportTest, SuffixOnlyUpToTheNameBound) {
    struct Case {
        std::size_t length;
        bool suffixed;
    } cases[] = {
#ifdef KESTAL_BUILD32
        {1, true}, {120, true}, {121, false}, {240, false}, {241, false},
#else
        {1, true}, {120, true}, {121, true}, {240, true}, {241, false},
#endif
    };
    hostsim::set_report_directory(scratch_dir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string base(c.length, 'p');
        hostsim::Part part = notes_part({{10, "A"}});
        part.file = "drawings/" + base + ".prt";
        RunResult run = run_once(Mode::plain, part, part, true);
        EXPECT_EQ(run.verdict, 1);
        const std::string name = base + (c.suffixed ? "_drf" : "") + ".txt";
        EXPECT_TRUE(ends_with(run.report_path, "/" + name)) << run.report_path;
        std::vector<std::string> lines = report_lines(run.report_path);
        ASSERT_GT(lines.size(), 4u);
        // The line is cut to what the 264-byte line buffer holds.
        const std::string full = "Drafting object comparison for part drawings/" + base + ".prt";
        EXPECT_EQ(lines[4], full.substr(0, 263));
    }
}

std::string file_manager_text(int status) {
    C_LINE line;
    fm1930(&status, &line);
    return std::string(line.text, static_cast<std::size_t>(line.length));
}

// A failing write reaches the caller as a host error with the file manager's
// status and text, wherever it happens; the file is closed and keeps the
// lines written before.
TEST_F(ReportTest, FailingWriteReachesTheCallerAndClosesTheFile) {
    struct Case {
        const char* name;
        unsigned long write;  // the failing write, counted from the first header line
        int status;
    } cases[] = {
        {"first header line", 1, hostsim::fm_status::disk_full},
        {"date line", 3, hostsim::fm_status::write_failed},
        {"last header line", 6, hostsim::fm_status::disk_full},
        {"block heading", 7, hostsim::fm_status::disk_full},
        {"object line", 8, hostsim::fm_status::write_failed},
        {"empty line closing the block", 11, hostsim::fm_status::disk_full},
        {"types line", 12, hostsim::fm_status::disk_full},
        {"counts line", 14, hostsim::fm_status::write_failed},
    };
    hostsim::set_report_directory(scratch_dir());
    hostsim::Part before = notes_part({{10, "TEN"}, {11, "ELEVEN"}});
    hostsim::Part after = notes_part({{11, "ELEVEN"}});  // one block of 4 lines + empty line
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::load(before);
        HASH_HEAD* table = record(Mode::plain);
        hostsim::load(after);
        hostsim::clear_log();
        hostsim::fm_fail_write(c.write, c.status);
        try {
            check(Mode::plain, table, true);
            ADD_FAILURE() << "no host error";
        } catch (const Tarsel::Error::Exception& e) {
            EXPECT_EQ(e.askCode(), c.status);
            EXPECT_EQ(std::string(e.what()), file_manager_text(c.status));
        }
        EXPECT_EQ(hostsim::open_files(), 0);
        // The violation lines come before the counts line is written.
        EXPECT_EQ(hostsim::log_text(), c.write == 14 ? violation_text(2, 1, 0, 0) : "");
        // Every write before the failing one is in the file; the date and the
        // total line each end with a newline of their own.
        EXPECT_EQ(split_lines(read_file(hostsim::last_opened_path())).size(),
                  c.write - 1 + (c.write > 3 ? 1 : 0) + (c.write > 13 ? 1 : 0));
        hostsim::clear_faults();
        KESTAL_free_draft_objects(table);
    }
}

// A close that fails (a report the disk did not take in the end) is a host
// error with the file manager's status, as a failing write is: never a
// verdict with a report that is not there.
TEST_F(ReportTest, FailingCloseReachesTheCaller) {
    hostsim::set_report_directory(scratch_dir());
    hostsim::Part before = notes_part({{10, "TEN"}, {11, "ELEVEN"}});
    hostsim::Part after = notes_part({{11, "ELEVEN"}});
    for (int status : {hostsim::fm_status::disk_full, hostsim::fm_status::write_failed}) {
        SCOPED_TRACE(status);
        hostsim::load(before);
        HASH_HEAD* table = record(Mode::plain);
        hostsim::load(after);
        hostsim::clear_log();
        hostsim::fm_fail_close(status);
        try {
            check(Mode::plain, table, true);
            ADD_FAILURE() << "no host error";
        } catch (const Tarsel::Error::Exception& e) {
            EXPECT_EQ(e.askCode(), status);
            EXPECT_EQ(std::string(e.what()), file_manager_text(status));
        }
        EXPECT_EQ(hostsim::open_files(), 0);
        EXPECT_EQ(hostsim::log_text(), violation_text(2, 1, 0, 0));
        // Closed once: the next check closes its own report without error.
        EXPECT_EQ(check(Mode::plain, table, true), 0);
        EXPECT_EQ(hostsim::open_files(), 0);
        KESTAL_free_draft_objects(table);
    }
}

TEST_F(ReportTest, FailingOpenReachesTheCaller) {
    hostsim::set_report_directory(scratch_dir());
    hostsim::Part part = notes_part({{10, "TEN"}});
    hostsim::load(part);
    HASH_HEAD* table = record(Mode::plain);
    hostsim::fm_fail_open(hostsim::fm_status::cannot_create);
    try {
        check(Mode::plain, table, true);
        ADD_FAILURE() << "no host error";
    } catch (const Tarsel::Error::Exception& e) {
        EXPECT_EQ(e.askCode(), hostsim::fm_status::cannot_create);
        EXPECT_EQ(std::string(e.what()), file_manager_text(hostsim::fm_status::cannot_create));
    }
    EXPECT_EQ(hostsim::open_files(), 0);
    EXPECT_EQ(hostsim::calls("fm1210"), 0u);
    // The next check opens and writes as usual.
    EXPECT_EQ(check(Mode::plain, table, true), 1);
    EXPECT_EQ(hostsim::open_files(), 0);
    KESTAL_free_draft_objects(table);
}

// A part file name that a file specification cannot hold is refused before
// anything is copied; the file specification's own bound still applies below it.
TEST_F(ReportTest, PartNameLongerThanASpecificationIsRefused) {
    struct Case {
        std::size_t length;
        int code;
        std::string text;
    } cases[] = {
        {FM_SPEC_MAX - 1, hostsim::fm_status::too_long,
         file_manager_text(hostsim::fm_status::too_long)},
        {FM_SPEC_MAX, KESTAL_ERR_PART_NAME_TOO_LONG,
         "the part file name is too long for a file specification"},
        {FM_SPEC_MAX + 500, KESTAL_ERR_PART_NAME_TOO_LONG,
         "the part file name is too long for a file specification"},
    };
    hostsim::set_report_directory(scratch_dir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        hostsim::Part part = notes_part({{10, "TEN"}});
        part.file = std::string(c.length - 4, 'n') + ".prt";
        hostsim::load(part);
        HASH_HEAD* table = record(Mode::plain);
        try {
            check(Mode::plain, table, true);
            ADD_FAILURE() << "no host error";
        } catch (const Tarsel::Error::Exception& e) {
            EXPECT_EQ(e.askCode(), c.code);
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_EQ(hostsim::calls("fm1010"), 0u);
        EXPECT_EQ(hostsim::open_files(), 0);
        KESTAL_free_draft_objects(table);
    }
}

}  // namespace
