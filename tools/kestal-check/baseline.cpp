/*
 * A batch against a baseline: each object of today's results matched with
 * the same pair's object of the same tag in the baseline, by outcome, status
 * and the set of its differing fields named relative to the object, so that
 * an object inserted earlier in a part file shifts nothing.
 */
#include "baseline.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "batch_report.h"
#include "json_members.h"
#include "provenance.h"
#include "text.h"

namespace kestal_check {

namespace {

using json = nlohmann::ordered_json;

bool fails(const std::string& outcome) {
    return outcome == "deleted" || outcome == "changed" || outcome == "created";
}

const json& objects_of(const PairResult& pair) {
    static const json none = json::array();
    const json& objects = member(pair.result, "objects");
    return objects.is_array() ? objects : none;
}

// A field as the baseline names it: a path into the object's own element
// (an annotation's in "annotations", a view's in "views") relative to that
// element, marked "@"; any other field (a part attribute, the view an
// annotation is mapped through) by its own path.
std::string field_key(const std::string& path, const std::string& kind) {
    const std::string own = kind == "view" ? "/views/" : "/annotations/";
    if (path.compare(0, own.size(), own) != 0) return path;
    std::size_t end = own.size();
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
    if (end == own.size() || (end < path.size() && path[end] != '/')) return path;
    return "@" + path.substr(end);
}

struct Field {
    std::string key;
    const json* value;  // the field's entry: path, before, after, ...
};

std::vector<Field> fields_of(const json& object) {
    std::vector<Field> out;
    const std::string kind = text_of(object, "kind");
    const json& fields = member(object, "fields");
    if (!fields.is_array()) return out;
    for (const json& field : fields) {
        const json& path = member(field, "path");
        if (path.is_string()) out.push_back({field_key(path.get<std::string>(), kind), &field});
    }
    return out;
}

// Whether key lies at or below the baseline's (coarser) key.
bool covers(const std::string& coarse, const std::string& key) {
    return key.compare(0, coarse.size(), coarse) == 0 &&
           (key.size() == coarse.size() || key[coarse.size()] == '/');
}

// The same set of fields: the same keys, or, against a baseline of a coarser
// granularity, every field at or below one of the baseline's and each of
// those holding one.
bool same_fields(const std::vector<Field>& today, const std::vector<Field>& then, bool coarser) {
    if (!coarser) {
        std::set<std::string> a, b;
        for (const Field& t : today) a.insert(t.key);
        for (const Field& f : then) b.insert(f.key);
        return a == b;
    }
    auto held = [&](const Field& t) {
        return std::any_of(then.begin(), then.end(), [&](const Field& b) {
            return coarser ? covers(b.key, t.key) : b.key == t.key;
        });
    };
    auto holds = [&](const Field& b) {
        return std::any_of(today.begin(), today.end(), [&](const Field& t) {
            return coarser ? covers(b.key, t.key) : b.key == t.key;
        });
    };
    return std::all_of(today.begin(), today.end(), held) &&
           std::all_of(then.begin(), then.end(), holds);
}

// The value below a baseline field's value that today's finer field names;
// null when it is not there.
json value_below(const json& value, const std::string& rest) {
    if (rest.empty()) return value;
    try {
        return value.at(json::json_pointer(rest));
    } catch (const json::exception&) {
        return json();
    }
}

// Marks the fields of a known object whose values moved since the baseline
// with the baseline's values; true when any did.
bool mark_moved_fields(json& object, const std::vector<Field>& then) {
    std::map<std::string, const Field*> by_key;
    for (const Field& b : then) by_key.emplace(b.key, &b);
    bool moved = false;
    json* fields = object.is_object() && object.contains("fields") ? &object["fields"] : nullptr;
    if (!fields || !fields->is_array()) return false;
    const std::string kind = text_of(object, "kind");
    for (json& field : *fields) {
        const json& path = member(field, "path");
        if (!path.is_string()) continue;
        const std::string key = field_key(path.get<std::string>(), kind);
        // The baseline's field of the same name, else (a coarser baseline)
        // the nearest one above it.
        const Field* match = nullptr;
        if (auto same = by_key.find(key); same != by_key.end()) match = same->second;
        for (std::size_t i = 0; !match && i < then.size(); ++i)
            if (covers(then[i].key, key)) match = &then[i];
        if (!match) continue;
        const std::string rest = key.substr(match->key.size());
        json before = value_below(member(*match->value, "before"), rest);
        json after = value_below(member(*match->value, "after"), rest);
        if (before == json(member(field, "before")) && after == json(member(field, "after")))
            continue;
        field["baseline"] = {{"before", before}, {"after", after}};
        moved = true;
    }
    return moved;
}

// Whether an object of the baseline is the same change as today's.
bool same_change(const json& today, const json& then, bool coarser) {
    return text_of(today, "outcome") == text_of(then, "outcome") &&
           json(member(today, "status")) == json(member(then, "status")) &&
           same_fields(fields_of(today), fields_of(then), coarser);
}

// Forgets what an earlier comparison marked in an object.
void forget_marks(json& object) {
    object.erase("since");
    object.erase("changed_again");
    if (object.contains("fields") && object["fields"].is_array())
        for (json& field : object["fields"])
            if (field.is_object()) field.erase("baseline");
}

// Since of every object of today's pair, one object at a time; counts the
// failing ones. failing, when given, gets the tags of today's failing
// objects (waived or not).
void compare_objects(PairResult& pair, const ThenPair* then, BaselineUse& use,
                     std::set<std::uint32_t>* failing) {
    pair.since.clear();
    const bool coarser = then && text_of(then->pair->result, "format") == "kestal-result/1" &&
                         text_of(pair.result, "format") != "kestal-result/1";
    std::set<std::pair<std::uint32_t, std::string>> waived;
    for (const WaivedObject& w : pair.waived) waived.emplace(w.tag, w.outcome);
    bool any_new = false;
    change_each_object(pair, [&](json& object) {
        if (!object.is_object()) return;
        forget_marks(object);
        const std::uint32_t tag = tag_of(object);
        // The first of the baseline's objects of the same tag that is the
        // same change.
        const json* match = nullptr;
        if (then) {
            auto same_tag = std::equal_range(
                then->objects.begin(), then->objects.end(), std::make_pair(tag, nullptr),
                [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto old = same_tag.first; !match && old != same_tag.second; ++old)
                if (same_change(object, *old->second, coarser)) match = old->second;
        }
        object["since"] = match ? since_known : since_new;
        const bool again = match && mark_moved_fields(object, fields_of(*match));
        if (again) object["changed_again"] = true;
        const std::string outcome = text_of(object, "outcome");
        if (failing && fails(outcome)) failing->insert(tag);
        if (!fails(outcome) || waived.count({tag, outcome})) return;
        any_new = any_new || !match;
        ++(match ? use.known : use.new_objects);
        if (again) ++use.changed_again;
    });
    if (!outcome_passes(pair.outcome))
        pair.since =
            then && then->pair->outcome == pair.outcome && !any_new ? since_known : since_new;
}

// What failed in the baseline's pair and passes in today's, whose failing
// objects' tags are failing.
void find_fixed(const PairResult& pair, const PairResult& then,
                const std::set<std::uint32_t>& failing, BaselineUse& use) {
    if (pair.result.is_null()) return;  // not checked to the end today: nothing known
    if (pair.outcome == PairOutcome::constant && !outcome_passes(then.outcome)) {
        use.fixed.push_back({pair.name, 0, "", outcome_name(then.outcome)});
        return;
    }
    for (const json& old : objects_of(then)) {
        const std::string outcome = text_of(old, "outcome");
        if (fails(outcome) && !failing.count(tag_of(old)))
            use.fixed.push_back({pair.name, tag_of(old), text_of(old, "kind"), outcome});
    }
}

std::string strip_pairs(const std::string& dir) {
    return dir.rfind("pairs/", 0) == 0 ? dir.substr(6) : dir;
}

}  // namespace

std::string since_of(const json& object) { return text_of(object, "since"); }

bool changed_again(const json& object) {
    const json& again = member(object, "changed_again");
    return again.is_boolean() && again.get<bool>();
}

// What a comparison reads of one object of a baseline's result: its tag,
// kind, outcome, status and fields (path and values).
static json compared_object(json object) {
    return slim_object(std::move(object), {"tag", "kind", "outcome", "status"},
                       {"path", "before", "after"});
}

// What a comparison reads of a baseline's pair: its name, directory and
// outcome, and of its result the format and each object as compared_object
// keeps it; the rest is dropped as the pair is read (its objects one at a
// time when its result is held as text), so that a large baseline is held
// small.
static void keep_compared(PairResult& pair) {
    PairResult kept;
    kept.name = std::move(pair.name);
    kept.dir = std::move(pair.dir);
    kept.outcome = pair.outcome;
    if (pair.result.is_object()) {
        json result = json::object();
        if (auto format = pair.result.find("format"); format != pair.result.end())
            result["format"] = std::move(*format);
        if (auto objects = pair.result.find("objects"); objects != pair.result.end()) {
            json list = json::array();
            if (pair.result_text)
                for_each_object(
                    pair, [&](const json& object) { list.push_back(compared_object(object)); });
            else if (objects->is_array())
                for (json& object : *objects) list.push_back(compared_object(std::move(object)));
            else
                list = std::move(*objects);
            result["objects"] = std::move(list);
        }
        kept.result = std::move(result);
    } else {
        kept.result = std::move(pair.result);
    }
    pair = std::move(kept);
}

Baseline read_baseline(const std::string& file) {
    Baseline baseline{file, "", BatchResult{}};
    baseline.batch = read_batch_file(file, "the baseline", &baseline.digest, keep_compared);
    return baseline;
}

BaselineComparison::BaselineComparison(const Baseline& baseline, const BatchResult& batch) {
    const BatchResult& then = baseline.batch;
    then_ = &then;
    use_.file = baseline.file;
    use_.digest = baseline.digest;
    use_.pairs_digest = then.pairs_digest;
    if (then.pairs_digest != batch.pairs_digest) use_.differences.push_back("another pair list");
    if (then.options != batch.options || then.timeout != batch.timeout)
        use_.differences.push_back("other options");
    const bool older = then.format == "kestal-batch/1" ||
                       std::any_of(then.pairs.begin(), then.pairs.end(), [](const PairResult& p) {
                           return text_of(p.result, "format") == "kestal-result/1";
                       });
    if (older) use_.differences.push_back("an older field granularity");
    // A shard's JSON knows only its slice: every other pair is new to it.
    if (then.shard_count > 1 &&
        (then.shard_count != batch.shard_count || then.shard_index != batch.shard_index))
        use_.differences.push_back("only shard " + std::to_string(then.shard_index) + "/" +
                                   std::to_string(then.shard_count));
    // Names read back from a JSON hold U+FFFD where today's name has bytes
    // that are not UTF-8: pairs are matched by their names as written there.
    for (const PairResult& pair : then.pairs) {
        ThenPair& kept = by_name_[as_written_in_json(pair.name)];
        kept = ThenPair{&pair, {}};  // of two names written alike, the later
        // Each object by its tag, those of one tag in the list's order.
        for (const json& object : objects_of(pair))
            kept.objects.emplace_back(tag_of(object), &object);
        std::stable_sort(kept.objects.begin(), kept.objects.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
}

const ThenPair* BaselineComparison::find(const std::string& name) const {
    auto found = by_name_.find(as_written_in_json(name));
    return found == by_name_.end() ? nullptr : &found->second;
}

const PairResult* BaselineComparison::then_of(const std::string& name) const {
    const ThenPair* then = find(name);
    return then ? then->pair : nullptr;
}

void BaselineComparison::compare(PairResult& pair) {
    const ThenPair* then = find(pair.name);
    std::set<std::uint32_t> failing;
    compare_objects(pair, then, use_, &failing);
    if (then) find_fixed(pair, *then->pair, failing, use_);
}

void BaselineComparison::mark(PairResult& pair) const {
    BaselineUse unused;
    compare_objects(pair, find(pair.name), unused, nullptr);
}

BaselineUse BaselineComparison::finish(const std::function<bool(const std::string&)>& in_list,
                                       const BatchResult& batch) {
    BaselineUse use = std::move(use_);
    // Gone: a baseline pair today's list no longer holds, counted by the one
    // shard its directory falls into, so that the shards' lists add up to
    // the night's.
    for (const PairResult& pair : then_->pairs) {
        if (in_list(pair.name)) continue;
        if (batch.shard_count > 1 &&
            shard_of(strip_pairs(pair.dir), batch.shard_count) != batch.shard_index)
            continue;
        use.gone.push_back({pair.name, outcome_name(pair.outcome)});
    }
    sort_baseline_lists(use);
    return use;
}

void sort_baseline_lists(BaselineUse& use) {
    std::sort(use.fixed.begin(), use.fixed.end(),
              [](const BaselineFixed& a, const BaselineFixed& b) {
                  return std::tie(a.pair, a.tag) < std::tie(b.pair, b.tag);
              });
    std::sort(use.gone.begin(), use.gone.end(),
              [](const BaselineGone& a, const BaselineGone& b) { return a.pair < b.pair; });
}

void apply_baseline(const Baseline& baseline, const std::set<std::string>& all_names,
                    BatchResult& batch) {
    BaselineComparison comparison(baseline, batch);
    for (PairResult& pair : batch.pairs) comparison.compare(pair);
    std::set<std::string> shown;
    for (const std::string& name : all_names) shown.insert(as_written_in_json(name));
    batch.baseline = comparison.finish(
        [&](const std::string& name) { return shown.count(as_written_in_json(name)) > 0; }, batch);
}

}  // namespace kestal_check
