/*
 * What a batch (or a merge of its shards) says about its pairs, all from one
 * BatchResult: the batch JSON (kestal-batch/2), the JUnit file, the workflow
 * commands, the HTML index and the summary; reading a batch's JSON back; and
 * the shard a pair belongs to. Defined in batch_report.cpp.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_result.h"
#include "hostsim/strict_json.h"

namespace kestal_check {

// The outputs of a batch (or of a merge): JSON (kestal-batch/2), JUnit, the
// HTML index and the summary table. Files go through the output writer; the
// write_ forms put the same text on a stream a pair at a time, so that a
// merge of many pairs never holds a whole output.
nlohmann::ordered_json batch_json(const BatchResult& batch);
void write_batch_json(const BatchResult& batch, std::ostream& out);  // as dump_json(batch_json())
nlohmann::ordered_json pair_json(const PairResult& pair);            // one element of "pairs"
std::string batch_junit(const BatchResult& batch);
void write_batch_junit(const BatchResult& batch, std::ostream& out);
// The index links each pair's page under its root, relative to html_path.
std::string batch_html(const BatchResult& batch, const std::string& html_path);
void write_batch_html(const BatchResult& batch, const std::string& html_path, std::ostream& out);
// The summary lists under "not passing" each failing object of each pair, up
// to show objects (a pair without any counts as one), then how many more.
std::string batch_summary(const BatchResult& batch, std::size_t show);
// One ::error workflow command per failing object of every pair (the single
// check's annotations, titles naming the pair), one per pair that fails
// without a failing object; a tolerated object is a ::notice.
std::string batch_github(const BatchResult& batch);
// Reads a batch JSON back (for merge); throws std::runtime_error naming what is wrong.
BatchResult batch_from_json(const nlohmann::ordered_json& document, const std::string& file);
// The same in two steps, for a reader that takes the pairs one at a time:
// all but the pairs (the document's "pairs" is not looked at), then pair i
// of "pairs" as read in the light of the rest (head).
BatchResult batch_head_from_json(const nlohmann::ordered_json& document, const std::string& file);
PairResult pair_from_json(const nlohmann::ordered_json& pair, std::size_t i,
                          const BatchResult& head, const std::string& file);

// pair_from_json of pair i's text (valid JSON, checked whole by the strict
// reader first) within limits, its result held as compact text
// (PairResult::result_text) beside the document of the rest, so that no
// document of all its objects is made; throws std::runtime_error naming
// what is wrong.
PairResult pair_from_text(std::string_view text, std::size_t i, const BatchResult& head,
                          const std::string& file, const hostsim::StrictJsonLimits& limits);
// The same of a text written by compact_pair_text, whose string becomes the
// result's text (no second copy of it is made).
PairResult pair_from_compact_text(std::string text, std::size_t i, const BatchResult& head,
                                  const std::string& file, const hostsim::StrictJsonLimits& limits);
// Holds compact (a result's text as redump_json writes it compact) as the
// pair's result: result_text, and result the document of all but its objects.
void hold_result_text(PairResult& pair, std::string compact);
// A pair as an element of the batch JSON's "pairs", compact, as
// pair_json(pair).dump(-1) would write it, its result from its text when
// held so.
std::string compact_pair_text(const PairResult& pair);
// Appends to out what json::parse(text).dump(indent) would write at
// current_indent (dump's own argument), without the document: for a text
// known to be valid JSON with no key twice. The stream form writes it as it
// goes.
void redump_json(std::string_view text, int indent, int current_indent, std::string& out);
void redump_json(std::string_view text, int indent, int current_indent, std::ostream& out);

// The text (valid JSON, checked whole by the strict reader first) with the
// list that is the value of its root member key emptied, its elements' spans
// (offset and length) in *list; the text as it is when that is no list. The
// elements can then be read one at a time.
std::string without_list(std::string_view t, std::string_view key,
                         std::vector<std::pair<std::size_t, std::size_t>>* list);

// Where a batch JSON's pairs are in its text, so that they can be read one
// at a time: the text is known to be valid JSON (checked whole by the strict
// reader first), so a scan of its brackets and strings finds them. A "pairs"
// that is not an array stays in the head as what the reader refuses (an
// object as one of a single member, or none).
struct ShardText {
    std::string head;  // the text with the pairs' array emptied
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // offset and length of each
};
ShardText split_shard(std::string_view text);

// A batch JSON file opened for reading a pair at a time: read within
// max_bytes (a regular file only), checked whole by the strict reader, split,
// and its head read. Throws std::runtime_error naming the file ("cannot read
// WHAT: ...") or the strict reader's message.
struct BatchText {
    std::string text;
    ShardText split;
    nlohmann::ordered_json head;
};
BatchText open_batch_text(const std::string& file, const std::string& what, std::size_t max_bytes);

// Reads a batch's or merge's JSON file through the strict reader, a pair at
// a time; what names it in messages ("the result"). Throws
// std::runtime_error naming the file and what is wrong; digest, when asked
// for, is that of the file's bytes. keep, when given, gets each pair as it
// is read and may drop what its caller does not need of it, so that the
// pairs held stay small.
BatchResult read_batch_file(const std::string& file, const std::string& what,
                            std::string* digest = nullptr,
                            const std::function<void(PairResult&)>& keep = nullptr);

// The shard (1..count) a pair belongs to, from its unique directory name.
int shard_of(const std::string& dir, int count);

}  // namespace kestal_check
