/*
 * kestal-check batch: finds the pairs (a manifest or a directory), keeps the
 * pairs of this shard, runs each in its own child process and gathers what
 * they leave in their output directories.
 *
 * A child is this binary run as a single check (through /proc/self/exe, with
 * an argument vector, never through a shell), in a process group of its own,
 * so that a crash, a hang or a host error is that pair's outcome and a
 * timeout can end the child and everything it started.
 */
#include "batch.h"
#include "batch_report.h"
#include "commands.h"
#include "options.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "baseline.h"
#include "dates.h"
#include "hostsim/hostsim.h"
#include "hostsim/strict_json.h"
#include "json_members.h"
#include "output_files.h"
#include "provenance.h"
#include "result.h"
#include "text.h"
#include "waivers.h"

extern char** environ;

namespace kestal_check {

// The single check's HTML page, when the unit that draws it is linked in
// (html.cpp): with it a batch's --html index links each pair's own page.
void write_html(const CheckResult& result, const hostsim::Part& before, const hostsim::Part& after,
                std::ostream& out) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A pair's record (outcome.json in its directory). /1 records, which name
// neither the part files' bytes nor the build, are read but never reused.
constexpr const char* pair_record_format = "kestal-batch-pair/2";

// What the batch reads as JSON, each within a size fit for its kind (and
// the part files' depth): a manifest line holds two paths and a name; a
// record a few paths and a line of error. A single check's result grows
// with the objects that changed, so its limit is one of sanity only.
const hostsim::StrictJsonLimits manifest_line_limits{64u << 10};
const hostsim::StrictJsonLimits record_limits{1u << 20};
const hostsim::StrictJsonLimits result_limits{256u << 20};

// One pair to check.
struct Pair {
    std::string name;
    std::string before, after;          // paths handed to the child
    std::string before_key, after_key;  // as written (manifest) or relative to --dir
    std::string dir;                    // output directory under <out>/pairs
    std::string origin;                 // "manifest.txt:7", for messages
    bool named = false;                 // the name was given, not derived from a path
    std::string problem;                // why it is bad input without being checked
};

struct BatchOptions {
    std::optional<std::string> manifest;
    std::optional<std::string> dir;
    std::string out = "kestal-batch";
    unsigned jobs = 0;
    double timeout = 0;  // seconds; 0: none
    std::optional<std::string> shard;
    bool resume = false;
    std::optional<std::string> waivers;
    std::optional<std::string> baseline;
    FailOn fail_on = FailOn::any;
    std::optional<std::string> json_file, junit_file, html_file;
    std::optional<std::string> child;
    bool quiet = false;  // no summary on standard output
    std::string show = "50";
    BatchFormat format = BatchFormat::text;
    // Options of the single check, handed to every child as written.
    std::vector<std::string> check_args;
};

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name as a directory name: letters, digits and ._+- kept, anything else
// (a "/" included) becomes "_"; never ".", ".." or hidden; at most 100 bytes.
std::string directory_name(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '+' || c == '-';
        out += keep ? char(c) : '_';
    }
    if (out.size() > 100) out.resize(100);
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string short_hash(const std::string& text) { return sha256_digest(text).substr(7, 8); }

std::string strip_suffix(const std::string& path) {
    for (const char* suffix : {".before.json", ".after.json", ".json"}) {
        std::size_t n = std::strlen(suffix);
        if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0)
            return path.substr(0, path.size() - n);
    }
    return path;
}

// Names unique in the whole list, then directory names unique in the whole
// list (also on a file system that ignores case). Both depend on the list
// only, not on its order or on the shard, so every shard names every pair
// alike and a rerun finds its results again.
void name_pairs(std::vector<Pair>& pairs) {
    auto key = [](const Pair& p) { return p.before_key + '\0' + p.after_key; };
    std::unordered_map<std::string, int> names;
    for (const Pair& p : pairs) ++names[p.name];
    for (Pair& p : pairs)
        if (!p.named && names[p.name] > 1) p.name += "~" + short_hash(key(p));
    std::unordered_map<std::string, int> dirs;
    for (const Pair& p : pairs) ++dirs[lower(directory_name(p.name))];
    for (Pair& p : pairs) {
        p.dir = directory_name(p.name);
        if (dirs[lower(p.dir)] > 1) p.dir += "~" + short_hash(p.name + '\0' + key(p));
    }
}

std::string resolve(const fs::path& base, const std::string& path) {
    fs::path p(path);
    if (p.is_absolute() || base.empty()) return p.string();
    return (base / p).lexically_normal().string();
}

