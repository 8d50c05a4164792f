/*
 * A driver for profilers: each pass of the benchmarks exactly once on one
 * generated part, so that callgrind or perf see one bare scan, one required
 * scan, one recording, one check (unchanged or changed) and one free, and the
 * costs per object can be read off the inclusive counts of their functions.
 *
 *   kestal_profile [objects] [pass ...] [--instrument=PASS]
 *       passes: bare required check changed (default: all); one recording
 *       and one free always run. Under callgrind started with
 *       --instr-atstart=no, --instrument=PASS (any pass, record or free)
 *       counts the instructions of that pass alone; under perf record
 *       -D -1 --control=fifo:CTL with KESTAL_PERF_CTL=CTL, its samples.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kestal/kestal.h>
#include "baselines.h"
#include "generator.h"
#include "hostsim/hostsim.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

int ignore_print(uint32_t, const char*) { return 0; }

std::string instrumented;  // the pass whose instructions callgrind counts

// perf's control fifo (perf record -D -1 --control=fifo:CTL), named by
// KESTAL_PERF_CTL, is told to sample only the instrumented pass.
void perf_control(const char* command) {
    static std::FILE* ctl = [] {
        const char* path = std::getenv("KESTAL_PERF_CTL");
        return path ? std::fopen(path, "a") : nullptr;
    }();
    if (ctl) {
        std::fprintf(ctl, "%s\n", command);
        std::fflush(ctl);
    }
}

// Runs one pass and prints its wall time, so a profile can be read against it.
template <class F>
void timed(const char* name, F&& pass) {
    auto start = std::chrono::steady_clock::now();
    if (instrumented == name) {
        CALLGRIND_START_INSTRUMENTATION;
        perf_control("enable");
    }
    pass();
    if (instrumented == name) {
        CALLGRIND_STOP_INSTRUMENTATION;
        perf_control("disable");
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "%-9s %9.3f s\n", name, took.count());
}

bool wanted(const std::vector<std::string>& passes, const char* name) {
    if (passes.empty()) return true;
    for (const std::string& pass : passes) {
        if (pass == name) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    std::vector<std::string> passes;
    const char instrument[] = "--instrument=";
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], instrument, sizeof instrument - 1) == 0) {
            instrumented = argv[i] + sizeof instrument - 1;
        } else {
            passes.push_back(argv[i]);
        }
    }
    bench::GeneratedPart generated = bench::generate_part(n);
    hostsim::reset();
    hostsim::set_fast_accounting(true);
    hostsim::set_report_directory("/tmp");
    KESTAL_register_tvx_printf_fn(ignore_print);
    hostsim::load(generated.part);

    unsigned long long sum = 0;
    if (wanted(passes, "bare")) timed("bare", [&] { sum += bench::bare_scan(true); });
    if (wanted(passes, "required")) timed("required", [&] { sum += bench::required_scan(true); });
    HASH_HEAD* table = nullptr;
    timed("record", [&] { KESTAL_record_draft_objects_additional(&table, 1); });
    int verdict = -1;
    if (wanted(passes, "check")) {
        timed("check", [&] { verdict = KESTAL_are_draft_objects_const_additional(table, 1, 0); });
    }
    if (wanted(passes, "changed")) {
        bench::Changes changes = bench::apply_changes(generated);
        hostsim::load(generated.part);
        timed("changed", [&] { verdict = KESTAL_are_draft_objects_const_additional(table, 1, 0); });
        bench::undo_changes(generated, changes);
    }
    timed("free", [&] { KESTAL_free_draft_objects(table); });
    std::printf("%zu objects compared, verdict %d, checksum %llx\n", generated.compared, verdict,
                sum);
    return 0;
}
