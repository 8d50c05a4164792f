/*
 * The performance suite: record, check of an unchanged part, check with 1% of
 * the objects changed, free, and memory per recorded object, measured in one
 * run beside the floor (bare scan) and the dump-and-compare alternative, for
 * generated parts of each size asked for. Ends with the summary figures.
 *
 *   kestal_bench [--kestal_sizes=1000,10000,100000] [--kestal_report_dir=DIR]
 *                [Google Benchmark flags]
 */
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <kestal/kestal.h>
#include "baselines.h"
#include "generator.h"
#include "hostsim/hostsim.h"

namespace {

struct Options {
    std::vector<std::size_t> sizes = {1000, 10000, 100000};
    std::string report_dir;
};
Options options;

// The generated part of one size, shared by every benchmark of that size
// (they are registered size by size, so one is kept at a time).
struct World {
    std::size_t n = 0;
    bench::GeneratedPart generated;
    std::size_t changes = 0;  // objects that the "after" state changes
};

World& world_of(std::size_t n) {
    static World world;
    if (world.n != n) {
        world = World();
        world.generated = bench::generate_part(n);
        bench::Changes changes = bench::apply_changes(world.generated);
        world.changes = changes.count();
        bench::undo_changes(world.generated, changes);
        world.n = n;
        malloc_trim(0);
    }
    return world;
}

// Failure texts reach this print function, as they reach a checking tool's;
// it counts the objects that were reported.
std::size_t printed_objects = 0;
int count_print(uint32_t, const char*) {
    ++printed_objects;
    return 0;
}

// A fresh host with fast block accounting, reports into the bench's directory
// and the counting print function registered.
void fresh_host() {
    hostsim::reset();
    hostsim::set_fast_accounting(true);
    if (!options.report_dir.empty()) hostsim::set_report_directory(options.report_dir);
    KESTAL_register_tvx_printf_fn(count_print);
}

void load_before(World& world) { hostsim::load(world.generated.part); }

void load_after(World& world) {
    bench::Changes changes = bench::apply_changes(world.generated);
    hostsim::load(world.generated.part);
    bench::undo_changes(world.generated, changes);
}

HASH_HEAD* record() {
    HASH_HEAD* table = nullptr;
    KESTAL_record_draft_objects_additional(&table, 1);
    return table;
}

int check(HASH_HEAD* table, bool report = false) {
    return KESTAL_are_draft_objects_const_additional(table, 1, report);
}

long resident_bytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

double peak_resident_mb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Host calls made since the last reset, all operations together.
double total_calls() {
    double total = 0;
    for (const auto& entry : hostsim::all_calls()) total += static_cast<double>(entry.second);
    return total;
}

void per_object(benchmark::State& state, const World& world) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * world.generated.compared));
    state.counters["objects"] = static_cast<double>(world.generated.compared);
}

// ---------------------------------------------------------------- references

void bm_bare_scan(benchmark::State& state, std::size_t n) {
    World& world = world_of(n);
    fresh_host();
    load_before(world);
    double calls = total_calls();
    for (auto _ : state) benchmark::DoNotOptimize(bench::bare_scan(true));
    per_object(state, world);
    state.counters["calls/obj"] = (total_calls() - calls) /
                                  static_cast<double>(state.iterations()) /
                                  static_cast<double>(world.generated.compared);
}

// The floor plus the host work of the text assembly that the library must do.
void bm_required_scan(benchmark::State& state, std::size_t n) {
    World& world = world_of(n);
    fresh_host();
    load_before(world);
    double calls = total_calls();
    for (auto _ : state) benchmark::DoNotOptimize(bench::required_scan(true));
    per_object(state, world);
    state.counters["calls/obj"] = (total_calls() - calls) /
                                  static_cast<double>(state.iterations()) /
                                  static_cast<double>(world.generated.compared);
}