// Whether a name ends as name_pairs() makes a repeated name unique: "~" and
// 8 lower-case hex digits. A given name of that form could equal a derived one.
bool derived_form(const std::string& name) {
    if (name.size() < 9 || name[name.size() - 9] != '~') return false;
    return std::all_of(name.end() - 8, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One line of a manifest, without its line feed, into line; false at the
// end. At most limit bytes are held: a longer line sets *length to its size
// and line to its start. A comment is skipped to its end; any other line is
// counted up to kLongestCounted only, so that an endless input (a device,
// say) ends as well. *length is 0 for a line that fits.
constexpr std::size_t kLongestCounted = std::size_t(64) << 20;
// The line begins with carried, bytes taken from in already.
bool read_manifest_line(std::istream& in, std::size_t limit, std::string& line, std::size_t* length,
                        std::string_view carried = {}) {
    line.clear();
    *length = 0;
    std::streambuf* buffer = in.rdbuf();
    std::size_t size = 0, taken = 0;
    auto next = [&]() -> int {
        return taken < carried.size() ? static_cast<unsigned char>(carried[taken++])
                                      : buffer->sbumpc();
    };
    int c = next();
    if (c == std::char_traits<char>::eof()) return false;
    bool comment = false;
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = next()) {
        if (++size <= limit) {
            line.push_back(char(c));
            continue;
        }
        if (size == limit + 1) {
            const std::size_t first = line.find_first_not_of(" \t");
            comment = first != std::string::npos && line[first] == '#';
        }
        if (!comment && size > kLongestCounted) break;
    }
    if (size > limit) *length = size;
    return true;
}

// The manifest: one pair a line, either two paths separated by blanks
// ("BEFORE AFTER"; a path with blanks needs the other form) or a JSON object
// {"before": ..., "after": ..., "name": ...} (name optional). Blank lines and
// lines starting with "#" are skipped. Relative paths are taken from the
// manifest's directory.
std::vector<Pair> read_manifest(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file + ": cannot read the manifest");
    const fs::path base = fs::path(file).parent_path();
    std::vector<Pair> pairs;
    std::unordered_map<std::string, std::string> names, paths;
    std::string line;
    std::size_t length = 0;
    const std::size_t limit = manifest_line_limits.max_bytes;
    // A read that fails (a directory, an I/O error) is said with the file.
    auto reading = [&](const auto& read) {
        try {
            return read();
        } catch (const std::ios_base::failure& e) {
            throw InputError(file + ": cannot read the manifest: " + e.code().message());
        }
    };
    // A byte order mark at the start is skipped, as the JSON readers skip
    // it; bytes that only begin one are the first line's.
    std::string start;
    reading([&] {
        for (const char mark : std::string_view("\xEF\xBB\xBF")) {
            if (in.rdbuf()->sgetc() != static_cast<unsigned char>(mark)) break;
            start.push_back(char(in.rdbuf()->sbumpc()));
        }
        return true;
    });
    if (start.size() == 3) start.clear();
    for (std::size_t number = 1; reading([&] {
             return read_manifest_line(in, limit, line, &length,
                                       number == 1 ? start : std::string_view());
         });
         ++number) {
        if (!line.empty() && line.back() == '\r' && length == 0) line.pop_back();
        const std::string where = file + ":" + std::to_string(number);
        std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') continue;
        // A pair's line holds two paths, or their JSON: a line past the limit
        // is refused as it is read, never held whole.
        if (length > kLongestCounted)
            throw InputError(where + ": more than " + std::to_string(kLongestCounted) +
                             " bytes, more than the " + std::to_string(limit) +
                             " bytes this input may have");
        if (length > 0)
            throw InputError(where + ": " + std::to_string(length) + " bytes, more than the " +
                             std::to_string(limit) + " bytes this input may have");
        if (first == std::string::npos) continue;
        Pair p;
        p.origin = where;
        if (line[first] == '{') {
            json entry;
            try {
                entry = hostsim::read_strict_json(line, where, manifest_line_limits);
            } catch (const hostsim::StrictJsonError& e) {
                // Text that is not JSON keeps its short message; a key twice,
                // a line too long or too deep says so.
                const std::string what = e.what();
                if (what.find(": invalid JSON") != std::string::npos)
                    throw InputError(where + ": invalid JSON line");
                throw InputError(what);
            }
            if (!entry.is_object()) throw InputError(where + ": expected a JSON object");
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                if (it.key() != "before" && it.key() != "after" && it.key() != "name")
                    throw InputError(where + ": unknown key \"" + one_line(it.key()) +
                                     "\" (known: before, after, name)");
                if (!it->is_string() || it->get<std::string>().empty())
                    throw InputError(where + ": \"" + it.key() + "\" must be a non-empty string");
            }
            if (!entry.contains("before") || !entry.contains("after"))
                throw InputError(where + ": a JSON line needs \"before\" and \"after\"");
            p.before_key = entry["before"].get<std::string>();
            p.after_key = entry["after"].get<std::string>();
            if (entry.contains("name")) {
                p.name = entry["name"].get<std::string>();
                p.named = true;
                if (has_control(p.name))
                    throw InputError(where + ": control characters in a name are not allowed");
                if (derived_form(p.name))
                    throw InputError(where + ": the name \"" + p.name +
                                     "\" has the form the batch gives to a repeated name "
                                     "(NAME~ and 8 hex digits); choose another");
                if (auto it = names.find(p.name); it != names.end())
                    throw InputError(where + ": the name \"" + p.name + "\" is already used at " +
                                     it->second);
                names[p.name] = where;
            }
        } else {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;) words.push_back(word);
            if (words.size() != 2)
                throw InputError(where +
                                 ": expected BEFORE AFTER, two paths (a path with blanks "
                                 "needs a JSON line: {\"before\": ..., \"after\": ...})");
            p.before_key = words[0];
            p.after_key = words[1];
        }
        if (has_control(p.before_key) || has_control(p.after_key))
            throw InputError(where + ": control characters in a path are not allowed");
        if (!p.named) p.name = strip_suffix(p.before_key);
        p.before = resolve(base, p.before_key);
        p.after = resolve(base, p.after_key);
        const std::string both = p.before + '\0' + p.after;
        if (auto it = paths.find(both); it != paths.end())
            throw InputError(where + ": the same pair as " + it->second);
        paths[both] = where;
        pairs.push_back(std::move(p));
    }
    if (in.bad()) throw InputError(file + ": cannot read the manifest");
    return pairs;
}

// What a half found under --dir is, when it is not a file the check can
// read: "a dangling link", "a named pipe", ...; empty for a regular file.
std::string not_a_file(const fs::directory_entry& entry) {
    std::error_code error;
    const fs::file_status target = entry.status(error);
    if (fs::is_regular_file(target)) return "";
    if (entry.is_symlink(error) && !fs::exists(target)) return "a dangling link";
    switch (target.type()) {
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::directory: return "a directory";
    default: return "not a regular file";
    }
}

// The pairs under a directory (and its subdirectories): NAME.before.json
// with NAME.after.json beside it. A half without its partner is still a pair,
// whose missing file the check reports as bad input. Links to directories
// are not followed, and a half that is not a regular file (a dangling link,
// a named pipe, a device) is not opened: each is a bad-input entry that says
// so, never a pair left out without a word.
std::vector<Pair> find_pairs(const std::string& dir) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) throw InputError(dir + ": not a directory");
    std::map<std::string, int> halves;            // relative NAME -> 1 before, 2 after
    std::map<std::string, std::string> problems;  // relative NAME -> why it is bad input
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, error), end;
    if (error) throw InputError(dir + ": cannot read the directory: " + error.message());
    for (; it != end; it.increment(error)) {
        if (error) throw InputError(dir + ": cannot read the directory: " + error.message());
        std::string relative = it->path().lexically_relative(dir).generic_string();
        if (it->is_symlink(error) && it->is_directory(error)) {
            problems[relative] = relative + ": a linked directory, whose pairs are not followed";
            continue;
        }
        if (it->is_directory(error)) continue;
        for (auto [suffix, bit] :
             {std::pair<const char*, int>{".before.json", 1}, {".after.json", 2}}) {
            std::size_t n = std::strlen(suffix);
            if (relative.size() <= n || relative.compare(relative.size() - n, n, suffix) != 0)
                continue;
            const std::string name = relative.substr(0, relative.size() - n);
            halves[name] |= bit;
            if (std::string what = not_a_file(*it); !what.empty() && !problems.count(name))
                problems[name] = relative + ": " + what + ", not a part file";
        }
    }
    if (error) throw InputError(dir + ": cannot read the directory: " + error.message());
    for (const auto& [name, problem] : problems) halves.emplace(name, 0);
    std::vector<Pair> pairs;
    for (const auto& [name, bits] : halves) {
        (void)bits;
        Pair p;
        p.name = name;
        p.named = true;
        p.before_key = name + ".before.json";
        p.after_key = name + ".after.json";
        p.before = (fs::path(dir) / p.before_key).string();
        p.after = (fs::path(dir) / p.after_key).string();
        p.origin = p.before;
        if (auto found = problems.find(name); found != problems.end()) p.problem = found->second;
        if (has_control(name))
            throw InputError(p.before + ": control characters in a name are not allowed");
        pairs.push_back(std::move(p));
    }
    return pairs;
}

