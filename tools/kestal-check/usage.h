/*
 * Usage errors that CLI11 lets through or words too generally: an unknown
 * option (with the option that was probably meant), an argument too many, a
 * part file missing, a command misspelt; each told in words that fit it.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kestal_check {

// The candidate closest to word when it is close enough to be a slip of the
// keyboard (a letter or two left out, added, changed or swapped); else "".
std::string closest_name(const std::string& word, const std::vector<std::string>& candidates);

// What is wrong with a command line that parsed, for the command whose app is
// command (root: the tool's own app, whose other subcommands are the other
// commands); args are the words after the program's name. "" when nothing.
std::string misuse(const CLI::App& root, const CLI::App& command,
                   const std::vector<std::string>& args);

}  // namespace kestal_check