// Dump before, dump after, sort both and compare: the golden-file way, with
// the loads of the two states outside the timing, as for kestal_cycle. DUMP
// writes one state's lines.
template <typename Dump>
void run_dump_diff(benchmark::State& state, std::size_t n, Dump dump) {
    World& world = world_of(n);
    fresh_host();
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load_before(world);
        state.ResumeTiming();
        {
            std::vector<std::string> before = dump();
            state.PauseTiming();
            load_after(world);
            state.ResumeTiming();
            std::vector<std::string> after = dump();
            found = bench::diff_dumps(before, after);
        }
    }
    if (found != world.changes) state.SkipWithError("the dump comparison missed changes");
    per_object(state, world);
    state.counters["changed"] = static_cast<double>(found);
}

void bm_dump_diff(benchmark::State& state, std::size_t n) {
    run_dump_diff(state, n, [] { return bench::dump_part(true); });
}

// The same with numbers written by std::to_chars: the alternative as one
// would write it today, and the one the library's goal is stated against.
void bm_lean_dump_diff(benchmark::State& state, std::size_t n) {
    run_dump_diff(state, n, [] { return bench::lean_dump_part(true); });
}

// ---------------------------------------------------------------- the library

// Memory of the snapshot, measured once before the timed loop: host bytes the
// library keeps per recorded object against the bytes its captured data needs,
// and the resident memory the recording adds.
void measure_snapshot_memory(benchmark::State& state, const World& world) {
    malloc_trim(0);
    std::size_t live_before = hostsim::live_bytes();
    std::size_t blocks_before = hostsim::live_blocks();
    long rss_before = resident_bytes();
    double calls = total_calls();
    HASH_HEAD* table = record();
    double objects = static_cast<double>(world.generated.compared);
    state.counters["calls/obj"] = (total_calls() - calls) / objects;
    double live = static_cast<double>(hostsim::live_bytes() - live_before) / objects;
    double need = static_cast<double>(world.generated.captured_bytes) / objects;
    state.counters["live_B/obj"] = live;
    state.counters["need_B/obj"] = need;
    state.counters["live/need"] = live / need;
    state.counters["blocks/obj"] =
        static_cast<double>(hostsim::live_blocks() - blocks_before) / objects;
    state.counters["rss_B/obj"] = static_cast<double>(resident_bytes() - rss_before) / objects;
    KESTAL_free_draft_objects(table);
    if (hostsim::live_bytes() != live_before) state.SkipWithError("the free left host blocks live");
}

void bm_record(benchmark::State& state, std::size_t n) {
    World& world = world_of(n);
    fresh_host();
    load_before(world);
    measure_snapshot_memory(state, world);
    for (auto _ : state) {
        HASH_HEAD* table = record();
        state.PauseTiming();
        KESTAL_free_draft_objects(table);
        state.ResumeTiming();
    }
    per_object(state, world);
    state.counters["peak_rss_MB"] = peak_resident_mb();
}

void bm_free(benchmark::State& state, std::size_t n) {
    World& world = world_of(n);
    fresh_host();
    load_before(world);
    for (auto _ : state) {
        state.PauseTiming();
        HASH_HEAD* table = record();
        state.ResumeTiming();
        KESTAL_free_draft_objects(table);
    }
    per_object(state, world);
}

// Checks the same table again and again: every check rescans the part and
// compares every entry, whatever an earlier check found.
void run_checks(benchmark::State& state, World& world, bool changed, bool report) {
    fresh_host();
    load_before(world);
    HASH_HEAD* table = record();
    std::size_t live_recorded = hostsim::live_bytes();
    if (changed) load_after(world);
    int expected = changed ? 0 : 1;
    double calls = total_calls();
    for (auto _ : state) {
        printed_objects = 0;
        if (check(table, report) != expected) {
            state.SkipWithError("wrong verdict");
            break;
        }
    }
    state.counters["calls/obj"] = (total_calls() - calls) /
                                  static_cast<double>(state.iterations()) /
                                  static_cast<double>(world.generated.compared);
    std::size_t expected_printed = changed ? world.changes : 0;
    if (printed_objects != expected_printed)
        state.SkipWithError("wrong number of objects reported");
    state.counters["check_peak_extra_B"] =
        static_cast<double>(hostsim::peak_bytes() - live_recorded);
    KESTAL_free_draft_objects(table);
    per_object(state, world);
}

