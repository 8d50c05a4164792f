/*
 * Scenarios end to end: two part files in (read by the part file loader),
 * record, the second state loaded as the update, check with a report; the
 * whole host log and the report file are compared with the expected texts in
 * tests/data/scenarios (the report's date line masked, the snapshot's debug
 * name filled in).
 */
#include <fstream>
#include <regex>

#include "kestal_obj.h"
#include "kestal_test.h"

namespace {

class ScenarioTest : public HostTest {};

const std::string kScenarios = std::string(KESTAL_TEST_DATA_DIR) + "/scenarios/";
const std::string kSheet = std::string(KESTAL_SOURCE_DIR) + "/examples/sheet/";

#ifdef KESTAL_BUILD32
bool file_exists(const std::string& path) {
    std::ifstream in(path);
    return static_cast<bool>(in);
}
#endif

// The expected log of the build: a ".32.log" file where the 32-bit build
// prints otherwise.
std::string expected_log(const std::string& name) {
#ifdef KESTAL_BUILD32
    const std::string own = kScenarios + name + ".32.log";
    if (file_exists(own)) return read_file(own);
#endif
    return read_file(kScenarios + name + ".log");
}

// The report with ctime's date line checked and masked, and each object's
// debug name (the host's name for the snapshot block) masked.
std::string masked_report(const std::string& path) {
    const std::string object = "host block of " + std::to_string(sizeof(draft_object_s)) + " bytes";
    std::vector<std::string> lines = split_lines(read_file(path));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i == 2) {
            static const std::regex date(
                "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
            EXPECT_TRUE(std::regex_match(line, date)) << line;
            line = "<date>";
        }
        if (line == object) line = "<object>";
        text += line + "\n";
    }
    return text;
}

struct Scenario {
    const char* name;
    Mode mode;
    std::string before;
    std::string after;
    int verdict;  // what the check answers
};

TEST_F(ScenarioTest, LogAndReportAsExpected) {
    const Scenario scenarios[] = {
        // The text of a note edited: the additional check finds no matching block.
        {"note-text-edited", Mode::additional_views, kScenarios + "note-text-edited.before.json",
         kScenarios + "note-text-edited.after.json", 0},
        // A view out of date with moved borders: the first failing view check decides.
        {"view-out-of-date", Mode::additional_views, kScenarios + "view-out-of-date.before.json",
         kScenarios + "view-out-of-date.after.json", 0},
        // Plain mode: a moved note, a deleted note and a created dimension.
        {"plain-mixed", Mode::plain, kScenarios + "plain-mixed.before.json",
         kScenarios + "plain-mixed.after.json", 0},
        // The bundled sheet: the moved dimension and the crosshatch made anew.
        {"sheet-moved-dimension", Mode::additional_views, kSheet + "before.json",
         kSheet + "after-moved-dimension.json", 0},
        // A crosshatch deleted and made anew, as many as went: constant.
        {"sheet-crosshatch-remade", Mode::additional_views, kSheet + "before.json",
         kSheet + "after-crosshatch-remade.json", 1},
    };
    hostsim::set_report_directory(scratch_dir());
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        hostsim::clear_log();
        hostsim::Part before = hostsim::read_part_file(s.before);
        hostsim::Part after = hostsim::read_part_file(s.after);
        hostsim::load(before);
        HASH_HEAD* table = record(s.mode);
        hostsim::load(after);
        int verdict = -1;
        capture_stdout([&] { verdict = check(s.mode, table, true); });
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(verdict, s.verdict);
        EXPECT_EQ(hostsim::log_text(), expected_log(s.name));
        EXPECT_EQ(masked_report(hostsim::last_opened_path()),
                  read_file(kScenarios + s.name + ".report"));
    }
}

// Every bundled example loads and gives its verdict in each mode's way.
TEST_F(ScenarioTest, BundledExamplesLoadAndGiveTheirVerdicts) {
    struct Case {
        const char* after;
        int additional_views, additional, plain;
    } cases[] = {
        {"after-unchanged", 1, 1, 1},
        {"after-moved-dimension", 0, 0, 0},
        {"after-note-replaced", 0, 0, 0},
        {"after-crosshatch-remade", 1, 1, 1},
    };
    const hostsim::Part before = hostsim::read_part_file(kSheet + "before.json");
    for (const Case& c : cases) {
        const hostsim::Part after = hostsim::read_part_file(kSheet + c.after + ".json");
        const std::pair<Mode, int> modes[] = {{Mode::additional_views, c.additional_views},
                                              {Mode::additional, c.additional},
                                              {Mode::plain, c.plain}};
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(c.after) + ", " + mode_name(mode.first));
            int verdict = -1;
            capture_stdout([&] { verdict = run_once(mode.first, before, after, false).verdict; });
            EXPECT_EQ(verdict, mode.second);
        }
    }
}

}  // namespace
