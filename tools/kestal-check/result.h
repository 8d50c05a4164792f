/*
 * The result model of one check: what kestal-check knows after the library has
 * given its verdict. Every output of the tool (text, JSON, JUnit, workflow
 * annotations, the HTML page, a batch's summary) is written from one of these,
 * so no two outputs can disagree.
 *
 * Everything in it is learnt from the host side (the host log, the snapshot
 * table's keys, the part files); the library stays the only judge.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestal_check {

// What became of an object that did not stay constant.
enum class Outcome {
    deleted,    // recorded, not found by the check
    changed,    // found, and the library printed failure texts for it
    created,    // found by the check, not recorded
    tolerated,  // a remade crosshatch: deleted or created, but balanced by the library's rule
};

// Where two texts differ, in code points: they share prefix code points at
// the start and suffix at the end; between them BEFORE has removed and AFTER
// inserted (either may be empty).
struct TextChange {
    std::string before;  // the texts compared: a text line with its attribute
    std::string after;   // references resolved, any other text as it is
    std::size_t prefix = 0;
    std::string removed;
    std::string inserted;
    std::size_t suffix = 0;
    std::size_t prefix_bytes = 0;  // the same spans in bytes of before
    std::size_t suffix_bytes = 0;
};

// One part-file field that differs between BEFORE and AFTER: a value that
// is not an object or an array (an element of an array has its index in the
// path), or one present on one side only.
struct FieldDiff {
    std::string path;        // JSON Pointer into BEFORE, e.g. /annotations/4/origin/1
    nlohmann::json before;   // null when the field is absent in BEFORE
    nlohmann::json after;    // null when the field is absent in AFTER
    std::string after_path;  // the same field's pointer into AFTER when it differs, else empty
    // Two numbers: AFTER minus BEFORE, exactly, in decimal, of the numbers'
    // shortest forms that read back exactly (e.g. "-15"); else empty.
    std::string delta{};
    bool has_text = false;  // two texts: text holds where they differ
    TextChange text{};
    // A batch against a baseline: a known object's field that moved further
    // holds the baseline's two values too.
    bool has_baseline = false;
    nlohmann::json baseline_before{}, baseline_after{};
};

const char* outcome_name(Outcome outcome);  // "deleted", "changed", "created", "tolerated"

// A drawing or a view by tag and name; tag 0 for none.
struct Named {
    std::uint32_t tag = 0;
    std::string name;
};

// Where an object lies, from the part file it lives in (BEFORE for a deleted
// object, else AFTER): the sheet (the drawing it lies on), the member view of
// that sheet whose borders hold its position, and its position in drawing
// coordinates (an annotation's origin, a view's reference point).
struct Place {
    bool found = false;  // the part file describes the object
    Named sheet;
    Named view;
    std::vector<double> position;  // x, y; empty when it has none
    // Where its description starts in that part file: the byte offset the
    // reader kept, and from it the 1-based line and column (in code points);
    // line 0 when unknown.
    std::uint64_t offset = 0;
    bool has_offset = false;
    std::string file;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// What a deleted, created or tolerated object was, from its part file.
struct Content {
    std::vector<std::string> texts;  // its text lines, references resolved
    std::vector<double> origin;      // an annotation's origin (x, y, z), a view's reference point
};

// One object that did not stay constant.
struct ObjectResult {
    std::uint32_t tag = 0;
    int type = 0;
    int subtype = 0;
    std::string kind;  // "note", "dimension", "view", ...
    Outcome outcome = Outcome::changed;
    // What the check did with the object: deleted, changed or created (for a
    // tolerated one, which of the two halves of a remade pair it is).
    Outcome change = Outcome::changed;
    // The library's status name where it gave one (e.g. "text_wrong"): the
    // kind's status, else the object's, as the report names it; empty without
    // a report, and for deleted and created objects.
    std::string status;
    std::vector<std::string> texts;  // the library's failure texts, in order
    std::vector<FieldDiff> fields;   // the part-file fields that differ
    Place place;
    bool has_content = false;  // deleted, created and tolerated objects
    Content content;
    // Set only in a batch checked against a baseline: "new" or "known", and
    // whether a known object's values moved further since.
    std::string since;
    bool changed_again = false;
};

// The counts of the check, as the host side saw them (a test holds them
// against the library's own count lines and report trailer).
struct Counts {
    int tested = 0;
    int deleted = 0;
    int changed = 0;
    int created = 0;
};

struct CheckResult {
    bool constant = false;  // the library's verdict
    Counts counts;
    std::vector<ObjectResult> objects;  // in the report's order (the snapshot table's walk)
    std::string before;                 // part file paths as given
    std::string after;
    std::string part;         // AFTER's part file name as the host reports it
    std::string mode;         // "additional-views", "additional" or "plain"
    std::string report_path;  // absolute; empty when no report was written
    std::string log_path;     // absolute; empty when the log stayed in memory
};

// The result as kestal-result/2 JSON, keys in a stable order (docs/cli.md,
// docs/result.schema.json). Texts that are not valid UTF-8 are written with
// U+FFFD by the dump: dump_json() does that.
nlohmann::ordered_json to_json(const CheckResult& result);
std::string dump_json(const nlohmann::ordered_json& document);

// A result's JSON (as a batch keeps each pair's) read back into the model,
// with an object's "since" and "changed_again" where a baseline gave them, so
// that a batch writes each pair's objects with the single check's own
// formatters. Lenient: a member that is missing or of another type stays at
// its default, because a batch's outputs never fail on an odd result.
CheckResult result_from_json(const nlohmann::ordered_json& document);
// The same but for its objects (none), and one element of its "objects"
// read as result_from_json reads each: for a result read an object at a time.
CheckResult result_head_from_json(const nlohmann::ordered_json& document);
ObjectResult object_from_json(const nlohmann::ordered_json& item);

}  // namespace kestal_check
