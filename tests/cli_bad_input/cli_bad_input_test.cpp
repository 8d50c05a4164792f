/*
 * kestal-check on bad input, as a table: broken, truncated, binary, deeply
 * nested and wrongly typed part files, bad tags and references, points and
 * records of the wrong length, numbers out of range, missing files, paths
 * that cannot be written and wrong options. Each run must end with exit
 * status 2 (3 when the host raised the error), one line on standard error
 * that names the file (or option) and the problem, nothing on standard
 * output, and no file written: no report, no log, no part file touched.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "../support/full_fs.h"
#include "../support/tool_run.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A small part with a drawing, a view and a note: the good file of each row.
const char* const kGoodPart =
    "{\"format\": \"kestal-part/1\", \"file\": \"/parts/bracket.prt\",\n"
    " \"drawings\": [{\"tag\": 1, \"name\": \"SHEET 1\", \"views\": [2]}],\n"
    " \"views\": [{\"tag\": 2, \"name\": \"FRONT\", \"reference_point\": [10, 20],\n"
    "            \"borders\": [0, 0, 40, 30]}],\n"
    " \"annotations\": [{\"tag\": 3, \"texts\": [{\"lines\": [\"NOTE\"]}], \"origin\": [5, 5, 0],\n"
    "                   \"sheet\": 1}]}\n";

// The good part with one piece of text replaced.
std::string good_part_with(const std::string& piece, const std::string& instead) {
    std::string text = kGoodPart;
    std::size_t at = text.find(piece);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the good part has no " << piece;
        return text;
    }
    return text.replace(at, piece.size(), instead);
}

// A part that holds the one annotation given.
std::string part_with_annotation(const std::string& annotation) {
    return "{\"format\": \"kestal-part/1\", \"file\": \"bracket.prt\", \"annotations\": [" +
           annotation + "]}";
}

// A part that holds the one view given.
std::string part_with_view(const std::string& view) {
    return "{\"format\": \"kestal-part/1\", \"file\": \"bracket.prt\", \"views\": [" + view + "]}";
}

std::string nested(int depth) {
    return "{\"format\": \"kestal-part/1\", \"file\": \"p.prt\", \"x\": " +
           std::string(depth, '[') + std::string(depth, ']') + "}";
}

enum class Bad { before, after, none };

struct Row {
    std::string name;
    Bad bad;               // which part file is broken
    std::string content;   // its text; "" with missing set means no file
    bool missing = false;  // the broken file does not exist
    std::vector<std::string>
        options;  // before the two files; {in}, {run} and {before} are replaced
    int status = 2;
    std::string names;                 // must appear in the message; {before}, {after}, {in}, {run}
    std::vector<std::string> problem;  // what is wrong: each piece must appear
};

// A directory that a row needs in place before the run ({in}, {run} replaced).
std::string directory_to_make(const std::string& row) {
    if (row == "directory_as_part_file") return "{in}/before.json";
    // The report file's place is taken by a directory.
    if (row == "report_file_cannot_be_created") return "{run}/report/bracket_drf.txt";
    if (row == "report_is_a_hard_link_to_a_part_file") return "{run}/report";
    return std::string();
}

// A hard link (name, existing file) that a row needs in place before the run.
std::pair<std::string, std::string> link_to_make(const std::string& row) {
    // The report's name is a second name of the AFTER file.
    if (row == "report_is_a_hard_link_to_a_part_file")
        return {"{run}/report/bracket_drf.txt", "{after}"};
    return {};
}

// A symbolic link that a row needs in place before the run: its name and what it holds.
std::pair<std::string, std::string> symlink_to_make(const std::string& row) {
    if (row == "junit_is_a_link_to_a_part_file") return {"{in}/link.xml", "before.json"};
    return {};
}

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& value : values) {
        for (std::size_t at = text.find(value.first); at != std::string::npos;
             at = text.find(value.first, at + value.second.size()))
            text.replace(at, value.first.size(), value.second);
    }
    return text;
}

using kestal_tool_test::read_text;
using kestal_tool_test::ToolRun;

// Writes a file a row needs; a failure to write fails the test.
void write_text(const std::string& path, const std::string& text) {
    ASSERT_TRUE(kestal_tool_test::write_text(path, text)) << "cannot write " << path;
}

// Every file and directory below dir (paths relative to it), sorted.
void list_tree(const std::string& dir, const std::string& prefix, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        out->push_back(prefix + name);
        list_tree(dir + "/" + name, prefix + name + "/", out);
    }
}

// Runs the tool in dir with the arguments, standard output and error to files
// beside dir. With from_removed_directory it runs instead from a directory
// below dir that is removed before the tool starts.
ToolRun run_tool(const std::string& dir, const std::vector<std::string>& arguments,
                 bool from_removed_directory = false) {
    const std::string out_path = dir + ".stdout", err_path = dir + ".stderr";
    const std::string gone = dir + "/gone";
    const auto enter = [&] {
        if (!from_removed_directory) return chdir(dir.c_str()) == 0;
        return mkdir(gone.c_str(), 0777) == 0 && chdir(gone.c_str()) == 0 &&
               rmdir(gone.c_str()) == 0;
    };
    pid_t child = fork();
    if (child == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || !enter()) _exit(120);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KESTAL_CHECK_PATH));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KESTAL_CHECK_PATH, argv.data());
        _exit(121);
    }
    ToolRun run;
    int raw = 0;
    if (child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw))
        run.status = WEXITSTATUS(raw);
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    return run;
}

// Report and log go below the run directory, so that anything written shows.
const std::vector<std::string> kWriteOptions = {"--report", "{run}/report", "--log",
                                                "{run}/host.log"};

std::vector<Row> rows() {
    std::vector<Row> r;
    const std::string good = kGoodPart;
    auto add = [&](Row row) {
        if (row.options.empty()) row.options = kWriteOptions;
        r.push_back(row);
    };

    // ---- Not JSON at all, or not the JSON of a part.
    add({"malformed",
         Bad::before,
         good_part_with("\"tag\": 3,", "\"tag\": 3,,"),
         false,
         {},
         2,
         "{before}",
         {"line 5", "invalid JSON"}});
    add({"truncated",
         Bad::after,
         good.substr(0, good.size() / 2),
         false,
         {},
         2,
         "{after}",
         {"invalid JSON"}});
    add({"empty", Bad::before, "", false, {}, 2, "{before}", {"invalid JSON"}});
    add({"binary_with_nul",
         Bad::before,
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         false,
         {},
         2,
         "{before}",
         {"NUL byte"}});
    add({"binary_without_nul",
         Bad::after,
         "\xff\xfe\x01\x02\x03",
         false,
         {},
         2,
         "{after}",
         {"invalid JSON"}});
    add({"deeply_nested",
         Bad::before,
         nested(200),
         false,
         {},
         2,
         "{before}",
         {"nesting deeper than"}});
    add({"root_is_an_array",
         Bad::before,
         "[]",
         false,
         {},
         2,
         "{before}",
         {"(root)", "expected an object"}});
    add({"wrong_format",
         Bad::before,
         good_part_with("kestal-part/1", "kestal-part/2"),
         false,
         {},
         2,
         "{before}",
         {"/format", "kestal-part/1"}});
    add({"missing_required_file_key",
         Bad::after,
         "{\"format\": \"kestal-part/1\"}",
         false,
         {},
         2,
         "{after}",
         {"/file", "required"}});
    add({"duplicate_key",
         Bad::before,
         good_part_with("\"tag\": 3,", "\"tag\": 3, \"tag\": 4,"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/tag", "duplicate key"}});
    add({"unknown_key",
         Bad::before,
         good_part_with("\"sheet\": 1", "\"sheat\": 1"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/sheat", "unknown key"}});
    // A control character in a key is shown escaped, never sent to the terminal.
    add({"control_character_in_key",
         Bad::before,
         good_part_with("\"sheet\": 1", "\"sh\\u001b[2Jeet\": 1"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/sh\\u001B[2Jeet", "unknown key"}});

    // ---- Wrongly typed values.
    add({"release_as_text",
         Bad::before,
         good_part_with("\"file\"", "\"release\": \"41\", \"file\""),
         false,
         {},
         2,
         "{before}",
         {"/release", "expected an integer"}});
    add({"views_as_object",
         Bad::after,
         "{\"format\": \"kestal-part/1\", \"file\": \"p.prt\", \"views\": {\"tag\": 2}}",
         false,
         {},
         2,
         "{after}",
         {"/views", "expected an array"}});
    add({"texts_as_string",
         Bad::before,
         part_with_annotation("{\"tag\": 3, \"texts\": \"NOTE\"}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/texts", "expected an array"}});
    add({"retained_as_number",
         Bad::before,
         part_with_annotation("{\"tag\": 3, \"retained\": 1}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/retained", "expected true or false"}});
    add({"type_not_drafting",
         Bad::before,
         part_with_annotation("{\"tag\": 3, \"type\": 60}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/type", "expected 25 or 26"}});

    // ---- Tags.
    add({"duplicate_tag",
         Bad::before,
         part_with_annotation("{\"tag\": 5}, {\"tag\": 5}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/1/tag", "tag 5 is already used at /annotations/0/tag"}});
    add({"duplicate_tag_across_kinds",
         Bad::after,
         good_part_with("\"tag\": 3,", "\"tag\": 2,"),
         false,
         {},
         2,
         "{after}",
         {"/annotations/0/tag", "tag 2 is already used at /views/0/tag"}});
    add({"zero_tag",
         Bad::before,
         part_with_annotation("{\"tag\": 0}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/tag", "expected a tag"}});
    add({"negative_tag",
         Bad::before,
         part_with_annotation("{\"tag\": -3}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/tag", "expected a tag"}});
    add({"non_numeric_tag",
         Bad::before,
         part_with_annotation("{\"tag\": \"3\"}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/tag", "expected a tag"}});
    add({"fractional_tag",
         Bad::before,
         part_with_annotation("{\"tag\": 3.5}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/tag", "expected a tag"}});
    add({"tag_past_32_bits",
         Bad::after,
         part_with_annotation("{\"tag\": 4294967296}"),
         false,
         {},
         2,
         "{after}",
         {"/annotations/0/tag", "expected a tag"}});
    add({"missing_tag",
         Bad::before,
         part_with_annotation("{\"subtype\": 1}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/tag", "required"}});

    // ---- References.
    add({"dangling_view_of_drawing",
         Bad::before,
         good_part_with("\"views\": [2]", "\"views\": [2, 99]"),
         false,
         {},
         2,
         "{before}",
         {"/drawings/0/views/1", "no view has tag 99"}});
    add({"drawing_lists_a_note",
         Bad::before,
         good_part_with("\"views\": [2]", "\"views\": [3]"),
         false,
         {},
         2,
         "{before}",
         {"/drawings/0/views/0", "no view has tag 3"}});
    add({"dangling_sheet",
         Bad::after,
         good_part_with("\"sheet\": 1", "\"sheet\": 77"),
         false,
         {},
         2,
         "{after}",
         {"/annotations/0/sheet", "no object has tag 77"}});
    add({"dangling_first_view",
         Bad::before,
         part_with_annotation(
             "{\"tag\": 3, \"type\": 26, \"dimension\": \"plain\", \"first_view\": 8}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/first_view", "no object has tag 8"}});
    add({"dangling_terminator_view",
         Bad::before,
         part_with_annotation(
             "{\"tag\": 3, \"terminators\": [{\"view\": 9, \"point\": [0, 0, 0]}]}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/terminators/0/view", "no object has tag 9"}});
    add({"sheet_names_a_view",
         Bad::after,
         good_part_with("\"sheet\": 1", "\"sheet\": 2"),
         false,
         {},
         2,
         "{after}",
         {"/annotations/0/sheet", "tag 2 is a view, not a drawing"}});
    add({"terminator_in_a_note",
         Bad::before,
         part_with_annotation(
             "{\"tag\": 3, \"terminators\": [{\"view\": 3, \"point\": [0, 0, 0]}]}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/terminators/0/view", "tag 3 is an annotation, not a view"}});
    add({"escaped_nul_in_text",
         Bad::after,
         good_part_with("\"NOTE\"", "\"NO\\u0000TE\""),
         false,
         {},
         2,
         "{after}",
         {"/annotations/0/texts/0/lines/0", "NUL character"}});
    add({"dangling_occurrence",
         Bad::after,
         part_with_annotation("{\"tag\": 3, \"occurrence_of\": 4}"),
         false,
         {},
         2,
         "{after}",
         {"/annotations/0/occurrence_of", "no object has tag 4"}});

    // ---- Points and records of the wrong length.
    add({"origin_of_two",
         Bad::before,
         good_part_with("\"origin\": [5, 5, 0]", "\"origin\": [5, 5]"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/origin", "expected an array of 3 numbers, got 2 elements"}});
    add({"reference_point_of_three",
         Bad::before,
         good_part_with("\"reference_point\": [10, 20]", "\"reference_point\": [10, 20, 30]"),
         false,
         {},
         2,
         "{before}",
         {"/views/0/reference_point", "expected an array of 2 numbers, got 3 elements"}});
    add({"borders_of_three",
         Bad::after,
         good_part_with("\"borders\": [0, 0, 40, 30]", "\"borders\": [0, 0, 40]"),
         false,
         {},
         2,
         "{after}",
         {"/views/0/borders", "expected an array of 4 numbers, got 3 elements"}});
    add({"edline_of_three",
         Bad::before,
         part_with_annotation("{\"tag\": 3, \"lines\": [{\"edlines\": [[0, 0, 1]]}]}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/lines/0/edlines/0", "expected an array of 4 numbers, got 3 elements"}});
    add({"point_as_number",
         Bad::before,
         part_with_annotation("{\"tag\": 3, \"terminators\": [{\"point\": 7}]}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/terminators/0/point", "expected an array of 3 numbers"}});
    add({"origin_record_short",
         Bad::before,
         part_with_annotation(
             "{\"tag\": 3, \"records\": {\"1901218\": [{\"ints\": [1], \"reals\": [1, 2]}]}}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/records/1901218/0/reals", "record type 1901218 holds 7 reals, got 2"}});
    add({"display_record_tag_too_many",
         Bad::after,
         part_with_annotation("{\"tag\": 3, \"records\": {\"1787330\": [{\"ints\": [1, 2, 3], "
                              "\"reals\": [1, 2, 3, 4, 5, 6], \"tags\": [3]}]}}"),
         false,
         {},
         2,
         "{after}",
         {"/annotations/0/records/1787330/0/tags", "record type 1787330 holds 0 tags, got 1"}});
    add({"record_type_not_a_number",
         Bad::before,
         part_with_annotation("{\"tag\": 3, \"records\": {\"origin\": []}}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/records/origin", "record type"}});

    // ---- Numbers out of range.
    add({"release_past_32_bits",
         Bad::before,
         good_part_with("\"file\"", "\"release\": 4294967337, \"file\""),
         false,
         {},
         2,
         "{before}",
         {"/release", "expected an integer from -2147483648 to 2147483647"}});
    add({"number_overflowing_a_double",
         Bad::before,
         good_part_with("\"origin\": [5, 5, 0]", "\"origin\": [5, 1e999, 0]"),
         false,
         {},
         2,
         "{before}",
         {"invalid JSON", "1e999"}});
    add({"view_algorithm_version_past_16_bits",
         Bad::after,
         part_with_view("{\"tag\": 2, \"algorithm_version\": 40000}"),
         false,
         {},
         2,
         "{after}",
         {"/views/0/algorithm_version", "expected an integer from -32768 to 32767"}});
    add({"type_and_sequence_past_32_bits",
         Bad::before,
         part_with_annotation("{\"tag\": 3, \"lines\": [{\"type_and_sequence\": 3000000000}]}"),
         false,
         {},
         2,
         "{before}",
         {"/annotations/0/lines/0/type_and_sequence", "expected an integer from"}});

    // ---- Files that cannot be read.
    add({"missing_before", Bad::before, "", true, {}, 2, "{before}", {"cannot read the file"}});
    add({"missing_after", Bad::after, "", true, {}, 2, "{after}", {"cannot read the file"}});
    add({"directory_as_part_file",
         Bad::before,
         "",
         true,
         {},
         2,
         "{before}",
         {"not a regular file"}});

    // ---- Paths that cannot be written: nothing is recorded or checked.
    add({"report_directory_under_a_file",
         Bad::none,
         "",
         false,
         {"--report", "{before}/reports"},
         2,
         "{before}/reports",
         {"report directory"}});
    add({"report_directory_name_is_empty",
         Bad::none,
         "",
         false,
         {"--report", ""},
         2,
         "",
         {"cannot create the report directory: the name is empty"}});
    add({"log_file_under_a_file",
         Bad::none,
         "",
         false,
         {"--report", "{run}/report", "--log", "{before}/host.log"},
         2,
         "{before}/host.log",
         {"log file"}});
    // The log would replace a part file: refused, the part file stays as it was.
    add({"log_would_replace_a_part_file",
         Bad::none,
         "",
         false,
         {"--log", "{after}"},
         2,
         "{after}",
         {"log file", "part file"}});

    // Every output the tool writes is refused when it names a part file, by
    // identity (here through a symbolic link), before anything is read.
    add({"json_would_replace_a_part_file",
         Bad::none,
         "",
         false,
         {"--report", "{run}/report", "--json", "{in}/../in/after.json"},
         2,
         "{in}/../in/after.json",
         {"JSON file", "part file"}});
    add({"junit_is_a_link_to_a_part_file",
         Bad::none,
         "",
         false,
         {"--report", "{run}/report", "--junit", "{in}/link.xml"},
         2,
         "{in}/link.xml",
         {"JUnit file", "part file"}});
    add({"json_and_junit_the_same_file",
         Bad::none,
         "",
         false,
         {"--report", "{run}/report", "--json", "{run}/out", "--junit", "{run}/out"},
         2,
         "{run}/out",
         {"JUnit file", "also the JSON file"}});

    // ---- The host refuses: exit status 3, and still nothing is left behind.
    add({"report_file_cannot_be_created",
         Bad::none,
         "",
         false,
         {},
         3,
         "{run}/report",
         {"host error", "cannot create the file"}});
    // The report would replace the part file the tool was given.
    add({"report_would_replace_a_part_file",
         Bad::none,
         "",
         false,
         {"--report", "{in}", "--log", "{run}/host.log"},
         3,
         "{in}",
         {"host error", "replace a part file"}});
    // At checking level 1 the host checks the class of every annotation object.
    add({"annotation_of_another_class",
         Bad::before,
         part_with_annotation("{\"tag\": 3, \"class\": \"DRAWING_sheet\"}"),
         false,
         {"--checking-level", "1", "--report", "{run}/report", "--log", "{run}/host.log"},
         3,
         "{before}",
         {"host error", "ANNOT_annotation"}});

    // ---- Names and files the file manager refuses.
    // The report's name is a hard link to the AFTER file: refused by identity.
    add({"report_is_a_hard_link_to_a_part_file",
         Bad::none,
         "",
         false,
         {},
         3,
         "{run}/report",
         {"host error", "replace a part file"}});
    // A newline in the part's file name would split the report's name and its
    // header line. The report is named after AFTER's "file": the message names
    // that part file, with the file manager's text.
    add({"newline_in_the_part_name",
         Bad::after,
         good_part_with("/parts/bracket.prt", "/parts/bra\\ncket.prt"),
         false,
         {},
         3,
         "{after}: host error -12",
         {"the file name contains a control character"}});
    add({"escape_in_the_part_name",
         Bad::after,
         good_part_with("/parts/bracket.prt", "/parts/\\u001b[2Jbracket.prt"),
         false,
         {},
         3,
         "{after}: host error -12",
         {"the file name contains a control character"}});
    // A part name whose last component names no file would give a report
    // named after the current directory or after nothing: the loader refuses it.
    for (const auto& name :
         std::vector<std::pair<std::string, std::string>>{{"empty", ""},
                                                          {"ending_in_a_slash", "/x/"},
                                                          {"dot_dot", ".."},
                                                          {"ending_in_dot_dot", "/x/.."},
                                                          {"dot", "/x/."}})
        add({"part_name_" + name.first,
             Bad::after,
             good_part_with("/parts/bracket.prt", name.second),
             false,
             {},
             2,
             "{after}: /file: \"" + name.second + "\" names no file",
             {"its last component is"}});
    // A part name too long for a report file name (255 bytes at most).
    add({"part_name_too_long_for_a_report_name",
         Bad::after,
         good_part_with("/parts/bracket.prt", "/parts/" + std::string(300, 'b') + ".prt"),
         false,
         {},
         3,
         "{after}: host error -7",
         {"the file specification is too long"}});

    // ---- Options.
    add({"unknown_option", Bad::none, "", false, {"--bogus"}, 2, "--bogus", {}});
    add({"tolerance_not_a_number",
         Bad::none,
         "",
         false,
         {"--tolerance", "wide"},
         2,
         "--tolerance",
         {}});
    add({"checking_level_negative",
         Bad::none,
         "",
         false,
         {"--checking-level", "-1"},
         2,
         "--checking-level",
         {}});
    // Numbers are checked whole: a blank before the sign is no way around the bound.
    add({"checking_level_negative_after_a_blank",
         Bad::none,
         "",
         false,
         {"--checking-level", " -1"},
         2,
         "--checking-level",
         {}});
    add({"checking_level_fractional",
         Bad::none,
         "",
         false,
         {"--checking-level", "1.5"},
         2,
         "--checking-level",
         {}});
    // A tolerance that is not finite would make every real match.
    add({"tolerance_nan",
         Bad::none,
         "",
         false,
         {"--tolerance", "nan"},
         2,
         "--tolerance",
         {"finite"}});
    add({"tolerance_inf",
         Bad::none,
         "",
         false,
         {"--tolerance", "inf"},
         2,
         "--tolerance",
         {"finite"}});
    add({"tolerance_overflowing_a_double",
         Bad::none,
         "",
         false,
         {"--tolerance", "1e400"},
         2,
         "--tolerance",
         {"finite"}});
    add({"tolerance_overflowing_a_float",
         Bad::none,
         "",
         false,
         {"--tolerance", "1e39"},
         2,
         "--tolerance",
         {"finite"}});
    add({"unknown_format", Bad::none, "", false, {"--format", "xml"}, 2, "--format", {}});
    add({"plain_and_no_views",
         Bad::none,
         "",
         false,
         {"--plain", "--no-views"},
         2,
         "--no-views",
         {}});
    add({"report_without_directory",
         Bad::none,
         "",
         false,
         {"{before}", "{after}", "--report"},
         2,
         "--report",
         {}});
    return r;
}

// Rows show by name in test output.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CliBadInput : public ::testing::TestWithParam<Row> {};

TEST_P(CliBadInput, ExitsWithOneMessageAndWritesNothing) {
    const Row& row = GetParam();
    const char* base = std::getenv("KESTAL_TEST_TMP");
    const std::string dir =
        std::string(base ? base : "/tmp/kestal-tests") + "/cli_bad_input." + row.name;
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' '" + dir + ".stdout' '" + dir +
                           ".stderr' && mkdir -p '" + dir + "/in' '" + dir + "/run'")
                              .c_str()),
              0);
    // The report case that lays its trap in {in} names the good part file so
    // that the report (bracket_drf.txt) is that very file.
    const bool trap_in_input = row.name == "report_would_replace_a_part_file";
    const std::map<std::string, std::string> paths = {
        {"{before}", dir + "/in/before.json"},
        {"{after}", dir + (trap_in_input ? "/in/bracket_drf.txt" : "/in/after.json")},
        {"{in}", dir + "/in"},
        {"{run}", dir + "/run"}};
    const std::string before = paths.at("{before}"), after = paths.at("{after}");

    const std::string directory = directory_to_make(row.name);
    if (!directory.empty()) {
        ASSERT_EQ(std::system(("mkdir -p '" + replaced(directory, paths) + "'").c_str()), 0);
    }
    const std::string bad_path = row.bad == Bad::before  ? before
                                 : row.bad == Bad::after ? after
                                                         : std::string();
    for (const std::string& path : {before, after}) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0) continue;  // made above (a directory)
        if (path != bad_path) {
            write_text(path, kGoodPart);
        } else if (!row.missing) {
            write_text(path, row.content);
        }
    }
    const auto hard_link = link_to_make(row.name);
    if (!hard_link.first.empty()) {
        ASSERT_EQ(link(replaced(hard_link.second, paths).c_str(),
                       replaced(hard_link.first, paths).c_str()),
                  0);
    }
    const auto soft_link = symlink_to_make(row.name);
    if (!soft_link.first.empty()) {
        ASSERT_EQ(symlink(soft_link.second.c_str(), replaced(soft_link.first, paths).c_str()), 0);
    }
    // What is there before the run, to see that the run adds and changes nothing.
    std::vector<std::string> in_before, run_before;
    list_tree(dir + "/in", "", &in_before);
    list_tree(dir + "/run", "", &run_before);
    std::map<std::string, std::string> contents;
    for (const std::string& f : in_before) contents[f] = read_text(dir + "/in/" + f);

    std::vector<std::string> arguments;
    bool files_given = false;
    for (const std::string& option : row.options) {
        arguments.push_back(replaced(option, paths));
        files_given = files_given || option == "{before}";
    }
    if (!files_given) {
        arguments.push_back(before);
        arguments.push_back(after);
    }
    const ToolRun run = run_tool(dir + "/run", arguments);

    EXPECT_EQ(run.status, row.status) << "standard error: " << run.err;
    // One message, naming the file (or the option) and what is wrong, in
    // one line of the tool's own.
    const std::string first_line = run.err.substr(0, run.err.find('\n'));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "standard error: " << run.err;
    EXPECT_EQ(first_line.rfind("kestal-check: ", 0), 0u) << "standard error: " << run.err;
    EXPECT_NE(first_line.find(replaced(row.names, paths)), std::string::npos)
        << "standard error: " << run.err;
    for (const std::string& piece : row.problem)
        EXPECT_NE(run.err.find(piece), std::string::npos)
            << "missing \"" << piece << "\" in: " << run.err;
    EXPECT_EQ(run.out, "");

    // Nothing written: the run directory and the inputs are as they were.
    std::vector<std::string> in_after, run_after;
    list_tree(dir + "/in", "", &in_after);
    list_tree(dir + "/run", "", &run_after);
    EXPECT_EQ(run_after, run_before);
    EXPECT_EQ(in_after, in_before);
    for (const auto& file : contents)
        EXPECT_EQ(read_text(dir + "/in/" + file.first), file.second)
            << file.first << " was changed";
}

INSTANTIATE_TEST_SUITE_P(Table, CliBadInput, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// ---- Runs that need more than a row: a real full disk, a deleted current directory.

// A fresh directory below the test area, with the good part as both states.
std::string fresh_dir(const std::string& name) {
    const char* base = std::getenv("KESTAL_TEST_TMP");
    const std::string dir = std::string(base ? base : "/tmp/kestal-tests") + "/cli_files." + name;
    EXPECT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/in'").c_str()), 0);
    return dir;
}

// A report that does not fit on the disk is a host error, never a verdict
// with a report that is not there: exit 3, the file manager's text, and no
// empty report left behind.
TEST(CliFiles, AReportOnAFullFileSystemIsAHostError) {
    const std::string dir = fresh_dir("full");
    write_text(dir + "/in/before.json", kGoodPart);
    write_text(dir + "/in/after.json", good_part_with("\"NOTE\"", "\"NOTE 2\""));
    const std::string mount_point = dir + "/disk";
    const int result = full_fs::run_in_child(mount_point, "report", [&] {
        ToolRun run = run_tool(dir, {"--report", mount_point + "/report", dir + "/in/before.json",
                                     dir + "/in/after.json"});
        // What is left on the full disk, seen from inside its namespace.
        std::vector<std::string> left;
        list_tree(mount_point + "/report", "", &left);
        std::ofstream listing(dir + "/left.txt");
        for (const std::string& name : left) listing << name << "\n";
        return run.status;
    });
    if (result == full_fs::kUnavailable && !full_fs::required())
        GTEST_SKIP() << "skipped: needs root / unshare";
    const std::string out = read_text(dir + ".stdout"), err = read_text(dir + ".stderr");
    EXPECT_EQ(result, 3) << "standard output: " << out << "standard error: " << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("host error -2: write failed: disk full"), std::string::npos) << err;
    EXPECT_NE(err.find(mount_point + "/report"), std::string::npos) << err;
    EXPECT_EQ(read_text(dir + "/left.txt"), "") << "left on the full disk";
}

// With the current directory gone, a report directory relative to it has no
// place: a host error, and nothing written anywhere else (such as in /).
TEST(CliFiles, AReportBesideADeletedCurrentDirectoryIsAHostError) {
    const std::string dir = fresh_dir("deleted_cwd");
    const std::string probe = "kestal_cwd_probe_" + std::to_string(getpid());
    const std::string part = good_part_with("/parts/bracket.prt", "/parts/" + probe + ".prt");
    write_text(dir + "/in/before.json", part);
    write_text(dir + "/in/after.json", part);
    const std::string guessed = "/" + probe + "_drf.txt";
    const ToolRun run =
        run_tool(dir, {"--report", ".", dir + "/in/before.json", dir + "/in/after.json"},
                 /*from_removed_directory=*/true);
    struct stat info;
    const bool written = lstat(guessed.c_str(), &info) == 0;
    if (written) unlink(guessed.c_str());
    EXPECT_FALSE(written) << "a report was written to " << guessed;
    EXPECT_EQ(run.status, 3) << "standard error: " << run.err;
    EXPECT_NE(run.err.find("host error -11: the current directory cannot be read"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

// Dots inside a part's name are part of the name, not a way out of the directory.
TEST(CliFiles, APartNameWithDotsInsideIsReported) {
    const std::string dir = fresh_dir("dots");
    const std::string part = good_part_with("/parts/bracket.prt", "/parts/my..part.prt");
    write_text(dir + "/in/before.json", part);
    write_text(dir + "/in/after.json", part);
    const ToolRun run = run_tool(
        dir, {"--report", dir + "/report", dir + "/in/before.json", dir + "/in/after.json"});
    EXPECT_EQ(run.status, 0) << "standard error: " << run.err;
    EXPECT_EQ(run.err, "");
    const std::string report = read_text(dir + "/report/my..part_drf.txt");
    EXPECT_NE(report.find("Drafting object comparison for part /parts/my..part.prt\n"),
              std::string::npos)
        << report;
}

}  // namespace
