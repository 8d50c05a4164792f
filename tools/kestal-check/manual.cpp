/*
 * The command table rendered for people and shells: --help, the manual page,
 * the bash completion and the docs' option tables, each read from the options
 * the commands declared (their definitions in options.cpp) and the commands'
 * rows, so that none of them can drift from what the parser takes.
 */
#include "manual.h"

#include <sstream>

#include "options.h"

namespace kestal_check {

namespace {

// The group CLI11 puts an option in unless told otherwise.
const std::string kMainGroup = "Options";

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

bool takes_value(const CLI::Option& option) {
    return option.get_expected_min() != 0 && !option.get_type_name().empty();
}

// The option as a user types it: its names and the name of its value.
std::string option_words(const CLI::Option& option) {
    std::string words = option.get_name(false, true);
    if (takes_value(option)) words += " " + option.get_type_name();
    return words;
}

// What the help adds to an option's own words: the options it excludes and
// its default.
std::string option_notes(const CLI::Option& option, const char* quote) {
    std::string notes;
    for (const CLI::Option* other : option.get_excludes())
        notes += std::string("; not with ") + quote + other->get_name() + quote;
    if (!option.get_default_str().empty())
        notes += std::string("; default ") + quote + option.get_default_str() + quote;
    return notes;
}

// The longer description of the option, for the manual and the docs.
std::string option_doc(const CLI::Option& option) {
    const OptionDef* definition = definition_of(option);
    return (definition && definition->doc ? definition->doc : option.get_description()) +
           option_notes(option, "`");
}

// The options a user sees, by group in the order declared (the default group
// first); positionals and options kept out of the help are left out.
std::vector<std::pair<std::string, std::vector<const CLI::Option*>>> option_groups(
    const CLI::App& app, bool with_help) {
    std::vector<std::pair<std::string, std::vector<const CLI::Option*>>> groups;
    for (const std::string& group : app.get_groups()) {
        if (group.empty()) continue;
        std::vector<const CLI::Option*> options;
        for (const CLI::Option* o : app.get_options()) {
            if (o->get_positional() || o->get_group() != group) continue;
            if (!with_help && o == app.get_help_ptr()) continue;
            options.push_back(o);
        }
        if (!options.empty()) groups.emplace_back(group, options);
    }
    return groups;
}

std::vector<const CLI::Option*> positionals_of(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return o->get_positional(); });
}

std::vector<const CLI::App*> subcommands_of(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App*) { return true; });
}

}  // namespace

std::string help_text(const CLI::App& app, const Command& command) {
    std::ostringstream out;
    out << "Usage: " << command.usage << "\n\n" << app.get_description() << "\n";
    if (!positionals_of(app).empty()) {
        out << "\nArguments:\n";
        for (const CLI::Option* o : positionals_of(app))
            help_line(out, o->get_name(), o->get_description());
    }
    for (const auto& [group, options] : option_groups(app, /*with_help=*/true)) {
        out << "\n" << group << ":\n";
        for (const CLI::Option* o : options)
            help_line(out, option_words(*o), o->get_description() + option_notes(*o, ""));
    }
    if (!subcommands_of(app).empty()) {
        out << "\nCommands:\n";
        for (const CLI::App* sub : subcommands_of(app))
            help_line(out, sub->get_name(), sub->get_description());
    }
    out << "\nExit status:\n";
    for (const auto& [status, meaning] : command.exits)
        out << "  " << status << std::string(status < 10 ? 4 : 2, ' ') << meaning << "\n";
    out << "\nExamples:\n";
    for (const char* example : command.examples) out << "  " << example << "\n";
    return out.str();
}

namespace {

// Text for roff: a backslash as \e, a hyphen that starts a word or sits in
// `code` as \- (so that options copy and search as typed), `code` in bold.
std::string roff(const std::string& text) {
    std::string out;
    bool code = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char before = i ? text[i - 1] : ' ';
        if (c == '`') {
            out += code ? "\\fR" : "\\fB";
            code = !code;
        } else if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && (code || before == ' ' || before == '(' || before == '-')) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out + (code ? "\\fR" : "");
}

// A line of roff that cannot be taken for a request.
std::string roff_line(const std::string& text) {
    const std::string line = roff(text);
    return (!line.empty() && (line[0] == '.' || line[0] == '\'') ? "\\&" : "") + line + "\n";
}

