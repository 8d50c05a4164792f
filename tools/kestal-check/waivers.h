/*
 * Waivers: known, accepted changes a QA team lives with. A waiver file
 * (format "kestal-waivers/1") lists, for a pair name or glob and an object's
 * tag, optionally one field path or one status, the reason and an optional
 * last day. An object a live waiver matches is reported as waived and does not
 * fail its pair.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch_result.h"

namespace kestal_check {

struct Waiver {
    std::string pair;  // a pair name or a glob (fnmatch: * ? [...])
    std::uint32_t tag = 0;
    std::optional<std::string> field;   // JSON Pointer: the waiver covers this field and below
    std::optional<std::string> status;  // the library's status name, or deleted/changed/created
    std::string reason;
    std::optional<std::string> expires;  // YYYY-MM-DD, the last day it applies
    bool expired = false;                // past its last day today
    std::string entry;                   // as written, compact JSON, for the outputs
};

// A waiver file that cannot be used: the message names the file, the place
// (JSON Pointer, or line and column) and what is wrong.
class WaiverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WaiverSet {
    std::string file;
    std::string digest;
    std::vector<Waiver> waivers;
    // Each waiver's tag and index, sorted: the waivers of a tag in their
    // order, found without a look at the others.
    std::vector<std::pair<std::uint32_t, int>> by_tag;
};

// Reads and strictly checks a waiver file; a waiver whose last day is before
// today (UTC) is expired. The file's text, when asked for, is the very text
// checked.
WaiverSet read_waivers(const std::string& path, std::chrono::year_month_day today,
                       std::string* text_out = nullptr);
WaiverSet parse_waivers(const std::string& text, const std::string& file,
                        std::chrono::year_month_day today);

// Applies the live waivers to a pair that has a single-check result: fills
// pair.waived, counts the uses in uses (one per waiver, same order), and turns
// a violated pair whose every failing object is waived into a waived one.
void apply_waivers(const WaiverSet& set, PairResult& pair, std::vector<int>& uses);

}  // namespace kestal_check
