/*
 * The table of commands and the one parse of the command line: CLI11
 * subcommands built from the table, the help of each command written from
 * its declared options, usage errors in one line.
 */
#include "commands.h"

#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include <kestal/kestal.h>

#include "manual.h"
#include "options.h"
#include "output_files.h"
#include "run.h"
#include "text.h"
#include "usage.h"

namespace kestal_check {

CommandRun cmd_check(CLI::App& app) {
    auto options = std::make_shared<Options>();
    add_check_options(app, *options);
    return [options]() { return run_single(*options); };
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
        {"accept",
         "Adds waivers for the failures of a batch's or merge's JSON that are intended.",
         "kestal-check accept RESULT --waivers FILE --reason TEXT [OPTIONS]",
         {{0, "the waivers were added (or every selected object was waived already)"},
          {2, "bad usage, a bad result or waiver file, or a --pair or --tag that selects nothing"},
          {3, "the waiver file could not be written"}},
         {"kestal-check accept night.json --waivers waivers.json --reason \"new dimension style\"",
          "kestal-check accept night.json --waivers waivers.json --reason \"moved on purpose\" "
          "--pair 'bracket*' --tag 3001 --expires 2027-06-30"},
         cmd_accept},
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

namespace {

// The SONAME in the dynamic section of the ELF file's bytes; "" when it has none.
std::string elf_soname(const std::string& bytes) {
    const auto at = [&bytes](std::size_t offset, std::size_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset ? bytes.data() + offset
                                                                       : nullptr;
    };
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(at(0, sizeof(ElfW(Ehdr))));
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return "";
    for (std::size_t i = 0; i < header->e_shnum; ++i) {
        const auto* section = reinterpret_cast<const ElfW(Shdr)*>(
            at(header->e_shoff + i * sizeof(ElfW(Shdr)), sizeof(ElfW(Shdr))));
        if (!section || section->sh_type != SHT_DYNAMIC || section->sh_link >= header->e_shnum)
            continue;
        const auto* strings = reinterpret_cast<const ElfW(Shdr)*>(
            at(header->e_shoff + section->sh_link * sizeof(ElfW(Shdr)), sizeof(ElfW(Shdr))));
        if (!strings) return "";
        for (std::size_t n = 0; n < section->sh_size / sizeof(ElfW(Dyn)); ++n) {
            const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(
                at(section->sh_offset + n * sizeof(ElfW(Dyn)), sizeof(ElfW(Dyn))));
            if (!entry || entry->d_tag == DT_NULL) break;
            if (entry->d_tag != DT_SONAME || entry->d_un.d_val >= strings->sh_size) continue;
            const char* name = at(strings->sh_offset + entry->d_un.d_val, 1);
            if (!name) return "";
            const std::size_t room = strings->sh_size - entry->d_un.d_val;
            return std::string(name, strnlen(name, room));
        }
    }
    return "";
}

// The library as loaded into this process: the real name of its file and
// its SONAME, found from one of its exports.
std::string library_identity() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&KESTAL_are_draft_objects_const), &info) || !info.dli_fname)
        return "libkestal: not found among the loaded libraries";
    char real[PATH_MAX];
    const std::string file = realpath(info.dli_fname, real) ? real : info.dli_fname;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string soname = elf_soname(bytes);
    return "libkestal: " + file + " (" + (soname.empty() ? "no SONAME" : "SONAME " + soname) + ")";
}

// What --generate makes, from the table of commands: "man", "bash", or the
// Markdown option table of a command ("table" for the single check,
// "table-batch", ...). Returns the exit status.
int generate(const std::string& what, const CommandTree& tree) {
    if (what == "man") {
        // SOURCE_DATE_EPOCH makes the page's date that of the sources, as
        // the report's date line takes it: a number of seconds since 1970
        // that is a date (else the page gets today's).
        const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        if (epoch && *epoch >= '0' && *epoch <= '9') {
            char* end = nullptr;
            errno = 0;
            const long long seconds = std::strtoll(epoch, &end, 10);
            const std::time_t when = std::time_t(seconds);
            if (errno == 0 && *end == '\0' && (long long)when == seconds && gmtime_r(&when, &utc) &&
                utc.tm_year <= 9999 - 1900)
                now = when;
        }
        gmtime_r(&now, &utc);
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
        std::cout << man_page(tree, date);
        return kConstant;
    }
    if (what == "bash") {
        std::cout << bash_completion(tree);
        return kConstant;
    }
    for (std::size_t i = 0; i < tree.table.size(); ++i) {
        const std::string name =
            tree.table[i].name ? std::string("table-") + tree.table[i].name : std::string("table");
        if (what == name) {
            std::cout << option_table(*tree.apps[i]);
            return kConstant;
        }
    }
    std::cerr << "kestal-check: --generate: man, bash, table or table-COMMAND, not "
              << one_line(what) << "\n";
    return kBadInput;
}

