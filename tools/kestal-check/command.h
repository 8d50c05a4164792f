/*
 * What a command of kestal-check is, as its table row holds it: its name,
 * its help's texts and what declares and runs it. The table itself is in
 * commands.h; manual.h renders rows into help, manual page and completion.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <utility>
#include <vector>

namespace kestal_check {

// Runs a parsed command; returns its exit status.
using CommandRun = std::function<int()>;

// Declares a command's options and arguments on app (which lives until the
// run ends) and returns its run.
using CommandSetup = CommandRun (*)(CLI::App& app);

// A command as its help presents it, and what declares and runs it.
struct Command {
    const char* name;     // the subcommand's name; nullptr for the single check
    const char* summary;  // one line: what the command does
    const char* usage;    // how it is called, without "Usage: "
    std::vector<std::pair<int, const char*>> exits;  // each exit status and its meaning
    std::vector<const char*> examples;               // two command lines
    CommandSetup setup;
};

}  // namespace kestal_check
