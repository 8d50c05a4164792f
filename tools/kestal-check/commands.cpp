/*
 * The table of commands and the one parse of the command line: CLI11
 * subcommands built from the table, the help of each command written from
 * its declared options, usage errors in one line.
 */
#include "commands.h"

#include <iostream>
#include <memory>
#include <sstream>

#include "options.h"
#include "run.h"
#include "text.h"

namespace kestal_check {

namespace {

// "  NAME  help", the help in a column of its own (on the next line when the
// name is too long for it).
void help_line(std::ostream& out, const std::string& name, const std::string& help) {
    constexpr std::size_t column = 30;
    out << "  " << name;
    if (name.size() + 2 >= column)
        out << "\n" << std::string(column, ' ');
    else
        out << std::string(column - 2 - name.size(), ' ');
    out << help << "\n";
}

// The option as a user types it: its names and the name of its value.
std::string option_words(const CLI::Option& option) {
    std::string words = option.get_name(false, true);
    const std::string value = option.get_type_name();
    if (option.get_expected_min() != 0 && !value.empty()) words += " " + value;
    return words;
}

std::string option_help(const CLI::Option& option) {
    std::string help = option.get_description();
    for (const CLI::Option* other : option.get_excludes())
        help += "; not with " + other->get_name();
    if (!option.get_default_str().empty()) help += "; default " + option.get_default_str();
    return help;
}

}  // namespace

std::string help_text(const CLI::App& app, const Command& command) {
    std::ostringstream out;
    out << "Usage: " << command.usage << "\n\n" << app.get_description() << "\n";
    const auto positionals =
        app.get_options([](const CLI::Option* o) { return o->get_positional(); });
    if (!positionals.empty()) {
        out << "\nArguments:\n";
        for (const CLI::Option* o : positionals)
            help_line(out, o->get_name(), o->get_description());
    }
    for (const std::string& group : app.get_groups()) {
        if (group.empty()) continue;  // options kept out of the help
        out << "\n" << group << ":\n";
        for (const CLI::Option* o : app.get_options()) {
            if (o->get_positional() || o->get_group() != group) continue;
            help_line(out, option_words(*o), option_help(*o));
        }
    }
    const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });
    if (!subcommands.empty()) {
        out << "\nCommands:\n";
        for (const CLI::App* sub : subcommands)
            help_line(out, sub->get_name(), sub->get_description());
    }
    out << "\nExit status:\n";
    for (const auto& [status, meaning] : command.exits)
        out << "  " << status << std::string(status < 10 ? 4 : 2, ' ') << meaning << "\n";
    out << "\nExamples:\n";
    for (const char* example : command.examples) out << "  " << example << "\n";
    return out.str();
}

CommandRun cmd_check(CLI::App& app) {
    auto options = std::make_shared<Options>();
    add_check_options(app, *options);
    return [options, &app]() {
        for (const char* name : {"BEFORE", "AFTER"}) {
            if (app.get_option(name)->count() == 0) {
                std::cerr << "kestal-check: " << name << " is required\n";
                return int(kBadInput);
            }
        }
        return run_single(*options);
    };
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {nullptr,
         "Checks that the drafting objects of a part stay constant from BEFORE to AFTER.",
         "kestal-check [OPTIONS] BEFORE AFTER\n       kestal-check COMMAND [OPTIONS] ...",
         {{0, "constant"},
          {1, "constancy violated"},
          {2, "bad usage or a bad part file"},
          {3, "a host error reached the tool, or an output could not be written"}},
         {"kestal-check --report out before.json after.json",
          "kestal-check --format json --junit check.xml before.json after.json"},
         cmd_check},
        {"batch",
         "Checks many BEFORE/AFTER pairs, each in its own process, in parallel.",
         "kestal-check batch (--dir DIR | --manifest FILE) [OPTIONS]",
         {{0, "every pair constant (or its failures all waived)"},
          {1, "a pair violated constancy"},
          {2, "bad usage, a bad manifest or waiver file, or a pair's bad part file"},
          {3, "a pair's host error, or an output could not be written"},
          {4, "a pair crashed or timed out"},
          {130, "interrupted: run again with --resume"}},
         {"kestal-check batch --dir corpus --out out --json batch.json",
          "kestal-check batch --manifest pairs.txt --shard 2/4 --json shard-2.json"},
         cmd_batch},
        {"merge",
         "Joins the --json results of the shards of one batch.",
         "kestal-check merge SHARD... [OPTIONS]",
         {{0, "every pair constant"},
          {1, "a pair violated constancy"},
          {2, "bad usage, or shards that are not one whole batch"},
          {3, "a pair's host error, or an output could not be written"},
          {4, "a pair crashed or timed out"}},
         {"kestal-check merge shard-*.json --json night.json --junit night.xml",
          "kestal-check merge shard-1.json shard-2.json --html index.html"},
         cmd_merge},
        {"cluster",
         "Submits a night's batch to a Slurm cluster: a job array of shards and their merge.",
         "kestal-check cluster (--dir DIR | --manifest FILE) --shards N --out DIR [OPTIONS]\n"
         "       kestal-check cluster --rerun --out DIR [--wait]",
         {{0, "submitted (with --wait: every pair constant)"},
          {1, "with --wait: a pair violated constancy"},
          {2, "bad usage, or with --wait a shard missing or a pair's bad part file"},
          {3, "the scheduler refused a job, or a file could not be written"},
          {4, "with --wait: a pair crashed or timed out, or the merge job was killed"}},
         {"kestal-check cluster --dir corpus --shards 16 --out /shared/night --wait",
          "kestal-check cluster --rerun --out /shared/night --wait"},
         cmd_cluster},
    };
    return table;
}

namespace {

// The command whose line it is: the subcommand named, else the single check.
std::size_t chosen(const std::vector<CLI::App*>& apps) {
    for (std::size_t i = 1; i < apps.size(); ++i)
        if (apps[i]->parsed()) return i;
    return 0;
}

// "kestal-check" or "kestal-check batch", as usage errors start.
std::string prefix_of(const Command& command) {
    return command.name ? std::string("kestal-check ") + command.name : "kestal-check";
}

// The single check's options given before a subcommand's name.
bool check_options_given(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0) return true;
    return false;
}

}  // namespace

int run_command_line(int argc, char** argv) {
    const std::vector<Command>& table = commands();
    CLI::App app{table.front().summary, "kestal-check"};
    std::vector<CLI::App*> apps;
    std::vector<CommandRun> runs;
    for (const Command& command : table) {
        CLI::App* target = command.name ? app.add_subcommand(command.name, command.summary) : &app;
        target->set_help_flag("-h,--help", "print this help and exit");
        apps.push_back(target);
        runs.push_back(command.setup(*target));
    }
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const std::size_t i = chosen(apps);
        std::cout << help_text(*apps[i], table[i]);
        return kConstant;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line: what is wrong, without a second "Run with --help" line.
        std::cerr << prefix_of(table[chosen(apps)]) << ": " << one_line(e.what()) << "\n";
        return kBadInput;
    }
    const std::size_t i = chosen(apps);
    if (i != 0 && check_options_given(app)) {
        std::cerr << "kestal-check: " << table[i].name
                  << " is a command and comes first (a part file of that name: ./" << table[i].name
                  << ")\n";
        return kBadInput;
    }
    return runs[i]();
}

}  // namespace kestal_check
