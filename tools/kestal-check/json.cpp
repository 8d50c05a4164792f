/*
 * The result's names and the result as kestal-result/2 JSON. The key order is fixed here and
 * documented in docs/cli.md; docs/result.schema.json describes the document.
 */
#include <cmath>

#include "options.h"
#include "outputs.h"
#include "result.h"
#include "text.h"

namespace kestal_check {

// Both the outcome and the change of an object are written through these names, so altering a
// string here alters the values of two keys in the document.
const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::deleted: return "deleted";
    case Outcome::changed: return "changed";
    case Outcome::created: return "created";
    case Outcome::tolerated: return "tolerated";
    }
    // Reached only by a value that is none of the enumerators. With no default label in the
    // switch, a compiler can still warn when a new enumerator has no case.
    return "changed";
}

namespace {

// Both branches are wrapped in ordered_json because the conditional operator needs one common type
// for null and string.
nlohmann::ordered_json path_or_null(const std::string& path) {
    return path.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(path);
}

// A drawing coordinate: an integer when it is one (as the part file
// mostly writes it), else the real.
nlohmann::ordered_json coordinate(double value) {
    // Below 2^53 a double holds every integer exactly and the cast to int64 cannot overflow. So
    // 12.0 is written as 12, while 12.5 stays real. NaN fails the first test and infinity the
    // second, so neither reaches the cast.
    if (std::floor(value) == value && std::fabs(value) < 9007199254740992.0)
        return static_cast<std::int64_t>(value);
    return value;
}

nlohmann::ordered_json coordinates(const std::vector<double>& values) {
    // An absent position becomes null, not an empty array.
    if (values.empty()) return nullptr;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (double value : values) out.push_back(coordinate(value));
    return out;
}

nlohmann::ordered_json named(const Named& named) {
    // Tag 0 stands for no object, so the whole entry is null and its name is dropped.
    if (named.tag == 0) return nullptr;
    return {{"tag", named.tag}, {"name", valid_utf8(named.name)}};
}

// Where the object lies, and for a deleted, created or tolerated one what it was.
void add_place(nlohmann::ordered_json& item, const ObjectResult& object) {
    const Place& place = object.place;
    item["sheet"] = named(place.sheet);
    item["view"] = named(place.view);
    item["position"] = coordinates(place.position);
    item["source"] = place.line == 0 ? nlohmann::ordered_json(nullptr)
                                     : nlohmann::ordered_json{{"file", valid_utf8(place.file)},
                                                              {"line", place.line},
                                                              {"column", place.column}};
    // Content needs both the recorded content and a found place. The key is still written as null,
    // so every item has it.
    if (!object.has_content || !place.found) {
        item["content"] = nullptr;
        return;
    }
    nlohmann::ordered_json texts = nlohmann::ordered_json::array();
    for (const std::string& text : object.content.texts) texts.push_back(valid_utf8(text));
    item["content"] = {{"kind", object.kind},
                       {"texts", texts},
                       {"origin", coordinates(object.content.origin)},
                       {"sheet", named(place.sheet)},
                       {"view", named(place.view)}};
}

}  // namespace

// Builds the document from top to bottom. ordered_json keeps insertion order, so the order of
// these assignments is the key order of the output, and moving one changes the format.
nlohmann::ordered_json to_json(const CheckResult& result) {
    nlohmann::ordered_json document;
    document["format"] = "kestal-result/2";
    document["tool"] = version_text();
    document["before"] = valid_utf8(result.before);
    document["after"] = valid_utf8(result.after);
    document["part"] = valid_utf8(result.part);
    document["mode"] = result.mode;
    document["verdict"] = result.constant ? "constant" : "violated";
    // Tolerated objects have no count here; they show only through their outcome in the objects
    // list.
    document["counts"] = {{"tested", result.counts.tested},
                          {"deleted", result.counts.deleted},
                          {"changed", result.counts.changed},
                          {"created", result.counts.created}};
    // Made an array explicitly so that a result without objects gives [] and not null.
    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    for (const ObjectResult& object : result.objects) {
        nlohmann::ordered_json item;
        item["tag"] = object.tag;
        item["type"] = object.type;
        item["subtype"] = object.subtype;
        item["kind"] = object.kind;
        item["outcome"] = outcome_name(object.outcome);
        item["change"] = outcome_name(object.change);
        item["status"] = object.status.empty() ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(object.status);
        nlohmann::ordered_json texts = nlohmann::ordered_json::array();
        for (const std::string& text : object.texts) texts.push_back(valid_utf8(text));
        item["texts"] = texts;
        nlohmann::ordered_json fields = nlohmann::ordered_json::array();
        for (const FieldDiff& field : object.fields) {
            nlohmann::ordered_json f;
            f["path"] = field.path;
            f["before"] = field.before;
            f["after"] = field.after;
            // Unlike the keys that turn null, after_path, delta and text are left out altogether
            // when there is nothing to say.
            if (!field.after_path.empty()) f["after_path"] = field.after_path;
            if (!field.delta.empty()) f["delta"] = field.delta;
            if (field.has_text) {
                const TextChange& t = field.text;
                f["text"] = {{"before", valid_utf8(t.before)},
                             {"after", valid_utf8(t.after)},
                             {"prefix", t.prefix},
                             {"removed", valid_utf8(t.removed)},
                             {"inserted", valid_utf8(t.inserted)},
                             {"suffix", t.suffix}};
            }
            fields.push_back(f);
        }
        item["fields"] = fields;
        // Appends sheet, view, position, source and content, which therefore follow fields in each
        // item.
        add_place(item, object);
        objects.push_back(item);
    }
    document["objects"] = objects;
    document["report"] = path_or_null(valid_utf8(result.report_path));
    document["log"] = path_or_null(valid_utf8(result.log_path));
    return document;
}

std::string dump_json(const nlohmann::ordered_json& document) {
    // Indents by two spaces and leaves non-ASCII characters unescaped. Strings such as status and
    // the field path enter without valid_utf8; the replace handler turns any invalid bytes into
    // U+FFFD, where the default handler would throw.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kestal_check