// An option's names in bold and its value's name in italics.
std::string roff_option(const CLI::Option& option) {
    std::string names;
    for (const std::string& name : CLI::detail::split_names(option.get_name(false, true)))
        names +=
            (names.empty() ? "" : ", ") + std::string("\\fB") + roff("`" + name + "`") + "\\fR";
    if (takes_value(option)) names += " \\fI" + roff(option.get_type_name()) + "\\fR";
    return names + "\n";
}

void roff_options(std::ostream& out, const CLI::App& app) {
    for (const CLI::Option* o : positionals_of(app))
        out << ".TP\n\\fI" << o->get_name() << "\\fR\n" << roff_line(o->get_description());
    for (const auto& [group, options] : option_groups(app, /*with_help=*/true)) {
        if (group != kMainGroup) out << ".PP\n" << roff_line(group + ":");
        for (const CLI::Option* o : options)
            out << ".TP\n" << roff_option(*o) << roff_line(option_doc(*o));
    }
}

void roff_exits(std::ostream& out, const Command& command) {
    for (const auto& [status, meaning] : command.exits)
        out << ".TP\n.B " << status << "\n" << roff_line(meaning);
}

// A usage line with the command's name in bold.
std::string roff_usage(const std::string& usage, const Command& command) {
    const std::string name =
        command.name ? std::string("kestal-check ") + command.name : std::string("kestal-check");
    return "\\fB" + name + "\\fR" + roff(usage.substr(name.size())) + "\n";
}

// The summary as the NAME section has it: "checks that ..." without the
// full stop.
std::string name_line(std::string summary) {
    if (!summary.empty() && summary.back() == '.') summary.pop_back();
    if (!summary.empty() && summary[0] >= 'A' && summary[0] <= 'Z') summary[0] += 'a' - 'A';
    return summary;
}

// What the environment changes, for the manual's ENVIRONMENT section.
const std::pair<const char*, const char*> kEnvironment[] = {
    {"NO_COLOR", "set and not empty: no colour under `--color=auto` (the default)"},
    {"SOURCE_DATE_EPOCH",
     "seconds since 1970: the report's date line shows that time (in UTC), so that two runs "
     "write identical files"},
    {"KESTAL_HOSTSIM_GUARDS",
     "set to anything but empty or `0`: the simulated host's allocator keeps its debugging "
     "guards, as with `--guards` (unless `--fast` is given)"},
};

}  // namespace

std::string man_page(const CommandTree& tree, const std::string& date) {
    const CLI::App& root = *tree.apps.front();
    const Command& check = tree.table.front();
    std::ostringstream out;
    out << ".TH KESTAL-CHECK 1 " << date << " \"kestal-check " KESTAL_VERSION
        << "\" \"User Commands\"\n.SH NAME\nkestal-check \\- " << roff(name_line(check.summary))
        << "\n.SH SYNOPSIS\n.nf\n";
    for (std::size_t i = 0; i < tree.table.size(); ++i) {
        const std::string usage = tree.table[i].usage;
        out << roff_usage(usage.substr(0, usage.find('\n')), tree.table[i]);
    }
    out << ".fi\n.SH DESCRIPTION\n" << roff_line(check.summary);
    for (std::size_t i = 1; i < tree.table.size(); ++i)
        out << ".PP\n\\fBkestal-check " << tree.table[i].name
            << "\\fR: " << roff_line(tree.table[i].summary);
    out << ".SH OPTIONS\n";
    roff_options(out, root);
    out << ".SH COMMANDS\n";
    for (std::size_t i = 1; i < tree.table.size(); ++i) {
        const Command& command = tree.table[i];
        out << ".SS kestal-check " << command.name << "\n"
            << roff_line(command.summary) << ".PP\n"
            << roff_usage(command.usage, command);
        roff_options(out, *tree.apps[i]);
        out << ".PP\nExit status:\n";
        roff_exits(out, command);
    }
    out << ".SH EXIT STATUS\n";
    roff_exits(out, check);
    out << ".SH ENVIRONMENT\n";
    for (const auto& [name, meaning] : kEnvironment)
        out << ".TP\n.B " << name << "\n" << roff_line(meaning);
    out << ".SH EXAMPLES\n.nf\n";
    for (const Command& command : tree.table)
        for (const char* example : command.examples)
            out << roff_line(std::string("`") + example + "`");
    out << ".fi\n";
    return out.str();
}