// The digest of the pair list: the same for every shard and every order.
std::string list_digest(const std::vector<Pair>& pairs) {
    std::vector<std::string> lines;
    for (const Pair& p : pairs)
        lines.push_back(p.name + '\0' + p.before_key + '\0' + p.after_key + '\n');
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines) all += line;
    return sha256_digest(all);
}

}  // namespace

std::string outcome_contradiction(PairOutcome outcome, const json& result, bool waived) {
    if (outcome != PairOutcome::constant && outcome != PairOutcome::violated &&
        outcome != PairOutcome::waived)
        return "";
    const std::string verdict =
        result.is_object() && result.contains("verdict") && result["verdict"].is_string()
            ? result["verdict"].get<std::string>()
            : std::string();
    if (verdict.empty())
        return std::string("recorded ") + outcome_name(outcome) + " without a single-check result";
    if ((verdict == outcome_name(outcome) && outcome != PairOutcome::waived) ||
        (outcome == PairOutcome::waived && verdict == "violated" && waived))
        return "";
    return std::string("recorded ") + outcome_name(outcome) + ", but its result's verdict is " +
           one_line(verdict) + (waived ? "" : " and nothing is waived");
}

std::string record_contradiction(const PairResult& pair) {
    if (std::string why = outcome_contradiction(pair.outcome, pair.result, !pair.waived.empty());
        !why.empty())
        return why;
    if (pair.since != since_known) return "";
    // Known: none of its failing objects (neither tolerated nor waived) is new.
    std::string why;
    for_each_object(pair, [&](const json& object) {
        if (!why.empty() || !object.is_object() || !object.contains("since") ||
            object["since"] != since_new)
            return;
        const std::string outcome = object.value("outcome", std::string());
        const json& tag = object.contains("tag") ? object["tag"] : json();
        if (outcome != "deleted" && outcome != "changed" && outcome != "created") return;
        const bool waived =
            std::any_of(pair.waived.begin(), pair.waived.end(), [&](const WaivedObject& w) {
                return tag.is_number_unsigned() && w.tag == tag.get<std::uint32_t>() &&
                       w.outcome == outcome;
            });
        if (!waived) why = "recorded known, but its object " + one_line(tag.dump()) + " is new";
    });
    return why;
}

namespace {

bool parse_shard(const std::string& text, int* index, int* count) {
    std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != slash && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    if (slash > 6 || text.size() - slash - 1 > 6) return false;
    *index = std::stoi(text.substr(0, slash));
    *count = std::stoi(text.substr(slash + 1));
    return *count >= 1 && *index >= 1 && *index <= *count;
}

// The single-check options every child gets, in a fixed order.
std::string read_text(const std::string& path, std::size_t limit = std::string::npos) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (!in) return text;
    if (limit == std::string::npos) {
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    text.resize(limit);
    in.read(&text[0], std::streamsize(limit));
    text.resize(std::size_t(in.gcount()));
    return text;
}

// The first line of what the child wrote on standard error.
std::string first_error_line(const std::string& path) {
    std::string text = read_text(path, 4096);
    std::size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
}

std::string signal_name(int number) {
    switch (number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGPIPE: return "SIGPIPE";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal " + std::to_string(number);
    }
}

// What one finished child left: its outcome (before waivers) and result.
struct PairRun {
    PairOutcome outcome = PairOutcome::crashed;
    double seconds = 0;
    std::string signal, error;
    // Digests of the part files' bytes the child checked: empty when a file
    // could not be read or changed while the child ran.
    std::string before_digest, after_digest;
    std::string node;  // the node that ran the child; empty when none ran
};

json run_record(const Pair& pair, const std::vector<std::string>& options, double timeout,
                const PairRun& run) {
    json record = {
        {"format", pair_record_format},
        {"name", pair.name},
        {"before", pair.before},
        {"after", pair.after},
        {"options", options},
        {"timeout", timeout > 0 ? json(timeout) : json(nullptr)},
        {"outcome", outcome_name(run.outcome)},
        {"inputs",
         {{"before", run.before_digest.empty() ? json(nullptr) : json(run.before_digest)},
          {"after", run.after_digest.empty() ? json(nullptr) : json(run.after_digest)}}},
        {"build", build_identity()},
        {"node", run.node},
        {"seconds", run.seconds},
        {"signal", run.signal},
        {"error", run.error}};
    return record;
}

// More than the memory the strict reader takes to build the document of a
// JSON text, found without building it (a 64-bit build's sizes, each vector
// at twice its length, each key also in the reader's set of its object's
// keys while the object is read). A text of tiny values (empty strings,
// empty objects) takes some 20 times its size.
std::size_t document_bytes(std::string_view t) {
    constexpr std::size_t element = 32, member = 96, container = 40, string_value = 48,
                          key_in_set = 64;
    auto heap = [](std::size_t length) { return length > 15 ? length + 32 : 0; };
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::vector<std::pair<bool, std::size_t>> open;  // an object?, bytes of its key set
    std::size_t bytes = 0, key_sets = 0, most_key_sets = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool in_array = !open.empty() && !open.back().first;
        const char c = t[i];
        if (c == '"') {
            std::size_t end = i + 1;
            for (; end < t.size() && t[end] != '"'; ++end)
                if (t[end] == '\\') ++end;
            const std::size_t length = end - i - 1;
            std::size_t next = end + 1;
            while (next < t.size() && space(t[next])) ++next;
            if (next < t.size() && t[next] == ':' && !open.empty()) {
                bytes += member + heap(length);
                open.back().second += key_in_set + heap(length);
                key_sets += key_in_set + heap(length);
                most_key_sets = std::max(most_key_sets, key_sets);
            } else {
                bytes += (in_array ? element : 0) + string_value + heap(length);
            }
            i = end;
        } else if (c == '{' || c == '[') {
            bytes += (in_array ? element : 0) + container;
            open.emplace_back(c == '{', 0);
        } else if (c == '}' || c == ']') {
            if (!open.empty()) {
                key_sets -= open.back().second;
                open.pop_back();
            }
        } else if (in_array && !space(c) && c != ',') {
            bytes += element;  // a number, true, false or null
            while (i + 1 < t.size() && !space(t[i + 1]) && t[i + 1] != ',' && t[i + 1] != ']') ++i;
        }
    }
    return bytes + most_key_sets;
}

