/*
 * The single check from its options to its exit status: refuse what cannot be
 * written, read the parts, run the check, write the asked-for files and say
 * the result on standard output.
 */
#include "run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "check_run.h"
#include "collect.h"
#include "fields.h"
#include "hostsim/hostsim.h"
#include "output_files.h"
#include "outputs.h"
#include "text.h"

namespace kestal_check {

// The HTML page, when the unit that draws it is linked in (html.cpp).
void write_html(const CheckResult& result, const hostsim::Part& before, const hostsim::Part& after,
                std::ostream& out) __attribute__((weak));

namespace {

// Reads and checks a part file; a bad one ends the run before anything is
// recorded or written.
hostsim::Part read_part(const std::string& path) {
    try {
        return hostsim::read_part_file(path);
    } catch (const hostsim::PartFileError& e) {
        throw RunFailure(kBadInput, std::string("kestal-check: ") + e.what());
    } catch (const hostsim::ModelError& e) {
        throw RunFailure(kBadInput, "kestal-check: " + path + ": " + e.what());
    }
}

// The report directory, made when missing; "" without --report.
void prepare_report_directory(const Options& options, MadeFiles* made) {
    if (!options.report_dir) return;
    const std::string& dir = *options.report_dir;
    if (dir.empty())
        throw RunFailure(kBadInput,
                         "kestal-check: cannot create the report directory: the name is empty");
    const std::error_code error = made->make_directories(dir);
    if (error || !std::filesystem::is_directory(dir)) {
        throw RunFailure(kBadInput, "kestal-check: cannot create the report directory " + dir +
                                        ": " + (error ? error.message() : "not a directory"));
    }
    hostsim::set_report_directory(dir);
}

// The host log goes to --log, under --uad to kestal-check.log beside the
// report, else stays in memory: the library already writes its texts to
// standard output.
std::string log_path_of(const Options& options) {
    if (options.log_file) return *options.log_file;
    if (options.uad) {
        return (options.report_dir ? *options.report_dir : std::string(".")) + "/kestal-check.log";
    }
    return std::string();
}

// Whether the simulated host's allocator keeps its debugging guards (guard
// bytes, fills, the registry of live and freed blocks): off by default, as
// on big parts they cost more than the check and change no output; on with
// --guards, or with KESTAL_HOSTSIM_GUARDS set to anything but "" or "0" (the
// suites that run the tool set it) unless --fast is given.
bool allocator_guards(const Options& options) {
    if (options.guards) return true;
    if (options.fast) return false;
    const char* asked = std::getenv("KESTAL_HOSTSIM_GUARDS");
    return asked && *asked && std::strcmp(asked, "0") != 0;
}

// The report file the library will write for the part: its file name, split
// as the host's file manager splits it (the last component, without its
// extension), with the library's "_drf" while the name is short enough for
// it, in the report directory as the file manager resolves it. Empty without
// --report, or when the name is one the file manager refuses anyway.
std::string report_file_of(const Options& options, const hostsim::Part& after) {
    if (!options.report_dir) return std::string();
        // The longest name the library still gives its suffix, in each build.
#ifdef KESTAL_BUILD32
    constexpr std::size_t kSuffixMaxName = 120;
#else
    constexpr std::size_t kSuffixMaxName = 240;
#endif
    std::string name = after.file.substr(after.file.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    if (name.empty() || name == "." || name == "..") return std::string();
    if (name.size() <= kSuffixMaxName) name += "_drf";
    return hostsim::report_file_path(name);
}

// What is refused before a part file is read; -1 when the check may go on.
int refuse_before_reading(const Options& options) {
#ifdef KESTAL_BUILD32
    if (options.uad) {
        std::cerr << "kestal-check: --uad: the update diagnostics exist only in the 64-bit build\n";
        return kBadInput;
    }
#endif
    const std::string refused = check_output_paths(options);
    if (!refused.empty()) {
        std::cerr << refused << "\n";
        return kBadInput;
    }
    if (options.html_file && !write_html) {
        std::cerr << "kestal-check: --html: this build has no HTML page\n";
        return kBadInput;
    }
    return -1;
}

// The host log while the check runs: the file it is written to (none when
// it stays in memory), echoed into until the log is done with.
struct HostLog {
    std::string path;
    std::unique_ptr<OutputFile> file;
    ~HostLog() { hostsim::set_log_echo(nullptr); }
};

// Refuses an output that would replace the report (or, for the --uad log
// beside the report, a part file), then opens the log. Throws RunFailure.
void open_host_log(const Options& options, const std::string& report, HostLog* log) {
    log->path = log_path_of(options);
    Options check = options;
    if (!log->path.empty()) check.log_file = log->path;
    const std::string refused = check_output_paths(check, report);
    if (!refused.empty()) throw RunFailure(kBadInput, refused);
    if (log->path.empty()) return;
    log->file.reset(new OutputFile(log->path));
    if (!log->file->open())
        throw RunFailure(kHostError, "kestal-check: cannot write the log file " + log->path + ": " +
                                         log->file->error());
    hostsim::set_log_echo(log->file->stream());
}

// Writes the asked-for files: the log first, whose failure is a host error
// that leaves every other file unwritten; then JSON, JUnit and the page.
void write_files(const Options& options, const CheckResult& result, const hostsim::Part& before,
                 const hostsim::Part& after, HostLog* log) {
    hostsim::set_log_echo(nullptr);
    if (log->file && !log->file->commit()) {
        throw RunFailure(kHostError, "kestal-check: " + log->path +
                                         ": the host log cannot be written: " + log->file->error());
    }
    std::vector<std::pair<std::string, std::string>> files;
    if (options.json_file) files.emplace_back(*options.json_file, dump_json(to_json(result)));
    if (options.junit_file) files.emplace_back(*options.junit_file, junit_xml(result));
    if (options.html_file) {
        std::ostringstream page;
        write_html(result, before, after, page);
        files.emplace_back(*options.html_file, page.str());
    }
    for (const auto& file : files) {
        std::string error;
        if (!write_output(file.first, file.second, &error))
            throw RunFailure(kHostError,
                             "kestal-check: " + file.first + ": cannot be written: " + error);
    }
}

// What standard output carries after the library's own lines.
std::string standard_output(const Options& options, const CheckResult& result) {
    std::string out;
    switch (options.format) {
    case Format::json: out = dump_json(to_json(result)); break;
    case Format::github: out = github_annotations(result) + verdict_line(result) + "\n"; break;
    case Format::text:
        out = object_list(result, use_color(options)) + verdict_line(result) + "\n";
        if (!result.report_path.empty()) out += "report: " + one_line(result.report_path) + "\n";
        if (!result.log_path.empty()) out += "log: " + one_line(result.log_path) + "\n";
        break;
    }
    return out;
}

}  // namespace

int run_single(const Options& options) {
    if (const int refused = refuse_before_reading(options); refused >= 0) return refused;
    // Interrupted or terminated, the run leaves no temporary file and no
    // directory of its own behind.
    remove_leftovers_on_signals();
    hostsim::set_fast_accounting(!allocator_guards(options));
    try {
        // Shared with the host while loaded: a big part is held once.
        const auto before = std::make_shared<const hostsim::Part>(read_part(options.before));
        const auto after = std::make_shared<const hostsim::Part>(read_part(options.after));

        MadeFiles made;
        prepare_report_directory(options, &made);
        const std::string report = report_file_of(options, *after);
        const NewFileNote report_note(report);
        HostLog log;
        open_host_log(options, report, &log);

        const bool quiet = options.quiet || options.format != Format::text;
        const Observation seen =
            run_check(options, before, after, quiet, log.file ? log.file->stream() : nullptr);
        hostsim::set_log_echo(nullptr);

        CheckResult result = collect_result(seen, options, *before, *after);
        if (!log.path.empty())
            result.log_path = log.path == "-" ? log.path : absolute_path(log.path);
        add_field_differences(result, *before, *after);

        write_files(options, result, *before, *after, &log);
        const std::string out = standard_output(options, result);
        // Flushed and checked with the library's lines once the command ends.
        if (!options.quiet) std::fwrite(out.data(), 1, out.size(), stdout);
        made.keep = true;
        return result.constant ? kConstant : kViolated;
    } catch (const RunFailure& failure) {
        std::fflush(stdout);
        std::cerr << one_line(failure.what()) << "\n";
        return failure.status;
    }
}

}  // namespace kestal_check
