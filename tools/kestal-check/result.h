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

// One part-file field that differs between BEFORE and AFTER.
struct FieldDiff {
    std::string path;       // JSON Pointer into the part file, e.g. /annotations/4/origin
    nlohmann::json before;  // null when the field is absent in BEFORE
    nlohmann::json after;   // null when the field is absent in AFTER
};

// One object that did not stay constant.
struct ObjectResult {
    std::uint32_t tag = 0;
    int type = 0;
    int subtype = 0;
    std::string kind;    // "note", "dimension", "view", ...
    Outcome outcome = Outcome::changed;
    std::string status;  // the library's status name where it gave one (e.g. "text_wrong")
    std::vector<std::string> texts;  // the library's failure texts, in order
    std::vector<FieldDiff> fields;   // the part-file fields that differ
};

// The library's counts, as it printed them.
struct Counts {
    int tested = 0;
    int deleted = 0;
    int changed = 0;
    int created = 0;
};

struct CheckResult {
    bool constant = false;  // the library's verdict
    Counts counts;
    std::vector<ObjectResult> objects;  // in the order the check met them
    std::string before;                 // part file paths as given
    std::string after;
    std::string mode;         // "additional-views", "additional" or "plain"
    std::string report_path;  // absolute; empty when no report was written
    std::string log_path;     // absolute; empty when the log stayed in memory
};

}  // namespace kestal_check
