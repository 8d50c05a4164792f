// The file manager failing at each point of writing a report: the open and
// every line, header, object, annotation and view lines and trailer. Each
// failure reaches the caller as a host error with the file manager's status
// and text, from the unit that wrote the line; the lines written before it
// stay in the file, and the file is closed.
#include <dirent.h>

#include <regex>
#include <string>
#include <vector>

#include "kestal_obj.h"
#include "kestal_test.h"

namespace {

class ReportFailures : public HostTest {};

const std::string kBanner(51, '+');

// A sheet whose update changes one note's text and renames one view: the
// report then holds an annotation block and a view block.
hostsim::Part sheet(const std::string& note_text, const std::string& view_name) {
    hostsim::Part part;
    part.file = "drawings/fmfail.prt";
    part.product = "Drafting Host";
    part.version = "7.3.1";
    part.drawing(1, "SHEET 1", {2});
    part.view(2, view_name).borders = {{0, 0, 100, 80}};
    part.note(10).at({12.5, 20, 0}).with_text({note_text});
    return part;
}

// What the debug-name service calls a snapshot object: a host block.
std::string object_name() {
    return "host block of " + std::to_string(sizeof(draft_object_s)) + " bytes";
}

// Every write of the report, in order, with the unit that makes it. The date
// and the total line carry a newline of their own.
struct Write {
    std::string text;
    const char* source;
};

std::vector<Write> report_writes() {
    return {
        {kBanner, "kestal"},
        {kBanner, "kestal"},
        {"<date>\n", "kestal"},
        {"Drafting object comparison for part drawings/fmfail.prt", "kestal"},
        {"Drafting Host Version 7.3.1", "kestal"},
        {kBanner, "kestal"},
        {"drafting object changed:", "kestal"},
        {object_name(), "kestal_obj"},
        {"Origin 12.5 20", "kestal_obj"},
        {"Draft object compare status type_specific_wrong", "kestal_obj"},
        {"string Value: NOTE A", "kestal_ann"},
        {"Ann compare status : text_wrong", "kestal_ann"},
        {"", "kestal"},
        {"drafting object changed:", "kestal"},
        {object_name(), "kestal_obj"},
        {"Draft object compare status type_specific_wrong", "kestal_obj"},
        {"View compare status : name_wrong", "kestal_view"},
        {"", "kestal"},
        {"Types of drafting objects supported for compare: 25 26 60 ", "kestal"},
        {"Total number of drafting objects tested 2\n", "kestal"},
        {"0 obj deleted, 2 obj changed, 0 obj created after update", "kestal"},
    };
}

// The file's text with ctime's date (the third line) replaced by a marker.
std::string masked(const std::string& text) {
    static const std::regex date(
        "^(([^\n]*\n){2})[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    return std::regex_replace(text, date, "$1<date>\n", std::regex_constants::format_first_only);
}

// The file's text after the first count writes.
std::string written(const std::vector<Write>& writes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += writes[i].text + "\n";
    return text;
}

bool directory_has_files(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") found = true;
    }
    closedir(dir);
    return found;
}

// The whole report, as the failing runs must leave a prefix of it.
TEST_F(ReportFailures, CleanReportHoldsEveryLine) {
    const std::string dir = scratch_dir();
    hostsim::set_report_directory(dir);
    use_print_fn();
    hostsim::load(sheet("NOTE A", "FRONT@1"));
    HASH_HEAD* table = nullptr;
    record(Mode::additional_views, &table);
    hostsim::load(sheet("NOTE B", "FRONT@2"));
    EXPECT_EQ(check(Mode::additional_views, table, true), 0);
    KESTAL_free_draft_objects(table);
    EXPECT_EQ(hostsim::open_files(), 0);
    const std::vector<Write> writes = report_writes();
    EXPECT_EQ(masked(read_file(hostsim::last_opened_path())), written(writes, writes.size()));
}

TEST_F(ReportFailures, EachFailureReachesTheCallerFromItsUnit) {
    const std::vector<Write> writes = report_writes();
    // Statuses of the file manager; the last one it has no name for.
    const int statuses[] = {hostsim::fm_status::disk_full, hostsim::fm_status::write_failed,
                            hostsim::fm_status::not_open, -77};
    const std::string base = scratch_dir();
    use_print_fn();
    // Failing write 0 stands for the open.
    for (std::size_t failing = 0; failing <= writes.size(); ++failing) {
        const int status = statuses[failing % 4];
        const std::string source = failing == 0 ? "kestal" : writes[failing - 1].source;
        SCOPED_TRACE(failing == 0 ? std::string("open")
                                  : "write " + std::to_string(failing) + " \"" +
                                        writes[failing - 1].text + "\"");
        const std::string dir = base + "/" + std::to_string(failing);
        hostsim::set_report_directory(dir);
        hostsim::load(sheet("NOTE A", "FRONT@1"));
        HASH_HEAD* table = nullptr;
        record(Mode::additional_views, &table);
        hostsim::load(sheet("NOTE B", "FRONT@2"));
        const std::size_t caught_before = hostsim::caught().size();
        if (failing == 0) {
            hostsim::fm_fail_open(status);
        } else {
            hostsim::fm_fail_write(failing, status);
        }
        const CallResult r = call([&] { return check(Mode::additional_views, table, true); });
        ASSERT_TRUE(r.raised) << "the failure did not reach the caller";
        EXPECT_EQ(r.code, status);
        EXPECT_EQ(r.message, file_manager_text(status));
        EXPECT_EQ(r.source, source);
        // Caught once by the check, told where, and passed on.
        ASSERT_EQ(hostsim::caught().size(), caught_before + 1);
        EXPECT_EQ(hostsim::caught().back().source, "kestal");
        EXPECT_FALSE(hostsim::caught().back().handled);
        EXPECT_EQ(hostsim::open_files(), 0);
        if (failing == 0) {
            EXPECT_FALSE(directory_has_files(dir));
        } else {
            EXPECT_EQ(masked(read_file(dir + "/fmfail_drf.txt")), written(writes, failing - 1));
        }
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
    }
}

// After a failed report the next check writes a whole one again.
TEST_F(ReportFailures, NextCheckWritesAWholeReport) {
    const std::string dir = scratch_dir();
    hostsim::set_report_directory(dir);
    use_print_fn();
    hostsim::load(sheet("NOTE A", "FRONT@1"));
    HASH_HEAD* table = nullptr;
    record(Mode::additional_views, &table);
    hostsim::load(sheet("NOTE B", "FRONT@2"));
    hostsim::fm_fail_write(11, hostsim::fm_status::disk_full);
    EXPECT_TRUE(call([&] { return check(Mode::additional_views, table, true); }).raised);
    EXPECT_EQ(check(Mode::additional_views, table, true), 0);
    EXPECT_EQ(hostsim::open_files(), 0);
    KESTAL_free_draft_objects(table);
    const std::vector<Write> writes = report_writes();
    EXPECT_EQ(masked(read_file(dir + "/fmfail_drf.txt")), written(writes, writes.size()));
}

}  // namespace
