/*
 * Part files at scale: writes a generated pair (the part and its state with
 * 1% of the compared objects changed) and times, on such a pair, what the
 * whole check through kestal-check is measured against: a plain parse of
 * each file into a JSON document, the part file loader on each, and the
 * library's own record, check and free on the pair.
 *
 *   kestal_partfile write N DIR [S]
 *                                  DIR/before.json and DIR/after.json, with
 *                                  every S-th compared object changed (100)
 *   kestal_partfile time DIR [R]   the fastest of R runs (default 3) of each
 *   kestal_partfile floor DIR [R]  what the whole check cannot go below: a
 *                                  simdjson DOM parse of both files and the
 *                                  library's passes, the fastest of R runs
 *   kestal_partfile read FILE      one read of FILE by the loader: time and
 *                                  peak memory (run it under /usr/bin/time -v)
 */
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <kestal/kestal.h>
#include "generator.h"
#include "hostsim/hostsim.h"

#ifdef KESTAL_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

int ignore_print(uint32_t, const char*) { return 0; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class F>
double fastest(int runs, F&& pass) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        pass();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const hostsim::Part& part, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    hostsim::write_part_json(part, out);
    if (!out.flush()) {
        std::fprintf(stderr, "kestal_partfile: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

int write_pair(std::size_t n, const std::string& dir, std::size_t stride) {
    bench::GeneratedPart generated = bench::generate_part(n);
    write(generated.part, dir + "/before.json");
    bench::Changes changes = bench::apply_changes(generated, stride);
    write(generated.part, dir + "/after.json");
    std::printf("%zu objects, %zu of them changed: %s/before.json, %s/after.json\n",
                generated.objects, changes.count(), dir.c_str(), dir.c_str());
    return 0;
}

// The library's own work: record the first state, check the second, free
// (the loads in between are not counted); the fastest of the runs.
double library_seconds(const hostsim::Part& before_part, const hostsim::Part& after_part, int runs,
                       int* verdict) {
    double library = 1e300;
    for (int i = 0; i < runs; ++i) {
        hostsim::reset();
        hostsim::set_fast_accounting(true);
        KESTAL_register_tvx_printf_fn(ignore_print);
        hostsim::load(before_part);
        auto start = std::chrono::steady_clock::now();
        HASH_HEAD* table = nullptr;
        KESTAL_record_draft_objects_additional(&table, 1);
        double took = seconds_since(start);
        hostsim::load(after_part);
        start = std::chrono::steady_clock::now();
        *verdict = KESTAL_are_draft_objects_const_additional(table, 1, 0);
        KESTAL_free_draft_objects(table);
        library = std::min(library, took + seconds_since(start));
    }
    hostsim::reset();
    return library;
}

// The floor of the whole check: reading both files into a document with
// simdjson (the file read included, as the tool must read it too) and the
// library's passes.
int floor_pair(const std::string& dir, int runs) {
#ifdef KESTAL_BENCH_SIMDJSON
    const std::string before = dir + "/before.json", after = dir + "/after.json";
    double parse = 0;
    for (const std::string& path : {before, after}) {
        parse += fastest(runs, [&] {
            simdjson::dom::parser parser;
            simdjson::dom::element document;
            if (parser.load(path).get(document)) {
                std::fprintf(stderr, "kestal_partfile: cannot parse %s\n", path.c_str());
                std::exit(1);
            }
        });
    }
    const hostsim::Part before_part = hostsim::read_part_file(before);
    const hostsim::Part after_part = hostsim::read_part_file(after);
    int verdict = -1;
    const double library = library_seconds(before_part, after_part, runs, &verdict);
    std::printf("simdjson DOM parse of both:    %8.3f s\n", parse);
    std::printf("library record+check+free:     %8.3f s  (verdict %d)\n", library, verdict);
    std::printf("floor: %.3f\n", parse + library);
    return 0;
#else
    (void)dir;
    (void)runs;
    std::fprintf(stderr, "kestal_partfile: built without simdjson, no floor\n");
    return 1;
#endif
}

int time_pair(const std::string& dir, int runs) {
    const std::string before = dir + "/before.json", after = dir + "/after.json";
    const std::string before_text = contents(before), after_text = contents(after);
    std::printf("files: %.1f MB and %.1f MB\n", before_text.size() / 1e6, after_text.size() / 1e6);

    double parse = 0;
    for (const std::string* text : {&before_text, &after_text}) {
        parse += fastest(runs, [&] {
            nlohmann::json document = nlohmann::json::parse(*text);
            if (document.is_null()) std::abort();
        });
    }
    std::printf("plain JSON parse of both:      %8.3f s\n", parse);

    hostsim::Part before_part, after_part;
    double read =
        fastest(runs, [&] { before_part = hostsim::parse_part_json(before_text, before); });
    read += fastest(runs, [&] { after_part = hostsim::parse_part_json(after_text, after); });
    std::printf("part file loader on both:      %8.3f s  (%.2fx the plain parse)\n", read,
                read / parse);

    int verdict = -1;
    const double library = library_seconds(before_part, after_part, runs, &verdict);
    std::printf("library record+check+free:     %8.3f s  (verdict %d)\n", library, verdict);
    std::printf("goal for the whole check:      %8.3f s  (1.5x the parses and the library)\n",
                1.5 * (parse + library));
    return 0;
}

int read_one(const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    hostsim::Part part = hostsim::read_part_file(path);
    double took = seconds_since(start);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %zu annotations read in %.3f s, peak resident %.0f MB\n", path.c_str(),
                part.annotations.size(), took, usage.ru_maxrss / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write" && (argc == 4 || argc == 5))
        return write_pair(std::strtoul(argv[2], nullptr, 10), argv[3],
                          argc == 5 ? std::max(1ul, std::strtoul(argv[4], nullptr, 10)) : 100);
    if (command == "read" && argc == 3) return read_one(argv[2]);
    if (command == "time" && (argc == 3 || argc == 4))
        return time_pair(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
    if (command == "floor" && (argc == 3 || argc == 4))
        return floor_pair(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
    std::fprintf(stderr,
                 "usage: kestal_partfile write N DIR [STRIDE] | time DIR [RUNS] | floor DIR "
                 "[RUNS] | read FILE\n");
    return 2;
}