// A JSON file the batch reads back (a result, a record), within its limits;
// null when it is missing, too large, too deep or not JSON at all, and
// (bounded) when reading it would take more than 4 times its size + 50 MB.
json read_json_file(const fs::path& path, const hostsim::StrictJsonLimits& limits,
                    bool bounded = false) {
    std::string text;
    if (!read_limited(path.string(), limits.max_bytes, &text).empty()) return nullptr;
    if (bounded && text.size() + document_bytes(text) > 4 * text.size() + (50u << 20))
        return nullptr;
    try {
        return hostsim::read_strict_json(text, path.string(), limits);
    } catch (const hostsim::StrictJsonError&) {
        return nullptr;
    }
}

// The single-check JSON a child wrote; null when there is none or it is not
// one (or, bounded, when it is too costly to read: see read_json_file).
json read_result(const fs::path& dir, bool bounded = false) {
    json result = read_json_file(dir / "result.json", result_limits, bounded);
    const std::string format = text_of(result, "format");  // of any type: no result
    if (format == "kestal-result/1" || format == "kestal-result/2") return result;
    return nullptr;
}

// Whether a record was made by this very build from the part files' bytes
// as they are now: a rebuilt tool or library, or a part file changed since,
// makes it stale.
bool same_build_and_inputs(const json& record, const Pair& pair) {
    const json& build = build_identity();
    for (const auto& item : build.items())
        if (item.value().is_null()) return false;  // a build without ids is never the same
    if (!record.contains("build") || record["build"] != build) return false;
    const json& inputs = record.value("inputs", json::object());
    for (const auto& [key, path] :
         {std::pair<const char*, const std::string&>{"before", pair.before},
          {"after", pair.after}}) {
        if (!inputs.is_object() || !inputs.contains(key) || !inputs[key].is_string()) return false;
        const std::string now = file_digest(path);
        if (now.empty() || inputs[key].get<std::string>() != now) return false;
    }
    return true;
}

// A pair's record from an earlier run of the same pair with the same
// options, when it can stand: it agrees with its own result, and it did not
// time out under a shorter limit than today's.
std::optional<PairRun> earlier_run(const Pair& pair, const std::vector<std::string>& options,
                                   double timeout, const fs::path& dir) {
    json record = read_pair_record(dir.string());
    if (!record.is_object()) return std::nullopt;
    try {
        if (record.value("format", "") != pair_record_format ||
            record.value("name", "") != pair.name || record.value("before", "") != pair.before ||
            record.value("after", "") != pair.after ||
            record.value("options", std::vector<std::string>()) != options)
            return std::nullopt;
        PairRun run;
        if (!outcome_from_name(record.value("outcome", ""), &run.outcome)) return std::nullopt;
        // A result too costly to read back is no result: the pair is
        // checked again, its memory bounded by the size of the file.
        if (!outcome_contradiction(run.outcome, read_result(dir, /*bounded=*/true), false).empty())
            return std::nullopt;
        if (!same_build_and_inputs(record, pair)) return std::nullopt;
        // A child ended by a termination signal was stopped from outside (a
        // cancelled job signals every process of it), not judged: it is
        // checked again.
        const std::string signal = record.value("signal", "");
        if (run.outcome == PairOutcome::crashed &&
            (signal == "SIGTERM" || signal == "SIGINT" || signal == "SIGHUP"))
            return std::nullopt;
        if (run.outcome == PairOutcome::timed_out) {
            const json& limit = record["timeout"];
            if (!limit.is_number() || timeout <= 0 || timeout > limit.get<double>())
                return std::nullopt;
        }
        // A time no run takes (an edited record) is no record of a run.
        const json& seconds = record["seconds"];
        if (!seconds.is_number() || !std::isfinite(seconds.get<double>()) ||
            seconds.get<double>() < 0)
            return std::nullopt;
        run.seconds = seconds.get<double>();
        run.signal = record.value("signal", "");
        run.error = record.value("error", "");
        run.node = record.value("node", "");
        run.before_digest = record["inputs"]["before"];
        run.after_digest = record["inputs"]["after"];
        return run;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Pair directories. A child writes into a private directory of its own
// (OUT/pairs/.new-DIR-...), which is renamed to OUT/pairs/DIR when the pair
// ends: a reader, --resume or an interrupted batch never sees half a pair.
// The batch removes only what it made: its private directories, and an
// earlier pair directory that holds the batch's own record of that pair.

// A fresh directory under parent, named ".KIND-DIR-PID-N" (hidden, so never
// a pair's name); empty with the reason in error when it cannot be made.
fs::path private_directory(const fs::path& parent, const std::string& dir, const char* kind,
                           std::string* error) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = parent / ("." + std::string(kind) + "-" + dir + "-" +
                                        std::to_string(getpid()) + "-" + std::to_string(++counter));
        if (mkdir(path.c_str(), 0755) == 0) return path;
        if (errno != EEXIST) {
            *error =
                "cannot make the output directory " + path.string() + ": " + std::strerror(errno);
            return {};
        }
    }
    *error = "cannot make a fresh output directory under " + parent.string();
    return {};
}

// Removes a private directory the batch made (and what its child wrote in it).
void remove_private(const fs::path& dir) {
    std::error_code error;
    fs::remove_all(dir, error);
}

// Whether path is a directory (not a link) holding the batch's record of a pair.
bool made_by_batch(const fs::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    json record = read_pair_record(path.string());
    return record.is_object() && record["format"].is_string() &&
           record["format"].get<std::string>().rfind("kestal-batch-pair/", 0) == 0;
}

