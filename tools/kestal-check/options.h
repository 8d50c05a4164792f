/*
 * Every option of every command, each defined once (name, value name, help,
 * validator), and the single check's options as the command line gives them.
 * Commands bind these definitions to their own variables (commands.cpp holds
 * the table of commands); help, man page and completion read them back.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestal_check {

enum ExitStatus { kConstant = 0, kViolated = 1, kBadInput = 2, kHostError = 3 };

enum class Format { text, json, github };

// What a batch or merge prints on standard output: its summary, or workflow
// commands followed by it.
enum class BatchFormat { text, github };

// --show's value: how many failing objects a batch's summary lists ("all":
// every one). The value has passed the option's validator.
std::size_t show_limit(const std::string& value);

// When standard output is coloured: --color=auto|always|never.
enum class ColorMode { automatic, always, never };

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
    bool quiet = false;  // nothing on standard output, the library's lines included
    ColorMode color = ColorMode::automatic;
};

// "additional-views", "additional" or "plain".
std::string mode_name(const Options& options);

// "kestal-check 1.0.0 (libkestal 1.0.0, 64-bit build)": the tool and the
// library it was built with, as its JSON and JUnit name it.
std::string version_text();

// Whether the text output is coloured: always, never, or (auto) when standard
// output is a terminal and NO_COLOR is unset or empty.
bool use_color(const Options& options);

// One option: its names as CLI11 takes them ("-j,--jobs"), the name of its
// value (nullptr for a flag), its help line, its longer description for the
// manual page and the docs' tables (nullptr: the help line; `code` spans in
// backquotes), the validator that refuses a bad value with a reason
// (nullptr: any text), and whether that validator also rewrites the value (a
// transform) rather than only checking it.
struct OptionDef {
    const char* names;
    const char* value;
    const char* help;
    const char* doc = nullptr;
    const CLI::Validator* check = nullptr;
    bool transform = false;
};

// The definitions. A command takes one by binding it (bind below); the
// single check's options that a batch hands to each pair are bound by
// add_pair_options.
namespace opt {
// The single check.
extern const OptionDef plain, no_views, report, print_fn, log, tolerance, checking_level, format,
    json, junit, html, fast, guards, uad, color, version;
// Every command.
extern const OptionDef quiet;
// The batch and the merge.
extern const OptionDef manifest, dir, out, jobs, timeout, shard, resume, waivers, baseline, fail_on,
    batch_json, batch_junit, batch_html, pairs_root, child, show, batch_format;
// accept.
extern const OptionDef accept_waivers, reason, expires, pair, tag, new_only;
}  // namespace opt

// Every definition above, and the one an option declared from it comes from
// (nullptr for CLI11's own --help).
const std::vector<const OptionDef*>& all_options();
const OptionDef* definition_of(const CLI::Option& option);

// Declares definition on app, writing into target: a flag for a bool, else an
// option taking one value (or, for a vector, one or more).
template <typename T>
CLI::Option* bind(CLI::App& app, const OptionDef& definition, T& target) {
    CLI::Option* option = nullptr;
    if constexpr (std::is_same_v<T, bool>) {
        option = app.add_flag(definition.names, target, definition.help);
    } else {
        option = app.add_option(definition.names, target, definition.help);
        if (definition.value) option->type_name(definition.value);
    }
    if (definition.check && definition.transform) option->transform(*definition.check);
    if (definition.check && !definition.transform) option->check(*definition.check);
    return option;
}

// The group of a batch's options that each pair's check is given.
extern const char* const kPairGroup;

// What a group of options is, for the docs' tables (the group's name when
// there is nothing more to say).
std::string group_doc(const std::string& group);

// Declares every option of a single check on app, writing into options.
void add_check_options(CLI::App& app, Options& options);

// Declares, in kPairGroup, the single check's options that a batch hands to
// each pair's check as written; pair_arguments gives them back after the
// parse, in the order declared ("--plain", "--tolerance", "0.2", ...).
void add_pair_options(CLI::App& app);
std::vector<std::string> pair_arguments(const CLI::App& app);

}  // namespace kestal_check
