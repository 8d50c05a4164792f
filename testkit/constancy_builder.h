/*
 * The test kit's constancy scenarios: the fuzzer's bytes (or any bytes)
 * choose a part, a recording mode, the settings and a set of mutations of
 * the part, and record what the check must answer. The constancy fuzz
 * target runs and judges them; the output-equivalence check builds its
 * constancy cases from its corpus with the same builder.
 */
#ifndef KESTAL_TESTKIT_CONSTANCY_BUILDER_H
#define KESTAL_TESTKIT_CONSTANCY_BUILDER_H

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "hostsim/hostsim.h"

namespace testkit {

enum Mode { kPlain, kAdditional, kAdditionalViews, kNotConstViews, kModeCount };
extern const char* const kModeNames[kModeCount];

// What the check must answer, and what happened, for the failure report.
struct Expect {
    std::set<tag_t> changed;
    int deleted = 0, created = 0, deleted_25_6 = 0, created_25_6 = 0;
    int recorded = 0;  // entries the recording makes
};

// The input's first byte says how many of the following bytes choose the
// mode, the settings and the mutations (ops); the rest build the part (gen).
// Kept apart, the part's size cannot starve the mutations of bytes.
struct Scenario {
    Scenario(const uint8_t* data, size_t size)
        : ops(data + (size ? 1 : 0), ops_size(data, size)),
          gen(data + (size ? 1 : 0) + ops_size(data, size),
              size - (size ? 1 : 0) - ops_size(data, size)) {}
    static size_t ops_size(const uint8_t* data, size_t size) {
        return size ? std::min<size_t>(size - 1, 8 + data[0] % 120) : 0;
    }
    FuzzedDataProvider ops, gen;
    Mode mode = kPlain;
    hostsim::Part before, after;
    std::set<tag_t> tags;     // every tag of both states
    std::set<tag_t> touched;  // objects that already carry a change or are gone
    Expect expect;
    std::ostringstream story;  // what was built and done, for a failure
    int next_attribute = 0;

    bool additional() const { return mode != kPlain; }
    bool views() const { return mode == kAdditionalViews || mode == kNotConstViews; }
};

// Ends the run with what went wrong, the mode, the scenario's story and the
// host log on standard error.
[[noreturn]] void fail(Scenario& s, const std::string& what);

// What the input chooses besides the part and its mutations.
struct Settings {
    bool write_report = false;
    int checking_level = 0;
    bool debug = false;  // the update diagnostics switched on (64-bit build)
    bool dump = false;   // and their data dump
    float tolerance = 0.1f;
};

// The mode, the settings, the before state and the mutated after state, all
// from the scenario's bytes.
Settings build(Scenario& s);

}  // namespace testkit

#endif
