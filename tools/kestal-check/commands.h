/*
 * The table of kestal-check's commands: the single check (the tool's own
 * command line) and its subcommands, one row and one cmd_* function each.
 * A cmd_* function declares its command's options on the command's CLI11 app
 * and returns what runs the command once the line is parsed.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <vector>

#include "command.h"

namespace kestal_check {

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
