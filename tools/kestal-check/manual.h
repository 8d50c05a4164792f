/*
 * What the command table is rendered into, all read from what each command
 * declared on its app and from its row: --help, the manual page
 * kestal-check(1), the bash completion and the docs' option tables.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "command.h"

namespace kestal_check {

// The command's --help: usage, summary, arguments, options by group, the
// subcommands (of the single check), exit statuses and examples.
std::string help_text(const CLI::App& app, const Command& command);

// The parsed command line's commands: apps[i] is table[i]'s app, apps[0] the
// tool's own.
struct CommandTree {
    const std::vector<Command>& table;
    const std::vector<CLI::App*>& apps;
};

// kestal-check(1) in man(7) markup, dated date ("2026-12-19").
std::string man_page(const CommandTree& tree, const std::string& date);

// A bash completion script: the function _kestal_check, registered for
// kestal-check, offering the commands, each command's options and their values.
std::string bash_completion(const CommandTree& tree);

// The Markdown table of the options of one command (| Option | Effect |).
std::string option_table(const CLI::App& app);

}  // namespace kestal_check
