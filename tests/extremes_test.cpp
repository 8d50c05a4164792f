// Inputs at and beyond the library's bounds: texts longer than a message
// holds, view names longer than their field, part file names at the report
// name's bounds and beyond what the file manager holds, a hundred thousand
// objects, and tags at the top of the 32-bit range.
#include <string>
#include <vector>

#include "kestal_test.h"

namespace {

class Extremes : public HostTest {};

// A text whose every position is recognisable: "0000000001" "0000000002" ...
std::string long_text(std::size_t length) {
    std::string text;
    for (int block = 1; text.size() < length; ++block) {
        std::string number = std::to_string(block);
        text += std::string(10 - number.size(), '0') + number;
    }
    text.resize(length);
    return text;
}

hostsim::Part one_note(const std::string& text) {
    hostsim::Part part;
    part.file = "long.prt";
    part.note(10).at({1, 2, 0}).with_text({text});
    return part;
}

// A text failure of an annotation whose text is longer than a message holds:
// the message that reaches the print function is cut at 1024 characters.
TEST_F(Extremes, LongTextIsCutAt1024InTheMessage) {
    const std::string text = long_text(3000);
    use_print_fn();
    EXPECT_EQ(run_once(Mode::plain, one_note(text), one_note(text + "X"), false).verdict, 0);
    // "Object Text: " and the text's first 1011 characters make the 1024.
    ASSERT_EQ(printed().size(), 1u);
    EXPECT_EQ(printed()[0].first, 10u);
    EXPECT_EQ(printed()[0].second, "Object Text: " + text.substr(0, 1011));
}

// Without a print function every text of the failure goes to the log, each
// cut at 1024 characters before the channel adds its newline and the tag.
TEST_F(Extremes, LongTextIsCutAt1024InTheLog) {
    const std::string text = long_text(3000);
    RunResult run;
    const std::string out = capture_stdout(
        [&] { run = run_once(Mode::plain, one_note(text), one_note(text + "X"), false); });
    EXPECT_EQ(run.verdict, 0);
    const std::string expected =
        "\nObject Type: 25\nObject Subtype: 1\n\n"
        "Object Text: " +
        text.substr(0, 1011) + "\nObject = 10\n" + "Data before update: " + text.substr(0, 1004) +
        "\n" + "Data after update: \n\n" + violation_text(1, 0, 1, 0);
    EXPECT_EQ(run.log, expected);
    EXPECT_EQ(out, expected);
}

// The report line of a text too long for it stays within 132 characters and
// holds the text's beginning.
TEST_F(Extremes, LongTextReportLineStaysWithinItsBuffer) {
    const std::string text = long_text(3000);
    hostsim::set_report_directory(scratch_dir());
    use_print_fn();
    const RunResult run = run_once(Mode::additional, one_note(text), one_note(text + "X"), true);
    EXPECT_EQ(run.verdict, 0);
    std::vector<std::string> lines = split_lines(read_file(run.report_path));
    // Header (six writes, the date with a newline of its own), heading,
    // object name, origin, object status, then the text line.
    ASSERT_GT(lines.size(), 12u);
    const std::string& line = lines[11];
    EXPECT_FALSE(line.empty());
    EXPECT_LE(line.size(), 132u);
    EXPECT_EQ(text.compare(0, line.size(), line), 0) << line;
    EXPECT_EQ(lines[12], "Ann compare status : text_wrong");
}

hostsim::Part one_view(const std::string& name) {
    hostsim::Part part;
    part.file = "views.prt";
    part.drawing(1, "SHEET 1", {2});
    part.view(2, name).borders = {{0, 0, 100, 80}};
    return part;
}

// A view name is kept in a field of 31 bytes, terminator included: what lies
// beyond its 30th character is not compared, and failure texts show the
// names as kept.
TEST_F(Extremes, ViewNamesLongerThanTheirField) {
    const std::string a30(30, 'A');
    struct Case {
        const char* name;
        std::string before, after;
        int verdict;
        std::string message;  // to the print function; empty: none
    } cases[] = {
        {"exactly 30 characters", a30, a30, 1, ""},
        {"31 characters against their first 30", a30 + "B", a30, 1, ""},
        {"different only after the 30th", a30 + "_BEFORE_UPDATE", a30 + "_AFTER_UPDATE", 1, ""},
        {"different within the first 30", "FRONT_VIEW_OF_THE_MAIN_HOUSING_ASSEMBLY",
         "TOP_VIEW_OF_THE_MAIN_HOUSING_ASSEMBLY", 0,
         "Object Text: FRONT_VIEW_OF_THE_MAIN_HOUSING\n"
         "Object Origin: (0, 0, 0)\n"
         "Type of Failure:  View name is different.\n"
         "Data before update:  FRONT_VIEW_OF_THE_MAIN_HOUSING\n"
         "Data after update: TOP_VIEW_OF_THE_MAIN_HOUSING_A\n"},
    };
    use_print_fn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed().clear();
        EXPECT_EQ(
            run_once(Mode::additional_views, one_view(c.before), one_view(c.after), false).verdict,
            c.verdict);
        if (c.message.empty()) {
            EXPECT_TRUE(printed().empty());
        } else {
            ASSERT_EQ(printed().size(), 1u);
            EXPECT_EQ(printed()[0].first, 2u);
            EXPECT_EQ(printed()[0].second, c.message);
        }
    }
}

