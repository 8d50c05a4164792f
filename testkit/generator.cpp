/*
 * The benchmark part generator: a drawing set of n drafting objects whose mix
 * and geometry look like a large assembly drawing, and the 1% of changes that
 * stand for an update that moved things.
 */
#include "generator.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace bench {

namespace {

// splitmix64: small, fast and the same on every platform and library, unlike
// the standard distributions.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

const std::pair<const char*, const char*> kAttributes[] = {
    {"PART_NO", "KX-4471-B"},
    {"REV", "C"},
    {"MATERIAL", "STEEL S235JR"},
    {"FINISH", "ZINC PLATED"},
};
constexpr int kAttributeCount = sizeof kAttributes / sizeof kAttributes[0];

const char* const kNoteWords[] = {"DRILL", "REAM",       "CHAMFER", "DEBURR",      "SEE DETAIL",
                                  "TYP",   "BOTH SIDES", "WELD",    "GRIND FLUSH", "THREAD"};
constexpr int kNoteWordCount = sizeof kNoteWords / sizeof kNoteWords[0];

// Bytes of the resolved text of a block: the lines' characters with every
// ${NAME} replaced by its value, no separator between lines.
std::size_t resolved_length(const hostsim::TextBlock& block) {
    std::size_t length = 0;
    for (const std::string& line : block.lines) {
        for (std::size_t i = 0; i < line.size();) {
            if (line.compare(i, 2, "${") == 0) {
                std::size_t end = line.find('}', i);
                std::string name = line.substr(i + 2, end - i - 2);
                for (const auto& attribute : kAttributes) {
                    if (name == attribute.first) length += std::string(attribute.second).size();
                }
                i = end + 1;
            } else {
                ++length;
                ++i;
            }
        }
    }
    return length;
}

// What a snapshot of the annotation must hold at the least: its identity, the
// fields of its two generic records, lines with edlines, arcs, each text block's
// parameters and resolved string, terminators, origin, text box, retained state.
std::size_t annotation_bytes(const hostsim::Annotation& a) {
    std::size_t bytes = 4 * 4;                           // tag, type, subtype, status
    bytes += (4 + 1 * 4 + 7 * 8) + (4 + 3 * 4 + 6 * 8);  // the two generic records
    bytes += 3 * 4;                                      // line, arc and text counts
    for (const hostsim::Line& line : a.lines) bytes += 8 + 32 * line.edlines.size();
    bytes += 40 * a.arcs.size();
    for (const hostsim::TextBlock& block : a.texts) {
        bytes += 4 * 4 + 8 + 4;  // font, density, justification, color, char size, count
        if (!block.lines.empty()) bytes += resolved_length(block) + 1;
    }
    bytes += 1 + 24 + 4 + 24 * a.terminators.size() + 24 + 8 + 8;
    return bytes;
}

constexpr std::size_t kViewBytes = 4 * 4 + 31 + 1 + 24 + 32;

std::string number_text(Rng& rng) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", rng.range(2.0, 950.0));
    return text;
}

std::string note_line(Rng& rng) {
    std::string line = kNoteWords[rng.below(kNoteWordCount)];
    line += ' ';
    line += number_text(rng);
    return line;
}

std::string attribute_reference(Rng& rng) {
    return std::string("${") + kAttributes[rng.below(kAttributeCount)].first + "}";
}

// Two lines of two to four edlines each, around the origin.
void add_lines(hostsim::Annotation& a, Rng& rng, double ox, double oy) {
    for (int l = 0; l < 2; ++l) {
        std::vector<hostsim::Edline> edlines;
        int count = 2 + rng.below(3);
        double x = ox + rng.range(-40, 40), y = oy + rng.range(-40, 40);
        for (int e = 0; e < count; ++e) {
            double nx = x + rng.range(-25, 25), ny = y + rng.range(-25, 25);
            edlines.push_back({x, y, nx, ny});
            x = nx;
            y = ny;
        }
        a.with_line((l + 1) | (1 << 16), std::move(edlines));
    }
}

}  // namespace