void bm_check_unchanged(benchmark::State& state, std::size_t n) {
    run_checks(state, world_of(n), false, false);
}

void bm_check_changed(benchmark::State& state, std::size_t n) {
    run_checks(state, world_of(n), true, false);
}

void bm_check_changed_report(benchmark::State& state, std::size_t n) {
    run_checks(state, world_of(n), true, true);
}

// Record, the update, check, free: the library's side of the comparison with
// dump_diff, with the same loads outside the timing.
void bm_kestal_cycle(benchmark::State& state, std::size_t n) {
    World& world = world_of(n);
    fresh_host();
    for (auto _ : state) {
        state.PauseTiming();
        load_before(world);
        state.ResumeTiming();
        HASH_HEAD* table = record();
        state.PauseTiming();
        load_after(world);
        state.ResumeTiming();
        int verdict = check(table);
        KESTAL_free_draft_objects(table);
        if (verdict != 0) {
            state.SkipWithError("wrong verdict");
            break;
        }
    }
    per_object(state, world);
    state.counters["peak_host_B/obj"] =
        static_cast<double>(hostsim::peak_bytes()) / static_cast<double>(world.generated.compared);
}

// ---------------------------------------------------------------- summary

// Shows the runs as the console reporter does (only the aggregates when a
// benchmark is repeated) and keeps each benchmark's CPU time of every
// repetition, and its counters, for the summary. CPU rather than wall time,
// so that other work on the machine moves the ratios less.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(OutputOptions output) : ConsoleReporter(output) {}

    std::map<std::string, std::vector<double>> seconds;  // name -> time of each repetition
    std::map<std::string, std::map<std::string, double>> counters;  // of the first run
    bool failed = false;

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        bool repeated = false;
        for (const Run& run : runs) repeated = repeated || run.run_type == Run::RT_Aggregate;
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed = true;
                shown.push_back(run);
                continue;
            }
            if (!repeated || run.run_type == Run::RT_Aggregate) shown.push_back(run);
            if (run.run_type == Run::RT_Aggregate) continue;
            std::string name = run.run_name.function_name;
            seconds[name].push_back(run.GetAdjustedCPUTime() /
                                    benchmark::GetTimeUnitMultiplier(run.time_unit));
            if (!counters.count(name)) {
                for (const auto& counter : run.counters)
                    counters[name][counter.first] = counter.second;
            }
        }
        ConsoleReporter::ReportRuns(shown);
    }

    const std::vector<double>* runs_of(const std::string& what, std::size_t n) const {
        auto it = seconds.find(what + "/" + std::to_string(n));
        return it == seconds.end() || it->second.empty() ? nullptr : &it->second;
    }

    double counter_of(const std::string& what, std::size_t n, const char* counter) const {
        auto it = counters.find(what + "/" + std::to_string(n));
        if (it == counters.end()) return NAN;
        auto c = it->second.find(counter);
        return c == it->second.end() ? NAN : c->second;
    }
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t k = v.size() / 2;
    return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

// A figure of the summary: its median and the least and greatest value over
// the repetitions (a ratio's repetitions pair the runs of its two benchmarks
// in the order they ran).
struct Figure {
    double median = NAN, low = NAN, high = NAN;
    std::size_t runs = 0, at = 0;
};

Figure ratio_figure(const SummaryReporter& reporter, const char* a, const char* b) {
    Figure f;
    for (auto it = options.sizes.rbegin(); it != options.sizes.rend(); ++it) {
        const std::vector<double>* ra = reporter.runs_of(a, *it);
        const std::vector<double>* rb = reporter.runs_of(b, *it);
        if (!ra || !rb) continue;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ra->size() && i < rb->size(); ++i) {
            if ((*rb)[i] > 0) ratios.push_back((*ra)[i] / (*rb)[i]);
        }
        if (ratios.empty()) continue;
        f.median = median_of(*ra) / median_of(*rb);
        f.low = *std::min_element(ratios.begin(), ratios.end());
        f.high = *std::max_element(ratios.begin(), ratios.end());
        f.runs = ratios.size();
        f.at = *it;
        return f;
    }
    return f;
}