// Part file names beyond the report name's bound and beyond what the file
// manager holds: a name it can take gets a report (with the suffix only up
// to the bound), one it cannot take is refused with its status and text,
// and nothing stays open or allocated either way.
TEST_F(Extremes, PartFileNamesBeyondTheFileManagersRoom) {
    struct Case {
        const char* name;
        std::string directory;  // of the part file
        std::size_t base;       // length of the name without directory and extension
        std::string report;     // the report's file name; empty: refused
        int status;             // the refusal's status
    } cases[] = {
        {"long directory, short name", std::string(40, 'd') + "/" + std::string(2000, 'e'), 8,
         std::string(8, 'p') + "_drf.txt", 0},
        {"name past the bound, as it is", "parts", 251, std::string(251, 'p') + ".txt", 0},
        {"name longer than a file of the file system", "parts", 252, "",
         hostsim::fm_status::too_long},
        {"name longer than the file manager's name", "parts", 700, "",
         hostsim::fm_status::too_long},
    };
    const std::string base_dir = scratch_dir();
    use_print_fn();
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = base_dir + "/" + std::to_string(row++);
        hostsim::set_report_directory(dir);
        hostsim::Part part = one_note("NOTE");
        part.file = c.directory + "/" + std::string(c.base, 'p') + ".prt";
        hostsim::load(part);
        HASH_HEAD* table = nullptr;
        record(Mode::plain, &table);
        const CallResult r = call([&] { return check(Mode::plain, table, true); });
        KESTAL_free_draft_objects(table);
        EXPECT_EQ(hostsim::open_files(), 0);
        EXPECT_EQ(hostsim::live_blocks(), 0u) << hostsim::describe_live_blocks();
        if (c.report.empty()) {
            ASSERT_TRUE(r.raised);
            EXPECT_EQ(r.code, c.status);
            EXPECT_EQ(r.message, file_manager_text(c.status));
            EXPECT_EQ(r.source, "kestal");
            continue;
        }
        ASSERT_FALSE(r.raised) << r.message;
        EXPECT_EQ(r.result, 1);
        std::vector<std::string> lines = split_lines(read_file(dir + "/" + c.report));
        ASSERT_GT(lines.size(), 4u);
        // The part line is cut to what the 264-byte line buffer holds.
        EXPECT_EQ(lines[4], ("Drafting object comparison for part " + part.file).substr(0, 263));
    }
}