GeneratedPart generate_part(std::size_t n, uint64_t seed) {
    GeneratedPart g;
    Rng rng{seed ^ (static_cast<uint64_t>(n) * 0x9e3779b97f4a7c15ull)};
    hostsim::Part& part = g.part;
    char file[64];
    std::snprintf(file, sizeof file, "assembly_%zu.prt", n);
    part.file = file;
    for (const auto& attribute : kAttributes) part.attributes[attribute.first] = attribute.second;

    // Mix: 0.5% views (four to a drawing), 2% crosshatch (half of them of
    // section views), the rest notes and dimensions in equal parts.
    std::size_t views = n >= 200 ? n / 200 : 1;
    if (views > n) views = n;
    std::size_t hatch = n / 50;
    std::size_t rest = n - views - hatch;
    tag_t next_tag = 1000;

    std::vector<tag_t> view_tags;
    for (std::size_t v = 0; v < views; ++v) {
        char name[32];
        std::snprintf(name, sizeof name, "SHEET_VIEW_%zu", v + 1);
        hostsim::View& view = part.view(next_tag++, name);
        double x0 = rng.range(0, 800), y0 = rng.range(0, 500);
        view.reference_point = {{x0 + 100, y0 + 80}};
        view.borders = {{x0, y0, x0 + rng.range(150, 300), y0 + rng.range(120, 250)}};
        view.projection.scale = 0.5;
        view.projection.origin = {{x0 + 100, y0 + 80}};
        view.algorithm_version = 3;
        view_tags.push_back(view.tag);
        g.captured_bytes += kViewBytes;
    }
    std::vector<tag_t> drawing_of_view(views);
    for (std::size_t v = 0; v < views; v += 4) {
        char name[32];
        std::snprintf(name, sizeof name, "SHEET_%zu", v / 4 + 1);
        std::vector<tag_t> listed(view_tags.begin() + v,
                                  view_tags.begin() + std::min(views, v + 4));
        tag_t drawing = next_tag++;
        for (std::size_t k = v; k < v + listed.size(); ++k) drawing_of_view[k] = drawing;
        part.drawing(drawing, name, std::move(listed));
    }
    g.views = views;

    std::size_t total_annotations = rest + hatch;
    for (std::size_t i = 0; i < total_annotations; ++i) {
        std::size_t view_index = views ? static_cast<std::size_t>(rng.next() % views) : 0;
        tag_t view = views ? view_tags[view_index] : 0;
        double ox = rng.range(0, 1189), oy = rng.range(0, 841);
        // Crosshatch is spread through the list, as a host lists it by creation.
        bool is_hatch = hatch && (i % 50 == 25) && (g.crosshatch + g.section_hatch < hatch);
        if (is_hatch) {
            hostsim::Annotation& a = part.note(next_tag++, 6);
            bool section = (g.crosshatch + g.section_hatch) % 2 == 0;
            a.section_crosshatch = section;
            a.sheet = views ? drawing_of_view[view_index] : 0;
            add_lines(a, rng, ox, oy);
            a.at({ox, oy, 0});
            if (section) {
                ++g.section_hatch;
            } else {
                ++g.crosshatch;
                g.captured_bytes += annotation_bytes(a);
            }
            continue;
        }
        bool dimension = (g.notes + g.dimensions) % 2 == 1;
        hostsim::Annotation& a =
            dimension ? part.dimension(next_tag++, 1) : part.note(next_tag++, 1);
        a.sheet = views ? drawing_of_view[view_index] : 0;
        a.algorithm_version = 2;
        add_lines(a, rng, ox, oy);
        a.with_arc(ox + rng.range(-5, 5), oy + rng.range(-5, 5), rng.range(1, 30),
                   rng.range(0, 3.14159), rng.range(3.14159, 6.28318));
        double size = dimension ? 0.125 : 0.15625;
        if (dimension) {
            a.first_view = view;
            a.with_text({number_text(rng) + " " + attribute_reference(rng)}, size);
        } else {
            a.with_text({note_line(rng), attribute_reference(rng) + " " + note_line(rng)}, size);
        }
        if (rng.below(2) == 0)
            a.with_text({"NOTE " + attribute_reference(rng) + " REV"}, size * 0.8);
        for (int t = 0; t < 2; ++t) {
            a.with_terminator({ox + rng.range(-60, 60), oy + rng.range(-60, 60), rng.range(-5, 5)},
                              view);
        }
        a.text_box.location = {ox + 2, oy + 1.5, 0};
        a.text_box.length = rng.range(10, 80);
        a.text_box.height = size * 1.4;
        a.at({ox, oy, 0});
        a.retained = rng.below(20) == 0;
        ++(dimension ? g.dimensions : g.notes);
        g.captured_bytes += annotation_bytes(a);
    }
    g.objects = n;
    g.compared = g.views + g.notes + g.dimensions + g.crosshatch;
    return g;
}

Changes apply_changes(GeneratedPart& g, std::size_t stride) {
    Changes changes;
    hostsim::Part& part = g.part;
    // Compared objects in one sequence: the views, then the annotations that
    // the library does not skip; every stride-th of them changes.
    std::size_t position = 0;
    unsigned kind = 0;
    for (std::size_t v = 0; v < part.views.size(); ++v, ++position) {
        if (position % stride != stride / 2) continue;
        changes.views.emplace_back(v, part.views[v]);
        part.views[v].borders[2] += 1.0;
    }
    for (std::size_t i = 0; i < part.annotations.size(); ++i) {
        hostsim::Annotation& a = part.annotations[i];
        if (a.section_crosshatch) continue;
        if (position++ % stride != stride / 2) continue;
        changes.annotations.emplace_back(i, a);
        if (a.subtype == 6) {  // crosshatch compares its retained state and lines only
            a.lines[1].edlines[0].x2 += 0.5;
            continue;
        }
        switch (kind++ % 7) {
        case 0: a.lines[1].edlines[0].x2 += 0.5; break;
        case 1: a.texts[0].lines[0][0] = a.texts[0].lines[0][0] == 'X' ? 'Y' : 'X'; break;
        case 2: a.arcs[0].radius += 0.25; break;
        case 3: a.terminators[1].point.y += 1.0; break;
        case 4: a.text_box.length += 1.0; break;
        case 5: a.origin.x += 2.0; break;
        default: a.retained = !a.retained; break;
        }
    }
    return changes;
}

void undo_changes(GeneratedPart& g, Changes& changes) {
    for (auto& saved : changes.annotations)
        g.part.annotations[saved.first] = std::move(saved.second);
    for (auto& saved : changes.views) g.part.views[saved.first] = std::move(saved.second);
    changes = Changes();
}

}  // namespace bench
