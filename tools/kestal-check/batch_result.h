/*
 * The model of a batch's results, shared by the batch, merge, the waivers
 * and the outputs: how each pair ended, what was waived, and the batch as a
 * whole. It names nothing of the units that fill or write it.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestal_check {

// How a pair ended, worst last (the batch's exit status follows the worst).
// waived: violated, but every failing object is waived; it passes.
enum class PairOutcome { constant, waived, violated, bad_input, host_error, timed_out, crashed };

const char* outcome_name(PairOutcome outcome);  // "constant", "waived", ..., "crashed"
bool outcome_from_name(const std::string& name, PairOutcome* outcome);
int outcome_rank(PairOutcome outcome);  // constant 0 ... crashed 6
// 0 constant or waived, 1, 2, 3 as a single check; 4 crashed or timed out.
int outcome_exit_status(PairOutcome outcome);
// Whether a pair with this outcome passes (constant or waived).
bool outcome_passes(PairOutcome outcome);

// One object of a pair whose change a waiver accepts.
struct WaivedObject {
    std::uint32_t tag = 0;
    std::string outcome;  // deleted, changed or created
    std::string reason;
    std::vector<int> waivers;  // indexes into the waiver file's list
};

// A pair's single-check result kept as text (a merge's pairs, read back
// from where it put them): the result compact, as a dump of its document
// writes it, and where each element of its "objects" lies in it. Its
// objects are then read one at a time, never all as one document.
struct ResultText {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> objects;  // offset and length of each
};

// One pair as a batch's outputs describe it.
struct PairResult {
    std::string name;    // the pair's name (unique in the batch)
    std::string dir;     // its output directory, relative to the batch's output directory
    std::string before;  // part file paths as the child was given them
    std::string after;
    PairOutcome outcome = PairOutcome::crashed;  // after waivers
    double seconds = 0;
    std::string signal;  // the signal that ended a crashed child ("SIGSEGV"), else empty
    std::string error;   // what went wrong for bad input, host error, crash or timeout
    std::string node;    // the node whose child checked it (its record's); empty when none
    std::string before_digest, after_digest;  // of the bytes checked; empty when unknown
    std::vector<WaivedObject> waived;
    std::string since;              // against a baseline, a pair that does not pass; else empty
    nlohmann::ordered_json result;  // the child's single-check JSON; null when there is none
    // When set, the whole result is this text, and result holds all of it
    // but the elements of its "objects" (an empty list there).
    std::shared_ptr<const ResultText> result_text;
    // The output directory its dir lies in, as this run finds it (the batch's
    // OUT, or for a merge its shard's recorded OUT or --pairs-root); empty
    // when unknown. Only the HTML index uses it; the JSON keeps the batch's.
    std::string root;
};

// A waiver as a batch reports it: its place in the file, whether it is past
// its date and how many objects it waived.
struct WaiverUse {
    int index = 0;
    std::string waiver;  // the entry as written, compact JSON (a third of a document's memory)
    bool expired = false;
    int used = 0;
};

// Against a baseline (--baseline: an earlier batch's or merge's JSON) every
// object of a pair's result that did not stay constant carries "since" in
// the batch's outputs, written into the object of PairResult::result:
// "known" when the baseline's result of the same pair holds the same tag with
// the same outcome, status and set of differing fields (each named by its
// path relative to the object, a field outside it by its own path), else
// "new". A known object whose values moved further carries "changed_again":
// true, and each field that moved a "baseline": {"before", "after"} with the
// baseline's values. A pair that does not pass carries "since" too: known
// when the baseline holds it with the same outcome and none of its objects is
// new.
constexpr const char* since_new = "new";
constexpr const char* since_known = "known";

// An object's or a pair's "since" ("new", "known"), or empty (no baseline).
std::string since_of(const nlohmann::ordered_json& object);
bool changed_again(const nlohmann::ordered_json& object);

// What failed in the baseline and passes now, among the pairs this run
// checks: a whole pair (tag 0), or an object of a pair that still fails for
// others. outcome is the baseline's (a pair's or an object's).
struct BaselineFixed {
    std::string pair;
    std::uint32_t tag = 0;
    std::string kind;  // an object's kind; empty for a pair
    std::string outcome;
};

// A pair of the baseline that today's pair list no longer holds.
struct BaselineGone {
    std::string pair;
    std::string outcome;  // its outcome in the baseline
};

// The baseline a batch or merge was compared with, and what it found.
struct BaselineUse {
    std::string file;          // as given
    std::string digest;        // of the file's bytes: the shards of a night name the same
    std::string pairs_digest;  // the baseline's pair list
    // What makes it another run than this one ("another pair list", "other
    // options", "an older field granularity", "only shard K/N"); it is used
    // all the same.
    std::vector<std::string> differences;
    // Objects that do not pass (not tolerated, not waived) by their since.
    std::size_t new_objects = 0, known = 0, changed_again = 0;
    std::vector<BaselineFixed> fixed;  // sorted by pair, then tag
    std::vector<BaselineGone> gone;    // sorted by pair
};

// --fail-on: any failing pair fails the batch, or only what is new (a
// violated pair whose failing objects are all known passes; bad input, host
// errors, timeouts and crashes always fail).
enum class FailOn { any, new_only };
const char* fail_on_name(FailOn fail_on);  // "any", "new"

// The batch JSON's format: written as batch_format; a merge reads /1 too.
constexpr const char* batch_format = "kestal-batch/2";

// Pairs not held in memory all at once (a merge's, read back from where it
// put its shards' pairs): replayed in order, as often as an output needs
// them, with the counts over all of them known beforehand.
class PairSource {
public:
    virtual ~PairSource() = default;
    virtual std::size_t size() const = 0;
    // Calls visit with each pair in turn; the pair lives only for the call.
    virtual void each(const std::function<void(const PairResult&)>& visit) const = 0;
    // outcome_counts and batch_exit_status over every pair.
    virtual std::map<std::string, std::size_t> counts() const = 0;
    virtual int exit_status() const = 0;
};

struct BatchResult {
    std::string format = batch_format;  // as read back; what a batch writes
    int shard_index = 1;                // K of --shard K/N; 1/1 for an unsharded batch
    int shard_count = 1;
    std::string pairs_digest;          // digest of the whole pair list, all shards
    std::size_t total_pairs = 0;       // pairs in the whole list
    std::vector<std::string> options;  // the single-check options every pair ran with
    std::string out;                   // the absolute OUT of a batch; empty for a merge
    double timeout = 0;                // --timeout in seconds; 0: none
    std::string waivers_file;          // as given; empty without waivers
    std::string waivers_digest;        // digest of the waiver file's bytes
    std::vector<WaiverUse> waivers;
    double seconds = 0;  // wall time of the batch (for a merge, the sum of the shards')
    int jobs = 0;        // -j of the run; 0 for a merge
    int merged_shards = 0;
    FailOn fail_on = FailOn::any;
    std::optional<BaselineUse> baseline;  // with --baseline
    std::vector<PairResult> pairs;        // sorted by name
    // When set, the pairs come from here and `pairs` is empty.
    std::shared_ptr<const PairSource> source;
};

// The batch's pairs in order, wherever they are held; use these rather than
// `pairs`, so that an output serves a merge as it serves a batch.
std::size_t pair_count(const BatchResult& batch);
void for_each_pair(const BatchResult& batch, const std::function<void(const PairResult&)>& visit);

// Calls visit with each element of the "objects" of a pair's result, in
// order, wherever the result is held (result, or result_text); none when it
// has no such list.
void for_each_object(const PairResult& pair,
                     const std::function<void(const nlohmann::ordered_json&)>& visit);
// The same, for change to change each element in place: one held as text is
// parsed alone, changed and written back compact, the pair's text made anew
// with where each element now lies, so that no document of all of them is
// made.
void change_each_object(PairResult& pair,
                        const std::function<void(nlohmann::ordered_json&)>& change);

// Why a pair's outcome contradicts its own single-check result (constant or
// violated beside a result whose verdict says otherwise, with nothing waived
// to explain it); empty when they agree.
std::string outcome_contradiction(PairOutcome outcome, const nlohmann::ordered_json& result,
                                  bool waived);

// Why a pair record read back from a batch's JSON contradicts itself: its
// outcome and its result (outcome_contradiction), or its since "known"
// beside a failing object of its own that is new. Empty when it agrees.
std::string record_contradiction(const PairResult& pair);

// Counts of each outcome (pairs), and "waived_objects".
std::map<std::string, std::size_t> outcome_counts(const BatchResult& batch);
// Whether a pair fails the batch under its --fail-on (a since "known" counts
// only in a batch compared with a baseline).
bool pair_fails(const BatchResult& batch, const PairResult& pair);
// The worst exit status of the pairs that fail the batch; 0 when none does.
int batch_exit_status(const BatchResult& batch);

}  // namespace kestal_check