// A hundred thousand notes: recorded and found constant; recorded again and
// one changed, one deleted and one created, each found and counted.
TEST_F(Extremes, HundredThousandObjects) {
#ifdef __SANITIZE_ADDRESS__
    // The unoptimised sanitizer build checks the memory on fewer; the
    // plain builds carry the count.
    const int n = 20000;
#else
    const int n = 100000;
#endif
    // Counts and sizes only: the live-block check stays, the guards go.
    hostsim::set_fast_accounting(true);
    hostsim::set_report_directory(scratch_dir());
    hostsim::Part before;
    before.file = "many.prt";
    for (int i = 0; i < n; ++i) before.note(tag_t(100 + i)).at({double(i), 1, 0}).with_text({"N"});
    use_print_fn();
    RunResult run = run_once(Mode::additional, before, before, true);
    EXPECT_EQ(run.verdict, 1);
    std::vector<std::string> lines = split_lines(read_file(run.report_path));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3],
              "Total number of drafting objects tested " + std::to_string(n));
    EXPECT_EQ(lines.back(), "0 obj deleted, 0 obj changed, 0 obj created after update");

    // A fresh recording: one changed, one deleted, one created.
    hostsim::Part after = before;
    after.find_annotation(100 + n / 2)->texts[0].lines[0] = "M";
    after.annotations.pop_back();
    after.note(tag_t(100 + n)).at({-1, 1, 0}).with_text({"NEW"});
    run = run_once(Mode::additional, before, after, true);
    EXPECT_EQ(run.verdict, 0);
    ASSERT_EQ(printed().size(), 1u);
    EXPECT_EQ(printed()[0].first, tag_t(100 + n / 2));
    lines = split_lines(read_file(run.report_path));
    int deleted = 0, changed = 0, created = 0;
    for (const std::string& line : lines) {
        deleted += line == "drafting object deleted:";
        changed += line == "drafting object changed:";
        created += line == "drafting object created:";
    }
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(created, 1);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3],
              "Total number of drafting objects tested " + std::to_string(n + 1));
    EXPECT_EQ(lines.back(), "1 obj deleted, 1 obj changed, 1 obj created after update");
}

// Tags at the top of the 32-bit range are keys like any other; a print
// function gets them unsigned, the log prints them as signed decimals.
TEST_F(Extremes, TagsNearTheTopOfTheRange) {
    struct Tag {
        tag_t tag;
        const char* printed;  // as the log's object line shows it
    } tags[] = {
        {1u, "1"},           {2147483647u, "2147483647"}, {2147483648u, "-2147483648"},
        {4294967294u, "-2"}, {4294967295u, "-1"},
    };
    auto sheet = [&](const std::string& text) {
        hostsim::Part part;
        part.file = "tags.prt";
        for (const Tag& t : tags) part.note(t.tag).at({1, 2, 0}).with_text({text});
        return part;
    };

    // Unchanged, every tag is found again.
    EXPECT_EQ(run_once(Mode::plain, sheet("A"), sheet("A"), false).verdict, 1);

    // Changed, each failure names its tag.
    hostsim::load(sheet("A"));
    HASH_HEAD* table = record(Mode::plain);
    hostsim::load(sheet("B"));
    use_print_fn();
    EXPECT_EQ(check(Mode::plain, table, false), 0);
    ASSERT_EQ(printed().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(printed()[i].first, tags[i].tag);

    KESTAL_register_tvx_printf_fn(nullptr);
    hostsim::clear_log();
    capture_stdout([&] { EXPECT_EQ(check(Mode::plain, table, false), 0); });
    KESTAL_free_draft_objects(table);
    const std::string& log = hostsim::log_text();
    std::size_t at = 0;
    for (const Tag& t : tags) {
        SCOPED_TRACE(t.tag);
        const std::size_t found = log.find(std::string("\nObject = ") + t.printed + "\n", at);
        ASSERT_NE(found, std::string::npos) << log;
        at = found + 1;
    }

    // Deleted and created at the extremes.
    hostsim::Part after = sheet("A");
    after.annotations.pop_back();                            // 4294967295 deleted
    after.note(4294967293u).at({1, 2, 0}).with_text({"A"});  // created
    RunResult run;
    capture_stdout([&] { run = run_once(Mode::plain, sheet("A"), after, false); });
    EXPECT_EQ(run.verdict, 0);
    EXPECT_EQ(run.log, violation_text(6, 1, 0, 1));
}

}  // namespace