// Moves a finished private directory to its pair's place, replacing an
// earlier one the batch made; the reason when it cannot.
std::string put_in_place(const fs::path& fresh, const fs::path& place) {
    struct stat st;
    fs::path old;
    if (lstat(place.c_str(), &st) == 0) {
        if (!made_by_batch(place))
            return "cannot put the results in " + place.string() +
                   ": it is there and was not made by the batch";
        std::string error;
        old = private_directory(place.parent_path(), place.filename().string(), "old", &error);
        if (old.empty()) return error;
        if (rename(place.c_str(), old.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            remove_private(old);
            return "cannot move the earlier results " + place.string() + " aside: " + reason;
        }
    }
    if (rename(fresh.c_str(), place.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        if (!old.empty()) rename(old.c_str(), place.c_str());
        return "cannot move the results to " + place.string() + ": " + reason;
    }
    if (!old.empty()) remove_private(old);
    return "";
}

// The single check names its report and its log by the directory it wrote
// them to (made absolute against the current directory): the private one.
// Its JSON and its standard output are made to name them at the pair's own
// place, where they will be.
void retarget_paths(const fs::path& fresh, const fs::path& place) {
    std::error_code error;
    const std::string cwd = fs::current_path(error).string();
    if (error) return;
    std::vector<std::pair<std::string, std::string>> prefixes;  // from, to
    prefixes.emplace_back(fresh.string() + "/", place.string() + "/");
    if (fresh.is_relative())
        prefixes.emplace_back(cwd + "/" + fresh.string() + "/", cwd + "/" + place.string() + "/");
    auto retarget = [&](std::string* path) {
        for (const auto& [from, to] : prefixes) {
            if (path->rfind(from, 0) == 0) {
                path->replace(0, from.size(), to);
                return true;
            }
        }
        return false;
    };
    const std::string json_file = (fresh / "result.json").string();
    try {
        json result = read_json_file(json_file, result_limits);
        bool changed = false;
        for (const char* key : {"report", "log"}) {
            if (!result.is_object() || !result.contains(key) || !result[key].is_string()) continue;
            std::string path = result[key].get<std::string>();
            if (retarget(&path)) {
                result[key] = path;
                changed = true;
            }
        }
        if (changed) write_output(json_file, dump_json(result));
    } catch (const json::exception&) {
    }
    // The text output ends with "report: PATH" and "log: PATH" lines.
    const std::string out_file = (fresh / "stdout.txt").string();
    std::istringstream lines(read_text(out_file));
    std::string text, line;
    bool changed = false;
    while (std::getline(lines, line)) {
        for (const char* label : {"report: ", "log: "}) {
            const std::size_t n = std::strlen(label);
            if (line.compare(0, n, label) != 0) continue;
            std::string path = line.substr(n);
            if (retarget(&path)) {
                line = label + path;
                changed = true;
            }
        }
        text += line + (lines.eof() ? "" : "\n");
    }
    if (changed) write_output(out_file, text);
}

// Running the children.
class Runner {
public:
    Runner(const BatchOptions& options, std::vector<std::string> child_args, fs::path out)
        : options_(options), child_args_(std::move(child_args)), out_(std::move(out)) {}

    // Runs the pairs; false when interrupted.
    bool run(const std::vector<const Pair*>& todo, std::vector<PairRun>& runs);

private:
    struct Child {
        std::size_t slot = 0;
        pid_t pid = 0;
        Clock::time_point start;
        fs::path dir;  // the child's private directory, renamed into place at its end
        std::string before_digest, after_digest;  // of the part files as the child started
        bool killed = false;
    };

    bool start(const Pair& pair, std::size_t slot, std::vector<PairRun>& runs);
    void finish(const Child& child, int status, const Pair& pair, std::vector<PairRun>& runs);
    void progress(std::size_t done, std::size_t total, bool last);

    const BatchOptions& options_;
    std::vector<std::string> child_args_;
    fs::path out_;
    std::vector<Child> running_;
    Clock::time_point began_ = Clock::now();
    Clock::time_point shown_;
    bool terminal_ = isatty(STDERR_FILENO) == 1;
};

bool Runner::start(const Pair& pair, std::size_t slot, std::vector<PairRun>& runs) {
    std::string made_error;
    const fs::path dir = private_directory(out_ / "pairs", pair.dir, "new", &made_error);
    if (dir.empty()) {
        runs[slot].outcome = PairOutcome::crashed;
        runs[slot].error = made_error;
        return false;
    }
    std::vector<std::string> args = {"kestal-check"};
    args.insert(args.end(), child_args_.begin(), child_args_.end());
    args.insert(args.end(), {"--report", dir.string(), "--log", (dir / "host.log").string(),
                             "--json", (dir / "result.json").string()});
    if (options_.html_file && write_html)
        args.insert(args.end(), {"--html", (dir / "result.html").string()});
    args.insert(args.end(), {"--", pair.before, pair.after});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string out_file = (dir / "stdout.txt").string(),
                      err_file = (dir / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, killed as one
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string exe = options_.child ? *options_.child : std::string("/proc/self/exe");
    Child child;
    child.slot = slot;
    child.dir = dir;
    child.before_digest = file_digest(pair.before);
    child.after_digest = file_digest(pair.after);
    child.start = Clock::now();
    int failed = posix_spawn(&child.pid, exe.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        remove_private(dir);
        runs[slot].outcome = PairOutcome::crashed;
        runs[slot].error = "cannot start " + exe + ": " + std::strerror(failed);
        return false;
    }
    running_.push_back(child);
    return true;
}

void Runner::finish(const Child& child, int status, const Pair& pair, std::vector<PairRun>& runs) {
    PairRun& run = runs[child.slot];
    run.seconds = std::chrono::duration<double>(Clock::now() - child.start).count();
    const fs::path& dir = child.dir;
    if (child.killed) {
        run.outcome = PairOutcome::timed_out;
        char text[96];
        std::snprintf(text, sizeof text, "no verdict within %g s: its process group was killed",
                      options_.timeout);
        run.error = text;
    } else if (WIFSIGNALED(status)) {
        run.outcome = PairOutcome::crashed;
        run.signal = signal_name(WTERMSIG(status));
        run.error = "killed by " + run.signal;
        std::string detail = first_error_line((dir / "stderr.txt").string());
        if (!detail.empty()) run.error += ": " + detail;
    } else {
        const int code = WEXITSTATUS(status);
        switch (code) {
        case 0: run.outcome = PairOutcome::constant; break;
        case 1: run.outcome = PairOutcome::violated; break;
        case 2: run.outcome = PairOutcome::bad_input; break;
        case 3: run.outcome = PairOutcome::host_error; break;
        default: run.outcome = PairOutcome::crashed; break;
        }
        if (code >= 2) {
            run.error = first_error_line((dir / "stderr.txt").string());
            if (code > 3)
                run.error = "exit status " + std::to_string(code) +
                            (run.error.empty() ? "" : ": " + run.error);
        } else if (read_result(dir).is_null()) {
            // A verdict without the result the check must write is not one to trust.
            run.outcome = PairOutcome::crashed;
            run.error = "exit status " + std::to_string(code) + " without a result (result.json)";
        }
    }
    run.node = node_name();
    // The bytes the child checked are those it started with when they are
    // still the same now; else the record names none and is never reused.
    if (file_digest(pair.before) == child.before_digest &&
        file_digest(pair.after) == child.after_digest) {
        run.before_digest = child.before_digest;
        run.after_digest = child.after_digest;
    }
    const fs::path place = out_ / "pairs" / pair.dir;
    retarget_paths(dir, place);
    std::string error;
    if (!write_output((dir / "outcome.json").string(),
                      dump_json(run_record(pair, child_args_, options_.timeout, run))))
        error = "cannot write its record " + (dir / "outcome.json").string();
    else
        error = put_in_place(dir, place);
    if (!error.empty()) {
        remove_private(dir);
        run = PairRun{};
        run.outcome = PairOutcome::crashed;
        run.error = error;
    }
}

void Runner::progress(std::size_t done, std::size_t total, bool last) {
    if (!terminal_) return;
    const Clock::time_point now = Clock::now();
    if (!last && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    if (last) {
        std::fprintf(stderr, "\r\033[K");
        return;
    }
    const double elapsed = std::chrono::duration<double>(now - began_).count();
    const double rate = elapsed > 0 ? double(done) / elapsed : 0;
    char eta[32] = "-";
    if (rate > 0) {
        long left = long(double(total - done) / rate + 0.5);
        std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
    }
    std::fprintf(stderr, "\r\033[K%zu/%zu pairs, %.1f pairs/s, %s left", done, total, rate, eta);
    std::fflush(stderr);
}

bool Runner::run(const std::vector<const Pair*>& todo, std::vector<PairRun>& runs) {
    // Children's ends and the signals that stop a batch arrive through
    // sigtimedwait, so that a timeout is never missed between checks.
    sigset_t wanted, saved;
    sigemptyset(&wanted);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&wanted, s);
    pthread_sigmask(SIG_BLOCK, &wanted, &saved);
    const unsigned jobs = std::max(1u, options_.jobs);
    std::size_t next = 0, done = 0;
    bool interrupted = false;
    while (!interrupted && (next < todo.size() || !running_.empty())) {
        while (running_.size() < jobs && next < todo.size()) {
            if (!start(*todo[next], next, runs)) ++done;
            ++next;
        }
        // Reap every child that has ended; its group's stragglers go with it,
        // while the ended child still holds its pid as a zombie.
        for (std::size_t i = 0; i < running_.size();) {
            siginfo_t info;
            info.si_pid = 0;
            if (waitid(P_PID, id_t(running_[i].pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == running_[i].pid) {
                kill(-running_[i].pid, SIGKILL);
                int status = 0;
                while (waitpid(running_[i].pid, &status, 0) < 0 && errno == EINTR) {
                }
                finish(running_[i], status, *todo[running_[i].slot], runs);
                ++done;
                running_.erase(running_.begin() + long(i));
                continue;
            }
            ++i;
        }
        progress(done, todo.size(), false);
        if (running_.size() >= jobs || (next >= todo.size() && !running_.empty())) {
            // Sleep until a child ends, a deadline passes or the progress line is due.
            Clock::time_point now = Clock::now();
            Clock::duration wait = std::chrono::seconds(1);
            if (terminal_) wait = std::chrono::milliseconds(250);
            for (Child& child : running_) {
                if (options_.timeout <= 0 || child.killed) continue;
                Clock::time_point deadline =
                    child.start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options_.timeout));
                if (deadline <= now) {
                    kill(-child.pid, SIGKILL);
                    child.killed = true;
                } else {
                    wait = std::min(wait, deadline - now);
                }
            }
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
            int got = sigtimedwait(&wanted, nullptr, &ts);
            if (got == SIGINT || got == SIGTERM || got == SIGHUP) interrupted = true;
        }
    }
    if (interrupted) {
        // The pairs still running leave nothing (their private directories
        // go), so --resume runs them again and no half-written file stays.
        for (Child& child : running_) kill(-child.pid, SIGKILL);
        for (Child& child : running_) {
            int status = 0;
            while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
            remove_private(child.dir);
        }
        running_.clear();
    }
    progress(done, todo.size(), true);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return !interrupted;
}

// Refuses an output path that names an input (by identity) or another output.
void check_outputs(const BatchOptions& o, const std::vector<Pair>& pairs) {
    std::vector<NamedPath> outputs;
    if (o.json_file) outputs.push_back({"--json", *o.json_file});
    if (o.junit_file) outputs.push_back({"--junit", *o.junit_file});
    if (o.html_file) outputs.push_back({"--html", *o.html_file});
    std::vector<NamedPath> inputs;
    if (o.manifest) inputs.push_back({"the input", *o.manifest});
    if (o.waivers) inputs.push_back({"the input", *o.waivers});
    if (o.baseline) inputs.push_back({"the input", *o.baseline});
    for (const Pair& p : pairs) {
        inputs.push_back({"the input", p.before});
        inputs.push_back({"the input", p.after});
    }
    const std::string refused = refuse_outputs(outputs, inputs);
    if (!refused.empty()) throw InputError(refused);
}

// A file's identity: device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId& other) const {
        return device == other.device && inode == other.inode;
    }
};

std::optional<FileId> file_id(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Whether the directory at path is target or lies below it, by identity:
// walks up through ".." from the directory itself, so neither links nor the
// spelling of a path can hide it.
bool directory_within(const std::string& path, const FileId& target) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool within = false;
    for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
        struct stat here, up;
        if (fstat(fd, &here) != 0) break;
        if (FileId{here.st_dev, here.st_ino} == target) {
            within = true;
            break;
        }
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool root = parent < 0 || fstat(parent, &up) != 0 ||
                          (up.st_dev == here.st_dev && up.st_ino == here.st_ino);
        close(fd);
        fd = parent;
        if (root) break;
    }
    if (fd >= 0) close(fd);
    return within;
}

