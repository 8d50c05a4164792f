/*
 * What a batch (or a merge of shards) says about its pairs: the batch JSON
 * (kestal-batch/2), one JUnit file with a test case per pair, an HTML index
 * and the summary table; all written from one BatchResult, so they agree.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "batch_report.h"
#include "hostsim/strict_json.h"
#include "html.h"
#include "json_members.h"
#include "outputs.h"
#include "page_assets.h"
#include "provenance.h"
#include "text.h"

namespace kestal_check {

namespace {

using json = nlohmann::ordered_json;

// The reporting loops and outcome_from_name walk this list instead of the enum, so an enumerator
// missing here would get no row in the tables, no count in the JSON, and be refused when read
// back. Its order is the enum's, which fixes the order of rows and counts.
const PairOutcome all_outcomes[] = {
    PairOutcome::constant,   PairOutcome::waived,    PairOutcome::violated, PairOutcome::bad_input,
    PairOutcome::host_error, PairOutcome::timed_out, PairOutcome::crashed};

// ---------------------------------------------------------------- text helpers

// A number member of a child's result, or 0 when absent or of another type:
// a batch's outputs never fail on an odd result.
long long number_of(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

std::string pairs_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " pair" : " pairs");
}

// printf into a string as long as it takes: a time read back from an
// edited file may have 300 digits, and must not be cut short.
template <class... Args>
std::string printed(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string text(std::size_t(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

std::string seconds_text(double seconds) { return printed("%.3f", seconds); }

// The form for readers: "timed-out" becomes "timed out". Where a name serves as a key, a CSS class
// or a JUnit type, outcome_name is used unchanged.
std::string outcome_words(PairOutcome outcome) {
    std::string name = outcome_name(outcome);
    std::replace(name.begin(), name.end(), '-', ' ');
    return name;
}

// The counts of a single check as "(0 deleted, 1 changed, 0 created)".
std::string counts_text(const json& result) {
    // The contains() test has to come first: operator[] on a const JSON object requires the key to
    // exist. A pair without a result (null) ends here with empty text.
    if (!result.is_object() || !result.contains("counts") || !result["counts"].is_object())
        return "";
    const json& c = result["counts"];
    // A count that is absent or not an integer is shown as 0, through number_of.
    auto n = [&](const char* key) { return std::to_string(number_of(c, key)); };
    return "(" + n("deleted") + " deleted, " + n("changed") + " changed, " + n("created") +
           " created)";
}

std::string shard_text(const BatchResult& batch) {
    return std::to_string(batch.shard_index) + "/" + std::to_string(batch.shard_count);
}

std::string waiver_place(const BatchResult& batch, const WaiverUse& use) {
    const json waiver = json::parse(use.waiver);
    std::string text = batch.waivers_file + " /waivers/" + std::to_string(use.index) + ": pair \"" +
                       waiver.value("pair", std::string()) + "\", tag " +
                       std::to_string(waiver.value("tag", 0LL));
    if (waiver.contains("field")) text += ", field " + waiver.value("field", std::string());
    if (waiver.contains("status")) text += ", status " + waiver.value("status", std::string());
    if (waiver.contains("expires"))
        text +=
            (use.expired ? ", expired " : ", expires ") + waiver.value("expires", std::string());
    return text + " (" + waiver.value("reason", std::string()) + ")";
}

// Throws std::runtime_error, which is not a json::exception, so a refusal raised inside the try
// block of batch_from_json passes its catch clause and keeps its own message.
[[noreturn]] void refuse(const std::string& file, const std::string& path,
                         const std::string& problem) {
    throw std::runtime_error(file + ": " + path + ": " + problem);
}

// The members a batch JSON's reader trusts, of the type they must have where
// the parser library would take a wrong one without a word: it iterates null
// or an object as a list, finds no key in what is not an object, reads true
// as 1 and 2.5 as 2 and wraps -1 to a count. Refused naming the member's
// pointer. Any other wrong type (a string for a number, a member of what is
// not an object) is the library's own error, which the caller words as
// incomplete, as is a member missing.
struct Typed {
    const std::string& file;

    const json& array(const json& value, const std::string& at) const {
        if (!value.is_array()) refuse(file, at, "expected an array");
        return value;
    }
    const json& object(const json& value, const std::string& at) const {
        if (!value.is_object()) refuse(file, at, "expected an object");
        return value;
    }
    // An integer from lowest to T's largest.
    template <class T>
    T integer(const json& value, const std::string& at,
              T lowest = std::numeric_limits<T>::min()) const {
        const bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<T>::max())
                : value.is_number_integer() && value.get<std::int64_t>() >= std::int64_t(lowest);
        if (!fits && (value.is_number() || value.is_boolean()))
            refuse(file, at,
                   "expected an integer from " + std::to_string(lowest) + " to " +
                       std::to_string(std::numeric_limits<T>::max()));
        return value.get<T>();
    }
    // A time in seconds: a finite number, not below 0 (above it when
    // positive, as a timeout is).
    double seconds(const json& value, const std::string& at, bool positive = false) const {
        const double s = value.is_number() ? value.get<double>() : 0;
        if (value.is_boolean() ||
            (value.is_number() && (!std::isfinite(s) || s < 0 || (positive && s == 0))))
            refuse(file, at,
                   std::string("expected a finite number of seconds ") +
                       (positive ? "above 0" : "from 0"));
        return value.get<double>();
    }
};

// The objects of a pair's result that make it fail, in the single check's
// model: those neither waived nor (unless keep_tolerated) tolerated. Empty
// when the pair has no result.
CheckResult failing_objects(const PairResult& pair, bool keep_tolerated) {
    // The objects are read one at a time, wherever the result is held.
    CheckResult result = result_head_from_json(pair.result);
    for_each_object(pair, [&](const json& item) {
        if (!item.is_object()) return;
        ObjectResult object = object_from_json(item);
        if (object.outcome == Outcome::tolerated && !keep_tolerated) return;
        bool waived = false;
        for (const WaivedObject& w : pair.waived) waived = waived || w.tag == object.tag;
        if (!waived) result.objects.push_back(std::move(object));
    });
    return result;
}

// "1 more object", "3 more pairs".
std::string more_text(std::size_t count, const char* what) {
    return std::to_string(count) + " more " + what + (count == 1 ? "" : "s");
}

json baseline_json(const BaselineUse& use) {
    json fixed = json::array(), gone = json::array();
    for (const BaselineFixed& f : use.fixed) {
        json entry = {{"pair", f.pair}};
        if (f.tag) entry.update({{"tag", f.tag}, {"kind", f.kind}});
        entry["outcome"] = f.outcome;
        fixed.push_back(std::move(entry));
    }
    for (const BaselineGone& g : use.gone)
        gone.push_back({{"pair", g.pair}, {"outcome", g.outcome}});
    return {{"file", use.file},
            {"digest", use.digest},
            {"pairs_digest", use.pairs_digest},
            {"differences", use.differences},
            {"counts",
             {{"new", use.new_objects},
              {"known", use.known},
              {"changed_again", use.changed_again},
              {"fixed", use.fixed.size()},
              {"gone", use.gone.size()}}},
            {"fixed", fixed},
            {"gone", gone}};
}

// Throws json::exception on a member missing or of another type, and
// refuses (through typed) one whose wrong type the library would take.
BaselineUse baseline_from_json(const json& b, const Typed& typed) {
    BaselineUse use;
    use.file = b.at("file").get<std::string>();
    use.digest = b.at("digest").get<std::string>();
    use.pairs_digest = b.at("pairs_digest").get<std::string>();
    use.differences = b.at("differences").get<std::vector<std::string>>();
    const json& counts = b.at("counts");
    auto count = [&](const char* key) {
        return typed.integer<std::size_t>(counts.at(key), std::string("/baseline/counts/") + key);
    };
    use.new_objects = count("new");
    use.known = count("known");
    use.changed_again = count("changed_again");
    const json& fixed = typed.array(b.at("fixed"), "/baseline/fixed");
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        const std::string at = "/baseline/fixed/" + std::to_string(i);
        const json& f = fixed[i];
        use.fixed.push_back(
            {f.at("pair").get<std::string>(),
             f.contains("tag") ? typed.integer<std::uint32_t>(f["tag"], at + "/tag") : 0,
             f.value("kind", std::string()), f.at("outcome").get<std::string>()});
    }
    const json& gone = typed.array(b.at("gone"), "/baseline/gone");
    for (std::size_t i = 0; i < gone.size(); ++i) {
        const json& g = gone[i];
        use.gone.push_back({g.at("pair").get<std::string>(), g.at("outcome").get<std::string>()});
    }
    return use;
}

// Lines of a summary's list, at most `shown` of them (--show), then how many more.
std::string capped(const std::vector<std::string>& lines, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i) out += lines[i];
    if (lines.size() > shown)
        out += "  ... and " + std::to_string(lines.size() - shown) + " more (see the batch JSON)\n";
    return out;
}

// The summary's opening against a baseline: the counts, what makes the
// baseline another run (once), and what is new.
std::string baseline_news(const BatchResult& batch, std::size_t show) {
    const BaselineUse& use = *batch.baseline;
    std::string out = "against " + one_line(use.file) + ": " + std::to_string(use.new_objects) +
                      " new, " + std::to_string(use.known) + " known (" +
                      std::to_string(use.changed_again) + " changed again), " +
                      std::to_string(use.fixed.size()) + " fixed, " +
                      std::to_string(use.gone.size()) + " gone\n";
    if (!use.differences.empty()) {
        std::string list;
        for (const std::string& d : use.differences) list += (list.empty() ? "" : ", ") + d;
        out += "  the baseline has " + list + "; it is used all the same\n";
    }
    if (batch.fail_on == FailOn::new_only) {
        std::size_t known = 0;
        for_each_pair(batch, [&](const PairResult& pair) {
            known += pair_fails(batch, pair) || outcome_passes(pair.outcome) ? 0 : 1;
        });
        if (known)
            out += "  --fail-on new: " + pairs_text(known) + " violated as the baseline knew " +
                   (known == 1 ? "it" : "them") + ", not failing the run\n";
    }
    std::vector<std::string> lines;
    for_each_pair(batch, [&](const PairResult& pair) {
        if (pair.since != since_new) return;
        std::size_t listed = 0;
        for_each_object(pair, [&](const json& object) {
            const std::string outcome = text_of(object, "outcome");
            if (since_of(object) != since_new || outcome == "tolerated") return;
            const long long tag = number_of(object, "tag");
            bool waived = false;
            for (const WaivedObject& w : pair.waived) waived = waived || w.tag == tag;
            if (waived) return;
            const std::string status = text_of(object, "status");
            lines.push_back("  " + one_line(pair.name) + "  " + outcome + " " +
                            one_line(text_of(object, "kind")) + " " + std::to_string(tag) +
                            (status.empty() ? "" : "  " + one_line(status)) + "\n");
            ++listed;
        });
        if (listed == 0) {
            std::string detail = pair.error.substr(0, pair.error.find('\n'));
            lines.push_back("  " + one_line(pair.name) + "  " + outcome_words(pair.outcome) +
                            (detail.empty() ? "" : "  " + one_line(detail)) + "\n");
        }
    });
    if (!lines.empty()) out += "new:\n" + capped(lines, show);
    return out;
}

std::string baseline_fixed_and_gone(const BaselineUse& use, std::size_t show) {
    std::vector<std::string> fixed, gone;
    for (const BaselineFixed& f : use.fixed)
        fixed.push_back("  " + one_line(f.pair) +
                        (f.tag ? "  " + one_line(f.kind) + " " + std::to_string(f.tag) : "") +
                        " (" + one_line(f.outcome) + " in the baseline)\n");
    for (const BaselineGone& g : use.gone)
        gone.push_back("  " + one_line(g.pair) + " (" + one_line(g.outcome) +
                       " in the baseline)\n");
    return (fixed.empty() ? "" : "fixed:\n" + capped(fixed, show)) +
           (gone.empty() ? "" : "gone:\n" + capped(gone, show));
}

}  // namespace

// These names are part of the batch JSON, both as values and as count keys, and outcome_from_name
// matches them exactly; changing one makes earlier files unreadable. They also serve as CSS
// classes in the HTML index, whose style rules must follow.
const char* outcome_name(PairOutcome outcome) {
    switch (outcome) {
    case PairOutcome::constant: return "constant";
    case PairOutcome::waived: return "waived";
    case PairOutcome::violated: return "violated";
    case PairOutcome::bad_input: return "bad-input";
    case PairOutcome::host_error: return "host-error";
    case PairOutcome::timed_out: return "timed-out";
    case PairOutcome::crashed: return "crashed";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator is not handled.
    return "crashed";
}

// The inverse of outcome_name, found by comparing against the name of each listed outcome. On an
// unknown name *outcome is left untouched, so the caller must test the return value.
bool outcome_from_name(const std::string& name, PairOutcome* outcome) {
    for (PairOutcome o : all_outcomes) {
        if (name == outcome_name(o)) {
            *outcome = o;
            return true;
        }
    }
    return false;
}

// The rank is the enumerator's position, so reordering the enum changes which pairs the summary
// lists first.
int outcome_rank(PairOutcome outcome) { return static_cast<int>(outcome); }

bool outcome_passes(PairOutcome outcome) {
    return outcome == PairOutcome::constant || outcome == PairOutcome::waived;
}

// The statuses do not decrease along the enum (0, 0, 1, 2, 3, 4, 4), which lets batch_exit_status
// take a plain maximum as the worst. A new outcome must keep to that.
int outcome_exit_status(PairOutcome outcome) {
    switch (outcome) {
    case PairOutcome::constant:
    case PairOutcome::waived: return 0;
    case PairOutcome::violated: return 1;
    case PairOutcome::bad_input: return 2;
    case PairOutcome::host_error: return 3;
    case PairOutcome::timed_out:
    case PairOutcome::crashed: return 4;
    }
    return 4;
}

std::size_t pair_count(const BatchResult& batch) {
    return batch.source ? batch.source->size() : batch.pairs.size();
}

void for_each_pair(const BatchResult& batch, const std::function<void(const PairResult&)>& visit) {
    if (batch.source)
        batch.source->each(visit);
    else
        for (const PairResult& pair : batch.pairs) visit(pair);
}

std::map<std::string, std::size_t> outcome_counts(const BatchResult& batch) {
    if (batch.source) return batch.source->counts();
    std::map<std::string, std::size_t> counts;
    for (PairOutcome o : all_outcomes) counts[outcome_name(o)] = 0;
    counts["waived_objects"] = 0;
    for (const PairResult& pair : batch.pairs) {
        ++counts[outcome_name(pair.outcome)];
        counts["waived_objects"] += pair.waived.size();
    }
    return counts;
}

bool pair_fails(const BatchResult& batch, const PairResult& pair) {
    if (outcome_passes(pair.outcome)) return false;
    // --fail-on new forgives a violated pair only when the baseline knew
    // every object that fails it (its since says so); without a baseline
    // nothing is known, whatever a record read back says.
    return !(batch.fail_on == FailOn::new_only && batch.baseline &&
             pair.outcome == PairOutcome::violated && pair.since == since_known);
}

int batch_exit_status(const BatchResult& batch) {
    if (batch.source) return batch.source->exit_status();
    int worst = 0;
    for (const PairResult& pair : batch.pairs)
        if (pair_fails(batch, pair)) worst = std::max(worst, outcome_exit_status(pair.outcome));
    return worst;
}

const char* fail_on_name(FailOn fail_on) { return fail_on == FailOn::new_only ? "new" : "any"; }

// ---------------------------------------------------------------- JSON

namespace {

// A waiver's use as the batch JSON lists it.
json waiver_use_json(const WaiverUse& use) {
    return {{"index", use.index},
            {"waiver", json::parse(use.waiver)},
            {"expired", use.expired},
            {"used", use.used}};
}

// What stands for the list of waivers in a head written without it: a
// string no value of a head can hold (no path, option or pair name holds
// U+0000).
const char* const kWaiverListMark = "\0waivers";

// The batch JSON but for its pairs ("pairs" last, empty); with list_mark,
// the waivers' list is kWaiverListMark, to be written a use at a time.
json batch_head_json(const BatchResult& batch, bool list_mark = false) {
    json doc = json::object();
    doc["format"] = batch_format;
    doc["shard"] = {{"index", batch.shard_index}, {"count", batch.shard_count}};
    doc["pairs_digest"] = batch.pairs_digest;
    doc["total_pairs"] = batch.total_pairs;
    doc["options"] = batch.options;
    doc["timeout"] = batch.timeout > 0 ? json(batch.timeout) : json(nullptr);
    doc["out"] = batch.out.empty() ? json(nullptr) : json(valid_utf8(batch.out));
    json counts = json::object();
    counts["pairs"] = pair_count(batch);
    auto by_outcome = outcome_counts(batch);
    for (PairOutcome o : all_outcomes) counts[outcome_name(o)] = by_outcome[outcome_name(o)];
    counts["waived_objects"] = by_outcome["waived_objects"];
    doc["counts"] = counts;
    doc["exit"] = batch_exit_status(batch);
    doc["fail_on"] = fail_on_name(batch.fail_on);
    doc["seconds"] = batch.seconds;
    if (!batch.waivers_file.empty()) {
        json waivers = json::array();
        if (list_mark && !batch.waivers.empty())
            waivers = std::string(kWaiverListMark, 8);
        else
            for (const WaiverUse& use : batch.waivers) waivers.push_back(waiver_use_json(use));
        doc["waivers"] = {
            {"file", batch.waivers_file}, {"digest", batch.waivers_digest}, {"list", waivers}};
    }
    if (batch.baseline) doc["baseline"] = baseline_json(*batch.baseline);
    doc["pairs"] = json::array();
    return doc;
}

}  // namespace

json pair_json(const PairResult& pair) {
    json p = json::object();
    p["name"] = pair.name;
    p["dir"] = pair.dir;
    p["before"] = pair.before;
    p["after"] = pair.after;
    p["outcome"] = outcome_name(pair.outcome);
    p["exit"] = outcome_exit_status(pair.outcome);
    p["seconds"] = pair.seconds;
    if (!pair.signal.empty()) p["signal"] = pair.signal;
    if (!pair.error.empty()) p["error"] = valid_utf8(pair.error);
    p["node"] = pair.node.empty() ? json(nullptr) : json(valid_utf8(pair.node));
    auto digest = [](const std::string& d) { return d.empty() ? json(nullptr) : json(d); };
    p["inputs"] = {{"before", digest(pair.before_digest)}, {"after", digest(pair.after_digest)}};
    if (!pair.waived.empty()) {
        json waived = json::array();
        for (const WaivedObject& w : pair.waived)
            waived.push_back({{"tag", w.tag},
                              {"outcome", w.outcome},
                              {"reason", w.reason},
                              {"waivers", w.waivers}});
        p["waived"] = waived;
    }
    if (!pair.since.empty()) p["since"] = pair.since;
    if (pair.result_text)
        p["result"] = json::parse(pair.result_text->text);
    else if (!pair.result.is_null())
        p["result"] = pair.result;
    return p;
}

json batch_json(const BatchResult& batch) {
    json doc = batch_head_json(batch);
    json& pairs = doc["pairs"];
    for_each_pair(batch, [&](const PairResult& pair) { pairs.push_back(pair_json(pair)); });
    return doc;
}

namespace {

// The pair's JSON but for a result held as text, dumped with indent, without
// its closing brace (nor the line feed before it).
std::string pair_head_text(const PairResult& pair, int indent) {
    PairResult rest = pair;
    rest.result_text.reset();
    rest.result = nullptr;
    std::string text = pair_json(rest).dump(indent, ' ', false, json::error_handler_t::replace);
    text.resize(text.size() - (indent >= 0 ? 2 : 1));
    return text;
}

}  // namespace

std::string compact_pair_text(const PairResult& pair) {
    if (!pair.result_text)
        return pair_json(pair).dump(-1, ' ', false, json::error_handler_t::replace);
    // The result as the last member, its text compact already.
    std::string text = pair_head_text(pair, -1);
    text.reserve(text.size() + pair.result_text->text.size() + 12);
    return text.append(",\"result\":").append(pair.result_text->text).append("}");
}

// Writes text, a dump at indent 2, with indent more spaces on every line
// but its first: as the dump of a document holding it would at that depth.
void write_indented(const std::string& text, const char* indent, std::ostream& out) {
    // A dump's strings hold no raw line feed: every one starts a line.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.write(text.data() + start, std::streamsize(end + 1 - start)) << indent;
    out.write(text.data() + start, std::streamsize(text.size() - start));
}

void write_batch_json(const BatchResult& batch, std::ostream& out) {
    // dump_json of the whole document, a waiver's use and a pair at a time:
    // the head holds a mark for the waivers' list and ends in "pairs": [];
    // each use and each pair is indented as the dump would at its depth.
    std::string head = dump_json(batch_head_json(batch, true));
    if (const std::size_t mark = head.find("\"\\u0000waivers\"");
        mark != std::string::npos && !batch.waivers.empty()) {
        out.write(head.data(), std::streamsize(mark)) << "[";
        bool first = true;
        for (const WaiverUse& use : batch.waivers) {
            out << (first ? "\n" : ",\n") << "      ";
            first = false;
            write_indented(waiver_use_json(use).dump(2, ' ', false, json::error_handler_t::replace),
                           "      ", out);
        }
        out << "\n    ]";
        head.erase(0, mark + std::strlen("\"\\u0000waivers\""));
    }
    const std::string empty = "[]\n}\n";
    if (pair_count(batch) == 0) {
        out << head;
        return;
    }
    out.write(head.data(), std::streamsize(head.size() - empty.size()));
    out << "[";
    bool first = true;
    std::string text;
    for_each_pair(batch, [&](const PairResult& pair) {
        text = pair.result_text
                   ? pair_head_text(pair, 2)
                   : pair_json(pair).dump(2, ' ', false, json::error_handler_t::replace);
        out << (first ? "\n" : ",\n") << "    ";
        first = false;
        write_indented(text, "    ", out);
        if (!pair.result_text) return;
        // Its result as the last member, written from its text as it goes,
        // four more spaces on every line.
        out << ",\n      \"result\": ";
        redump_json(pair.result_text->text, 2, 6, out);
        out << "\n    }";
    });
    out << "\n  ]\n}\n";
}

namespace {

// What a batch JSON's reader says of a value of the wrong type or a key
// missing: the parser library's words without its prefix.
[[noreturn]] void refuse_incomplete(const std::string& file, const json::exception& e) {
    std::string what = e.what();
    std::size_t at = what.find("] ");
    throw std::runtime_error(file + ": not a complete batch result: " +
                             (at == std::string::npos ? what : what.substr(at + 2)));
}

}  // namespace

BatchResult batch_head_from_json(const json& doc, const std::string& file) {
    if (!doc.is_object()) refuse(file, "the document", "expected a batch result object");
    const std::string format = text_of(doc, "format");
    if (format != batch_format && format != "kestal-batch/1")
        refuse(file, "/format",
               std::string("expected \"") + batch_format + "\" (a kestal-check batch --json file)");
    BatchResult batch;
    batch.format = format;
    const Typed typed{file};
    try {
        // The pairs are read apart (pair_from_json), but must be a list.
        if (auto p = doc.find("pairs"); p != doc.end()) typed.array(*p, "/pairs");
        const json& shard = doc.at("shard");
        batch.shard_index = typed.integer<int>(shard.at("index"), "/shard/index");
        batch.shard_count = typed.integer<int>(shard.at("count"), "/shard/count");
        if (batch.shard_count < 1 || batch.shard_index < 1 || batch.shard_index > batch.shard_count)
            refuse(file, "/shard", "expected 1 <= index <= count");
        batch.pairs_digest = doc.at("pairs_digest").get<std::string>();
        batch.total_pairs = typed.integer<std::size_t>(doc.at("total_pairs"), "/total_pairs");
        batch.options = doc.at("options").get<std::vector<std::string>>();
        batch.seconds = typed.seconds(doc.at("seconds"), "/seconds");
        if (auto t = doc.find("timeout"); t != doc.end() && !t->is_null())
            batch.timeout = typed.seconds(*t, "/timeout", /*positive=*/true);
        if (auto o = doc.find("out"); o != doc.end() && !o->is_null())
            batch.out = o->get<std::string>();
        if (auto f = doc.find("fail_on"); f != doc.end()) {
            if (*f != "any" && *f != "new") refuse(file, "/fail_on", "expected \"any\" or \"new\"");
            batch.fail_on = *f == "new" ? FailOn::new_only : FailOn::any;
        }
        if (auto b = doc.find("baseline"); b != doc.end())
            batch.baseline = baseline_from_json(*b, typed);
        if (auto w = doc.find("waivers"); w != doc.end()) {
            batch.waivers_file = w->at("file").get<std::string>();
            batch.waivers_digest = w->at("digest").get<std::string>();
            const json& list = typed.array(w->at("list"), "/waivers/list");
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::string at = "/waivers/list/" + std::to_string(i);
                const json& entry = list[i];
                WaiverUse use;
                use.index = typed.integer<int>(entry.at("index"), at + "/index", 0);
                use.waiver = typed.object(entry.at("waiver"), at + "/waiver")
                                 .dump(-1, ' ', false, json::error_handler_t::replace);
                use.expired = entry.at("expired").get<bool>();
                use.used = typed.integer<int>(entry.at("used"), at + "/used", 0);
                batch.waivers.push_back(use);
            }
        }
    } catch (const json::exception& e) {
        refuse_incomplete(file, e);
    }
    return batch;
}

