/*
 * The diagnosis of a command line that parsed but cannot run, in the
 * vocabulary of the mistake: "did you mean" for a misspelt option or command,
 * which part file is missing and why, which argument is one too many.
 */
#include "usage.h"

#include <sys/stat.h>

#include <algorithm>

namespace kestal_check {

namespace {

// Edits from a to b: a letter inserted, removed or replaced, or two
// neighbours swapped (the optimal string alignment distance).
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The long and short names of app's options, with their dashes.
std::vector<std::string> option_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) continue;
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// The command an option belongs to, as a user would call it.
std::string command_line_of(const CLI::App& root, const CLI::App& app) {
    if (&app == &root) return "the single check, " + root.get_name() + " [OPTIONS] BEFORE AFTER";
    return root.get_name() + " " + app.get_name();
}

bool path_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// An unknown option: the one meant, when close, else the command that has it.
std::string unknown_option(const CLI::App& root, const CLI::App& command, const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    std::string message = "unknown option " + name;
    const std::string meant = closest_name(name, option_names(command));
    // The command's own option, left unread: it came after "--".
    if (meant == name) return name + " comes after \"--\", after which no word is an option";
    if (!meant.empty()) return message + "; did you mean " + meant + "?";
    std::vector<const CLI::App*> others =
        root.get_subcommands([](const CLI::App*) { return true; });
    others.insert(others.begin(), &root);
    for (const CLI::App* other : others) {
        if (other == &command) continue;
        const std::vector<std::string> names = option_names(*other);
        if (std::find(names.begin(), names.end(), name) != names.end())
            return message + " (an option of " + command_line_of(root, *other) + ")";
    }
    return message;
}

// The subcommands' names, for "commands: batch, merge".
std::vector<std::string> command_names(const CLI::App& root) {
    std::vector<std::string> names;
    for (const CLI::App* sub : root.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// The option whose value came just before word on the command line, as
// "--report took B as its DIR"; "" when word follows no option's value.
std::string value_before(const CLI::App& app, const std::vector<std::string>& args,
                         const std::string& word) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string name = args[i].substr(0, args[i].find('='));
        const CLI::Option* option = app.get_option_no_throw(name);
        if (!option || option->get_positional() || option->get_expected_min() == 0) continue;
        const bool joined_value = name.size() < args[i].size();
        const std::size_t next = i + (joined_value ? 1 : 2);
        if (next >= args.size() || args[next] != word) continue;
        const std::string value = joined_value ? args[i].substr(name.size() + 1) : args[i + 1];
        return option->get_name() + " took " + value + " as its " + option->get_type_name();
    }
    return "";
}

// A word the user meant as a command but that is none, read by the parser as
// BEFORE: not a file, no path, and close to a command or all letters.
std::string misspelt_command(const CLI::App& root) {
    const CLI::Option* before = root.get_option("BEFORE");
    if (before->count() == 0) return "";
    const std::string word = before->results().front();
    if (word.empty() || path_exists(word) || word.find_first_of("/.") != std::string::npos)
        return "";
    const std::string meant = closest_name(word, command_names(root));
    if (!meant.empty()) return word + " is not a command; did you mean " + meant + "?";
    const bool letters = std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (letters && root.get_option("AFTER")->count() == 0)
        return word + " is not a command (commands: " + joined(command_names(root)) +
               "); for help: " + root.get_name() + " --help";
    return "";
}

// The single check's two part files, when one or both are missing.
std::string missing_part_files(const CLI::App& root, const std::vector<std::string>& args) {
    const CLI::Option* before = root.get_option("BEFORE");
    if (before->count() == 0)
        return "BEFORE and AFTER are missing: give the two part files to compare (" +
               root.get_name() + " --help tells more)";
    if (root.get_option("AFTER")->count() == 0) {
        const std::string why = value_before(root, args, before->results().front());
        return "AFTER is missing" + (why.empty() ? ": give a second part file" : " (" + why + ")");
    }
    return "";
}

// --quiet promises nothing on standard output; an output sent there ("-")
// would break that promise, so the two are refused together.
std::string quiet_conflict(const CLI::App& command) {
    const CLI::Option* quiet = command.get_option_no_throw("--quiet");
    if (!quiet || quiet->count() == 0) return "";
    for (const CLI::Option* o : command.get_options()) {
        if (o->get_positional() || o->count() == 0 || o->get_expected_min() == 0) continue;
        if (o->results().back() == "-")
            return "--quiet and " + o->get_name() + " -: --quiet prints nothing on standard output";
    }
    return "";
}

}  // namespace

std::string closest_name(const std::string& word, const std::vector<std::string>& candidates) {
    // A slip is at most one edit in a short name, two in a longer one; a
    // single letter ("-x") is too short to guess from.
    if (word.size() <= 2) return "";
    const std::size_t allowed = word.size() <= 4 ? 1 : 2;
    std::string best;
    std::size_t best_distance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = edit_distance(word, candidate);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::string misuse(const CLI::App& root, const CLI::App& command,
                   const std::vector<std::string>& args) {
    const bool check = &command == &root;
    // A misspelt command reads as a part file: say so before anything else.
    if (const std::string wrong = check ? misspelt_command(root) : ""; !wrong.empty()) return wrong;
    std::vector<std::string> extras = command.remaining();
    // After a command's "--" the parser library hands the words on to the
    // single check's parse, where they would be left unread.
    if (!check) {
        const std::vector<std::string> handed_on = root.remaining();
        extras.insert(extras.end(), handed_on.begin(), handed_on.end());
    }
    for (const std::string& word : extras)
        if (word.size() > 1 && word[0] == '-' && word != "--")
            return unknown_option(root, command, word);
    for (const std::string& word : extras) {
        if (word == "--") continue;
        if (check) return word + ": one part file too many (the check compares BEFORE and AFTER)";
        return "unexpected argument " + word;
    }
    if (const std::string wrong = quiet_conflict(command); !wrong.empty()) return wrong;
    return check ? missing_part_files(root, args) : "";
}

}  // namespace kestal_check
