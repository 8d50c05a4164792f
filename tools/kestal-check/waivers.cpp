/*
 * Waiver files: read strictly (every key known, every value of its type,
 * dates real dates), so that a typo never waives more or less than meant,
 * and applied to the objects of a pair's single-check result.
 */
#include "waivers.h"

#include "batch_report.h"
#include "dates.h"
#include "hostsim/strict_json.h"
#include "json_members.h"
#include "provenance.h"
#include "text.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

namespace kestal_check {

namespace {

using json = nlohmann::ordered_json;

// The whole string must match in parse_waivers, number included, so "kestal-waivers/2" is refused.
constexpr const char* waivers_format = "kestal-waivers/1";

// A waiver file is read an entry at a time: the text is checked whole by
// the strict reader, then each entry is read by itself, so that no document
// of them all is held. The limits fit what accept writes (an entry a line,
// about 130 bytes for a field of a changed object: 10^5 entries are 13 MB).
// An entry kept costs about 360 bytes however short its text, about 650 at
// 130 bytes: within these limits a batch reading any file and writing its
// outputs stays within 4 times the file's size plus 50 MB. The rest of the
// document (all but the entries) is read whole within waiver_head_bytes, as
// the whole file was once.
const hostsim::StrictJsonLimits waiver_limits{16u << 20};
constexpr std::size_t waiver_max_entries = 100000;
constexpr std::size_t waiver_head_bytes = 2u << 20;

class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
        throw WaiverError(file_ + ": " + (path.empty() ? std::string("the document") : path) +
                          ": " + problem);
    }

    // The caller must have checked that v is an object, because key() throws on the iterators of
    // other JSON types.
    void keys(const json& v, const std::string& path, std::initializer_list<const char*> allowed) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            bool known = false;
            for (const char* key : allowed) known = known || it.key() == key;
            if (!known) {
                std::string list;
                for (const char* key : allowed) list += std::string(list.empty() ? "" : ", ") + key;
                fail(path + "/" + pointer_token(it.key()), "unknown key (known: " + list + ")");
            }
        }
    }

    std::string string(const json& v, const std::string& path, bool may_be_empty = false) {
        // The type test comes first because get would otherwise throw the JSON library's own
        // exception instead of a WaiverError.
        if (!v.is_string()) fail(path, "expected a string");
        std::string s = v.get<std::string>();
        if (!may_be_empty && s.empty()) fail(path, "must not be empty");
        if (has_control(s)) fail(path, "control characters are not allowed");
        return s;
    }

    Waiver waiver(const json& v, const std::string& path, std::chrono::year_month_day today) {
        if (!v.is_object()) fail(path, "expected an object");
        keys(v, path, {"pair", "tag", "field", "status", "reason", "expires"});
        Waiver w;
        w.entry = v.dump(-1, ' ', false, json::error_handler_t::replace);
        auto required = [&](const char* key) -> const json& {
            auto it = v.find(key);
            if (it == v.end()) fail(path, std::string("missing required key \"") + key + "\"");
            return *it;
        };
        w.pair = string(required("pair"), path + "/pair");
        const json& tag = required("tag");
        if (!tag.is_number_integer() || tag.get<long long>() < 1 ||
            tag.get<long long>() > 4294967295LL ||
            (tag.is_number_unsigned() && tag.get<unsigned long long>() > 4294967295ULL))
            fail(path + "/tag", "expected a tag: an integer from 1 to 4294967295");
        w.tag = static_cast<std::uint32_t>(tag.get<long long>());
        if (v.contains("field") && v.contains("status"))
            fail(path, "give \"field\" or \"status\", not both");
        if (auto it = v.find("field"); it != v.end()) {
            std::string field = string(*it, path + "/field");
            if (!valid_pointer(field))
                fail(path + "/field",
                     "expected a JSON Pointer into the part file, e.g. "
                     "\"/annotations/4/origin\"");
            w.field = field;
        }
        if (auto it = v.find("status"); it != v.end()) w.status = string(*it, path + "/status");
        w.reason = string(required("reason"), path + "/reason");
        if (auto it = v.find("expires"); it != v.end()) {
            std::string date = string(*it, path + "/expires");
            const std::optional<std::chrono::year_month_day> last = parse_date(date);
            if (!last) fail(path + "/expires", "expected a date YYYY-MM-DD");
            w.expires = date;
            w.expired = *last < today;  // the last day it applies is the date itself
        }
        return w;
    }

private:
    std::string file_;
};

// Prefix match on whole pointer steps. "/annotations/4" has 14 characters, so it covers
// "/annotations/4/origin", where character 14 is '/', but not "/annotations/42", where it is '2'.
// A field shorter than the waiver's already fails the first test, which keeps the index in range.
bool covers(const std::string& waiver_field, const std::string& field) {
    if (field.compare(0, waiver_field.size(), waiver_field) != 0) return false;
    return field.size() == waiver_field.size() || field[waiver_field.size()] == '/';
}

}  // namespace

