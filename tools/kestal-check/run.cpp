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
    std::error_code error;
    made->note_directories(dir);
    std::filesystem::create_directories(dir, error);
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

struct Outputs {
    std::vector<std::pair<std::string, std::string>> files;  // path, text
};

}  // namespace

int run_single(const Options& options) {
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
    hostsim::set_fast_accounting(!allocator_guards(options));
    try {
        // Shared with the host while loaded: a big part is held once.
        const auto before = std::make_shared<const hostsim::Part>(read_part(options.before));
        const auto after = std::make_shared<const hostsim::Part>(read_part(options.after));

        MadeFiles made;
        prepare_report_directory(options, &made);

        const std::string log_path = log_path_of(options);
        std::unique_ptr<OutputFile> log;
        if (!log_path.empty()) {
            // The --uad log beside the report must not replace a part file either.
            if (!options.log_file) {
                Options check = options;
                check.log_file = log_path;
                const std::string refused_log = check_output_paths(check);
                if (!refused_log.empty()) throw RunFailure(kBadInput, refused_log);
            }
            log.reset(new OutputFile(log_path));
            if (!log->open())
                throw RunFailure(kBadInput, "kestal-check: cannot write the log file " + log_path +
                                                ": " + log->error());
            hostsim::set_log_echo(log->stream());
        }
        struct EchoOff {
            ~EchoOff() { hostsim::set_log_echo(nullptr); }
        } echo_off;

        const bool quiet = options.quiet || options.format != Format::text;
        const Observation seen = run_check(options, before, after, quiet);
        hostsim::set_log_echo(nullptr);

        CheckResult result = collect_result(seen, options, *before, *after);
        if (!log_path.empty())
            result.log_path = log_path == "-" ? log_path : absolute_path(log_path);
        add_field_differences(result, *before, *after);

        // Everything to write is made first; a log that could not be written
        // is a host error, and then nothing else is written.
        if (log && !log->commit()) {
            throw RunFailure(kHostError, "kestal-check: " + log_path +
                                             ": the host log cannot be written: " + log->error());
        }
        std::vector<std::pair<std::string, std::string>> files;
        if (options.json_file) files.emplace_back(*options.json_file, dump_json(to_json(result)));
        if (options.junit_file) files.emplace_back(*options.junit_file, junit_xml(result));
        if (options.html_file) {
            std::ostringstream page;
            write_html(result, *before, *after, page);
            files.emplace_back(*options.html_file, page.str());
        }
        for (const auto& file : files) {
            std::string error;
            if (!write_output(file.first, file.second, &error))
                throw RunFailure(kHostError,
                                 "kestal-check: " + file.first + ": cannot be written: " + error);
        }

        std::string out;
        switch (options.format) {
        case Format::json: out = dump_json(to_json(result)); break;
        case Format::github: out = github_annotations(result) + verdict_line(result) + "\n"; break;
        case Format::text:
            out = object_list(result, use_color(options)) + verdict_line(result) + "\n";
            if (!result.report_path.empty()) out += "report: " + result.report_path + "\n";
            if (!result.log_path.empty()) out += "log: " + result.log_path + "\n";
            break;
        }
        if (!options.quiet) std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        made.keep = true;
        return result.constant ? kConstant : kViolated;
    } catch (const RunFailure& failure) {
        std::fflush(stdout);
        std::cerr << failure.what() << "\n";
        return failure.status;
    }
}

}  // namespace kestal_check
