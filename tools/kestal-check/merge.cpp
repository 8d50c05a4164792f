/*
 * kestal-check merge: joins the JSON results of the shards of one batch into
 * one summary, JSON and JUnit file, as one unsharded run would have written
 * them (but for the timings). It refuses a set of shards that is not exactly
 * one whole: a shard missing or given twice, or one of another pair list, of
 * other options or of another waiver file.
 *
 * A night's shards together may hold far more than memory: the merge reads
 * one shard at a time, one pair at a time, keeps of each shard only its head
 * (all but the pairs), and puts the pairs it read in a temporary file, each
 * shard's sorted by name; the outputs replay them from there in the order of
 * the whole. So its memory is bounded by the largest shard, not the total.
 */
// The kept pairs' file may pass 2 GB in a 32-bit build too.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "baseline.h"
#include "batch.h"
#include "batch_report.h"
#include "commands.h"
#include "hostsim/strict_json.h"
#include "options.h"
#include "output_files.h"
#include "provenance.h"
#include "text.h"

namespace kestal_check {

namespace {

using json = nlohmann::ordered_json;

// A shard's JSON holds every pair's single-check result, so its size limit
// is one of sanity; its depth is the part files'.
const hostsim::StrictJsonLimits shard_limits{1u << 30};

// ---------------------------------------------------------------- the pairs, kept aside

// The temporary file of the pairs failing: no fault of the input.
struct KeepError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One pair as kept aside: its order key and its JSON (pair_json, compact).
struct KeptPair {
    std::string name, dir, body;
};

// The temporary file that holds the pairs read so far, one run of records
// per shard, each run sorted by name; the pairs are replayed from it in the
// order of the whole (a merge of the runs). It has no name on disk: it goes
// with the process.
class KeptPairs : public PairSource {
public:
    ~KeptPairs() override {
        if (fd_ >= 0) close(fd_);
    }

    // Makes the file in $TMPDIR (else /tmp); the reason when it cannot.
    std::string open() {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/kestal-merge-XXXXXX";
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0)
            return "cannot make a temporary file in " + name.substr(0, name.rfind('/')) + ": " +
                   std::strerror(errno);
        unlink(name.c_str());
        return "";
    }

    // Appends one shard's pairs as a run, in name order; the reason when it
    // cannot.
    std::string add_run(std::vector<KeptPair>& pairs) {
        std::sort(pairs.begin(), pairs.end(), [](const KeptPair& a, const KeptPair& b) {
            return std::tie(a.name, a.dir) < std::tie(b.name, b.dir);
        });
        Run run{end_, end_, ""};
        std::string block;
        for (KeptPair& pair : pairs) {
            for (std::string* part : {&pair.name, &pair.dir, &pair.body}) {
                const std::uint64_t size = part->size();
                block.append(reinterpret_cast<const char*>(&size), sizeof size);
                // A large part is written as it is, not copied into the block.
                if (part->size() >= (1u << 20)) {
                    if (std::string problem = write_all(block); !problem.empty()) return problem;
                    block.clear();
                    if (std::string problem = write_all(*part); !problem.empty()) return problem;
                    *part = std::string();
                } else {
                    block += *part;
                }
            }
            pair.body = std::string();  // written: what the shard held goes as it goes
            if (block.size() >= (1u << 20) || &pair == &pairs.back()) {
                if (std::string problem = write_all(block); !problem.empty()) return problem;
                block.clear();
            }
        }
        run.end = end_;
        runs_.push_back(run);
        return "";
    }

    // What every pair adds to the counts.
    void count(const PairResult& pair) {
        ++size_;
        ++counts_[outcome_name(pair.outcome)];
        counts_["waived_objects"] += pair.waived.size();
    }
    void start_counts(const std::map<std::string, std::size_t>& zero) { counts_ = zero; }
    // What is done to each pair read back before it is shown (its since
    // against a baseline), and the exit status once known.
    void set_change(std::function<void(PairResult&)> change) { change_ = std::move(change); }
    void set_exit_status(int status) { exit_status_ = status; }
    // Where the pages of the pairs of the run'th shard lie (PairResult::root).
    void set_root(std::size_t run, std::string root) { runs_.at(run).root = std::move(root); }

