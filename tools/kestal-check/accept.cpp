/*
 * kestal-check accept: turns the failures of a batch's or merge's JSON that a
 * QA engineer has judged intended into waivers. Each selected object that did
 * not stay constant gets entries in the waiver file (kestal-waivers/1) for
 * its pair (the name as a glob that matches only itself) and tag: one per
 * differing field when its fields list the change, else one for its outcome.
 * The file's text is kept byte for byte: the entries are added at the end of
 * its list and the whole file is replaced atomically by the one writer.
 *
 * Sections: the options; reading what to accept; the entries; the insertion
 * into the file's text; the run.
 */
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "batch_report.h"
#include "commands.h"
#include "dates.h"
#include "json_members.h"
#include "options.h"
#include "output_files.h"
#include "provenance.h"
#include "text.h"
#include "waivers.h"

namespace kestal_check {

namespace {

using json = nlohmann::ordered_json;

struct AcceptOptions {
    std::string result;
    std::optional<std::string> waivers;
    std::optional<std::string> reason;
    std::optional<std::string> expires;
    std::vector<std::string> pairs;   // globs; empty: every pair
    std::vector<std::uint32_t> tags;  // empty: every tag
    bool new_only = false;
    bool quiet = false;
};

// A usage or input error: the run stops before anything is written.
struct AcceptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- what to accept

// An object of a pair's result that did not stay constant, selected.
struct Candidate {
    const PairResult* pair;
    const json* object;
    std::uint32_t tag;
};

bool fails(const json& object) {
    const std::string outcome = text_of(object, "outcome");
    return outcome == "deleted" || outcome == "changed" || outcome == "created";
}

bool name_selected(const AcceptOptions& o, const std::string& name, std::set<std::size_t>& used) {
    if (o.pairs.empty()) return true;
    bool any = false;
    for (std::size_t i = 0; i < o.pairs.size(); ++i) {
        if (fnmatch(o.pairs[i].c_str(), name.c_str(), 0) == 0) {
            used.insert(i);
            any = true;
        }
    }
    return any;
}

// The selected objects, in the result's order. Pairs selected that ended
// without a result (bad input, host error, timeout, crash) are in
// without_result: no waiver accepts them. A --pair or --tag that selects
// nothing is refused, as a slip that would accept nothing.
std::vector<Candidate> select(const AcceptOptions& o, const BatchResult& batch,
                              std::vector<const PairResult*>& without_result) {
    if (o.new_only && !batch.baseline)
        throw AcceptError("--new-only: " + o.result +
                          " was made without --baseline, so no object in it is marked new");
    std::vector<Candidate> out;
    std::set<std::size_t> globs_used;
    std::set<std::uint32_t> tags_seen;
    for (const PairResult& pair : batch.pairs) {
        if (!name_selected(o, pair.name, globs_used)) continue;
        auto objects = pair.result.is_object() ? pair.result.find("objects") : pair.result.end();
        if (!pair.result.is_object() || objects == pair.result.end() || !objects->is_array()) {
            if (!outcome_passes(pair.outcome)) without_result.push_back(&pair);
            continue;
        }
        for (const json& object : *objects) {
            if (!object.is_object() || !fails(object)) continue;
            const std::uint32_t tag = tag_of(object);
            if (tag == 0) continue;
            if (!o.tags.empty() && std::find(o.tags.begin(), o.tags.end(), tag) == o.tags.end())
                continue;
            tags_seen.insert(tag);
            if (o.new_only && since_of(object) != since_new) continue;
            out.push_back({&pair, &object, tag});
        }
    }
    for (std::size_t i = 0; i < o.pairs.size(); ++i)
        if (!globs_used.count(i))
            throw AcceptError("--pair " + o.pairs[i] + ": no pair of " + o.result +
                              " has a name it matches");
    for (std::uint32_t tag : o.tags)
        if (!tags_seen.count(tag))
            throw AcceptError("--tag " + std::to_string(tag) + ": " +
                              (o.pairs.empty() ? o.result + " holds"
                                               : "the selected pairs of " + o.result + " hold") +
                              " no object of that tag that did not stay constant");
    return out;
}

// What accept reads of an object of a result: its tag, kind, outcome,
// status and since, and the path of each field.
json candidate_object(json object) {
    return slim_object(std::move(object), {"tag", "kind", "outcome", "status", "since"}, {"path"});
}

// What accept reads of a pair, kept as the result is read: its name,
// outcome and its result's objects as candidate_object keeps them (one at a
// time when the result is held as text); of a pair that has no object
// accept could take (its result lists objects, none of them failing), no
// object: select() still matches --pair against it.
void keep_candidates(PairResult& pair) {
    const auto objects = pair.result.is_object() ? pair.result.find("objects") : pair.result.end();
    if (objects == pair.result.end() || !objects->is_array()) return;
    json list = json::array();
    bool failing = false;
    auto take = [&](json object) {
        failing = failing || (object.is_object() && fails(object));
        list.push_back(candidate_object(std::move(object)));
    };
    if (pair.result_text)
        for_each_object(pair, [&](const json& object) { take(object); });
    else
        for (json& object : *objects) take(std::move(object));
    PairResult kept;
    kept.name = std::move(pair.name);
    kept.outcome = pair.outcome;
    kept.result = json{{"objects", failing ? std::move(list) : json::array()}};
    pair = std::move(kept);
}

// ---------------------------------------------------------------- the entries

// The name as a glob that matches exactly that name (fnmatch without
// FNM_NOESCAPE: a backslash quotes the next character).
std::string literal_glob(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// What one entry waives; two entries of the same key waive the same.
using EntryKey = std::tuple<std::string, std::uint32_t, std::string, std::string>;

EntryKey key_of(const Waiver& w) {
    return {w.pair, w.tag, w.field.value_or(""), w.status.value_or("")};
}

// The entries that accept the object: one per differing field when its
// fields list its change (a changed object with fields), else one with its
// outcome as the status.
std::vector<json> entries_for(const Candidate& c, const AcceptOptions& o) {
    const std::string pair = literal_glob(c.pair->name);
    auto entry = [&](const char* key, const std::string& value) {
        json e;
        e["pair"] = pair;
        e["tag"] = c.tag;
        e[key] = value;
        e["reason"] = *o.reason;
        if (o.expires) e["expires"] = *o.expires;
        return e;
    };
    std::vector<json> out;
    const std::string outcome = text_of(*c.object, "outcome");
    std::set<std::string> paths;
    if (auto f = c.object->find("fields");
        outcome == "changed" && f != c.object->end() && f->is_array()) {
        for (const json& field : *f) {
            const std::string path = field.is_object() ? text_of(field, "path") : "";
            if (path.empty() || !valid_pointer(path) || !paths.insert(path).second) continue;
            out.push_back(entry("field", path));
        }
    }
    if (out.empty()) out.push_back(entry("status", outcome));
    return out;
}

EntryKey key_of(const json& entry) {
    return {entry["pair"].get<std::string>(), entry["tag"].get<std::uint32_t>(),
            entry.value("field", std::string()), entry.value("status", std::string())};
}

// An entry as one line of the file: `{"pair": "...", "tag": 3001, ...}`.
std::string entry_line(const json& entry) {
    std::string line = "{";
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (it != entry.begin()) line += ", ";
        line += json(it.key()).dump() + ": " + it.value().dump();
    }
    return line + "}";
}

// ---------------------------------------------------------------- the file's text

// The text of a file that does not exist yet: an empty list.
const char* const empty_file = "{\n  \"format\": \"kestal-waivers/1\",\n  \"waivers\": []\n}\n";

// A scanner over JSON text that the strict reader has accepted: it only
// finds where values begin and end, so it needs no error handling.
struct Scanner {
    const std::string& t;

