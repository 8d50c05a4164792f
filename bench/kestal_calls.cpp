/*
 * Host calls per compared object of the recording and of the check of an
 * unchanged part, on the benchmarks' seeded part of a given size, held against
 * ceilings. Calls are counted exactly, so the figure is the same on any
 * machine at any load: CTest runs it on 10^4 objects in the 64-bit build and
 * it fails when either figure rises above its documented ceiling.
 *
 *   kestal_calls OBJECTS RECORD_CEILING CHECK_CEILING
 */
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <kestal/kestal.h>
#include "generator.h"
#include "hostsim/hostsim.h"

namespace {

int ignore_print(uint32_t, const char*) { return 0; }

unsigned long total_calls() {
    unsigned long total = 0;
    for (const auto& entry : hostsim::all_calls()) total += entry.second;
    return total;
}

// The operations with the most calls in the pass, for a failure to show where
// the calls went.
void print_top(const std::map<std::string, unsigned long>& before,
               const std::map<std::string, unsigned long>& after, double objects) {
    std::multimap<unsigned long, std::string, std::greater<unsigned long>> by_count;
    for (const auto& entry : after) {
        auto it = before.find(entry.first);
        unsigned long was = it == before.end() ? 0 : it->second;
        if (entry.second > was) by_count.emplace(entry.second - was, entry.first);
    }
    int shown = 0;
    for (const auto& entry : by_count) {
        if (shown++ == 12) break;
        std::printf("    %-40s %8.2f per object\n", entry.second.c_str(),
                    static_cast<double>(entry.first) / objects);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestal_calls OBJECTS RECORD_CEILING CHECK_CEILING\n");
        return 2;
    }
    std::size_t n = std::strtoul(argv[1], nullptr, 10);
    double ceilings[2] = {std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr)};
    bench::GeneratedPart generated = bench::generate_part(n);
    double objects = static_cast<double>(generated.compared);

    hostsim::reset();
    hostsim::set_fast_accounting(true);
    KESTAL_register_tvx_printf_fn(ignore_print);
    hostsim::load(generated.part);

    const char* const names[2] = {"record", "check"};
    double per_object[2];
    std::map<std::string, unsigned long> before[2];
    HASH_HEAD* table = nullptr;
    int verdict = -1;
    for (int pass = 0; pass < 2; ++pass) {
        before[pass] = hostsim::all_calls();
        unsigned long start = total_calls();
        if (pass == 0) {
            KESTAL_record_draft_objects_additional(&table, 1);
        } else {
            verdict = KESTAL_are_draft_objects_const_additional(table, 1, 0);
        }
        per_object[pass] = static_cast<double>(total_calls() - start) / objects;
    }
    std::map<std::string, unsigned long> after_check = hostsim::all_calls();
    KESTAL_free_draft_objects(table);
    std::size_t left = hostsim::live_blocks();

    int status = 0;
    std::printf("%zu objects, %zu compared\n", generated.objects, generated.compared);
    if (table == nullptr || verdict != 1) {
        std::printf("FAILED: the unchanged part was not found constant (verdict %d)\n", verdict);
        status = 1;
    }
    if (left != 0) {
        std::printf("FAILED: %zu host blocks left live after the free call\n", left);
        status = 1;
    }
    for (int pass = 0; pass < 2; ++pass) {
        bool over = per_object[pass] > ceilings[pass];
        std::printf("host calls per object, %s: %.2f (ceiling %.0f)%s\n", names[pass],
                    per_object[pass], ceilings[pass], over ? " FAILED" : "");
        if (over) status = 1;
    }
    if (status != 0) {
        std::printf("  the recording's calls:\n");
        print_top(before[0], before[1], objects);
        std::printf("  the check's calls:\n");
        print_top(before[1], after_check, objects);
    }
    return status;
}
