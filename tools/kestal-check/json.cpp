/*
 * The result's names and the result as kestal-result/2 JSON. The key order is fixed here and
 * documented in docs/cli.md; docs/result.schema.json describes the document.
 */
#include <algorithm>
#include <cmath>

#include "json_members.h"
#include "options.h"
#include "outputs.h"
#include "result.h"
#include "text.h"

namespace kestal_check {

// These strings are part of the document format: to_json writes them and outcome_member finds an
// outcome by comparing against them, so a renamed string also changes how documents already
// written are read.
const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::deleted: return "deleted";
    case Outcome::changed: return "changed";
    case Outcome::created: return "created";
    case Outcome::tolerated: return "tolerated";
    }
    // Reached only by a value that is none of the enumerators; outcome_member falls back to the
    // same outcome for a name it does not know.
    return "changed";
}

namespace {

// An empty path is written as null, which text_of reads back as the empty string, so the round
// trip keeps "no path".
nlohmann::ordered_json path_or_null(const std::string& path) {
    return path.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(path);
}

// A drawing coordinate: an integer when it is one (as the part file
// mostly writes it), else the real.
nlohmann::ordered_json coordinate(double value) {
    // The limit is 2^53, below which a double holds each integer exactly and the cast to 64 bits
    // cannot overflow. So 12.0 is written as 12 and 12.5 stays a real. Infinity equals its own
    // floor but fails the magnitude test, and NaN fails the comparison, so neither reaches the
    // cast.
    if (std::floor(value) == value && std::fabs(value) < 9007199254740992.0)
        return static_cast<std::int64_t>(value);
    return value;
}

nlohmann::ordered_json coordinates(const std::vector<double>& values) {
    // No coordinates means null, not an empty array; numbers_member turns both into an empty
    // vector.
    if (values.empty()) return nullptr;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (double value : values) out.push_back(coordinate(value));
    return out;
}

nlohmann::ordered_json named(const Named& named) {
    // Tag 0 stands for "none" here. named_member reads the null back as tag 0 with an empty name.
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
    // Both conditions are needed for content. The reader takes has_content from whether this
    // member is an object, so an object whose place was not found comes back without content.
    if (!object.has_content || !place.found) {
        item["content"] = nullptr;
        return;
    }
    nlohmann::ordered_json texts = nlohmann::ordered_json::array();
    for (const std::string& text : object.content.texts) texts.push_back(valid_utf8(text));
    // Kind, sheet and view repeat what the item already holds; object_from_json takes them from
    // the item and reads only texts and origin from here.
    item["content"] = {{"kind", object.kind},
                       {"texts", texts},
                       {"origin", coordinates(object.content.origin)},
                       {"sheet", named(place.sheet)},
                       {"view", named(place.view)}};
}

}  // namespace

// An ordered_json keeps its keys in the order of insertion, so the order of these assignments is
// the key order of the output. Moving a line changes the document's bytes even though its values
// stay the same.
nlohmann::ordered_json to_json(const CheckResult& result) {
    nlohmann::ordered_json document;
    document["format"] = "kestal-result/2";
    document["tool"] = version_text();
    document["before"] = valid_utf8(result.before);
    document["after"] = valid_utf8(result.after);
    document["part"] = valid_utf8(result.part);
    document["mode"] = result.mode;
    document["verdict"] = result.constant ? "constant" : "violated";
    document["counts"] = {{"tested", result.counts.tested},
                          {"deleted", result.counts.deleted},
                          {"changed", result.counts.changed},
                          {"created", result.counts.created}};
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
            // Unlike the members that are written as null when empty, after_path and delta are
            // left out entirely; the reader gets an empty string either way.
            if (!field.after_path.empty()) f["after_path"] = field.after_path;
            if (!field.delta.empty()) f["delta"] = field.delta;
            if (field.has_text) {
                const TextChange& t = field.text;
                // Prefix and suffix are counts of code points. The byte lengths kept beside them
                // in TextChange are not written; field_from_json works them out again from the
                // text.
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
        add_place(item, object);
        objects.push_back(item);
    }
    document["objects"] = objects;
    document["report"] = path_or_null(valid_utf8(result.report_path));
    document["log"] = path_or_null(valid_utf8(result.log_path));
    return document;
}

