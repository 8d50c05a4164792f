/*
 * The options of one check, as the command line gives them, and the command
 * line itself: every option with its validator, the version text.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace kestal_check {

enum ExitStatus { kConstant = 0, kViolated = 1, kBadInput = 2, kHostError = 3 };

enum class Format { text, json, github };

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
    bool fast = false;    // the default: accepted, and it overrides KESTAL_HOSTSIM_GUARDS
    bool guards = false;  // the allocator's debugging guards on (slow)
    Format format = Format::text;
    std::optional<std::string> json_file;
    std::optional<std::string> junit_file;
    std::optional<std::string> html_file;
};

// "additional-views", "additional" or "plain".
std::string mode_name(const Options& options);

// "kestal-check 1.0.0 (libkestal 1.0.0, 64-bit build)".
std::string version_text();

// A checking level: a whole number from 0 to the largest int, written in
// digits only (no sign, blank or fraction), refused with a reason that says so.
extern const CLI::Validator kCheckingLevel;

// Declares every option of a single check on app, writing into options.
void add_check_options(CLI::App& app, Options& options);

// Parses the command line. Returns -1 when the check is to run, else the exit
// status (help or version printed: 0; a usage error, told in one line on
// standard error: 2).
int parse_command_line(CLI::App& app, int argc, char** argv);

// The same for the batch and merge commands, whose usage errors start with
// PREFIX ("kestal-check batch"): -1 when the command is to run, 0 after help,
// 2 after a usage error.
int parse_subcommand_line(CLI::App& app, int argc, char** argv, const char* prefix);

}  // namespace kestal_check