// The scaling exponent of the unchanged check from size a to size b, from the
// medians; the spread from the fastest and the slowest runs of each size.
Figure exponent_figure(const SummaryReporter& reporter, std::size_t a, std::size_t b) {
    Figure f;
    const std::vector<double>* ra = reporter.runs_of("check_unchanged", a);
    const std::vector<double>* rb = reporter.runs_of("check_unchanged", b);
    if (!ra || !rb) return f;
    double scale = std::log(static_cast<double>(b) / static_cast<double>(a));
    auto lo = [](const std::vector<double>* v) { return *std::min_element(v->begin(), v->end()); };
    auto hi = [](const std::vector<double>* v) { return *std::max_element(v->begin(), v->end()); };
    f.median = std::log(median_of(*rb) / median_of(*ra)) / scale;
    f.low = std::log(lo(rb) / hi(ra)) / scale;
    f.high = std::log(hi(rb) / lo(ra)) / scale;
    f.runs = std::min(ra->size(), rb->size());
    f.at = b;
    return f;
}

void print_spread(const char* name, const Figure& f, const char* taken) {
    if (std::isnan(f.median)) return;
    std::printf("  %s: median %.3f of %zu runs, spread %.3f to %.3f, %s\n", name, f.median, f.runs,
                f.low, f.high, taken);
}

// The summary lines come last, each alone on its line as "NAME: VALUE"; the
// sizes they were taken at, their spread and further scaling exponents come
// before them.
void print_summary(const SummaryReporter& reporter) {
    struct Line {
        std::string name;
        double value;
        int decimals;
    };
    std::vector<Line> lines;
    std::printf(
        "\nsummary (CPU time, medians of the repetitions; check = check of the unchanged "
        "part):\n");
    const char* const pairs[][3] = {{"record/bare-scan", "record", "bare_scan"},
                                    {"check/bare-scan", "check_unchanged", "bare_scan"},
                                    {"dump-diff/kestal", "dump_diff", "kestal_cycle"},
                                    {"lean-dump-diff/kestal", "lean_dump_diff", "kestal_cycle"}};
    Figure ratios[4];
    for (int i = 0; i < 4; ++i) {
        ratios[i] = ratio_figure(reporter, pairs[i][1], pairs[i][2]);
        std::string taken = "at " + std::to_string(ratios[i].at) + " objects";
        print_spread(pairs[i][0], ratios[i], taken.c_str());
    }
    // Host calls are exact: the same in every run, at any load.
    std::size_t largest = options.sizes.empty() ? 0 : options.sizes.back();
    double calls_record = reporter.counter_of("record", largest, "calls/obj");
    double calls_check = reporter.counter_of("check_unchanged", largest, "calls/obj");
    if (!std::isnan(calls_record) || !std::isnan(calls_check)) {
        std::printf("  host calls per compared object at %zu objects: record %.1f, check %.1f\n",
                    largest, calls_record, calls_check);
    }
    for (std::size_t i = 1; i < options.sizes.size(); ++i) {
        Figure e = exponent_figure(reporter, options.sizes[i - 1], options.sizes[i]);
        std::string taken = "from " + std::to_string(options.sizes[i - 1]) + " to " +
                            std::to_string(options.sizes[i]) + " objects";
        print_spread("scaling exponent of the check", e, taken.c_str());
    }
    for (int i = 0; i < 2; ++i) lines.push_back({pairs[i][0], ratios[i].median, 2});
    lines.push_back({"calls/record", calls_record, 1});
    lines.push_back({"calls/check", calls_check, 1});
    for (int i = 2; i < 4; ++i) lines.push_back({pairs[i][0], ratios[i].median, 2});
    // From 10^4 to the largest size run, 10^5 in the quick run, 10^6 in the huge one.
    bool huge =
        std::find(options.sizes.begin(), options.sizes.end(), 1000000u) != options.sizes.end();
    Figure e = exponent_figure(reporter, 10000, huge ? 1000000 : 100000);
    std::printf("  scaling exponent: from 10000 to %d objects\n", huge ? 1000000 : 100000);
    lines.push_back({"scaling exponent", e.median, 3});
    if (huge) {
        const std::vector<double>* cycle = reporter.runs_of("kestal_cycle", 1000000);
        double seconds = cycle ? median_of(*cycle) : NAN;
        if (cycle) {
            std::printf("  cycle-seconds/1e6: median of %zu runs, spread %.2f to %.2f\n",
                        cycle->size(), *std::min_element(cycle->begin(), cycle->end()),
                        *std::max_element(cycle->begin(), cycle->end()));
        }
        lines.push_back({"cycle-seconds/1e6", seconds, 2});
        // The cycle reads the part twice; the bare scan reads it once.
        const std::vector<double>* bare = reporter.runs_of("bare_scan", 1000000);
        lines.push_back({"cycle/two-bare-scans/1e6",
                         cycle && bare ? seconds / (2 * median_of(*bare)) : NAN, 2});
        lines.push_back(
            {"blocks-per-object/1e6", reporter.counter_of("record", 1000000, "blocks/obj"), 2});
        lines.push_back({"resident-bytes-per-object/1e6",
                         reporter.counter_of("record", 1000000, "rss_B/obj"), 0});
    }
    for (const Line& line : lines) {
        if (std::isnan(line.value)) {
            std::printf("%s: n/a\n", line.name.c_str());
        } else {
            std::printf("%s: %.*f\n", line.name.c_str(), line.decimals, line.value);
        }
    }
}