PairResult pair_from_json(const json& p, std::size_t i, const BatchResult& head,
                          const std::string& file) {
    PairResult pair;
    const Typed typed{file};
    const std::string at = "/pairs/" + std::to_string(i);
    try {
        pair.name = p.at("name").get<std::string>();
        pair.dir = p.at("dir").get<std::string>();
        pair.before = p.at("before").get<std::string>();
        pair.after = p.at("after").get<std::string>();
        if (!outcome_from_name(p.at("outcome").get<std::string>(), &pair.outcome))
            refuse(file, at + "/outcome", "not an outcome");
        pair.seconds = typed.seconds(p.at("seconds"), at + "/seconds");
        pair.signal = p.value("signal", std::string());
        pair.error = p.value("error", std::string());
        if (auto w = p.find("waived"); w != p.end()) {
            typed.array(*w, at + "/waived");
            for (std::size_t k = 0; k < w->size(); ++k) {
                const std::string entry_at = at + "/waived/" + std::to_string(k);
                const json& entry = (*w)[k];
                WaivedObject object;
                object.tag = typed.integer<std::uint32_t>(entry.at("tag"), entry_at + "/tag");
                object.outcome = entry.at("outcome").get<std::string>();
                object.reason = entry.at("reason").get<std::string>();
                const json& waivers = typed.array(entry.at("waivers"), entry_at + "/waivers");
                for (std::size_t n = 0; n < waivers.size(); ++n)
                    object.waivers.push_back(typed.integer<int>(
                        waivers[n], entry_at + "/waivers/" + std::to_string(n), 0));
                pair.waived.push_back(object);
            }
        }
        pair.since = p.value("since", std::string());
        if (auto r = p.find("result"); r != p.end()) {
            // A single check's result: what the checks of a record and the
            // baseline read of it must be what it says it is.
            typed.object(*r, at + "/result");
            if (auto o = r->find("objects"); o != r->end()) typed.array(*o, at + "/result/objects");
            pair.result = *r;
        }
        if (auto n = p.find("node"); n != p.end() && !n->is_null())
            pair.node = n->get<std::string>();
        if (auto d = p.find("inputs"); d != p.end()) {
            typed.object(*d, at + "/inputs");
            auto digest = [&](const char* key) {
                return d->contains(key) && !(*d)[key].is_null() ? (*d)[key].get<std::string>()
                                                                : std::string();
            };
            pair.before_digest = digest("before");
            pair.after_digest = digest("after");
        }
    } catch (const json::exception& e) {
        refuse_incomplete(file, e);
    }
    // The first format counted a pair whose failures were all waived as
    // constant.
    if (head.format == "kestal-batch/1" && pair.outcome == PairOutcome::constant &&
        !pair.waived.empty())
        pair.outcome = PairOutcome::waived;
    return pair;
}