// The nearest directory that exists at or above path (made absolute).
std::string existing_ancestor(const fs::path& path) {
    std::error_code error;
    fs::path p = fs::absolute(path, error);
    while (!p.empty() && !fs::is_directory(p, error) && p != p.parent_path()) p = p.parent_path();
    return p.string();
}

// Refuses, before anything runs, an output directory the batch would write
// into something it must not touch: an OUT inside the --dir tree, an
// OUT/pairs holding an input (a part file, the manifest, the waivers) or an
// output (which would replace a pair's own files, or stand in a pair's
// place), or a pair's directory there that the batch did not make.
void check_out_directory(const BatchOptions& o, const std::vector<Pair>& pairs,
                         const std::vector<const Pair*>& mine) {
    const fs::path out(o.out);
    if (o.dir) {
        if (std::optional<FileId> tree = file_id(*o.dir);
            tree && directory_within(existing_ancestor(out), *tree))
            throw InputError("--out " + o.out + " lies inside --dir " + *o.dir +
                             ": choose an output directory outside the pairs' tree");
    }
    const std::optional<FileId> pairs_dir = file_id((out / "pairs").string());
    if (!pairs_dir) return;
    std::vector<std::string> inputs;
    if (o.manifest) inputs.push_back(*o.manifest);
    if (o.waivers) inputs.push_back(*o.waivers);
    if (o.baseline) inputs.push_back(*o.baseline);
    for (const Pair& p : pairs) inputs.insert(inputs.end(), {p.before, p.after});
    std::unordered_map<std::string, bool> seen;  // directory -> within OUT/pairs
    auto within = [&](const fs::path& directory) {
        const std::string key = directory.empty() ? "." : directory.string();
        auto [it, fresh] = seen.emplace(key, false);
        if (fresh) it->second = directory_within(key, *pairs_dir);
        return it->second;
    };
    for (const std::string& input : inputs) {
        std::error_code error;
        const fs::path real = fs::canonical(input, error);
        if (within(fs::path(input).parent_path()) || (!error && within(real.parent_path())))
            throw InputError("--out " + o.out + ": its pairs directory holds the input " + input +
                             ", which the batch would overwrite; choose another output directory");
    }
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
        {"--json", &o.json_file}, {"--junit", &o.junit_file}, {"--html", &o.html_file}};
    for (const auto& [option, output] : outputs) {
        if (!*output || **output == "-") continue;
        // A link is written through to its target: where that lies counts.
        std::error_code error;
        const fs::path real = fs::weakly_canonical(**output, error);
        if (within(fs::path(**output).parent_path()) || (!error && within(real.parent_path())))
            throw InputError(
                std::string(option) + " " + **output + " lies in the pairs directory of --out " +
                o.out +
                ", where the batch writes each pair's own files; choose a place outside it");
    }
    for (const Pair* p : mine) {
        if (!p->problem.empty()) continue;  // never checked, never written
        const fs::path place = out / "pairs" / p->dir;
        struct stat st;
        if (lstat(place.c_str(), &st) == 0 && !made_by_batch(place))
            throw InputError(place.string() +
                             " is there and was not made by the batch (it holds no pair record); "
                             "move it away or choose another output directory");
    }
}