    std::size_t size() const override { return size_; }
    std::map<std::string, std::size_t> counts() const override { return counts_; }
    int exit_status() const override { return exit_status_; }

    void each(const std::function<void(const PairResult&)>& visit) const override {
        each_changeable([&](PairResult& pair) { visit(pair); });
    }

    // each, with the pair to change.
    void each_changeable(const std::function<void(PairResult&)>& visit) const {
        const BatchResult format;  // the pairs were kept in this tool's own format
        walk([&](std::size_t run, KeptPair& kept) {
            PairResult pair = pair_from_compact_text(std::move(kept.body), 0, format,
                                                     "the kept pairs", shard_limits);
            pair.root = runs_[run].root;
            if (change_) change_(pair);
            visit(pair);
        });
    }

    // A pair name that two runs (shards) hold, and the two runs in their
    // order; none when every name is in one run only. Read without parsing
    // a pair.
    struct SharedName {
        std::string name;
        std::size_t run, other;
    };
    std::optional<SharedName> shared_name() const {
        std::optional<SharedName> found;
        std::optional<std::pair<std::string, std::size_t>> last;
        walk([&](std::size_t run, KeptPair& kept) {
            if (!found && last && last->first == kept.name)
                found =
                    SharedName{kept.name, std::min(last->second, run), std::max(last->second, run)};
            last.emplace(kept.name, run);
        });
        return found;
    }

private:
    struct Run {
        std::uint64_t begin, end;
        std::string root;
    };

    // Calls visit with every kept pair and its run, in the order of the
    // whole (a merge of the runs by name and directory).
    void walk(const std::function<void(std::size_t, KeptPair&)>& visit) const {
        std::vector<Reader> readers;
        readers.reserve(runs_.size());
        for (const Run& run : runs_) readers.push_back(Reader{fd_, run.begin, run.end, {}, {}, 0});
        auto later = [&](std::size_t a, std::size_t b) {
            return std::tie(readers[a].pair.name, readers[a].pair.dir) >
                   std::tie(readers[b].pair.name, readers[b].pair.dir);
        };
        std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
        for (std::size_t i = 0; i < readers.size(); ++i)
            if (readers[i].next()) heads.push(i);
        while (!heads.empty()) {
            const std::size_t i = heads.top();
            heads.pop();
            visit(i, readers[i].pair);
            if (readers[i].next()) heads.push(i);
        }
    }

    // One run read back in order, through a buffer.
    struct Reader {
        int fd;
        std::uint64_t at, end;
        KeptPair pair;
        std::string buffer;
        std::size_t used = 0;