bool take_option(const char* arg) {
    const char sizes[] = "--kestal_sizes=", report[] = "--kestal_report_dir=";
    if (std::strncmp(arg, sizes, sizeof sizes - 1) == 0) {
        options.sizes.clear();
        for (const char* p = arg + sizeof sizes - 1; *p;) {
            char* end = nullptr;
            unsigned long long n = std::strtoull(p, &end, 10);
            if (end == p || n == 0) {
                std::fprintf(stderr, "kestal_bench: bad size list in %s\n", arg);
                std::exit(2);
            }
            options.sizes.push_back(static_cast<std::size_t>(n));
            p = *end == ',' ? end + 1 : end;
        }
        return true;
    }
    if (std::strncmp(arg, report, sizeof report - 1) == 0) {
        options.report_dir = arg + sizeof report - 1;
        return true;
    }
    return false;
}

void register_all() {
    using Fn = void (*)(benchmark::State&, std::size_t);
    const std::pair<const char*, Fn> suite[] = {
        {"bare_scan", bm_bare_scan},
        {"required_scan", bm_required_scan},
        {"record", bm_record},
        {"check_unchanged", bm_check_unchanged},
        {"check_changed", bm_check_changed},
        {"check_changed_report", bm_check_changed_report},
        {"free", bm_free},
        {"kestal_cycle", bm_kestal_cycle},
        {"dump_diff", bm_dump_diff},
        {"lean_dump_diff", bm_lean_dump_diff},
    };
    for (std::size_t n : options.sizes) {
        for (const auto& entry : suite) {
            std::string name = std::string(entry.first) + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), entry.second, n)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min",
                                    [](const std::vector<double>& v) {
                                        return v.empty() ? 0.0
                                                         : *std::min_element(v.begin(), v.end());
                                    })
                ->ComputeStatistics("max", [](const std::vector<double>& v) {
                    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
                });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i == 0 || !take_option(argv[i])) rest.push_back(argv[i]);
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
    std::string made_dir;  // removed at the end
    if (options.report_dir.empty()) {
        char dir[] = "/tmp/kestal_bench_XXXXXX";
        if (char* made = mkdtemp(dir)) options.report_dir = made_dir = made;
    }
    register_all();
    SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    print_summary(reporter);
    benchmark::Shutdown();
    hostsim::reset();
    if (!made_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(made_dir, ignored);
    }
    return reporter.failed ? 1 : 0;
}