BatchResult batch_from_json(const json& doc, const std::string& file) {
    BatchResult batch = batch_head_from_json(doc, file);
    try {
        const json& pairs = doc.at("pairs");
        for (std::size_t i = 0; i < pairs.size(); ++i)
            batch.pairs.push_back(pair_from_json(pairs.at(i), i, batch, file));
    } catch (const json::exception& e) {
        refuse_incomplete(file, e);
    }
    return batch;
}

// A hash of the pair's unique directory name picks its shard.
int shard_of(const std::string& dir, int count) {
    const std::string hex = sha256_digest(dir).substr(7, 16);
    return int(std::stoull(hex, nullptr, 16) % std::uint64_t(count)) + 1;
}

void for_each_object(const PairResult& pair, const std::function<void(const json&)>& visit) {
    if (pair.result_text) {
        for (const auto& [at, length] : pair.result_text->objects)
            visit(json::parse(std::string_view(pair.result_text->text).substr(at, length)));
        return;
    }
    const json& objects = member(pair.result, "objects");
    if (objects.is_array())
        for (const json& object : objects) visit(object);
}

void change_each_object(PairResult& pair, const std::function<void(json&)>& change) {
    if (!pair.result_text) {
        if (!pair.result.is_object()) return;
        auto objects = pair.result.find("objects");
        if (objects != pair.result.end() && objects->is_array())
            for (json& object : *objects) change(object);
        return;
    }
    const ResultText& old = *pair.result_text;
    auto held = std::make_shared<ResultText>();
    held->text.reserve(old.text.size());
    held->objects.reserve(old.objects.size());
    std::size_t from = 0;
    for (const auto& [at, length] : old.objects) {
        held->text.append(old.text, from, at - from);
        json object = json::parse(std::string_view(old.text).substr(at, length));
        change(object);
        const std::size_t start = held->text.size();
        held->text += object.dump(-1, ' ', false, json::error_handler_t::replace);
        held->objects.emplace_back(start, held->text.size() - start);
        from = at + length;
    }
    held->text.append(old.text, from);
    pair.result_text = std::move(held);
}

