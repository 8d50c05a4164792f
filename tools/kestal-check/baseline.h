/*
 * A batch against a baseline (--baseline PREVIOUS.json, an earlier batch's or
 * merge's JSON): which objects are new and which known, which known ones
 * moved further, what was fixed and which pairs are gone (the rules are in
 * batch_result.h, beside the model they fill).
 */
#pragma once

#include <set>
#include <string>

#include "batch_result.h"

namespace kestal_check {

struct Baseline {
    std::string file;    // as given
    std::string digest;  // of its bytes
    BatchResult batch;
};

// Reads PREVIOUS (kestal-batch/2 or /1) through the strict reader; throws
// std::runtime_error naming the file and what is wrong.
Baseline read_baseline(const std::string& file);

// Compares batch (its pairs are those this run checks) with the baseline:
// fills every result object's and failing pair's since and batch.baseline.
// all_names is today's whole pair list; a baseline pair missing from it is
// gone when it belongs to this run's shard of that list.
void apply_baseline(const Baseline& baseline, const std::set<std::string>& all_names,
                    BatchResult& batch);

// Sorts the fixed list by pair and tag and the gone list by pair, as the
// outputs give them.
void sort_baseline_lists(BaselineUse& use);

}  // namespace kestal_check