std::string dump_json(const nlohmann::ordered_json& document) {
    // The arguments give an indent of two spaces and leave non-ASCII characters unescaped. With
    // the replace handler an invalid UTF-8 byte becomes U+FFFD where the default handler would
    // throw, which matters for strings such as status and mode that are stored without passing
    // through valid_utf8.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

using ojson = nlohmann::ordered_json;

template <typename T>
T number_member(const ojson& object, const char* key) {
    const ojson& value = member(object, key);
    // Two integer forms have to be accepted: the parser stores a non-negative number as unsigned,
    // while a document built in memory from an int holds a signed one. A negative number, a real
    // such as 2.0 or a missing member gives zero.
    if (value.is_number_unsigned()) return static_cast<T>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<T>(value.get<std::int64_t>());
    return T();
}

std::vector<double> numbers_member(const ojson& object, const char* key) {
    std::vector<double> out;
    const ojson& value = member(object, key);
    if (!value.is_array()) return out;
    // Elements that are not numbers are skipped without leaving a gap, so [1, null, 3] reads as
    // two values. Integers count as numbers too, which is needed because coordinate writes whole
    // values that way.
    for (const ojson& item : value)
        if (item.is_number()) out.push_back(item.get<double>());
    return out;
}

std::vector<std::string> texts_member(const ojson& object, const char* key) {
    std::vector<std::string> out;
    const ojson& value = member(object, key);
    if (!value.is_array()) return out;
    for (const ojson& item : value)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

Named named_member(const ojson& object, const char* key) {
    // When the member is null or missing, the two readers below get a non-object and return their
    // defaults, so no separate check is needed.
    const ojson& value = member(object, key);
    return {number_member<std::uint32_t>(value, "tag"), text_of(value, "name")};
}

Outcome outcome_member(const ojson& object, const char* key) {
    const std::string name = text_of(object, key);
    // Changed is not in the list because it is the fallback: its own name, a missing member and an
    // unknown name all end there.
    for (Outcome o : {Outcome::deleted, Outcome::created, Outcome::tolerated})
        if (name == outcome_name(o)) return o;
    return Outcome::changed;
}

// The bytes of the first count code points of text, as the differ counts
// them (a byte that starts no UTF-8 sequence is one).
std::size_t code_point_bytes(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    // The minimum step of one byte guarantees progress where no sequence starts. For "aéb" and a
    // count of 2 the steps are 1 and 2 bytes, giving 3. A count beyond the text stops at its end.
    for (std::size_t i = 0; i < count && at < text.size(); ++i)
        at += std::max<std::size_t>(utf8_sequence(text, at), 1);
    return std::min(at, text.size());
}

FieldDiff field_from_json(const ojson& f) {
    FieldDiff field;
    field.path = text_of(f, "path");
    field.before = member(f, "before");
    field.after = member(f, "after");
    field.after_path = text_of(f, "after_path");
    field.delta = text_of(f, "delta");
    // The flag is set only when the member is an object, so a field without a baseline stays
    // distinct from one whose baseline values are null.
    if (const ojson& baseline = member(f, "baseline"); baseline.is_object()) {
        field.has_baseline = true;
        field.baseline_before = member(baseline, "before");
        field.baseline_after = member(baseline, "after");
    }
    const ojson& text = member(f, "text");
    if (text.is_object()) {
        TextChange& t = field.text;
        field.has_text = true;
        t.before = text_of(text, "before");
        t.after = text_of(text, "after");
        t.prefix = number_member<std::size_t>(text, "prefix");
        t.removed = text_of(text, "removed");
        t.inserted = text_of(text, "inserted");
        t.suffix = number_member<std::size_t>(text, "suffix");
        // Needs before and prefix to be set already, since the byte length is measured on the text
        // as it was read.
        t.prefix_bytes = code_point_bytes(t.before, t.prefix);
        // The suffix counted from the end, never overlapping the prefix.
        std::size_t points = 0;
        for (std::size_t at = 0; at < t.before.size(); ++points)
            at += std::max<std::size_t>(utf8_sequence(t.before, at), 1);
        // A suffix count larger than the text gives 0 here instead of wrapping the unsigned
        // subtraction.
        const std::size_t skip = points > t.suffix ? points - t.suffix : 0;
        // Example: "aébéc" has 7 bytes and 5 code points. With prefix 2 and suffix 2, prefix_bytes
        // is 3, skip is 3 and ends at byte 4, so suffix_bytes is 3. For "aa" with prefix 1 and
        // suffix 2, skip is 0, but the maximum holds the start at byte 1 and the suffix gets 1
        // byte.
        t.suffix_bytes =
            t.before.size() - std::max(code_point_bytes(t.before, skip), t.prefix_bytes);
    }
    return field;
}

}  // namespace

// The reverse of the item that to_json writes, and it also takes baseline, since and
// changed_again, which to_json does not write. Odd members fall back to defaults instead of
// throwing.
ObjectResult object_from_json(const ojson& item) {
    ObjectResult object;
    object.tag = tag_of(item);
    object.type = number_member<int>(item, "type");
    object.subtype = number_member<int>(item, "subtype");
    object.kind = text_of(item, "kind");
    object.outcome = outcome_member(item, "outcome");
    object.change = outcome_member(item, "change");
    object.status = text_of(item, "status");
    object.texts = texts_member(item, "texts");
    const ojson& fields = member(item, "fields");
    if (fields.is_array())
        for (const ojson& f : fields)
            if (f.is_object()) object.fields.push_back(field_from_json(f));
    Place& place = object.place;
    place.sheet = named_member(item, "sheet");
    place.view = named_member(item, "view");
    place.position = numbers_member(item, "position");
    // A null source leaves file empty and line and column at 0, the same state that add_place
    // writes as null.
    const ojson& source = member(item, "source");
    place.file = text_of(source, "file");
    place.line = number_member<std::uint64_t>(source, "line");
    place.column = number_member<std::uint64_t>(source, "column");
    const ojson& content = member(item, "content");
    object.has_content = content.is_object();
    if (object.has_content) {
        object.content.texts = texts_member(content, "texts");
        object.content.origin = numbers_member(content, "origin");
    }
    // The JSON writes nulls alike for an object its part file does not
    // describe and for one on no sheet: anything known of where it lies
    // means the part file described it.
    place.found = place.sheet.tag != 0 || place.view.tag != 0 || !place.position.empty() ||
                  place.line != 0 || object.has_content;
    object.since = text_of(item, "since");
    const ojson& again = member(item, "changed_again");
    // The type is tested first because get<bool> throws on a value that is not a boolean.
    object.changed_again = again.is_boolean() && again.get<bool>();
    return object;
}

CheckResult result_from_json(const nlohmann::ordered_json& document) {
    // The head supplies everything but the objects, which are then appended in document order;
    // elements that are not objects are dropped.
    CheckResult result = result_head_from_json(document);
    const ojson& objects = member(document, "objects");
    if (objects.is_array())
        for (const ojson& item : objects)
            if (item.is_object()) result.objects.push_back(object_from_json(item));
    return result;
}

CheckResult result_head_from_json(const nlohmann::ordered_json& document) {
    CheckResult result;
    // Only the exact word counts as constant, so a missing or unknown verdict reads as violated.
    result.constant = text_of(document, "verdict") == "constant";
    const ojson& counts = member(document, "counts");
    result.counts.tested = number_member<int>(counts, "tested");
    result.counts.deleted = number_member<int>(counts, "deleted");
    result.counts.changed = number_member<int>(counts, "changed");
    result.counts.created = number_member<int>(counts, "created");
    result.before = text_of(document, "before");
    result.after = text_of(document, "after");
    result.part = text_of(document, "part");
    result.mode = text_of(document, "mode");
    // A null path comes back as an empty string, undoing path_or_null.
    result.report_path = text_of(document, "report");
    result.log_path = text_of(document, "log");
    return result;
}

}  // namespace kestal_check
