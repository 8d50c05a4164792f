/*
 * kestal-check batch: many before/after pairs, each checked by its own child
 * process (this very binary, run as a single check), in parallel, with a
 * timeout; the pairs' results gathered into one summary, JSON, JUnit and HTML
 * index. Shards split a corpus over machines; `merge` joins their JSON.
 *
 * What `merge` shares with `batch` to write a batch's files is declared
 * here; what those files say, and reading them back, is batch_report.h;
 * the model of a batch's results is batch_result.h.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch_result.h"

namespace kestal_check {

// Writes the batch's JSON, JUnit and HTML files that are asked for.
bool write_batch_outputs(const BatchResult& batch, const std::optional<std::string>& json_file,
                         const std::optional<std::string>& junit_file,
                         const std::optional<std::string>& html_file);

// A pair's record (outcome.json in the pair's directory dir), read back
// within the limit fit for its kind; null when it is missing, too large, too
// deep or not JSON. The batch's --resume and a night's merge job read it alike.
nlohmann::ordered_json read_pair_record(const std::string& dir);

// Where shard K of a night's batch writes: its --out and its --json.
struct ShardPlaces {
    std::string out, json;
};

// What the batch would refuse before running anything, for each of COUNT
// tasks that run it with ARGS (its options after "batch", but --shard, --out
// and --json) and shard K's places: the batch's own message, one line; empty
// when no task would refuse. A night that every task would refuse is
// refused so before it is submitted.
std::string night_refusal(const std::vector<std::string>& args, int count,
                          const std::function<ShardPlaces(int)>& places);

}  // namespace kestal_check