        bool next() {
            if (at == end && used == buffer.size()) return false;
            for (std::string* part : {&pair.name, &pair.dir, &pair.body}) {
                std::uint64_t size = 0;
                take(reinterpret_cast<char*>(&size), sizeof size);
                part->resize(size);
                take(part->data(), size);
            }
            return true;
        }
        void take(char* into, std::size_t n) {
            while (n > 0) {
                if (used == buffer.size()) fill();
                const std::size_t piece = std::min(n, buffer.size() - used);
                std::memcpy(into, buffer.data() + used, piece);
                used += piece;
                into += piece;
                n -= piece;
            }
        }
        void fill() {
            buffer.resize(std::size_t(std::min<std::uint64_t>(end - at, 1u << 16)));
            used = 0;
            std::size_t got = 0;
            while (got < buffer.size()) {
                const ssize_t n =
                    pread(fd, buffer.data() + got, buffer.size() - got, off_t(at + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    throw KeepError(std::string("cannot read back the kept pairs: ") +
                                    (n < 0 ? std::strerror(errno) : "the file ended"));
                got += std::size_t(n);
            }
            at += got;
            if (buffer.empty()) throw KeepError("cannot read back the kept pairs");
        }
    };

    std::string write_all(const std::string& block) {
        std::size_t done = 0;
        while (done < block.size()) {
            const ssize_t n =
                pwrite(fd_, block.data() + done, block.size() - done, off_t(end_ + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                return std::string("cannot keep the pairs in a temporary file: ") +
                       std::strerror(errno);
            done += std::size_t(n);
        }
        end_ += done;
        return "";
    }

    int fd_ = -1;
    std::uint64_t end_ = 0;
    std::vector<Run> runs_;
    std::size_t size_ = 0;
    std::map<std::string, std::size_t> counts_;
    int exit_status_ = 0;
    std::function<void(PairResult&)> change_;
};

// ---------------------------------------------------------------- the shards

// A shard as the merge keeps it: its head, how many pairs it held, and the
// first of them that cannot be merged (said only once the shards are known
// to be one whole).
struct Shard {
    std::string file;
    BatchResult batch;  // all but the pairs
    std::size_t pairs = 0;
    std::string problem;
};

// The shard as --shard K/N spells it: index 2 of 4 gives "2/4".
std::string shard_text(const BatchResult& b) {
    return std::to_string(b.shard_index) + "/" + std::to_string(b.shard_count);
}

// The baseline a shard was compared with, for messages and comparison: its
// file and digest, or "no baseline".
std::string baseline_name(const BatchResult& b) {
    return b.baseline ? b.baseline->file + " (" + b.baseline->digest + ")" : "no baseline";
}

// Why a pair cannot be in the merge of its shard; empty when it can. dirs:
// the shard's pairs' directories so far.
std::string pair_problem(const Shard& s, const PairResult& pair, std::set<std::string>& dirs) {
    std::string dir = pair.dir.rfind("pairs/", 0) == 0 ? pair.dir.substr(6) : pair.dir;
    if (shard_of(dir, s.batch.shard_count) != s.batch.shard_index)
        return s.file + ": the pair " + pair.name + " does not belong to shard " +
               shard_text(s.batch);
    // Another shard cannot hold it: a directory belongs to one shard only.
    if (!dirs.insert(dir).second)
        return s.file + ": the pair " + pair.name + " is in another shard too";
    if (std::string why = record_contradiction(pair); !why.empty())
        return s.file + ": the pair " + pair.name + " is " + why;
    return "";
}

// Reads one shard, a pair at a time, putting its pairs aside in kept and
// counting them there.
Shard read_shard(const std::string& file, KeptPairs& kept) {
    BatchText opened = open_batch_text(file, "the shard's JSON", shard_limits.max_bytes);
    const std::string& text = opened.text;
    const ShardText& split = opened.split;
    Shard shard{file, batch_from_json(opened.head, file), 0, ""};
    std::set<std::string> dirs, names;
    std::vector<KeptPair> pairs;
    pairs.reserve(split.pairs.size());
    for (std::size_t i = 0; i < split.pairs.size(); ++i) {
        const auto [at, length] = split.pairs[i];
        const PairResult pair = pair_from_text(std::string_view(text).substr(at, length), i,
                                               shard.batch, file, shard_limits);
        if (shard.problem.empty() && !names.insert(pair.name).second)
            shard.problem = file + ": the pair " + one_line(pair.name) + " is listed twice";
        if (shard.problem.empty()) shard.problem = pair_problem(shard, pair, dirs);
        kept.count(pair);
        pairs.push_back(KeptPair{pair.name, pair.dir, compact_pair_text(pair)});
    }
    shard.pairs = pairs.size();
    opened.text = std::string();
    if (std::string problem = kept.add_run(pairs); !problem.empty()) throw KeepError(problem);
    return shard;
}

// The shards must be the N slices of one batch, each once, every pair in the
// shard it belongs to, once, and all of them there. kept holds their pairs,
// a run per shard in the order of shards.
void check_whole(const std::vector<Shard>& shards, const KeptPairs& kept) {
    const Shard& first = shards.front();
    std::map<int, const Shard*> seen;
    for (const Shard& s : shards) {
        if (s.batch.shard_count != first.batch.shard_count)
            throw std::runtime_error(s.file + " is shard " + shard_text(s.batch) + " but " +
                                     first.file + " is shard " + shard_text(first.batch) +
                                     ": shards of different splits");
        if (s.batch.pairs_digest != first.batch.pairs_digest ||
            s.batch.total_pairs != first.batch.total_pairs)
            throw std::runtime_error(s.file + " is a shard of another pair list than " +
                                     first.file + " (pair list " + s.batch.pairs_digest + ", not " +
                                     first.batch.pairs_digest + ")");
        if (s.batch.format != first.batch.format)
            throw std::runtime_error(s.file + " is " + s.batch.format + " but " + first.file +
                                     " is " + first.batch.format +
                                     ": shards written by different versions of the tool; run "
                                     "the older shards again");
        if (s.batch.options != first.batch.options || s.batch.timeout != first.batch.timeout)
            throw std::runtime_error(s.file + " ran with other options than " + first.file);
        if (s.batch.waivers_digest != first.batch.waivers_digest)
            throw std::runtime_error(s.file + " used another waiver file than " + first.file);
        if (baseline_name(s.batch) != baseline_name(first.batch))
            throw std::runtime_error(s.file + " was compared with " + baseline_name(s.batch) +
                                     " but " + first.file + " with " + baseline_name(first.batch) +
                                     ": shards with different baselines");
        auto [it, fresh] = seen.emplace(s.batch.shard_index, &s);
        if (!fresh)
            throw std::runtime_error("shard " + shard_text(s.batch) +
                                     " is given twice: " + it->second->file + " and " + s.file);
    }
    std::vector<std::string> missing;
    for (int k = 1; k <= first.batch.shard_count; ++k)
        if (!seen.count(k))
            missing.push_back(std::to_string(k) + "/" + std::to_string(first.batch.shard_count));
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
        throw std::runtime_error("shard" + std::string(missing.size() > 1 ? "s " : " ") + list +
                                 (missing.size() > 1 ? " are" : " is") + " missing");
    }
    std::size_t count = 0;
    for (const Shard& s : shards) {
        if (!s.problem.empty()) throw std::runtime_error(s.problem);
        count += s.pairs;
    }
    // A pair in two shards would be counted twice (and another left out).
    if (auto shared = kept.shared_name())
        throw std::runtime_error("the pair " + one_line(shared->name) + " is in two shards: " +
                                 shards[shared->run].file + " and " + shards[shared->other].file);
    if (count != first.batch.total_pairs)
        throw std::runtime_error("the shards hold " + std::to_string(count) +
                                 " pairs, the list has " + std::to_string(first.batch.total_pairs));
}

// The merged batch but for its pairs, which come from kept.
BatchResult merged_batch(const std::vector<Shard>& shards, std::shared_ptr<const KeptPairs> kept) {
    BatchResult merged;
    const BatchResult& first = shards.front().batch;
    merged.shard_index = 1;
    merged.shard_count = 1;
    merged.pairs_digest = first.pairs_digest;
    merged.total_pairs = first.total_pairs;
    merged.options = first.options;
    merged.timeout = first.timeout;
    merged.waivers_file = first.waivers_file;
    merged.waivers_digest = first.waivers_digest;
    merged.waivers = first.waivers;
    for (WaiverUse& use : merged.waivers) use.used = 0;
    merged.merged_shards = int(shards.size());
    std::vector<long long> used(merged.waivers.size(), 0);
    // Where each index stands in the list: a file of 10^5 waivers is not
    // searched for each use of each shard.
    std::unordered_map<int, std::vector<std::size_t>> places;
    for (std::size_t i = 0; i < merged.waivers.size(); ++i)
        places[merged.waivers[i].index].push_back(i);
    for (const Shard& s : shards) {
        merged.seconds += s.batch.seconds;
        for (const WaiverUse& use : s.batch.waivers)
            if (auto it = places.find(use.index); it != places.end())
                for (std::size_t i : it->second) used[i] += use.used;
    }
    // Sums of edited values can pass what the JSON can hold (a time of
    // inf is written as null), and the merged file would not read back.
    if (!std::isfinite(merged.seconds))
        throw std::runtime_error("the shards' seconds add up to more than a number can hold");
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (used[i] > std::numeric_limits<int>::max())
            throw std::runtime_error(
                "the shards' uses of waiver " + std::to_string(merged.waivers[i].index) +
                " add up to more than " + std::to_string(std::numeric_limits<int>::max()));
        merged.waivers[i].used = int(used[i]);
    }
    merged.source = std::move(kept);
    return merged;
}

// What a merge is given on its command line.
struct MergeOptions {
    std::vector<std::string> files;
    std::optional<std::string> json_file, junit_file, html_file;
    std::optional<std::string> baseline;
    FailOn fail_on = FailOn::any;
    std::vector<std::string> pairs_roots;  // SHARD.json=DIR
    bool quiet = false;                    // no summary on standard output
    std::string show = "50";
};

// The output directory of each shard (by its place in shards) that
// --pairs-root gives, absolute. SHARD is matched to a shard by file identity;
// the value is split at the first "=" whose left side is one (a directory may
// hold "=" too).
std::map<std::size_t, std::string> pairs_roots(const std::vector<std::string>& values,
                                               const std::vector<Shard>& shards) {
    namespace fs = std::filesystem;
    std::map<std::size_t, std::string> roots;
    for (const std::string& value : values) {
        const std::string given = "--pairs-root " + value;
        std::size_t at = value.find('=');
        if (at == std::string::npos || at == 0 || at + 1 == value.size())
            throw std::runtime_error(given + ": expected SHARD.json=DIR");
        std::optional<std::size_t> shard;
        for (; at != std::string::npos; at = value.find('=', at + 1)) {
            for (std::size_t i = 0; i < shards.size() && !shard; ++i) {
                std::error_code error;
                if (fs::equivalent(value.substr(0, at), shards[i].file, error)) shard = i;
            }
            if (shard) break;
        }
        if (!shard)
            throw std::runtime_error(given + ": " + value.substr(0, value.find('=')) +
                                     " is not one of the shards given");
        const std::string dir = value.substr(at + 1);
        std::error_code error;
        if (!fs::is_directory(dir, error))
            throw std::runtime_error(given + ": " + dir + " is not a directory");
        if (!roots.emplace(*shard, fs::absolute(dir, error).lexically_normal().string()).second)
            throw std::runtime_error(given + ": the shard " + shards[*shard].file +
                                     " has a --pairs-root already");
    }
    return roots;
}

// The night's comparison with its baseline, joined from the shards' (each
// lists the fixed and gone pairs of its own slice, so together they list the
// night's).
void join_baselines(const std::vector<Shard>& shards, BatchResult& merged) {
    if (!shards.front().batch.baseline) return;
    BaselineUse use = *shards.front().batch.baseline;
    use.new_objects = use.known = use.changed_again = 0;
    use.fixed.clear();
    use.gone.clear();
    for (const Shard& s : shards) {
        const BaselineUse& part = *s.batch.baseline;
        use.new_objects += part.new_objects;
        use.known += part.known;
        use.changed_again += part.changed_again;
        use.fixed.insert(use.fixed.end(), part.fixed.begin(), part.fixed.end());
        use.gone.insert(use.gone.end(), part.gone.begin(), part.gone.end());
    }
    sort_baseline_lists(use);
    merged.baseline = std::move(use);
}

// A merge from its parsed options to its exit status.
int run_merge(const MergeOptions& o) {
    std::vector<Shard> shards;
    auto kept = std::make_shared<KeptPairs>();
    std::optional<Baseline> baseline;
    std::map<std::size_t, std::string> roots;
    BatchResult merged;
    try {
        if (std::string problem = kept->open(); !problem.empty()) throw KeepError(problem);
        kept->start_counts(outcome_counts(BatchResult{}));
        for (const std::string& file : o.files) shards.push_back(read_shard(file, *kept));
        check_whole(shards, *kept);
        roots = pairs_roots(o.pairs_roots, shards);
        if (o.baseline) {
            baseline = read_baseline(*o.baseline);
            const BatchResult& first = shards.front().batch;
            if (first.baseline && first.baseline->digest != baseline->digest)
                throw std::runtime_error(shards.front().file + " was compared with " +
                                         baseline_name(first) + ", not with --baseline " +
                                         *o.baseline + " (" + baseline->digest + ")");
        }
        std::vector<NamedPath> outputs, inputs;
        if (o.json_file) outputs.push_back({"--json", *o.json_file});
        if (o.junit_file) outputs.push_back({"--junit", *o.junit_file});
        if (o.html_file) outputs.push_back({"--html", *o.html_file});
        for (const std::string& file : o.files) inputs.push_back({"the shard", file});
        if (o.baseline) inputs.push_back({"the baseline", *o.baseline});
        const std::string refused = refuse_outputs(outputs, inputs);
        if (!refused.empty()) throw std::runtime_error(refused);
        merged = merged_batch(shards, kept);
    } catch (const KeepError& e) {
        std::cerr << "kestal-check merge: " << one_line(e.what()) << "\n";
        return 3;
    } catch (const std::runtime_error& e) {
        std::cerr << "kestal-check merge: " << one_line(e.what()) << "\n";
        return 2;
    }

    merged.fail_on = o.fail_on;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        // Its pages lie under --pairs-root, else under the OUT it records.
        auto root = roots.find(i);
        kept->set_root(i, root != roots.end() ? root->second
                          : std::filesystem::path(shards[i].batch.out).is_absolute()
                              ? shards[i].batch.out
                              : std::string());
    }
    try {
        // A pass over the pairs for what depends on all of them: the
        // comparison with a --baseline (made afresh; else the shards' own
        // joined) and the exit status.
        std::optional<BaselineComparison> comparison;
        std::set<std::string> in_baseline;  // today's pairs the baseline holds
        if (baseline) comparison.emplace(*baseline, merged);
        // What the comparison finds is set after this pass; its since count
        // in it already.
        if (comparison && !merged.baseline) merged.baseline.emplace();
        int worst = 0;
        kept->each_changeable([&](PairResult& pair) {
            if (comparison) {
                comparison->compare(pair);
                if (comparison->then_of(pair.name)) in_baseline.insert(pair.name);
            }
            if (pair_fails(merged, pair))
                worst = std::max(worst, outcome_exit_status(pair.outcome));
        });
        kept->set_exit_status(worst);
        if (comparison) {
            merged.baseline = comparison->finish(
                [&](const std::string& name) { return in_baseline.count(name) > 0; }, merged);
            kept->set_change([&](PairResult& pair) { comparison->mark(pair); });
        } else {
            join_baselines(shards, merged);
        }
        if (!o.quiet) std::cout << batch_summary(merged, show_limit(o.show)) << std::flush;
        if (!write_batch_outputs(merged, o.json_file, o.junit_file, o.html_file))
            return std::max(3, batch_exit_status(merged));
    } catch (const std::runtime_error& e) {
        // Only the temporary file of the kept pairs failing to read back.
        std::cerr << "kestal-check merge: " << one_line(e.what()) << "\n";
        return std::max(3, batch_exit_status(merged));
    }
    return batch_exit_status(merged);
}

}  // namespace

CommandRun cmd_merge(CLI::App& app) {
    auto o = std::make_shared<MergeOptions>();
    app.add_option("SHARD", o->files,
                   "the shards' batch JSON files (kestal-check batch --shard K/N --json)");
    bind(app, opt::batch_json, o->json_file);
    bind(app, opt::batch_junit, o->junit_file);
    bind(app, opt::batch_html, o->html_file);
    bind(app, opt::baseline, o->baseline);
    bind(app, opt::fail_on, o->fail_on);
    // One SHARD.json=DIR each time, so that it never takes the shards after it.
    bind(app, opt::pairs_root, o->pairs_roots)->allow_extra_args(false);
    bind(app, opt::quiet, o->quiet);
    bind(app, opt::show, o->show)->capture_default_str();
    return [o]() {
        if (o->files.empty()) {
            std::cerr << "kestal-check merge: no shards: give the shards' batch JSON files\n";
            return int(kBadInput);
        }
        return run_merge(*o);
    };
}

}  // namespace kestal_check