namespace {

// How the completion offers an option's value: the words of a choice
// ("text|json|github"), files, directories, or nothing (a number).
std::string value_completion(const CLI::Option& option) {
    const std::string value = option.get_type_name();
    if (value.find('|') != std::string::npos) {
        std::string words = value;
        for (char& c : words)
            if (c == '|') c = ' ';
        return "COMPREPLY=($(compgen -W '" + words + "' -- \"$cur\"))";
    }
    if (value == "DIR") return "COMPREPLY=($(compgen -d -- \"$cur\"))";
    if (value == "FILE" || value == "EXE") return "COMPREPLY=($(compgen -f -- \"$cur\"))";
    return "COMPREPLY=()";
}

// The completion of one command: its options' values, its options, and what
// its other words are (files and, as the first word, the commands for the
// single check; files for a command that takes them; else its options).
void complete_command(std::ostream& out, const CLI::App& app, bool root) {
    std::string names;
    out << "        case $prev in\n";
    for (const auto& [group, options] : option_groups(app, /*with_help=*/true)) {
        for (const CLI::Option* o : options) {
            std::string alternatives;
            for (const std::string& name : CLI::detail::split_names(o->get_name(false, true))) {
                names += (names.empty() ? "" : " ") + name;
                alternatives += (alternatives.empty() ? "" : "|") + name;
            }
            if (takes_value(*o))
                out << "        " << alternatives << ") " << value_completion(*o)
                    << "; return ;;\n";
        }
    }
    out << "        esac\n        options='" << names << "'\n";
    if (root) {
        std::string commands;
        for (const CLI::App* sub : subcommands_of(app))
            commands += (commands.empty() ? "" : " ") + sub->get_name();
        out << "        files=1\n"
            << "        [ \"$COMP_CWORD\" -eq 1 ] && commands='" << commands << "'\n";
    } else if (!positionals_of(app).empty()) {
        out << "        files=1\n";
    }
}

}  // namespace

std::string bash_completion(const CommandTree& tree) {
    std::ostringstream out;
    out << "# bash completion for kestal-check (made by kestal-check --generate bash)\n"
           "_kestal_check() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local command= options= files= commands=\n"
           "    # --opt=value: bash splits the word at the '='.\n"
           "    if [ \"$cur\" = = ]; then\n"
           "        cur=\n"
           "    elif [ \"$prev\" = = ] && [ \"$COMP_CWORD\" -gt 1 ]; then\n"
           "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
           "    fi\n"
           "    [ \"$COMP_CWORD\" -gt 1 ] && command=${COMP_WORDS[1]}\n"
           "    case $command in\n";
    for (std::size_t i = 1; i < tree.table.size(); ++i) {
        out << "    " << tree.table[i].name << ")\n";
        complete_command(out, *tree.apps[i], /*root=*/false);
        out << "        ;;\n";
    }
    out << "    *)\n";
    complete_command(out, *tree.apps.front(), /*root=*/true);
    out << "        ;;\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    elif [ -n \"$files\" ]; then\n"
           "        compopt -o filenames 2>/dev/null\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"\n"
           "            [ -n \"$commands\" ] && compgen -W \"$commands\" -- \"$cur\")\n"
           "    else\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -F _kestal_check kestal-check\n";
    return out.str();
}

std::string option_table(const CLI::App& app) {
    const auto cell = [](std::string text) {
        for (std::size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2))
            text.replace(at, 1, "\\|");
        return text;
    };
    const auto words = [&](const CLI::Option& o) {
        std::string text;
        for (const std::string& name : CLI::detail::split_names(o.get_name(false, true)))
            text += (text.empty() ? "`" : ", `") + name +
                    (takes_value(o) ? " " + o.get_type_name() : "") + "`";
        return cell(text);
    };
    std::ostringstream out;
    out << "| Option | Effect |\n|---|---|\n";
    for (const auto& [group, options] : option_groups(app, /*with_help=*/false)) {
        if (group == kMainGroup) {
            for (const CLI::Option* o : options)
                out << "| " << words(*o) << " | " << cell(option_doc(*o)) << " |\n";
            continue;
        }
        // Another group is one row: its options, and what the group is.
        std::string all;
        for (const CLI::Option* o : options) all += (all.empty() ? "" : ", ") + words(*o);
        out << "| " << all << " | " << cell(group_doc(group)) << " |\n";
    }
    return out.str();
}

}  // namespace kestal_check
