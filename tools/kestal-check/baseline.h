/*
 * A batch against a baseline (--baseline PREVIOUS.json, an earlier batch's or
 * merge's JSON): which objects are new and which known, which known ones
 * moved further, what was fixed and which pairs are gone (the rules are in
 * batch_result.h, beside the model they fill).
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// A pair of the baseline, with its result's objects by tag (those of one
// tag in the list's order) for a comparison to find each of today's.
struct ThenPair {
    const PairResult* pair = nullptr;
    std::vector<std::pair<std::uint32_t, const nlohmann::ordered_json*>> objects;
};

// apply_baseline a pair at a time, for pairs not held together (a merge's):
// compare each pair of the batch once, then finish; mark gives a pair its
// since again when it is read once more.
class BaselineComparison {
public:
    BaselineComparison(const Baseline& baseline, const BatchResult& batch);
    void compare(PairResult& pair);     // fills since, counts what it finds
    void mark(PairResult& pair) const;  // fills since only
    // The pair of that name in the baseline; null when it has none.
    const PairResult* then_of(const std::string& name) const;
    // What was found, with the baseline's pairs that are not in_list (and
    // are in batch's shard of the list) gone.
    BaselineUse finish(const std::function<bool(const std::string&)>& in_list,
                       const BatchResult& batch);

private:
    const ThenPair* find(const std::string& name) const;

    const BatchResult* then_;
    std::map<std::string, ThenPair> by_name_;
    BaselineUse use_;
};

}  // namespace kestal_check
