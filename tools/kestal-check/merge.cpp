/*
 * kestal-check merge: joins the JSON results of the shards of one batch into
 * one summary, JSON and JUnit file, as one unsharded run would have written
 * them (but for the timings). It refuses a set of shards that is not exactly
 * one whole: a shard missing or given twice, or one of another pair list, of
 * other options or of another waiver file.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "baseline.h"
#include "batch.h"
#include "commands.h"
#include "options.h"
#include "output_files.h"
#include "provenance.h"
#include "text.h"

namespace kestal_check {

namespace {

using json = nlohmann::ordered_json;

struct Shard {
    std::string file;
    BatchResult batch;
};

std::string shard_text(const BatchResult& b) {
    return std::to_string(b.shard_index) + "/" + std::to_string(b.shard_count);
}

Shard read_shard(const std::string& file) {
    return Shard{file, read_batch_file(file, "the shard's JSON")};
}

// The baseline a shard was compared with, for messages and comparison: its
// file and digest, or "no baseline".
std::string baseline_name(const BatchResult& b) {
    return b.baseline ? b.baseline->file + " (" + b.baseline->digest + ")" : "no baseline";
}

// The shards must be the N slices of one batch, each once.
void check_whole(const std::vector<Shard>& shards) {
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
    // Every pair in the shard it belongs to, once, and all of them there.
    std::set<std::string> dirs;
    std::size_t count = 0;
    for (const Shard& s : shards) {
        for (const PairResult& pair : s.batch.pairs) {
            std::string dir = pair.dir.rfind("pairs/", 0) == 0 ? pair.dir.substr(6) : pair.dir;
            if (shard_of(dir, s.batch.shard_count) != s.batch.shard_index)
                throw std::runtime_error(s.file + ": the pair " + pair.name +
                                         " does not belong to shard " + shard_text(s.batch));
            if (!dirs.insert(dir).second)
                throw std::runtime_error(s.file + ": the pair " + pair.name +
                                         " is in another shard too");
            if (std::string why =
                    outcome_contradiction(pair.outcome, pair.result, !pair.waived.empty());
                !why.empty())
                throw std::runtime_error(s.file + ": the pair " + pair.name + " is " + why);
            ++count;
        }
    }
    if (count != first.batch.total_pairs)
        throw std::runtime_error("the shards hold " + std::to_string(count) +
                                 " pairs, the list has " + std::to_string(first.batch.total_pairs));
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

// The night's comparison with its baseline: made afresh from --baseline,
// else joined from the shards' (each lists the fixed and gone pairs of its
// own slice, so together they list the night's).
void merge_baselines(const std::vector<Shard>& shards, const std::optional<Baseline>& baseline,
                     BatchResult& merged) {
    if (baseline) {
        std::set<std::string> names;
        for (const PairResult& pair : merged.pairs) names.insert(pair.name);
        apply_baseline(*baseline, names, merged);
        return;
    }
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
    std::optional<Baseline> baseline;
    std::map<std::size_t, std::string> roots;
    try {
        for (const std::string& file : o.files) shards.push_back(read_shard(file));
        check_whole(shards);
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
    } catch (const std::runtime_error& e) {
        std::cerr << "kestal-check merge: " << one_line(e.what()) << "\n";
        return 2;
    }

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
    merged.fail_on = o.fail_on;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const Shard& s = shards[i];
        merged.seconds += s.batch.seconds;
        for (const WaiverUse& use : s.batch.waivers)
            for (WaiverUse& total : merged.waivers)
                if (total.index == use.index) total.used += use.used;
        // Its pages lie under --pairs-root, else under the OUT it records.
        auto root = roots.find(i);
        const std::string shard_root = root != roots.end() ? root->second
                                       : std::filesystem::path(s.batch.out).is_absolute()
                                           ? s.batch.out
                                           : std::string();
        for (const PairResult& pair : s.batch.pairs) {
            merged.pairs.push_back(pair);
            merged.pairs.back().root = shard_root;
        }
    }
    std::sort(merged.pairs.begin(), merged.pairs.end(),
              [](const PairResult& a, const PairResult& b) {
                  return std::tie(a.name, a.dir) < std::tie(b.name, b.dir);
              });
    merge_baselines(shards, baseline, merged);
    if (!o.quiet) std::cout << batch_summary(merged, show_limit(o.show)) << std::flush;
    if (!write_batch_outputs(merged, o.json_file, o.junit_file, o.html_file))
        return std::max(3, batch_exit_status(merged));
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
