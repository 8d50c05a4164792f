/*
 * kestal-check: the library's one question asked of two part files. Loads the
 * first state, records a snapshot, swaps in the second state as "the update",
 * checks constancy, prints the verdict and, when asked, writes the report.
 *
 * Exit status: 0 constant, 1 constancy violated, 2 bad usage or bad part
 * file, 3 a host error reached the tool.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "hostsim/hostsim.h"
#include "kestal.h"

#ifndef KESTAL_BUILD32
#include "kestal_diagnostics.h"  // the update diagnostics (64-bit build only)
#endif

namespace {

enum ExitStatus { kConstant = 0, kViolated = 1, kBadInput = 2, kHostError = 3 };

enum class Mode { additional_views, additional, plain };

struct Options {
    std::string before;
    std::string after;
    bool plain = false;
    bool no_views = false;
    std::optional<std::string> report_dir;
    bool print_fn = false;
    std::optional<std::string> log_file;
    std::optional<float> tolerance;
    std::optional<int> checking_level;
    bool uad = false;
};

// The counts of one check, as the library printed or wrote them.
struct Counts {
    int total = 0;
    int deleted = 0;
    int changed = 0;
    int created = 0;
};

// A client tool's print function: each object's failure text under its tag.
int print_object_text(uint32_t tag, const char* text) {
    std::string body = text ? text : "";
    if (body.empty() || body.back() != '\n') body += '\n';
    std::printf("--- object %u\n%s", tag, body.c_str());
    std::fflush(stdout);
    return 0;
}

// Reads and checks a part file; a bad one ends the run before anything is
// recorded or written.
bool read_part(const std::string& path, hostsim::Part* part) {
    try {
        *part = hostsim::read_part_file(path);
        return true;
    } catch (const hostsim::PartFileError& e) {
        std::cerr << "kestal-check: " << e.what() << "\n";
    } catch (const hostsim::ModelError& e) {
        std::cerr << "kestal-check: " << path << ": " << e.what() << "\n";
    }
    return false;
}

// Loads a part that read_part accepted; the model checks (tags, references)
// still refuse it here.
bool load_part(const std::string& path, const hostsim::Part& part) {
    try {
        hostsim::load(part);
        return true;
    } catch (const hostsim::ModelError& e) {
        std::cerr << "kestal-check: " << path << ": " << e.what() << "\n";
    }
    return false;
}

// The trailer of a written report: its last line is the counts line and the
// one before the total line, whose own newline leaves an empty line between.
std::optional<Counts> counts_from_report(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Counts counts;
    bool have_total = false, have_counts = false;
    std::string line;
    while (std::getline(in, line)) {
        if (std::sscanf(line.c_str(), "Total number of drafting objects tested %d", &counts.total) == 1)
            have_total = true;
        if (std::sscanf(line.c_str(), "%d obj deleted, %d obj changed, %d obj created after update",
                        &counts.deleted, &counts.changed, &counts.created) == 3)
            have_counts = true;
    }
    if (!have_total || !have_counts) return std::nullopt;
    return counts;
}

// The violation lines that the library gave the host log in this check.
std::optional<Counts> counts_from_log(const std::string& log) {
    Counts counts;
    bool have_total = false, have_counts = false;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (std::sscanf(line.c_str(), "KESTAL - Total number of drafting objects compared %d",
                        &counts.total) == 1)
            have_total = true;
        if (std::sscanf(line.c_str(),
                        "KESTAL - %d obj deleted, %d obj changed, %d obj created after update",
                        &counts.deleted, &counts.changed, &counts.created) == 3)
            have_counts = true;
    }
    if (!have_total || !have_counts) return std::nullopt;
    return counts;
}

// What a run has made on disk. A run that ends in an error removes it again,
// so that it leaves no half-written report and no log behind; a run that
// gives a verdict keeps it.
struct MadeFiles {
    std::vector<std::string> directories;  // made by this run, outermost first
    std::string log;                       // the log file this run opened
    bool keep = false;

    // Notes the levels of dir that do not exist yet (before making them).
    void note_directories(const std::string& dir) {
        std::vector<std::string> missing;
        std::error_code error;
        for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, error);
             p = p.parent_path()) {
            missing.insert(missing.begin(), p.string());
            if (p == p.parent_path()) break;
        }
        directories.insert(directories.end(), missing.begin(), missing.end());
    }

    // Runs after the log is closed (declared before its closer).
    ~MadeFiles() {
        if (keep) return;
        std::error_code error;
        if (!hostsim::last_opened_path().empty()) std::filesystem::remove(hostsim::last_opened_path(), error);
        if (!log.empty()) std::filesystem::remove(log, error);
        for (auto it = directories.rbegin(); it != directories.rend(); ++it)
            std::filesystem::remove(*it, error);  // only while empty
    }
};

int run(const Options& options) {
    hostsim::Part before, after;
    if (!read_part(options.before, &before) || !read_part(options.after, &after)) return kBadInput;

    MadeFiles made;
    std::string report_dir;
    if (options.report_dir) {
        report_dir = *options.report_dir;
        std::error_code error;
        made.note_directories(report_dir);
        std::filesystem::create_directories(report_dir, error);
        if (error || !std::filesystem::is_directory(report_dir)) {
            std::cerr << "kestal-check: cannot create the report directory " << report_dir << ": "
                      << (error ? error.message() : "not a directory") << "\n";
            return kBadInput;
        }
        hostsim::set_report_directory(report_dir);
    }

    // The host log goes to --log, under --uad to kestal-check.log, else stays
    // in memory: the library already writes its texts to standard output.
    std::string log_path;
    if (options.log_file) {
        log_path = *options.log_file;
    } else if (options.uad) {
        log_path = (report_dir.empty() ? std::string(".") : report_dir) + "/kestal-check.log";
    }
    std::FILE* log = nullptr;
    if (!log_path.empty()) {
        // Opening the log empties it: it must not be one of the part files.
        for (const std::string* part_file : {&options.before, &options.after}) {
            std::error_code error;
            if (std::filesystem::equivalent(log_path, *part_file, error)) {
                std::cerr << "kestal-check: cannot write the log file " << log_path
                          << ": it would replace a part file\n";
                return kBadInput;
            }
        }
        log = std::fopen(log_path.c_str(), "w");
        if (!log) {
            std::cerr << "kestal-check: cannot write the log file " << log_path << "\n";
            return kBadInput;
        }
        made.log = log_path;
        hostsim::set_log_echo(log);
    }
    struct LogCloser {
        std::FILE* file;
        ~LogCloser() {
            if (file) {
                hostsim::set_log_echo(nullptr);
                std::fclose(file);
            }
        }
    } log_closer{log};

    if (!load_part(options.before, before)) return kBadInput;
    if (options.checking_level) hostsim::set_checking_level(*options.checking_level);
    if (options.tolerance) KESTAL_set_real_tolerance(*options.tolerance);
    if (options.print_fn) KESTAL_register_tvx_printf_fn(&print_object_text);

    const Mode mode = options.plain ? Mode::plain
                      : options.no_views ? Mode::additional
                                         : Mode::additional_views;
    const kestal_flag views = mode == Mode::additional_views ? 1 : 0;
    const kestal_flag write_report = options.report_dir ? 1 : 0;

    HASH_HEAD* table = nullptr;
    int verdict = 0;
    // The part file whose state the library is reading, to name in a host error.
    const std::string* state = &options.before;
    try {
#ifndef KESTAL_BUILD32
        if (options.uad) {
            hostsim::set_debug_enabled(true);
            Tarsel::Drafting::SetEnvSpecifiedUadDebugTokens();
        }
#endif
        if (mode == Mode::plain) {
            KESTAL_record_draft_objects(&table);
        } else {
            KESTAL_record_draft_objects_additional(&table, views);
        }
#ifndef KESTAL_BUILD32
        if (options.uad) Tarsel::Drafting::PrintUadDebugOutputHeader(CONTEXT_ask_work_part());
#endif
        if (!load_part(options.after, after)) {
            KESTAL_free_draft_objects(table);
            return kBadInput;
        }
        state = &options.after;
#ifndef KESTAL_BUILD32
        if (options.uad) Tarsel::Drafting::PrintUadDebugOutputFooter(CONTEXT_ask_work_part());
#endif
        const std::size_t log_start = hostsim::log_text().size();
        if (mode == Mode::plain) {
            verdict = KESTAL_are_draft_objects_const(table, write_report);
        } else {
            verdict = KESTAL_are_draft_objects_const_additional(table, views, write_report);
        }
        KESTAL_free_draft_objects(table);
        table = nullptr;
        std::fflush(stdout);

        std::optional<Counts> counts;
        const std::string& report_path = hostsim::last_opened_path();
        if (write_report && !report_path.empty()) counts = counts_from_report(report_path);
        if (!counts) counts = counts_from_log(hostsim::log_text().substr(log_start));

        std::string line = verdict ? "kestal-check: constant" : "kestal-check: constancy violated";
        if (counts) {
            line += " (" + std::to_string(counts->deleted) + " deleted, " +
                    std::to_string(counts->changed) + " changed, " +
                    std::to_string(counts->created) + " created; " +
                    std::to_string(counts->total) + " drafting objects tested)";
        }
        std::printf("%s\n", line.c_str());
        if (write_report && !report_path.empty()) std::printf("report: %s\n", report_path.c_str());
        if (!log_path.empty()) std::printf("log: %s\n", log_path.c_str());
        made.keep = true;
        return verdict ? kConstant : kViolated;
    } catch (const Tarsel::Error::Exception& e) {
        std::fflush(stdout);
        // A negative code is a file manager status: the report is at fault,
        // known by its path once it is open, else by its directory.
        std::string where = *state;
        if (e.askCode() < 0 && write_report)
            where = hostsim::last_opened_path().empty() ? report_dir : hostsim::last_opened_path();
        std::cerr << "kestal-check: " << where << ": host error " << e.askCode() << ": " << e.what() << "\n";
        try {
            if (table) KESTAL_free_draft_objects(table);
        } catch (const std::exception&) {
            // The first error is the one to report.
        }
        return kHostError;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Checks that the drafting objects of a part stay constant from BEFORE to AFTER.",
                 "kestal-check"};
    Options options;
    app.add_option("BEFORE", options.before, "part file of the state that is recorded")
        ->required();
    app.add_option("AFTER", options.after, "part file of the state after the update")->required();
    auto* plain = app.add_flag("--plain", options.plain, "plain recording and check (no views)");
    app.add_flag("--no-views", options.no_views, "additional mode without drawing views")
        ->excludes(plain);
    app.add_option("--report", options.report_dir,
                   "write the report file into DIR (created when missing)")
        ->type_name("DIR");
    app.add_flag("--print-fn", options.print_fn,
                 "register a print function: each object's failure text with its tag");
    app.add_option("--log", options.log_file, "send the host log to FILE")->type_name("FILE");
    // Any value: the library takes every tolerance as it comes.
    app.add_option("--tolerance", options.tolerance, "real tolerance of record fields (default 0.1)")
        ->type_name("T");
    app.add_option("--checking-level", options.checking_level, "the host's checking level")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& value) {
                return !value.empty() && value[0] != '-' ? std::string()
                                                          : std::string("must be 0 or more");
            },
            "N >= 0"));
    app.add_flag("--uad", options.uad,
                 "debug flags on, switches from the environment, update banners around the swap");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kBadInput;
    }
#ifdef KESTAL_BUILD32
    if (options.uad) {
        std::cerr << "kestal-check: --uad: the update diagnostics exist only in the 64-bit build\n";
        return kBadInput;
    }
#endif
    return run(options);
}