bool write_outputs(const BatchResult& batch, const std::optional<std::string>& json_file,
                   const std::optional<std::string>& junit_file,
                   const std::optional<std::string>& html_file) {
    bool ok = true;
    if (json_file)
        ok = write_output_with(*json_file,
                               [&](std::ostream& out) { write_batch_json(batch, out); }) &&
             ok;
    if (junit_file)
        ok = write_output_with(*junit_file,
                               [&](std::ostream& out) { write_batch_junit(batch, out); }) &&
             ok;
    if (html_file)
        ok =
            write_output_with(
                *html_file, [&](std::ostream& out) { write_batch_html(batch, *html_file, out); }) &&
            ok;
    return ok;
}

}  // namespace

json read_pair_record(const std::string& dir) {
    return read_json_file(fs::path(dir) / "outcome.json", record_limits);
}

// Shared with merge.cpp.
bool write_batch_outputs(const BatchResult& batch, const std::optional<std::string>& json_file,
                         const std::optional<std::string>& junit_file,
                         const std::optional<std::string>& html_file) {
    return write_outputs(batch, json_file, junit_file, html_file);
}

namespace {

// The checks of a batch's command line that CLI11 cannot make: where the
// pairs come from, the shard, the child. Returns false after a usage error.
// What is wrong with the batch's usage, in one line; empty when nothing is.
std::string usage_problem(const BatchOptions& o, int* shard_index, int* shard_count) {
    if (!o.manifest && !o.dir) return "give the pairs with --manifest FILE or --dir DIR";
    // As for every other path: an empty one (an unset variable) names no
    // place, and must not become the current directory.
    if (o.out.empty()) return "--out: the name is empty";
    if (o.shard && o.shard->rfind("env/", 0) == 0) {
        // env/N: K is the job array's task index, so one submission line
        // serves every task of the array.
        const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
        if (!task)
            return "--shard " + one_line(*o.shard) +
                   ": SLURM_ARRAY_TASK_ID is not set (env/N takes the shard from a job "
                   "array's task index)";
        if (!parse_shard(std::string(task) + o.shard->substr(3), shard_index, shard_count))
            return "--shard " + one_line(*o.shard) + ": SLURM_ARRAY_TASK_ID is \"" +
                   one_line(task) + "\", not a shard index from 1 to N";
    } else if (o.shard && !parse_shard(*o.shard, shard_index, shard_count)) {
        return "--shard " + one_line(*o.shard) + ": expected K/N with 1 <= K <= N (e.g. 2/3)";
    }
    if (o.child && (access(o.child->c_str(), X_OK) != 0 || fs::is_directory(*o.child)))
        return "--child " + one_line(*o.child) + ": not an executable file";
    return "";
}

// Reads the pair list and the waivers and refuses outputs that would replace
// an input, before anything runs; an InputError (or another runtime_error)
// tells why.
void read_inputs(const BatchOptions& o, std::vector<Pair>* pairs, WaiverSet* waivers,
                 std::optional<Baseline>* baseline) {
    *pairs = o.manifest ? read_manifest(*o.manifest) : find_pairs(*o.dir);
    if (pairs->empty())
        throw InputError((o.manifest ? *o.manifest : *o.dir) + ": no pairs" +
                         (o.dir ? " (NAME.before.json with NAME.after.json)" : ""));
    name_pairs(*pairs);
    check_outputs(o, *pairs);
    if (o.waivers) *waivers = read_waivers(*o.waivers, utc_today_date());
    if (o.baseline) *baseline = read_baseline(*o.baseline);
}

// The pairs of each shard of N (shard K at K - 1), each sorted by name.
std::vector<std::vector<const Pair*>> shards_of(const std::vector<Pair>& pairs, int count) {
    std::vector<std::vector<const Pair*>> shards(static_cast<std::size_t>(count));
    for (const Pair& p : pairs) shards[count == 1 ? 0 : shard_of(p.dir, count) - 1].push_back(&p);
    for (std::vector<const Pair*>& mine : shards)
        std::sort(mine.begin(), mine.end(), [](const Pair* a, const Pair* b) {
            return std::tie(a->name, a->dir) < std::tie(b->name, b->dir);
        });
    return shards;
}

// The pairs of shard K of N, sorted by name.
std::vector<const Pair*> shard_pairs(const std::vector<Pair>& pairs, int index, int count) {
    return std::move(shards_of(pairs, count)[std::size_t(index - 1)]);
}

// Runs the pairs that --resume cannot take from an earlier run, filling runs
// (one per pair of mine). False when interrupted.
bool run_pairs(const BatchOptions& o, const std::vector<const Pair*>& mine, const fs::path& out,
               std::vector<PairRun>* runs) {
    runs->assign(mine.size(), PairRun{});
    std::vector<const Pair*> todo;
    std::vector<std::size_t> todo_slot;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        std::optional<PairRun> earlier;
        if (!mine[i]->problem.empty()) {
            (*runs)[i].outcome = PairOutcome::bad_input;
            (*runs)[i].error = mine[i]->problem;
            continue;
        }
        if (o.resume)
            earlier = earlier_run(*mine[i], o.check_args, o.timeout, out / "pairs" / mine[i]->dir);
        if (earlier) {
            (*runs)[i] = *earlier;
        } else {
            todo.push_back(mine[i]);
            todo_slot.push_back(i);
        }
    }
    Runner runner(o, o.check_args, out);
    std::vector<PairRun> fresh(todo.size());
    const bool complete = runner.run(todo, fresh);
    for (std::size_t i = 0; i < todo.size(); ++i) (*runs)[todo_slot[i]] = fresh[i];
    return complete;
}

