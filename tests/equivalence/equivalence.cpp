/*
 * The output-equivalence check: record and check run on the fuzz corpora and
 * on generated parts in each mode, with and without a print function, with a
 * report; everything the library hands back or leaves behind (print texts
 * with their tags, host log, standard output, report, verdicts, host errors,
 * live blocks) is compared with the expectations recorded from an earlier
 * tree. They are a record of sameness, not of correctness: a difference means
 * that a change changed an output, which only an intended change may do (then
 * re-record with scripts/equivalence --record).
 *
 *   equivalence --check DIR    compare with the expectations in DIR (CTest),
 *                              once with the allocator's guards and once
 *                              with the fast accounting the tool runs with
 *   equivalence --record DIR   write the expectations of this build into DIR
 *   equivalence --dump DIR     write the outputs and the host-call trace of
 *                              every example pair and scenario into DIR, a
 *                              tree to compare with another tree's (diff -r)
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <kestal/kestal.h>
#include "../support/tool_run.h"
#include "constancy_builder.h"
#include "generator.h"
#include "host/host.h"
#include "hostsim/hostsim.h"

namespace equiv {

const std::string kSource = KESTAL_SOURCE_DIR;

// ---------------------------------------------------------------- one run

// Whether run() gives the host allocator its fast accounting (no guards),
// as the tool runs by default, instead of the guards of the tests.
bool fast_accounting = false;

enum class Mode { plain, additional, additional_views, not_const_views };
const Mode kModes[] = {Mode::plain, Mode::additional, Mode::additional_views,
                       Mode::not_const_views};
const char* mode_name(Mode mode) {
    switch (mode) {
    case Mode::plain: return "plain";
    case Mode::additional: return "additional";
    case Mode::additional_views: return "additional-views";
    case Mode::not_const_views: return "not-const-views";
    }
    return "?";
}

// Host settings of a run besides the mode.
struct Settings {
    int checking_level = 0;
    float tolerance = 0.1f;
    bool debug = false;  // update diagnostics (64-bit build only)
    bool dump = false;
};

std::vector<std::pair<tag_t, std::string>>& printed() {
    static auto* texts = new std::vector<std::pair<tag_t, std::string>>;
    return *texts;
}

int record_print(uint32_t tag, const char* text) {
    printed().emplace_back(tag, text ? text : "(null)");
    return 0;
}

using kestal_tool_test::read_text;
using kestal_tool_test::write_text;

void make_dirs(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
    }
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Standard output of the process, caught in a file while a run lasts.
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string& path) : m_path(path) {
        std::fflush(stdout);
        m_saved = dup(1);
        std::FILE* file = std::fopen(path.c_str(), "w");
        dup2(fileno(file), 1);
        std::fclose(file);
    }
    std::string finish() {
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
        return read_text(m_path);
    }
    ~StdoutCapture() {
        if (m_saved >= 0) finish();
    }

private:
    std::string m_path;
    int m_saved = -1;
};

// Each line of text as "| line"; a text without a final newline says so.
void quote(std::string& out, const std::string& heading, const std::string& text) {
    out += heading + ":\n";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out += "| " + text.substr(start) + "\n(no newline at end)\n";
            return;
        }
        out += "| " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The report with its date line (the third) masked when it is one, and the
// host's debug name of a snapshot block, which tells the block's size.
std::string masked_report(const std::string& report) {
    static const std::regex date(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    static const std::regex block("host block of [0-9]+ bytes");
    std::istringstream in(report);
    std::string line, text;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i == 2 && std::regex_match(line, date)) line = "<date>";
        line = std::regex_replace(line, block, "host block of <n> bytes");
        text += line + "\n";
    }
    if (!report.empty() && report.back() != '\n' && !text.empty()) text.pop_back();
    return text;
}

std::string host_error(const Tarsel::Error::Exception& e) {
    return std::to_string(e.askCode()) + " " + e.what();
}

// Where a run's files go; set by main.
std::string& scratch() {
    static std::string* dir = new std::string;
    return *dir;
}

// One record-update-check-free cycle and everything it showed, as text. With
// a trace path, the host calls of record and check are written there.
std::string run(const hostsim::Part& before, const hostsim::Part& after, Mode mode, bool print,
                const Settings& settings, const std::string* trace_path = nullptr) {
    // A report directory of its own, emptied (the library writes no subdirectory).
    const std::string reports = scratch() + "/reports";
    for (const std::string& name : list_dir(reports)) unlink((reports + "/" + name).c_str());
    make_dirs(reports);
    hostsim::reset();
    hostsim::set_fast_accounting(fast_accounting);
    hostsim::set_report_directory(reports);
    hostsim::set_checking_level(settings.checking_level);
    KESTAL_set_real_tolerance(settings.tolerance);
#ifndef KESTAL_BUILD32
    if (settings.debug) {
        hostsim::set_debug_enabled(true);
        RDEBUG_set_flag("UAD_debug", 1);
        if (settings.dump) RDEBUG_set_flag("UAD_debug_dump_data", 1);
    }
#endif
    printed().clear();
    KESTAL_register_tvx_printf_fn(print ? &record_print : nullptr);

    std::string out;
    std::string trace;
    const bool views = mode == Mode::additional_views || mode == Mode::not_const_views;
    StdoutCapture capture(scratch() + "/stdout");
    try {
        hostsim::load(before);
        HASH_HEAD* table = nullptr;
        hostsim::set_trace(trace_path != nullptr);
        int recorded = -1;
        try {
            recorded = mode == Mode::plain ? KESTAL_record_draft_objects(&table)
                                           : KESTAL_record_draft_objects_additional(&table, views);
            out += "record: " + std::to_string(recorded) + "\n";
            out += "live blocks after record: " + std::to_string(hostsim::live_blocks()) + "\n";
        } catch (const Tarsel::Error::Exception& e) {
            out += "record: host error " + host_error(e) + "\n";
        }
        hostsim::set_trace(false);
        trace += "# record\n" + hostsim::trace_text();
        hostsim::clear_trace();
        if (table) {
            hostsim::load(after);
            hostsim::set_trace(trace_path != nullptr);
            try {
                int verdict = -1;
                switch (mode) {
                case Mode::plain: verdict = KESTAL_are_draft_objects_const(table, 1); break;
                case Mode::not_const_views:
                    verdict = KESTAL_record_not_const_draft_objects(table, views, 1);
                    break;
                default:
                    verdict = KESTAL_are_draft_objects_const_additional(table, views, 1);
                    break;
                }
                out += "verdict: " + std::to_string(verdict) + "\n";
                out += "live blocks after check: " + std::to_string(hostsim::live_blocks()) + "\n";
            } catch (const Tarsel::Error::Exception& e) {
                out += "check: host error " + host_error(e) + "\n";
            }
            hostsim::set_trace(false);
            trace += "# check\n" + hostsim::trace_text();
            hostsim::clear_trace();
            hostsim::set_trace(trace_path != nullptr);
            KESTAL_free_draft_objects(table);
            hostsim::set_trace(false);
            trace += "# free\n" + hostsim::trace_text();
            hostsim::clear_trace();
        }
    } catch (const hostsim::ModelError& e) {
        out += std::string("model refused: ") + e.what() + "\n";
    }
    hostsim::set_trace(false);
    KESTAL_register_tvx_printf_fn(nullptr);
    std::string standard_output = capture.finish();

    for (const auto& p : printed()) quote(out, "print " + std::to_string(p.first), p.second);
    quote(out, "log", hostsim::log_text());
    quote(out, "stdout", standard_output);
    const std::string& report_path = hostsim::last_opened_path();
    if (report_path.empty())
        out += "report: none\n";
    else
        quote(out, "report " + report_path.substr(report_path.rfind('/') + 1),
              masked_report(read_text(report_path)));
    for (const hostsim::CatchRecord& c : hostsim::caught()) {
        out += "caught: " + std::to_string(c.code) + (c.handled ? " handled " : " ") + c.message +
               "\n";
    }
    out += "live blocks: " + std::to_string(hostsim::live_blocks()) + "\n";
    out += "open files: " + std::to_string(hostsim::open_files()) + "\n";
    replace_all(out, reports, "<reports>");
    if (trace_path) write_text(*trace_path, trace);
    hostsim::reset();
    return out;
}

// ---------------------------------------------------------------- the cases

// A case: a name and the text of its outputs.
using Cases = std::vector<std::pair<std::string, std::string>>;

void all_modes(Cases& cases, const std::string& name, const hostsim::Part& before,
               const hostsim::Part& after, const Settings& settings) {
    for (Mode mode : kModes) {
        for (bool print : {false, true}) {
            cases.emplace_back(name + "/" + mode_name(mode) + (print ? "/print" : "/no-print"),
                               run(before, after, mode, print, settings));
        }
    }
}

// Inputs the loader refuses, by case name prefix, with its message: the
// refusals are not the library's outputs, but an expected case whose input
// is refused now is named with the reason.
std::map<std::string, std::string>& refused() {
    static auto* inputs = new std::map<std::string, std::string>;
    return *inputs;
}

// Each part file of the loader's corpus that the loader accepts, recorded
// and checked unchanged (as the part file fuzz target does).
Cases partfile_cases() {
    Cases cases;
    const std::string dir = kSource + "/fuzz/corpus/partfile/";
    for (const std::string& name : list_dir(dir)) {
        hostsim::Part part;
        try {
            part = hostsim::parse_part_json(read_text(dir + name), "fuzz.json");
        } catch (const hostsim::PartFileError& e) {
            refused()["partfile/" + name + "/"] = e.what();
            continue;
        }
        all_modes(cases, "partfile/" + name, part, part, Settings());
    }
    return cases;
}

// Each constancy corpus entry as the fuzz target builds it: before state,
// mutated after state and the host settings it chose.
Cases constancy_cases() {
    Cases cases;
    const std::string dir = kSource + "/fuzz/corpus/constancy/";
    for (const std::string& name : list_dir(dir)) {
        const std::string bytes = read_text(dir + name);
        testkit::Scenario scenario(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        const testkit::Settings chosen = testkit::build(scenario);
        Settings settings;
        settings.checking_level = chosen.checking_level;
        settings.tolerance = chosen.tolerance;
        settings.debug = chosen.debug;
        settings.dump = chosen.dump;
        all_modes(cases, "constancy/" + name, scenario.before, scenario.after, settings);
    }
    return cases;
}

// Generated parts of fixed seeds, unchanged and with changes.
Cases generated_cases() {
    Cases cases;
    const struct {
        std::size_t objects;
        uint64_t seed;
        std::size_t stride;
    } parts[] = {
        {40, 1, 3}, {120, 2, 7}, {120, 3, 11}, {250, 4, 13}, {500, bench::default_seed, 50}};
    for (const auto& p : parts) {
        bench::GeneratedPart generated = bench::generate_part(p.objects, p.seed);
        const hostsim::Part before = generated.part;
        const std::string name =
            "generated/" + std::to_string(p.objects) + "-seed" + std::to_string(p.seed);
        all_modes(cases, name + "/unchanged", before, before, Settings());
        bench::apply_changes(generated, p.stride);
        all_modes(cases, name + "/changed-every-" + std::to_string(p.stride), before,
                  generated.part, Settings());
    }
    return cases;
}

const std::pair<const char*, Cases (*)()> kGroups[] = {
    {"partfile", partfile_cases},
    {"constancy", constancy_cases},
    {"generated", generated_cases},
};

// ---------------------------------------------------------------- files

std::string case_file_text(const Cases& cases) {
    std::string text;
    for (const auto& c : cases) text += "=== " + c.first + "\n" + c.second;
    return text;
}

Cases parse_case_file(const std::string& text) {
    Cases cases;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "=== ") == 0)
            cases.emplace_back(line.substr(4), std::string());
        else if (!cases.empty())
            cases.back().second += line + "\n";
    }
    return cases;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Names the case and shows its first differing line.
std::string first_difference(const std::string& name, const std::string& expected,
                             const std::string& actual) {
    const std::vector<std::string> want = lines_of(expected), got = lines_of(actual);
    std::size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::ostringstream text;
    text << "case " << name << ": line " << i + 1 << " differs\n"
         << "  expected: " << (i < want.size() ? want[i] : "(end of output)") << "\n"
         << "  actual:   " << (i < got.size() ? got[i] : "(end of output)") << "\n";
    return text.str();
}

int check_group(const std::string& dir, const char* group, const Cases& actual) {
    const std::string path = dir + "/" + group + ".txt";
    std::ifstream probe(path);
    if (!probe) {
        std::fprintf(stderr, "%s: no expectations at %s\n", group, path.c_str());
        return 1;
    }
    const Cases expected = parse_case_file(read_text(path));
    std::map<std::string, const std::string*> want;
    for (const auto& c : expected) want[c.first] = &c.second;
    int failures = 0;
    auto report = [&](const std::string& text) {
        if (++failures <= 20) std::fputs(text.c_str(), stderr);
    };
    for (const auto& c : actual) {
        auto it = want.find(c.first);
        if (it == want.end()) {
            report("case " + c.first + ": not in the expectations (a new input: re-record)\n");
            continue;
        }
        if (*it->second != c.second) report(first_difference(c.first, *it->second, c.second));
        want.erase(it);
    }
    for (const auto& left : want) {
        std::string why = "its input is gone";
        for (const auto& input : refused()) {
            if (left.first.compare(0, input.first.size(), input.first) == 0)
                why = "the loader refuses its input now: " + input.second;
        }
        report("case " + left.first + ": expected but not run (" + why + ")\n");
    }
    if (failures > 20) std::fprintf(stderr, "%s: %d more differences\n", group, failures - 20);
    if (failures)
        std::fprintf(stderr,
                     "%s: the expected outputs are in %s; when the change is intended, "
                     "re-record with scripts/equivalence --record\n",
                     group, path.c_str());
    std::printf("%s: %zu cases, %d differ%s\n", group, actual.size(), failures,
                fast_accounting ? " (fast accounting)" : "");
    return failures ? 1 : 0;
}

// ---------------------------------------------------------------- dump

// Every example pair and scenario: outputs and host-call trace of each mode
// with and without a print function, one directory per run.
int dump(const std::string& out) {
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> pairs;
    const std::string sheet = kSource + "/examples/sheet/";
    for (const std::string& name : list_dir(sheet)) {
        if (name.compare(0, 6, "after-") == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".json") == 0) {
            pairs.push_back({"examples/sheet/" + name.substr(0, name.size() - 5),
                             {sheet + "before.json", sheet + name}});
        }
    }
    const std::string scenarios = kSource + "/tests/data/scenarios/";
    const std::string suffix = ".before.json";
    for (const std::string& name : list_dir(scenarios)) {
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string base = name.substr(0, name.size() - suffix.size());
            pairs.push_back(
                {"scenarios/" + base, {scenarios + name, scenarios + base + ".after.json"}});
        }
    }
    int runs = 0;
    for (const auto& p : pairs) {
        hostsim::Part before, after;
        try {
            before = hostsim::read_part_file(p.second.first);
            after = hostsim::read_part_file(p.second.second);
        } catch (const hostsim::PartFileError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        for (Mode mode : kModes) {
            for (bool print : {false, true}) {
                const std::string dir =
                    out + "/" + p.first + "/" + mode_name(mode) + (print ? "-print" : "-no-print");
                make_dirs(dir);
                const std::string trace = dir + "/trace";
                const std::string outputs = run(before, after, mode, print, Settings(), &trace);
                if (!write_text(dir + "/outputs", outputs)) {
                    std::fprintf(stderr, "cannot write %s/outputs\n", dir.c_str());
                    return 1;
                }
                ++runs;
            }
        }
    }
    std::printf("%d runs of %zu pairs written to %s\n", runs, pairs.size(), out.c_str());
    return 0;
}

}  // namespace equiv

int main(int argc, char** argv) {
    using namespace equiv;
    const std::string usage = "usage: equivalence --check DIR | --record DIR | --dump DIR\n";
    if (argc != 3) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    const std::string action = argv[1], dir = argv[2];
    if (action != "--check" && action != "--record" && action != "--dump") {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    char pattern[] = "/tmp/kestal-equivalence-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    scratch() = made;
    int status = 0;
    if (action == "--dump") {
        status = dump(dir);
    } else {
        if (action == "--record") make_dirs(dir);
        for (const auto& group : kGroups) {
            const auto start = std::chrono::steady_clock::now();
            const Cases cases = group.second();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (action == "--record") {
                const std::string path = dir + "/" + group.first + ".txt";
                if (!write_text(path, case_file_text(cases))) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    status = 1;
                }
                std::printf("%s: %zu cases recorded (%.1f s)\n", group.first, cases.size(),
                            seconds);
            } else {
                status |= check_group(dir, group.first, cases);
                fast_accounting = true;
                status |= check_group(dir, group.first, group.second());
                fast_accounting = false;
            }
        }
    }
    std::system(("rm -rf '" + scratch() + "'").c_str());
    return status;
}
