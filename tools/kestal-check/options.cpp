/*
 * The command line of a single check. Every number goes through a validator
 * that refuses what is not a plain finite number of the option's kind, so that
 * " -1", "nan" or "1e400" end the run before anything is read.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace kestal_check {

std::string mode_name(const Options& options) {
    if (options.plain) return "plain";
    if (options.no_views) return "additional";
    return "additional-views";
}

std::string version_text() {
    return std::string("kestal-check ") + KESTAL_VERSION + " (libkestal " + KESTAL_VERSION + ", " +
           KESTAL_BUILD_NAME + " build)";
}

namespace {

// A tolerance is a finite number that stays finite as the single-precision
// value the library takes: nan, inf and 1e400 would make every real match.
const CLI::Validator kFiniteTolerance(
    [](std::string& value) -> std::string {
        const char* text = value.c_str();
        if (value.empty() || std::isspace(static_cast<unsigned char>(text[0])))
            return "must be a finite number";
        char* end = nullptr;
        errno = 0;
        const double number = std::strtod(text, &end);
        if (*end != '\0' || end == text || (errno == ERANGE && std::fabs(number) > 1) ||
            !std::isfinite(number) || !std::isfinite(static_cast<float>(number)))
            return "must be a finite number, not " + value;
        return std::string();
    },
    "T finite");

// The names --format takes, exactly as written: no other spelling and no
// number, so that a typo is refused rather than taken for another format.
const CLI::Validator kFormatName(
    [](std::string& value) -> std::string {
        if (value == "text")
            value = std::to_string(int(Format::text));
        else if (value == "json")
            value = std::to_string(int(Format::json));
        else if (value == "github")
            value = std::to_string(int(Format::github));
        else
            return "must be text, json or github, not " + value;
        return std::string();
    },
    "");

}  // namespace

const CLI::Validator kCheckingLevel(
    [](std::string& value) -> std::string {
        const std::string wanted =
            "must be a whole number from 0 to " + std::to_string(std::numeric_limits<int>::max());
        bool digits = !value.empty() && value.size() <= 10;
        for (char c : value) digits = digits && c >= '0' && c <= '9';
        if (!digits || std::stoll(value) > std::numeric_limits<int>::max())
            return wanted + ", not " + (value.empty() ? std::string("empty") : value);
        return std::string();
    },
    "");

void add_check_options(CLI::App& app, Options& options) {
    app.add_option("BEFORE", options.before, "part file of the state that is recorded")->required();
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
    app.add_option("--tolerance", options.tolerance,
                   "real tolerance of record fields (default 0.1)")
        ->type_name("T")
        ->check(kFiniteTolerance);
    app.add_option("--checking-level", options.checking_level, "the host's checking level")
        ->type_name("N")
        ->check(kCheckingLevel);
    app.add_option("--format", options.format, "standard output: text, json or github")
        ->type_name("text|json|github")
        ->transform(kFormatName);
    app.add_option("--json", options.json_file, "also write the result as JSON (kestal-result/1)")
        ->type_name("FILE");
    app.add_option("--junit", options.junit_file, "also write the result as a JUnit file")
        ->type_name("FILE");
    app.add_option("--html", options.html_file, "also write the result as an HTML page")
        ->type_name("FILE");
    app.add_flag("--fast", options.fast,
                 "the default: the simulated host's allocator without its debugging guards");
    app.add_flag("--guards", options.guards,
                 "run the simulated host's allocator with its debugging guards (slower)");
    auto* uad = app.add_flag(
        "--uad", options.uad,
        "debug flags on, switches from the environment, update banners around the swap");
#ifdef KESTAL_BUILD32
    // Kept out of the help: the 32-bit build has no update diagnostics, and
    // says so when asked for them.
    uad->group("");
#else
    (void)uad;
#endif
    app.set_version_flag("--version", version_text(), "print the version and the build, and exit");
}

int parse_command_line(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line: what is wrong, without a second "Run with --help" line.
        std::cerr << "kestal-check: " << e.what() << "\n";
        return kBadInput;
    }
    return -1;
}

int parse_subcommand_line(CLI::App& app, int argc, char** argv, const char* prefix) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << prefix << ": " << e.what() << "\n";
        return kBadInput;
    }
    return -1;
}

}  // namespace kestal_check