// Each pair's result read back from its directory, with the waivers applied;
// their entries are then moved into the batch's list of waivers.
void gather_pairs(const BatchOptions& o, const std::vector<const Pair*>& mine,
                  const std::vector<PairRun>& runs, const fs::path& out, WaiverSet& waivers,
                  BatchResult* batch) {
    std::vector<int> uses(waivers.waivers.size(), 0);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        PairResult pair;
        pair.name = mine[i]->name;
        pair.dir = "pairs/" + mine[i]->dir;
        pair.before = mine[i]->before;
        pair.after = mine[i]->after;
        pair.outcome = runs[i].outcome;
        pair.seconds = runs[i].seconds;
        pair.signal = runs[i].signal;
        pair.error = runs[i].error;
        pair.node = runs[i].node;
        pair.before_digest = runs[i].before_digest;
        pair.after_digest = runs[i].after_digest;
        pair.root = batch->out;
        pair.result = read_result(out / "pairs" / mine[i]->dir);
        if (o.waivers) apply_waivers(waivers, pair, uses);
        batch->pairs.push_back(std::move(pair));
    }
    if (o.waivers) {
        batch->waivers_file = *o.waivers;
        batch->waivers_digest = waivers.digest;
        batch->waivers.reserve(waivers.waivers.size());
        for (std::size_t i = 0; i < waivers.waivers.size(); ++i)
            batch->waivers.push_back(WaiverUse{int(i), std::move(waivers.waivers[i].entry),
                                               waivers.waivers[i].expired, uses[i]});
    }
}

// A batch from its parsed options to its exit status.
int run_batch(BatchOptions& o) {
    int shard_index = 1, shard_count = 1;
    if (const std::string problem = usage_problem(o, &shard_index, &shard_count);
        !problem.empty()) {
        std::cerr << "kestal-check batch: " << problem << "\n";
        return kBadInput;
    }
    if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Pair> pairs;
    WaiverSet waivers;
    std::optional<Baseline> baseline;
    std::vector<const Pair*> mine;
    try {
        read_inputs(o, &pairs, &waivers, &baseline);
        mine = shard_pairs(pairs, shard_index, shard_count);
        check_out_directory(o, pairs, mine);
    } catch (const std::runtime_error& e) {
        // Names and paths in the message come from the user or the file
        // system: control characters are shown escaped, the message one line.
        std::cerr << "kestal-check batch: " << one_line(e.what()) << "\n";
        return kBadInput;
    }

    const fs::path out(o.out);
    std::error_code error;
    fs::create_directories(out / "pairs", error);
    if (error || !fs::is_directory(out / "pairs")) {
        std::cerr << "kestal-check batch: cannot make the output directory "
                  << one_line((out / "pairs").string()) << ": "
                  << (error ? error.message() : "not a directory") << "\n";
        return kBadInput;
    }
    const Clock::time_point began = Clock::now();
    std::vector<PairRun> runs;
    if (!run_pairs(o, mine, out, &runs)) {
        std::cerr << "kestal-check batch: interrupted; the pairs done so far are in "
                  << one_line(out.string())
                  << "/pairs (run again with --resume to check the rest)\n";
        return 130;
    }
    BatchResult batch;
    batch.shard_index = shard_index;
    batch.shard_count = shard_count;
    batch.pairs_digest = list_digest(pairs);
    batch.total_pairs = pairs.size();
    batch.options = o.check_args;
    batch.timeout = o.timeout;
    batch.out = fs::absolute(out, error).lexically_normal().string();
    batch.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    batch.jobs = int(o.jobs);
    batch.fail_on = o.fail_on;
    gather_pairs(o, mine, runs, out, waivers, &batch);
    if (baseline) {
        std::set<std::string> names;
        for (const Pair& p : pairs) names.insert(p.name);
        apply_baseline(*baseline, names, batch);
    }

    if (!o.quiet)
        std::cout << (o.format == BatchFormat::github ? batch_github(batch) : std::string())
                  << batch_summary(batch, show_limit(o.show)) << std::flush;
    // Outputs that cannot be written fail the batch as a host error would.
    if (!write_outputs(batch, o.json_file, o.junit_file, o.html_file))
        return std::max(3, batch_exit_status(batch));
    return batch_exit_status(batch);
}

}  // namespace

namespace {

// Declares the batch's options on app, bound to o.
void bind_batch(CLI::App& app, BatchOptions& o) {
    auto* manifest = bind(app, opt::manifest, o.manifest);
    bind(app, opt::dir, o.dir)->excludes(manifest);
    bind(app, opt::out, o.out)->capture_default_str();
    bind(app, opt::jobs, o.jobs);
    bind(app, opt::timeout, o.timeout);
    bind(app, opt::shard, o.shard);
    bind(app, opt::resume, o.resume);
    bind(app, opt::waivers, o.waivers);
    bind(app, opt::baseline, o.baseline);
    bind(app, opt::fail_on, o.fail_on);
    bind(app, opt::batch_json, o.json_file);
    bind(app, opt::batch_junit, o.junit_file);
    bind(app, opt::batch_html, o.html_file);
    bind(app, opt::child, o.child);
    bind(app, opt::quiet, o.quiet);
    bind(app, opt::show, o.show)->capture_default_str();
    bind(app, opt::batch_format, o.format);
    add_pair_options(app);
}

}  // namespace

std::string night_refusal(const std::vector<std::string>& args, int count,
                          const std::function<ShardPlaces(int)>& places) {
    BatchOptions o;
    CLI::App app;
    bind_batch(app, o);
    try {
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::ParseError& e) {
        return one_line(e.what());
    }
    o.check_args = pair_arguments(app);
    std::vector<Pair> pairs;
    WaiverSet waivers;
    std::optional<Baseline> baseline;
    std::vector<std::vector<const Pair*>> shards;
    for (int k = 1; k <= count; ++k) {
        o.shard = std::to_string(k) + "/" + std::to_string(count);
        const ShardPlaces place = places(k);
        o.out = place.out;
        o.json_file = place.json;
        int index = 0, total = 0;
        if (std::string problem = usage_problem(o, &index, &total); !problem.empty())
            return problem;
        try {
            // What every task reads alike is read once. Another task's JSON
            // can only replace an input when something stands at its path:
            // checking it against every input only then keeps a night of
            // many shards quick to submit.
            struct stat st;
            if (k == 1)
                read_inputs(o, &pairs, &waivers, &baseline);
            else if (lstat(place.json.c_str(), &st) == 0)
                check_outputs(o, pairs);
            if (k == 1) shards = shards_of(pairs, count);
            check_out_directory(o, pairs, shards[std::size_t(k - 1)]);
        } catch (const std::runtime_error& e) {
            return one_line(e.what());
        }
    }
    return "";
}

CommandRun cmd_batch(CLI::App& app) {
    auto o = std::make_shared<BatchOptions>();
    bind_batch(app, *o);
    return [o, &app]() {
        o->check_args = pair_arguments(app);
        return run_batch(*o);
    };
}

}  // namespace kestal_check
