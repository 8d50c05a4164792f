/*
 * The table of kestal-check's commands: the single check (the tool's own
 * command line) and its subcommands, one row and one cmd_* function each.
 * A cmd_* function declares its command's options on the command's CLI11 app
 * and returns what runs the command once the line is parsed.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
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

CommandRun cmd_check(CLI::App& app);    // run.cpp's single check
CommandRun cmd_batch(CLI::App& app);    // batch.cpp
CommandRun cmd_merge(CLI::App& app);    // merge.cpp
CommandRun cmd_cluster(CLI::App& app);  // cluster.cpp
CommandRun cmd_accept(CLI::App& app);   // accept.cpp

// Every command; the single check first.
const std::vector<Command>& commands();

// The whole command line: parse, then run the command it names. Returns the
// exit status (help: 0, a usage error, told in one line on standard error: 2).
int run_command_line(int argc, char** argv);

}  // namespace kestal_check