    std::size_t blank(std::size_t i) const {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
        return i;
    }
    std::size_t string_end(std::size_t i) const {
        for (++i; t[i] != '"'; ++i)
            if (t[i] == '\\') ++i;
        return i + 1;
    }
    std::size_t value_end(std::size_t i) const {
        if (t[i] == '"') return string_end(i);
        if (t[i] != '{' && t[i] != '[') {
            while (i < t.size() && std::string(",}] \t\r\n").find(t[i]) == std::string::npos) ++i;
            return i;
        }
        int depth = 0;
        do {
            if (t[i] == '"') {
                i = string_end(i);
                continue;
            }
            if (t[i] == '{' || t[i] == '[') ++depth;
            if (t[i] == '}' || t[i] == ']') --depth;
            ++i;
        } while (depth > 0);
        return i;
    }
    // The blanks that open the line on which position i stands, when only
    // blanks come before it there; else nullopt.
    std::optional<std::string> indent(std::size_t i) const {
        std::size_t start = i;
        while (start > 0 && (t[start - 1] == ' ' || t[start - 1] == '\t')) --start;
        if (start > 0 && t[start - 1] != '\n') return std::nullopt;
        return t.substr(start, i - start);
    }
};

// The file's text with the entries (one line each) added at the end of its
// top-level "waivers" list; every byte that was there stays as it was.
std::string with_entries(const std::string& text, const std::vector<std::string>& lines) {
    const Scanner s{text};
    // The strict reader takes a file that opens with a UTF-8 byte order mark.
    const std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::size_t i = s.blank(start) + 1;  // past the root object's "{"
    for (;;) {
        i = s.blank(i);
        const std::size_t key_start = i, key_end = s.string_end(i);
        const std::string key = json::parse(text.substr(key_start, key_end - key_start));
        i = s.blank(s.blank(key_end) + 1);  // past ":"
        if (key != "waivers") {
            i = s.blank(s.value_end(i)) + 1;  // past ","
            continue;
        }
        // The list: where its last element ends, and how its lines are indented.
        const std::size_t open = i;
        std::size_t j = open + 1, last_end = std::string::npos;
        std::optional<std::string> element_indent;
        while (text[j = s.blank(j)] != ']') {
            if (last_end == std::string::npos) element_indent = s.indent(j);
            last_end = j = s.value_end(j);
            j = s.blank(j);
            if (text[j] == ',') ++j;
        }
        const std::string outer = s.indent(key_start).value_or("");
        const std::string inner = element_indent.value_or(outer + "  ");
        std::string added;
        for (const std::string& line : lines) added += (added.empty() ? "" : ",\n") + inner + line;
        if (last_end == std::string::npos)
            return text.substr(0, open + 1) + "\n" + added + "\n" + outer + text.substr(open + 1);
        return text.substr(0, last_end) + ",\n" + added + text.substr(last_end);
    }
}

// ---------------------------------------------------------------- the run

std::string object_name(const Candidate& c) {
    const std::string kind = text_of(*c.object, "kind");
    return one_line(c.pair->name) + "  " + (kind.empty() ? "object" : kind) + " " +
           std::to_string(c.tag);
}

// Where an entry of the waiver file stands, as the batch's summary names it.
std::string entry_place(const std::string& file, int index) {
    return one_line(file) + " /waivers/" + std::to_string(index);
}

// Holds the directory of a waiver file (its link resolved) locked while
// accept reads and replaces the file: two accepts at once then add to it
// one after the other instead of one replacing the other's entries.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& file) {
        std::error_code error;
        const std::filesystem::path target =
            std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error);
        if (error) return;
        fd_ = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

int run_accept(const AcceptOptions& o) {
    const std::string file = *o.waivers;
    const DirectoryLock lock(file);
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    BatchResult batch;
    WaiverSet existing;
    std::string text = empty_file;
    std::vector<const PairResult*> without_result;
    std::vector<Candidate> candidates;
    try {
        const std::string refused =
            refuse_outputs({{"--waivers", file}}, {{"the result", o.result}});
        if (!refused.empty()) throw AcceptError(refused);
        batch = read_batch_file(o.result, "the result", nullptr, keep_candidates);
        if (exists) existing = read_waivers(file, utc_today_date(), &text);
        candidates = select(o, batch, without_result);
    } catch (const std::runtime_error& e) {
        std::cerr << "kestal-check accept: " << one_line(e.what()) << "\n";
        return kBadInput;
    }

    // What the file already waives, pair by pair, as a batch would judge it.
    std::set<EntryKey> present;
    for (const Waiver& w : existing.waivers)
        if (!w.expired) present.insert(key_of(w));
    std::ostringstream report;
    std::vector<std::string> lines;
    std::size_t accepted = 0, already = 0;
    const PairResult* judged = nullptr;
    PairResult probe;
    for (const Candidate& c : candidates) {
        if (judged != c.pair) {
            judged = c.pair;
            probe = PairResult{};
            probe.name = c.pair->name;
            probe.outcome = PairOutcome::violated;
            probe.result = c.pair->result;
            std::vector<int> uses(existing.waivers.size(), 0);
            apply_waivers(existing, probe, uses);
        }
        const WaivedObject* waived = nullptr;
        for (const WaivedObject& w : probe.waived)
            if (w.tag == c.tag) waived = &w;
        if (waived) {
            ++already;
            report << "already waived  " << object_name(c) << "  by "
                   << entry_place(file, waived->waivers.front()) << "\n";
            continue;
        }
        std::size_t added = 0;
        for (const json& entry : entries_for(c, o)) {
            if (!present.insert(key_of(entry)).second) continue;
            lines.push_back(entry_line(entry));
            ++added;
        }
        ++accepted;
        report << "accepted        " << object_name(c) << "  " << text_of(*c.object, "outcome")
               << ": " << added << (added == 1 ? " entry" : " entries") << "\n";
    }
    for (const PairResult* pair : without_result)
        report << "not accepted    " << one_line(pair->name) << "  " << outcome_name(pair->outcome)
               << ": a waiver accepts objects that did not stay constant, not this\n";

    if (!lines.empty() || !exists) {
        const std::string written = lines.empty() ? text : with_entries(text, lines);
        // The file is read back as a batch would read it before it is
        // written: a result made by hand (a name with a control character, a
        // list grown past the reader's limit) must not leave a waiver file
        // that no batch can read.
        try {
            parse_waivers(written, file, utc_today_date());
        } catch (const WaiverError& e) {
            std::cerr << "kestal-check accept: nothing written: the entries would not read back: "
                      << one_line(e.what()) << "\n";
            return kBadInput;
        }
        if (!write_output(file, written)) return kHostError;
    }
    report << "kestal-check accept: " << accepted << (accepted == 1 ? " object" : " objects")
           << " accepted, " << lines.size() << (lines.size() == 1 ? " entry" : " entries")
           << " added to " << one_line(file);
    if (already) report << ", " << already << " already waived";
    report << "\n";
    if (!o.quiet) std::cout << report.str();
    return kConstant;
}

}  // namespace

CommandRun cmd_accept(CLI::App& app) {
    auto o = std::make_shared<AcceptOptions>();
    app.add_option("RESULT", o->result,
                   "a batch's or merge's JSON (kestal-check batch --json, merge --json)");
    bind(app, opt::accept_waivers, o->waivers);
    bind(app, opt::reason, o->reason);
    bind(app, opt::expires, o->expires);
    bind(app, opt::pair, o->pairs)->allow_extra_args(false);
    bind(app, opt::tag, o->tags)->allow_extra_args(false);
    bind(app, opt::new_only, o->new_only);
    bind(app, opt::quiet, o->quiet);
    return [o]() {
        const char* missing = o->result.empty() ? "RESULT is missing: give a batch's or "
                                                  "merge's --json file"
                              : !o->waivers     ? "--waivers FILE is missing: the waiver file "
                                                  "to add to"
                              : !o->reason      ? "--reason TEXT is missing: say why the "
                                                  "changes are accepted"
                                                : nullptr;
        if (missing) {
            std::cerr << "kestal-check accept: " << missing << "\n";
            return int(kBadInput);
        }
        return run_accept(*o);
    };
}

}  // namespace kestal_check