// The words of the command line after the program's name.
std::vector<std::string> words_of(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

// The option of app that takes a value and that word names (--NAME, -N);
// null for any other word.
const CLI::Option* value_option(const CLI::App& app, const std::string& word) {
    if (word.size() < 2 || word[0] != '-' || word == "--") return nullptr;
    const CLI::Option* option = app.get_option_no_throw(word);
    return option && !option->get_positional() && option->get_expected_min() > 0 ? option : nullptr;
}

// The command line with "--NAME=" given its empty value, as getopt gives
// it: the parser library would take the next word as the value instead (so
// "--log= --plain" wrote the log to a file named "--plain" and checked
// without --plain). Such a word, where it is not itself an option's value,
// becomes the two words "--NAME" and "". The words after "--" stay.
std::vector<std::string> with_empty_values(const CLI::App& root, std::vector<std::string> words) {
    const CLI::App* app = &root;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") break;
        if (app == &root) {
            const auto named = root.get_subcommands(
                [&word](const CLI::App* sub) { return sub->get_name() == word; });
            if (!named.empty()) {
                app = named.front();
                continue;
            }
        }
        const std::size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals == word.size() - 1 &&
            value_option(*app, word.substr(0, equals))) {
            words[i].pop_back();
            words.insert(words.begin() + std::ptrdiff_t(i) + 1, std::string());
            ++i;
        } else if (equals == std::string::npos && (word.rfind("--", 0) == 0 || word.size() == 2) &&
                   value_option(*app, word)) {
            ++i;  // the next word is this option's value, whatever it holds
        }
    }
    return words;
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
        // Unknown words are told apart after the parse (usage.cpp).
        target->allow_extras();
        apps.push_back(target);
        runs.push_back(command.setup(*target));
    }
    app.set_version_flag(
        opt::version.names, [] { return version_text() + "\n" + library_identity(); },
        opt::version.help);
    // The manual page, the completion and the docs' tables are made from the
    // table by the tool itself (at build time), out of the help.
    std::optional<std::string> generated;
    app.add_option("--generate", generated)->group("");
    app.require_subcommand(0, 1);
    std::vector<std::string> words = with_empty_values(app, words_of(argc, argv));
    std::string program = argc > 0 ? argv[0] : "kestal-check";
    std::vector<char*> line{program.data()};
    for (std::string& word : words) line.push_back(word.data());
    line.push_back(nullptr);
    try {
        app.parse(int(line.size() - 1), line.data());
    } catch (const CLI::CallForHelp&) {
        const std::size_t i = chosen(apps);
        std::cout << help_text(*apps[i], table[i]);
        return finish_standard_output(kConstant);
    } catch (const CLI::CallForVersion& e) {
        return finish_standard_output(app.exit(e));
    } catch (const CLI::ParseError& e) {
        // One line: what is wrong, without a second "Run with --help" line.
        std::cerr << prefix_of(table[chosen(apps)]) << ": " << one_line(e.what()) << "\n";
        return kBadInput;
    }
    const std::size_t i = chosen(apps);
    if (i != 0 && check_options_given(app)) {
        std::cerr << "kestal-check: " << table[i].name
                  << " is a command and comes first (for a part file of that name, write ./"
                  << table[i].name << ")\n";
        return kBadInput;
    }
    if (generated) return finish_standard_output(generate(*generated, CommandTree{table, apps}));
    if (const std::string wrong = misuse(app, *apps[i], words); !wrong.empty()) {
        std::cerr << prefix_of(table[i]) << ": " << one_line(wrong) << "\n";
        return kBadInput;
    }
    return finish_standard_output(runs[i]());
}

}  // namespace kestal_check