WaiverSet parse_waivers(const std::string& text, const std::string& file,
                        std::chrono::year_month_day today) {
    Reader reader(file);
    json root;
    std::vector<std::pair<std::size_t, std::size_t>> entries;
    auto read = [&](std::string_view t) {
        try {
            return hostsim::read_strict_json(t, file, waiver_limits);
        } catch (const hostsim::StrictJsonError& e) {
            throw WaiverError(e.what());
        }
    };
    try {
        hostsim::check_strict_json(text, file, waiver_limits);
    } catch (const hostsim::StrictJsonError& e) {
        throw WaiverError(e.what());
    }
    const std::string head = without_list(text, "waivers", &entries);
    if (head.size() > waiver_head_bytes)
        reader.fail("", "more than " + std::to_string(waiver_head_bytes) +
                            " bytes besides the entries of \"waivers\"");
    root = read(head);
    if (!root.is_object())
        reader.fail("",
                    "expected an object {\"format\": \"kestal-waivers/1\", \"waivers\": [...]}");
    reader.keys(root, "", {"format", "waivers"});
    auto format = root.find("format");
    if (format == root.end()) reader.fail("", "missing required key \"format\"");
    if (!format->is_string() || format->get<std::string>() != waivers_format)
        reader.fail("/format", std::string("expected \"") + waivers_format + "\"");
    auto list = root.find("waivers");
    if (list == root.end()) reader.fail("", "missing required key \"waivers\"");
    if (!list->is_array()) reader.fail("/waivers", "expected an array");
    if (entries.size() > waiver_max_entries)
        reader.fail("/waivers", std::to_string(entries.size()) + " entries, more than the " +
                                    std::to_string(waiver_max_entries) + " a waiver file may hold");
    WaiverSet set;
    set.file = file;
    set.digest = sha256_digest(text);
    set.waivers.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        set.waivers.push_back(
            reader.waiver(read(std::string_view(text).substr(entries[i].first, entries[i].second)),
                          "/waivers/" + std::to_string(i), today));
    set.by_tag.reserve(set.waivers.size());
    for (std::size_t i = 0; i < set.waivers.size(); ++i)
        set.by_tag.emplace_back(set.waivers[i].tag, int(i));
    std::sort(set.by_tag.begin(), set.by_tag.end());
    return set;
}

WaiverSet read_waivers(const std::string& path, std::chrono::year_month_day today,
                       std::string* text_out) {
    // A directory opens as a stream that reads nothing, which would pass for
    // an empty document; a pipe or a device is no waiver file either.
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error))
        throw WaiverError(path + ": cannot read the waiver file: not a regular file");
    std::string text;
    std::string problem = read_limited(path, waiver_limits.max_bytes, &text);
    if (!problem.empty())
        throw WaiverError(path + ": cannot read the waiver file" +
                          (problem.find(" bytes") != std::string::npos ? ": " + problem : ""));
    WaiverSet set = parse_waivers(text, path, today);
    if (text_out) *text_out = std::move(text);
    return set;
}

void apply_waivers(const WaiverSet& set, PairResult& pair, std::vector<int>& uses) {
    if (!pair.result.is_object()) return;
    auto objects = pair.result.find("objects");
    if (objects == pair.result.end() || !objects->is_array()) return;
    bool all_waived = true;
    bool any_failing = false;
    // A name that is not UTF-8 is written in the batch's JSON with U+FFFD
    // for what does not read (and accept copies it from there): a glob
    // matching that form matches the pair as one matching its bytes does.
    const std::string shown = as_written_in_json(pair.name);
    auto names_pair = [&](const std::string& glob) {
        return fnmatch(glob.c_str(), pair.name.c_str(), 0) == 0 ||
               (shown != pair.name && fnmatch(glob.c_str(), shown.c_str(), 0) == 0);
    };
    for (const json& object : *objects) {
        if (!object.is_object()) continue;
        const std::string outcome = text_of(object, "outcome");
        if (outcome != "deleted" && outcome != "changed" && outcome != "created") continue;
        any_failing = true;
        const std::uint32_t tag = tag_of(object);
        const std::string status = text_of(object, "status");
        std::vector<std::string> fields;
        if (auto f = object.find("fields"); f != object.end() && f->is_array()) {
            for (const json& field : *f)
                if (field.is_object() && field.contains("path") && field["path"].is_string())
                    fields.push_back(field["path"].get<std::string>());
        }
        // Waivers that name this object (and, when they give one, its status).
        std::vector<int> whole, by_field;
        for (auto it = std::lower_bound(set.by_tag.begin(), set.by_tag.end(), std::pair(tag, 0));
             it != set.by_tag.end() && it->first == tag; ++it) {
            const int i = it->second;
            const Waiver& w = set.waivers[std::size_t(i)];
            if (w.expired) continue;
            if (!names_pair(w.pair)) continue;
            if (w.status && *w.status != status && *w.status != outcome) continue;
            (w.field ? by_field : whole).push_back(int(i));
        }
        std::vector<int> used;
        if (!whole.empty()) {
            used = whole;
        } else if (!by_field.empty() && !fields.empty()) {
            // Field waivers accept the object only when together they cover
            // every field listed for it, what its data depends on included.
            bool covered = true;
            for (const std::string& field : fields) {
                bool found = false;
                for (int i : by_field) {
                    if (covers(*set.waivers[std::size_t(i)].field, field)) {
                        found = true;
                        if (std::find(used.begin(), used.end(), i) == used.end()) used.push_back(i);
                    }
                }
                covered = covered && found;
            }
            if (!covered) used.clear();
        }
        if (used.empty()) {
            all_waived = false;
            continue;
        }
        WaivedObject waived;
        waived.tag = tag;
        waived.outcome = outcome;
        waived.waivers = used;
        for (int i : used) {
            ++uses[std::size_t(i)];
            const std::string& reason = set.waivers[std::size_t(i)].reason;
            if (waived.reason.find(reason) == std::string::npos)
                waived.reason += (waived.reason.empty() ? "" : "; ") + reason;
        }
        pair.waived.push_back(std::move(waived));
    }
    if (pair.outcome == PairOutcome::violated && any_failing && all_waived)
        pair.outcome = PairOutcome::waived;
}

}  // namespace kestal_check
