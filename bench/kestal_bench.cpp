/*
 * The performance suite: record, check of an unchanged part, check with 1% of
 * the objects changed, free, and memory per recorded object, measured in one
 * run beside the floor (bare scan) and the dump-and-compare alternative, for
 * generated parts of each size asked for. Ends with the summary ratios.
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

#include "baselines.h"
#include "generator.h"
#include "hostsim/hostsim.h"
#include "kestal.h"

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
    state.counters["calls/obj"] = (total_calls() - calls) / static_cast<double>(state.iterations()) /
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
    state.counters["calls/obj"] = (total_calls() - calls) / static_cast<double>(state.iterations()) /
                                  static_cast<double>(world.generated.compared);
}

// Dump before, dump after, sort both and compare: the golden-file way, with
// the loads of the two states outside the timing, as for kestal_cycle.
void bm_dump_diff(benchmark::State& state, std::size_t n) {
    World& world = world_of(n);
    fresh_host();
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        load_before(world);
        state.ResumeTiming();
        {
            std::vector<std::string> before = bench::dump_part(true);
            state.PauseTiming();
            load_after(world);
            state.ResumeTiming();
            std::vector<std::string> after = bench::dump_part(true);
            found = bench::diff_dumps(before, after);
        }
    }
    if (found != world.changes) state.SkipWithError("the dump comparison missed changes");
    per_object(state, world);
    state.counters["changed"] = static_cast<double>(found);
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
    state.counters["calls/obj"] = (total_calls() - calls) / static_cast<double>(state.iterations()) /
                                  static_cast<double>(world.generated.compared);
    std::size_t expected_printed = changed ? world.changes : 0;
    if (printed_objects != expected_printed) state.SkipWithError("wrong number of objects reported");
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

// Shows the runs as the console reporter does and keeps each benchmark's CPU
// time per iteration for the summary (CPU rather than wall time, so that other
// work on the machine moves the ratios less).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(OutputOptions output) : ConsoleReporter(output) {}

    std::map<std::string, double> seconds;  // name -> real time per iteration
    bool failed = false;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed = true;
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
            double value = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::string name = run.run_name.function_name;
            // A repeated benchmark counts with its fastest run (the "min"
            // aggregate): the work is the same every time, so anything slower
            // is the machine's doing.
            if (run.run_type == Run::RT_Aggregate || !seconds.count(name)) seconds[name] = value;
        }
    }

    double time_of(const std::string& what, std::size_t n) const {
        auto it = seconds.find(what + "/" + std::to_string(n));
        return it == seconds.end() ? NAN : it->second;
    }
};

// The four summary lines come last, each alone on a line; the sizes they were
// taken at and any further scaling exponents come before them.
void print_summary(const SummaryReporter& reporter) {
    // A ratio at the largest size that has both figures.
    auto ratio = [&](const char* a, const char* b, std::size_t* at) {
        for (auto it = options.sizes.rbegin(); it != options.sizes.rend(); ++it) {
            double ta = reporter.time_of(a, *it), tb = reporter.time_of(b, *it);
            if (!std::isnan(ta) && !std::isnan(tb) && tb > 0) {
                *at = *it;
                return ta / tb;
            }
        }
        return static_cast<double>(NAN);
    };
    auto exponent = [&](std::size_t a, std::size_t b) {
        double ta = reporter.time_of("check_unchanged", a), tb = reporter.time_of("check_unchanged", b);
        if (std::isnan(ta) || std::isnan(tb)) return static_cast<double>(NAN);
        return std::log(tb / ta) / std::log(static_cast<double>(b) / static_cast<double>(a));
    };
    const char* const pairs[][3] = {{"record/bare-scan", "record", "bare_scan"},
                                    {"check/bare-scan", "check_unchanged", "bare_scan"},
                                    {"dump-diff/kestal", "dump_diff", "kestal_cycle"}};
    double values[3];
    std::printf("\nsummary (CPU time, fastest of the repetitions; check = check of the unchanged part):\n");
    for (int i = 0; i < 3; ++i) {
        std::size_t at = 0;
        values[i] = ratio(pairs[i][1], pairs[i][2], &at);
        if (!std::isnan(values[i])) std::printf("  %s taken at %zu objects\n", pairs[i][0], at);
    }
    for (std::size_t i = 1; i < options.sizes.size(); ++i) {
        double e = exponent(options.sizes[i - 1], options.sizes[i]);
        if (!std::isnan(e)) {
            std::printf("  scaling exponent of the check from %zu to %zu objects: %.3f\n",
                        options.sizes[i - 1], options.sizes[i], e);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(values[i])) {
            std::printf("%s: n/a\n", pairs[i][0]);
        } else {
            std::printf("%s: %.2f\n", pairs[i][0], values[i]);
        }
    }
    // As the issue defines it: the check at 10^5 against 10^4 objects.
    double e = exponent(10000, 100000);
    if (std::isnan(e)) {
        std::printf("scaling exponent: n/a\n");
    } else {
        std::printf("scaling exponent: %.3f\n", e);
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
    };
    for (std::size_t n : options.sizes) {
        for (const auto& entry : suite) {
            std::string name = std::string(entry.first) + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), entry.second, n)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min", [](const std::vector<double>& v) {
                    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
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
