/*
 * Seeded generator of large work parts, in the test kit that the benchmarks,
 * the corpus tool and the equivalence check link: notes and dimensions with
 * lines, edlines, an arc, text blocks with attribute references, terminators
 * and a text box; member views on drawings; section and plain crosshatch.
 * The same size and seed always give the same part.
 */
#ifndef KESTAL_BENCH_GENERATOR_H
#define KESTAL_BENCH_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "hostsim/hostsim.h"

namespace bench {

constexpr uint64_t default_seed = 0x6b657374616c3031ull;

// A generated part and what the library is expected to make of it.
struct GeneratedPart {
    hostsim::Part part;
    std::size_t objects = 0;        // every drafting object in the part
    std::size_t views = 0;          // member views (compared)
    std::size_t notes = 0;          // type 25, compared
    std::size_t dimensions = 0;     // type 26, compared
    std::size_t crosshatch = 0;     // type 25 subtype 6 of no section view (compared)
    std::size_t section_hatch = 0;  // crosshatch of a section view (skipped by the library)
    std::size_t compared = 0;       // objects the library records with views
    // Bytes of the data a snapshot of the compared objects has to hold
    // (record fields, geometry, text, view data), without any bookkeeping.
    std::size_t captured_bytes = 0;
};

// A part of n drafting objects. Deterministic for (n, seed).
GeneratedPart generate_part(std::size_t n, uint64_t seed = default_seed);

// The changes that turn a generated part into its "after" state, kept so that
// they can be undone and the part reused for the "before" state.
struct Changes {
    std::vector<std::pair<std::size_t, hostsim::Annotation>> annotations;  // index, original
    std::vector<std::pair<std::size_t, hostsim::View>> views;
    std::size_t count() const { return annotations.size() + views.size(); }
};

// Changes one compared field of every `stride`-th compared object (stride 100:
// 1% of them), each in a way the check must see: an edline, a text, an arc,
// a terminator, the text box, the origin, the retained state or a view's
// borders, in turn.
Changes apply_changes(GeneratedPart& generated, std::size_t stride = 100);
void undo_changes(GeneratedPart& generated, Changes& changes);

}  // namespace bench

#endif