namespace {

// The parser's events written out as the dump of the document they make
// would write it (json::dump with indent, at current_indent), without the
// document: each value as the library dumps one value of its kind, keys in
// the text's order (a key is never given twice: the strict reader said so).
class Redump {
public:
    Redump(std::string& out, int indent, int current_indent, std::ostream* sink)
        : out_(out),
          sink_(sink),
          indent_(indent),
          base_(std::size_t(std::max(current_indent, 0))) {}
    // What is left for the sink.
    void flush() {
        if (sink_) sink_->write(out_.data(), std::streamsize(out_.size()));
        if (sink_) out_.clear();
    }

    bool null() { return put("null"); }
    bool boolean(bool value) { return put(value ? "true" : "false"); }
    bool number_integer(json::number_integer_t value) { return put(json(value).dump()); }
    bool number_unsigned(json::number_unsigned_t value) { return put(json(value).dump()); }
    bool number_float(json::number_float_t value, const std::string&) {
        return put(json(value).dump());
    }
    bool string(std::string& value) { return put(dump_string(value)); }
    bool binary(json::binary_t&) { return false; }  // not produced by the JSON parser
    bool start_object(std::size_t) { return open('{', true); }
    bool start_array(std::size_t) { return open('[', false); }
    bool key(std::string& name) {
        Frame& top = frames_.back();
        if (top.count++ > 0) out_ += ',';
        line(frames_.size());
        out_ += dump_string(name);
        out_ += indent_ >= 0 ? ": " : ":";
        return true;
    }
    bool end_object() { return close('}'); }
    bool end_array() { return close(']'); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    struct Frame {
        bool object;
        std::size_t count;
    };

    static std::string dump_string(const std::string& text) {
        return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    // Before a value: in an array, the separator and its line.
    void element() {
        if (frames_.empty() || frames_.back().object) return;
        if (frames_.back().count++ > 0) out_ += ',';
        line(frames_.size());
    }
    void line(std::size_t depth) {
        if (indent_ < 0) return;
        out_ += '\n';
        out_.append(base_ + depth * std::size_t(indent_), ' ');
    }
    bool put(const std::string& text) {
        element();
        out_ += text;
        if (sink_ && out_.size() >= (1u << 16)) flush();
        return true;
    }
    bool open(char bracket, bool object) {
        element();
        out_ += bracket;
        frames_.push_back(Frame{object, 0});
        return true;
    }
    bool close(char bracket) {
        const Frame top = frames_.back();
        frames_.pop_back();
        if (top.count > 0) line(frames_.size());
        out_ += bracket;
        return true;
    }

    std::string& out_;
    std::ostream* sink_;  // where out_ goes as it fills; null: it stays in out_
    int indent_;
    std::size_t base_;
    std::vector<Frame> frames_;
};

}  // namespace

void redump_json(std::string_view text, int indent, int current_indent, std::string& out) {
    Redump events(out, indent, current_indent, nullptr);
    json::sax_parse(text.begin(), text.end(), &events);
}

void redump_json(std::string_view text, int indent, int current_indent, std::ostream& out) {
    std::string buffer;
    Redump events(buffer, indent, current_indent, &out);
    json::sax_parse(text.begin(), text.end(), &events);
    events.flush();
}

static std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

static std::size_t skip_string(std::string_view t, std::size_t i) {
    for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
    return i + 1;
}

static std::size_t skip_value(std::string_view t, std::size_t i) {
    if (t[i] == '"') return skip_string(t, i);
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        for (; i < t.size(); ++i) {
            if (t[i] == '"') {
                i = skip_string(t, i) - 1;
            } else if (t[i] == '{' || t[i] == '[') {
                ++depth;
            } else if ((t[i] == '}' || t[i] == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return i;
    }
    while (i < t.size() && !std::strchr(",}] \t\n\r", t[i])) ++i;
    return i;
}

// Where the value of the root member key of an object's text starts and
// ends; npos when the text is no object or has no such member.
static std::pair<std::size_t, std::size_t> member_value(std::string_view t, std::string_view key) {
    std::size_t i = t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // the parser skips a BOM
    i = skip_space(t, i);
    if (i >= t.size() || t[i] != '{') return {std::string_view::npos, 0};
    for (i = skip_space(t, i + 1); i < t.size() && t[i] == '"';) {
        const std::size_t key_end = skip_string(t, i);
        const bool found =
            json::parse(t.substr(i, key_end - i)).get_ref<const std::string&>() == key;
        const std::size_t value = skip_space(t, skip_space(t, key_end) + 1);
        const std::size_t value_end = skip_value(t, value);
        if (found) return {value, value_end};
        i = skip_space(t, value_end);
        if (i < t.size() && t[i] == ',') i = skip_space(t, i + 1);
    }
    return {std::string_view::npos, 0};
}

// The offset and length of each element of the list that starts at t[at].
static std::vector<std::pair<std::size_t, std::size_t>> elements(std::string_view t,
                                                                 std::size_t at) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t j = skip_space(t, at + 1); t[j] != ']';) {
        const std::size_t end = skip_value(t, j);
        out.emplace_back(j, end - j);
        j = skip_space(t, end);
        if (t[j] == ',') j = skip_space(t, j + 1);
    }
    return out;
}

std::string without_list(std::string_view t, std::string_view key,
                         std::vector<std::pair<std::size_t, std::size_t>>* list) {
    const auto [value, value_end] = member_value(t, key);
    if (value == std::string_view::npos || t[value] != '[') return std::string(t);
    if (list) *list = elements(t, value);
    std::string out;
    out.reserve(value + 2 + (t.size() - value_end));
    return out.append(t.substr(0, value)).append("[]").append(t.substr(value_end));
}

ShardText split_shard(std::string_view t) {
    ShardText out;
    const auto [value, value_end] = member_value(t, "pairs");
    if (value == std::string_view::npos) {
        // Not an object (all the reader needs to know), or one without pairs.
        std::size_t i = skip_space(t, t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0);
        out.head = i < t.size() && t[i] == '{' ? std::string(t) : "null";
        return out;
    }
    if (t[value] == '{') {
        const bool empty = t[skip_space(t, value + 1)] == '}';
        out.head.append(t.substr(0, value))
            .append(empty ? "{}" : "{\"\": 0}")
            .append(t.substr(value_end));
        return out;
    }
    out.head = without_list(t, "pairs", &out.pairs);
    return out;
}

void hold_result_text(PairResult& pair, std::string compact) {
    auto held = std::make_shared<ResultText>();
    held->text = std::move(compact);
    pair.result = json::parse(without_list(held->text, "objects", &held->objects));
    pair.result_text = std::move(held);
}

// pair_from_text; when text_is_compact, text is whole's and compact (as
// redump_json writes it), and whole is taken for the result's text.
static PairResult read_pair_text(std::string_view text, std::string& whole, bool text_is_compact,
                                 std::size_t i, const BatchResult& head, const std::string& file,
                                 const hostsim::StrictJsonLimits& limits) {
    auto read = [&](std::string_view t) {
        try {
            return hostsim::read_strict_json(t, file, limits);
        } catch (const hostsim::StrictJsonError& e) {
            throw std::runtime_error(e.what());
        }
    };
    const auto [value, value_end] = member_value(text, "result");
    if (value == std::string_view::npos || text[value] != '{')
        return pair_from_json(read(text), i, head, file);
    // The pair read with its result's objects emptied (the reader checks
    // what is left), then its result kept compact as text.
    const std::string_view result = text.substr(value, value_end - value);
    PairResult pair = pair_from_json(read(std::string(text.substr(0, value))
                                              .append(without_list(result, "objects", nullptr))
                                              .append(text.substr(value_end))),
                                     i, head, file);
    std::string compact;
    if (text_is_compact) {
        // As redump_json would write it: the span itself, trimmed in place.
        compact = std::move(whole);
        compact.erase(value_end).erase(0, value);
    } else {
        compact.reserve(result.size());  // never more; pages untouched stay free
        redump_json(result, -1, 0, compact);
    }
    hold_result_text(pair, std::move(compact));
    return pair;
}

PairResult pair_from_text(std::string_view text, std::size_t i, const BatchResult& head,
                          const std::string& file, const hostsim::StrictJsonLimits& limits) {
    std::string none;
    return read_pair_text(text, none, false, i, head, file, limits);
}

PairResult pair_from_compact_text(std::string text, std::size_t i, const BatchResult& head,
                                  const std::string& file,
                                  const hostsim::StrictJsonLimits& limits) {
    const std::string_view view = text;
    return read_pair_text(view, text, true, i, head, file, limits);
}

BatchText open_batch_text(const std::string& file, const std::string& what, std::size_t max_bytes) {
    const hostsim::StrictJsonLimits limits{max_bytes};
    BatchText opened;
    // Only a regular file is read (a directory, a pipe or a device is no
    // batch's JSON: "not a regular file").
    if (std::string problem = read_limited(file, max_bytes, &opened.text); !problem.empty())
        throw std::runtime_error(file + ": cannot read " + what + ": " + problem);
    try {
        hostsim::check_strict_json(opened.text, file, limits);
        opened.split = split_shard(opened.text);
        opened.head = hostsim::read_strict_json(opened.split.head, file, limits);
    } catch (const hostsim::StrictJsonError& e) {
        throw std::runtime_error(e.what());
    }
    return opened;
}

BatchResult read_batch_file(const std::string& file, const std::string& what, std::string* digest,
                            const std::function<void(PairResult&)>& keep) {
    // A batch's JSON holds every pair's single-check result, so its size
    // limit is one of sanity; its depth is the part files'.
    static const hostsim::StrictJsonLimits limits{1u << 30};
    // The text is checked whole, then read a pair at a time: no document of
    // all the pairs is ever held.
    const BatchText opened = open_batch_text(file, what, limits.max_bytes);
    const std::string& text = opened.text;
    const ShardText& split = opened.split;
    if (digest) *digest = sha256_digest(text);
    BatchResult batch = batch_from_json(opened.head, file);
    batch.pairs.reserve(split.pairs.size());
    // A record that contradicts itself, or a pair listed twice, would be
    // taken for what it is not (a known failure, a pass): refused.
    std::set<std::string> names;
    for (std::size_t i = 0; i < split.pairs.size(); ++i) {
        const auto [at, length] = split.pairs[i];
        // Its result's objects are read one at a time (pair_from_text), for
        // the checks and for keep; what keep leaves of it is then a document.
        batch.pairs.push_back(
            pair_from_text(std::string_view(text).substr(at, length), i, batch, file, limits));
        PairResult& pair = batch.pairs.back();
        if (!names.insert(pair.name).second)
            throw std::runtime_error(file + ": the pair " + one_line(pair.name) +
                                     " is listed twice");
        if (std::string why = record_contradiction(pair); !why.empty())
            throw std::runtime_error(file + ": the pair " + one_line(pair.name) + " is " + why);
        if (keep) keep(pair);
        if (pair.result_text) {
            pair.result = json::parse(pair.result_text->text);
            pair.result_text.reset();
        }
    }
    return batch;
}

// ---------------------------------------------------------------- JUnit

void write_batch_junit(const BatchResult& batch, std::ostream& out) {
    auto by_outcome = outcome_counts(batch);
    std::size_t failures = by_outcome[outcome_name(PairOutcome::violated)], errors = 0;
    for (PairOutcome o : all_outcomes)
        if (!outcome_passes(o) && o != PairOutcome::violated) errors += by_outcome[outcome_name(o)];
    const std::string counts = "tests=\"" + std::to_string(pair_count(batch)) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\"";
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"kestal-check batch\" " << counts << " time=\""
        << seconds_text(batch.seconds) << "\">\n";
    out << "  <testsuite name=\"kestal-check batch\" " << counts << " skipped=\"0\" time=\""
        << seconds_text(batch.seconds) << "\">\n";
    out << "    <properties>\n";
    out << "      <property name=\"shard\" value=\"" << shard_text(batch) << "\"/>\n";
    out << "      <property name=\"pairs_digest\" value=\"" << xml_escape(batch.pairs_digest)
        << "\"/>\n";
    out << "    </properties>\n";
    for_each_pair(batch, [&](const PairResult& pair) {
        out << "    <testcase classname=\"kestal-check:batch\" name=\"" << xml_escape(pair.name)
            << "\" time=\"" << seconds_text(pair.seconds) << "\">\n";
        if (pair.outcome == PairOutcome::violated) {
            std::string message = "constancy violated " + counts_text(pair.result);
            // Every failing object as the single check lists it: kind, tag,
            // status, where it starts in its part file, the differing fields.
            const std::string body =
                object_list(failing_objects(pair, /*keep_tolerated=*/false), false);
            out << "      <failure type=\"violated\" message=\"" << xml_escape(message) << "\">"
                << xml_escape(body) << "</failure>\n";
        } else if (!outcome_passes(pair.outcome)) {
            out << "      <error type=\"" << outcome_name(pair.outcome) << "\" message=\""
                << xml_escape(outcome_words(pair.outcome) +
                              (pair.error.empty() ? "" : ": " + pair.error))
                << "\">" << xml_escape(pair.error) << "</error>\n";
        }
        std::string system_out =
            "before: " + pair.before + "\nafter: " + pair.after + "\noutput: " + pair.dir + "\n";
        for (const WaivedObject& w : pair.waived)
            system_out += "waived: object " + std::to_string(w.tag) + " " + w.outcome + " (" +
                          w.reason + ")\n";
        out << "      <system-out>" << xml_escape(system_out) << "</system-out>\n";
        out << "    </testcase>\n";
    });
    out << "  </testsuite>\n</testsuites>\n";
}

std::string batch_junit(const BatchResult& batch) {
    std::ostringstream out;
    write_batch_junit(batch, out);
    return out.str();
}

// ---------------------------------------------------------------- workflow commands

std::string batch_github(const BatchResult& batch) {
    std::string out;
    for_each_pair(batch, [&](const PairResult& pair) {
        std::string annotations;
        if (pair.result.is_object())
            annotations =
                github_annotations(failing_objects(pair, /*keep_tolerated=*/true), pair.name);
        out += annotations;
        // A pair that fails without a failing object to show (a crash, bad
        // input, a timeout) is one annotation on its AFTER file.
        if (outcome_passes(pair.outcome) || annotations.find("::error ") != std::string::npos)
            return;
        std::string detail = pair.error.empty() ? counts_text(pair.result) : pair.error;
        out += workflow_command("error", pair.after, "",
                                "kestal-check: " + pair.name + ": " + outcome_words(pair.outcome),
                                detail.empty() ? outcome_words(pair.outcome) : detail);
    });
    return out;
}

// ---------------------------------------------------------------- HTML

namespace {

namespace fs = std::filesystem;

// A failing object of a pair as the index lists it.
struct IndexObject {
    long long tag = 0;
    std::string kind, outcome, status;
    std::string since;  // "new", "known" or empty (no baseline)
    bool changed_again = false;
    bool waived = false;
};

// A since as the baseline gave it: "new", "known", else empty (whatever else
// a hand-made file may hold).
std::string known_since(const std::string& since) {
    return since == since_new || since == since_known ? since : std::string();
}

int since_rank(const std::string& since) { return since == "new" ? 0 : since.empty() ? 1 : 2; }

// The objects of a pair that did not stay constant and are not tolerated,
// new ones first, each group in the result's order.
std::vector<IndexObject> failing_objects(const PairResult& pair) {
    std::vector<IndexObject> list;
    for_each_object(pair, [&](const json& object) {
        if (!object.is_object() || text_of(object, "outcome") == "tolerated") return;
        IndexObject o;
        o.tag = number_of(object, "tag");
        o.kind = text_of(object, "kind");
        o.outcome = text_of(object, "outcome");
        o.status = text_of(object, "status");
        o.since = known_since(since_of(object));
        o.changed_again = changed_again(object);
        for (const WaivedObject& w : pair.waived) o.waived = o.waived || w.tag == o.tag;
        list.push_back(std::move(o));
    });
    std::stable_sort(list.begin(), list.end(), [](const IndexObject& a, const IndexObject& b) {
        return since_rank(a.since) < since_rank(b.since);
    });
    return list;
}

// The link of a pair's page from the index's directory: a relative,
// percent-encoded path (an OUT whose first component looks like a scheme,
// "javascript:", stays a path), or where the page is not there, why not and
// the link of the pair's directory when that is.
struct PairLink {
    std::string page, dir, why;
};

std::string relative_link(const fs::path& target, const fs::path& base) {
    std::error_code error;
    fs::path relative = fs::absolute(target, error).lexically_normal().lexically_relative(base);
    return url_path(relative.empty() ? target.string() : relative.generic_string());
}

PairLink pair_link(const PairResult& pair, const fs::path& base) {
    PairLink link;
    if (pair.root.empty()) {
        link.why =
            "no page: its shard records no output directory (merge --pairs-root SHARD.json=DIR "
            "gives one)";
        return link;
    }
    const fs::path dir_name(pair.dir);
    bool plain = !pair.dir.empty() && dir_name.is_relative();
    for (const fs::path& part : dir_name) plain = plain && part != ".." && part != ".";
    if (!plain) {
        link.why = "no page: its directory \"" + pair.dir + "\" is not a path below its output";
        return link;
    }
    std::error_code error;
    const fs::path dir = fs::path(pair.root) / dir_name;
    const fs::path page = dir / "result.html";
    if (fs::is_regular_file(page, error)) {
        link.page = relative_link(page, base);
        return link;
    }
    link.why = "no page: " + page.string() + " does not exist";
    if (fs::is_directory(dir, error)) link.dir = relative_link(dir, base);
    return link;
}

constexpr std::size_t kObjectsShown = 20;  // per pair; the pair's page has them all

void put_pair_row(std::ostream& out, const PairResult& pair,
                  const std::vector<IndexObject>& objects, const std::string& since,
                  const fs::path& base) {
    const PairLink link = pair_link(pair, base);
    out << "<tr class=\"pair " << outcome_name(pair.outcome) << "\" data-outcome=\""
        << outcome_name(pair.outcome) << "\" data-since=\"" << (since.empty() ? "none" : since)
        << "\"><td class=\"name\">";
    if (!link.page.empty())
        out << "<a href=\"" << xml_escape(link.page) << "\">" << xml_escape(pair.name) << "</a>";
    else
        out << xml_escape(pair.name) << "<br><span class=\"nolink\">" << xml_escape(link.why)
            << "</span>";
    if (!link.dir.empty())
        out << " <a class=\"dir\" href=\"" << xml_escape(link.dir) << "\">its directory</a>";
    out << "</td><td class=\"" << outcome_name(pair.outcome) << "\">" << outcome_words(pair.outcome)
        << "</td><td class=\"since\">" << since << "</td><td>";
    if (!objects.empty()) {
        out << "<ul class=\"objects\">";
        for (std::size_t i = 0; i < objects.size() && i < kObjectsShown; ++i) {
            const IndexObject& o = objects[i];
            out << "<li class=\"" << xml_escape(o.since.empty() ? "none" : o.since)
                << "\"><span class=\"kind\">" << xml_escape(o.kind) << "</span> " << o.tag << " "
                << xml_escape(o.outcome);
            if (!o.status.empty()) out << " <code>" << xml_escape(o.status) << "</code>";
            if (!o.since.empty()) out << ", " << o.since;
            if (o.changed_again) out << ", changed again";
            if (o.waived) out << " (waived)";
            out << "</li>";
        }
        if (objects.size() > kObjectsShown)
            out << "<li class=\"more\">and " << objects.size() - kObjectsShown
                << " more (see the pair's page)</li>";
        out << "</ul>";
    }
    out << "</td><td>" << xml_escape(pair.error.empty() ? counts_text(pair.result) : pair.error)
        << "</td><td>" << seconds_text(pair.seconds) << "</td><td>";
    for (const WaivedObject& w : pair.waived)
        out << "object " << w.tag << " " << xml_escape(w.outcome) << " (" << xml_escape(w.reason)
            << ")<br>";
    out << "</td></tr>\n";
}

// The filters: a box per outcome and per since that the pairs have. Hidden in
// the markup; the index's script shows them, so without script the index
// lists every pair and offers no control that does nothing.
void put_filters(std::ostream& out, const std::map<std::string, std::size_t>& outcomes,
                 const std::map<std::string, std::size_t>& sinces) {
    out << "<form id=\"filters\" hidden>\n<fieldset><legend>outcome</legend>";
    for (PairOutcome o : all_outcomes) {
        auto found = outcomes.find(outcome_name(o));
        if (found == outcomes.end()) continue;
        out << "<label><input type=\"checkbox\" name=\"outcome\" value=\"" << outcome_name(o)
            << "\" checked> " << outcome_words(o) << " (" << found->second << ")</label> ";
    }
    out << "</fieldset>\n";
    if (sinces.size() > 1 || !sinces.count("none")) {
        out << "<fieldset><legend>since</legend>";
        for (const char* since : {"new", "known", "none"}) {
            auto found = sinces.find(since);
            if (found == sinces.end()) continue;
            out << "<label><input type=\"checkbox\" name=\"since\" value=\"" << since
                << "\" checked> " << since << " (" << found->second << ")</label> ";
        }
        out << "</fieldset>\n";
    }
    out << "<output id=\"shown\"></output>\n</form>\n";
}

constexpr std::size_t kBaselineShown = 50;  // fixed and gone pairs listed; the JSON has all

// What the night says against its baseline, in a line above the failures.
void put_baseline_counts(std::ostream& out, const BaselineUse& b) {
    out << "<p id=\"baseline\">Since the baseline <code>" << xml_escape(b.file) << "</code>";
    if (!b.differences.empty()) {
        out << " (";
        for (std::size_t i = 0; i < b.differences.size(); ++i)
            out << (i ? ", " : "") << xml_escape(b.differences[i]);
        out << ")";
    }
    out << ": <b>" << b.new_objects << "</b> new and <b>" << b.known
        << "</b> known failing objects (" << b.changed_again << " changed again); <b>"
        << b.fixed.size() << "</b> fixed, <b>" << b.gone.size() << "</b> gone.</p>\n";
}

// The fixed and the gone pairs, below the failures (the tables cannot show
// them: a gone pair is not checked).
void put_baseline_lists(std::ostream& out, const BaselineUse& b) {
    auto list = [&](const char* id, const char* title, const auto& entries, auto put) {
        if (entries.empty()) return;
        out << "<h2>" << title << " since the baseline (" << entries.size() << ")</h2>\n<ul id=\""
            << id << "\">";
        for (std::size_t i = 0; i < entries.size() && i < kBaselineShown; ++i) {
            out << "<li>";
            put(entries[i]);
            out << "</li>";
        }
        if (entries.size() > kBaselineShown)
            out << "<li class=\"more\">and " << entries.size() - kBaselineShown
                << " more (see the JSON)</li>";
        out << "</ul>\n";
    };
    list("fixed", "Fixed", b.fixed, [&](const BaselineFixed& f) {
        out << xml_escape(f.pair);
        if (f.tag != 0) out << ": " << xml_escape(f.kind) << " " << f.tag;
        out << ", " << xml_escape(f.outcome) << " in the baseline";
    });
    list("gone", "Gone", b.gone, [&](const BaselineGone& g) {
        out << xml_escape(g.pair) << ", " << xml_escape(g.outcome) << " in the baseline";
    });
}

}  // namespace

void write_batch_html(const BatchResult& batch, const std::string& html_path, std::ostream& out) {
    std::error_code error;
    const fs::path base = fs::absolute(fs::path(html_path), error).lexically_normal().parent_path();
    auto counts = outcome_counts(batch);

    // The failing pairs first (new ones first, then those without a since,
    // then the known; each group worst first), then the passing ones, each
    // group in name order. The failing rows are kept; the passing ones (most
    // of a night) are read again for each group they fall into.
    struct Row {
        PairResult pair;
        std::vector<IndexObject> objects;
        std::string since;
    };
    auto group = [](const PairResult& pair, const std::string& since) {
        return std::make_pair(since_rank(since), -outcome_rank(pair.outcome));
    };
    std::vector<Row> failing;
    std::set<std::pair<int, int>> passing_groups;
    std::size_t passing = 0;
    std::map<std::string, std::size_t> outcomes, sinces;
    for_each_pair(batch, [&](const PairResult& pair) {
        const std::string since = known_since(pair.since);
        ++outcomes[outcome_name(pair.outcome)];
        ++sinces[since.empty() ? "none" : since];
        if (outcome_passes(pair.outcome)) {
            ++passing;
            passing_groups.insert(group(pair, since));
        } else {
            failing.push_back(Row{pair, failing_objects(pair), since});
        }
    });
    std::stable_sort(failing.begin(), failing.end(), [&](const Row& a, const Row& b) {
        return group(a.pair, a.since) < group(b.pair, b.since);
    });

    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << security_policy_meta() << "\n"
        << "<title>kestal-check batch: " << pairs_text(pair_count(batch)) << "</title>\n"
        << "<style>\n"
        << "body{font-family:system-ui,sans-serif;margin:2em;color:#222}\n"
        << "table{border-collapse:collapse}td,th{padding:.25em .75em;text-align:left;"
        << "vertical-align:top;border-bottom:1px solid #ddd}\n"
        << ".constant,.waived{color:#1a7f37}.violated{color:#b35900}.bad-input,.host-error,"
        << ".timed-out,.crashed{color:#c00;font-weight:bold}\n"
        << "td.name{color:#222;font-weight:normal}.nolink{color:#555;font-size:90%}\n"
        << "ul.objects{margin:0;padding-left:1.2em}li.new,td.since{font-weight:bold}\n"
        << "#filters fieldset{display:inline-block;margin:0 1em .5em 0}#filters label{"
        << "margin-right:.75em}\n"
        << "</style>\n</head>\n<body>\n";
    out << "<h1>kestal-check batch: " << pairs_text(pair_count(batch));
    if (batch.shard_count > 1 && batch.merged_shards == 0)
        out << " (shard " << shard_text(batch) << ")";
    // The counts in one row, so that the failures follow at once.
    out << "</h1>\n<table id=\"counts\">\n<tr>";
    for (PairOutcome o : all_outcomes)
        out << "<th class=\"" << outcome_name(o) << "\">" << outcome_words(o) << "</th>";
    out << "<th>waived objects</th></tr>\n<tr>";
    for (PairOutcome o : all_outcomes) out << "<td>" << counts[outcome_name(o)] << "</td>";
    out << "<td>" << counts["waived_objects"] << "</td></tr>\n</table>\n";
    if (batch.baseline) put_baseline_counts(out, *batch.baseline);
    put_filters(out, outcomes, sinces);

    const std::string head =
        "<thead><tr><th>pair</th><th>outcome</th><th>since</th><th>objects</th><th>counts</th>"
        "<th>seconds</th><th>waived</th></tr></thead>\n<tbody>\n";
    auto put_table = [&](const char* id, const char* title, std::size_t rows,
                         const std::function<void()>& put_rows) {
        if (rows == 0) return;
        out << "<h2>" << title << " (" << pairs_text(rows) << ")</h2>\n"
            << "<table id=\"" << id << "\">\n"
            << head;
        put_rows();
        out << "</tbody>\n</table>\n";
    };
    put_table("failing", "Not passing", failing.size(), [&] {
        for (const Row& row : failing) put_pair_row(out, row.pair, row.objects, row.since, base);
    });
    if (batch.baseline) put_baseline_lists(out, *batch.baseline);
    put_table("passing", "Passing", passing, [&] {
        for (const auto& wanted : passing_groups)
            for_each_pair(batch, [&](const PairResult& pair) {
                const std::string since = known_since(pair.since);
                if (outcome_passes(pair.outcome) && group(pair, since) == wanted)
                    put_pair_row(out, pair, failing_objects(pair), since, base);
            });
    });
    out << "<script>" << page::kIndexScript << "</script>\n</body>\n</html>\n";
}

std::string batch_html(const BatchResult& batch, const std::string& html_path) {
    std::ostringstream out;
    write_batch_html(batch, html_path, out);
    return out.str();
}

// ---------------------------------------------------------------- summary

std::string batch_summary(const BatchResult& batch, std::size_t show) {
    auto counts = outcome_counts(batch);
    std::ostringstream out;
    out << "kestal-check batch: ";
    if (batch.shard_count > 1 && batch.merged_shards == 0)
        out << "shard " << shard_text(batch) << ", " << pair_count(batch) << " of "
            << pairs_text(batch.total_pairs) << "\n";
    else
        out << pairs_text(pair_count(batch)) << "\n";
    // Against a baseline, what is new comes first, and the counts follow
    // under a heading of their own.
    if (batch.baseline) out << baseline_news(batch, show) << "outcomes:\n";
    // One pass over the pairs keeps what the summary shows of them: those
    // that did not pass and the slowest (in the order of a stable sort of
    // all by time), not the others.
    constexpr std::size_t slowest_shown = 5;
    std::size_t waived_pairs = 0;
    std::vector<PairResult> failing, slowest;
    for_each_pair(batch, [&](const PairResult& pair) {
        waived_pairs += pair.waived.empty() ? 0 : 1;
        if (!outcome_passes(pair.outcome)) failing.push_back(pair);
        auto at = std::upper_bound(
            slowest.begin(), slowest.end(), pair.seconds,
            [](double seconds, const PairResult& other) { return seconds > other.seconds; });
        if (std::size_t(at - slowest.begin()) < slowest_shown) {
            slowest.insert(at, pair);
            if (slowest.size() > slowest_shown) slowest.pop_back();
        }
    });
    for (PairOutcome o : all_outcomes) {
        char line[80];
        std::snprintf(line, sizeof line, "  %-15s %6zu\n", outcome_words(o).c_str(),
                      counts[outcome_name(o)]);
        out << line;
    }
    if (counts["waived_objects"]) {
        char line[96];
        std::snprintf(line, sizeof line, "  %-15s %6zu (in %zu pair%s)\n", "waived objects",
                      counts["waived_objects"], waived_pairs, waived_pairs == 1 ? "" : "s");
        out << line;
    }

    // Pairs that did not pass, worst first.
    std::stable_sort(failing.begin(), failing.end(), [](const PairResult& a, const PairResult& b) {
        return outcome_rank(a.outcome) > outcome_rank(b.outcome);
    });
    // Under each its failing objects, one line each, up to `show` lines of
    // objects; a pair without any (a crash, bad input) is one such line.
    if (!failing.empty()) out << "not passing:\n";
    std::size_t listed = 0, objects_left = 0, object_pairs_left = 0, pairs_left = 0;
    for (const PairResult& pair : failing) {
        const CheckResult objects = failing_objects(pair, /*keep_tolerated=*/false);
        const std::size_t lines = std::max<std::size_t>(objects.objects.size(), 1);
        const std::size_t room = listed < show ? show - listed : 0;
        if (room == 0) {
            (objects.objects.empty() ? pairs_left : object_pairs_left) += 1;
            objects_left += objects.objects.size();
            continue;
        }
        std::string detail = pair.error.empty() ? counts_text(pair.result) : pair.error;
        std::size_t newline = detail.find('\n');
        if (newline != std::string::npos) detail.resize(newline);
        char head[64];
        std::snprintf(head, sizeof head, "  %-11s ", outcome_words(pair.outcome).c_str());
        out << head << one_line(pair.name) << "  " << one_line(detail) << "\n";
        for (std::size_t i = 0; i < objects.objects.size() && i < room; ++i)
            out << "    " << object_line(objects.objects[i]) << "\n";
        listed += std::min(lines, room);
        if (lines > room) {
            objects_left += lines - room;
            ++object_pairs_left;
        }
    }
    if (objects_left || pairs_left) {
        out << "  ... and ";
        if (objects_left)
            out << more_text(objects_left, "object") << " in " << pairs_text(object_pairs_left)
                << (pairs_left ? ", and " : "");
        if (pairs_left) out << more_text(pairs_left, "pair");
        out << " (--show all lists them)\n";
    }
    if (batch.baseline) out << baseline_fixed_and_gone(*batch.baseline, show);

    bool waiver_heading = false;
    for (const WaiverUse& use : batch.waivers) {
        if (!use.expired && use.used > 0) continue;
        if (!waiver_heading) out << "waivers:\n";
        waiver_heading = true;
        out << (use.expired ? "  expired  " : "  unused   ") << one_line(waiver_place(batch, use))
            << "\n";
    }

    // Timings last: they are all a merge of shards does not reproduce.
    double rate = batch.seconds > 0 ? double(pair_count(batch)) / batch.seconds : 0;
    if (batch.merged_shards > 0)
        out << printed("time: %.2f s over %d shards\n", batch.seconds, batch.merged_shards);
    else
        out << printed("time: %.2f s, %.1f pairs/s, -j %d\n", batch.seconds, rate, batch.jobs);
    if (!slowest.empty()) out << "slowest pairs:\n";
    for (const PairResult& pair : slowest)
        out << printed("  %8.3f s  ", pair.seconds) << one_line(pair.name) << " ("
            << outcome_name(pair.outcome) << ")\n";
    return out.str();
}

}  // namespace kestal_check
