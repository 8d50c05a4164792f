/*
 * kestal-corpus: writes seeded before/after part file pairs for
 * `kestal-check batch --dir`, made by the benchmarks' own generator, and a
 * record of what it changed in each pair, so that anyone can reproduce the
 * batch figures and a test can check every result of a batch.
 *
 *   kestal-corpus DIR [--pairs N] [--sizes N,...] [--changed F] [--stride S] [--seed X]
 *                     [--night K]
 *
 * Pair i (NAME pair-00001 ...) has sizes[i % count] drafting objects; a
 * fraction F of the pairs (chosen by the seed) is changed: every S-th compared
 * object of its after state differs as the benchmarks change it. DIR/corpus.json
 * lists each pair with its expected verdict and the tags of its changed objects.
 *
 * Night K (default 1) is the K-th night of the same corpus: the same before
 * states, and after states that moved on night by night. Each night after
 * the first, a constant pair newly changes with chance F; a changed pair is
 * fixed, moves further (its changed fields change again by as much) or stays
 * as it was, a third of the time each. corpus.json then also gives each pair's
 * "since_last_night" (new, fixed, moved, known or constant) and last night's
 * changed tags.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "generator.h"
#include "text.h"

namespace {

using json = nlohmann::json;

json point(const hostsim::Point& p) { return json::array({p.x, p.y, p.z}); }

template <std::size_t N>
json numbers(const std::array<double, N>& values) {
    json out = json::array();
    for (double v : values) out.push_back(v);
    return out;
}

// A part in the part file format (docs/part-file.md): every friendly field
// the model holds, and the records it gives outright.
json part_json(const hostsim::Part& part) {
    json doc = json::object();
    doc["format"] = "kestal-part/1";
    doc["file"] = part.file;
    doc["release"] = part.release;
    doc["scale"] = part.scale;
    doc["version"] = {{"product", part.product}, {"version", part.version}};
    doc["attributes"] = part.attributes;
    if (!part.defaults.empty()) doc["defaults"] = part.defaults;
    json drawings = json::array();
    for (const hostsim::Drawing& d : part.drawings)
        drawings.push_back({{"tag", d.tag}, {"name", d.name}, {"views", d.views}});
    doc["drawings"] = drawings;
    json views = json::array();
    for (const hostsim::View& v : part.views) {
        json view = {{"tag", v.tag},
                     {"name", v.name},
                     {"member", v.member},
                     {"modeling", v.modeling},
                     {"out_of_date", v.out_of_date},
                     {"reference_point", numbers(v.reference_point)},
                     {"borders", numbers(v.borders)},
                     {"projection",
                      {{"x_axis", numbers(v.projection.x_axis)},
                       {"y_axis", numbers(v.projection.y_axis)},
                       {"scale", v.projection.scale},
                       {"origin", numbers(v.projection.origin)}}},
                     {"algorithm_version", v.algorithm_version}};
        if (!v.has_member_object) view["has_member_object"] = false;
        if (v.occurrence_of) view["occurrence_of"] = v.occurrence_of;
        if (!v.class_name.empty()) view["class"] = v.class_name;
        views.push_back(std::move(view));
    }
    doc["views"] = views;
    json annotations = json::array();
    for (const hostsim::Annotation& a : part.annotations) {
        json an = {{"tag", a.tag}, {"type", a.type}, {"subtype", a.subtype}};
        if (!a.class_name.empty()) an["class"] = a.class_name;
        if (a.occurrence_of) an["occurrence_of"] = a.occurrence_of;
        if (!a.records.empty()) {
            json records = json::object();
            for (const auto& [type, list] : a.records) {
                json out = json::array();
                for (const hostsim::Record& r : list)
                    out.push_back({{"ints", r.ints}, {"reals", r.reals}, {"tags", r.tags}});
                records[std::to_string(type)] = out;
            }
            an["records"] = records;
        }
        json lines = json::array();
        for (const hostsim::Line& l : a.lines) {
            json edlines = json::array();
            for (const hostsim::Edline& e : l.edlines) edlines.push_back({e.x1, e.y1, e.x2, e.y2});
            lines.push_back({{"type_and_sequence", l.type_and_sequence}, {"edlines", edlines}});
        }
        an["lines"] = lines;
        json arcs = json::array();
        for (const hostsim::Arc& c : a.arcs) {
            json angles = json::array();
            for (const auto& pair : c.angles) angles.push_back(numbers(pair));
            arcs.push_back({{"center", {c.cx, c.cy}}, {"radius", c.radius}, {"angles", angles}});
        }
        an["arcs"] = arcs;
        json texts = json::array();
        for (const hostsim::TextBlock& t : a.texts) {
            json block = {
                {"font", t.font},   {"density", t.density},     {"justification", t.justification},
                {"color", t.color}, {"char_size", t.char_size}, {"lines", t.lines}};
            if (t.unavailable) block["unavailable"] = true;
            texts.push_back(std::move(block));
        }
        an["texts"] = texts;
        an["origin"] = point(a.origin);
        an["retained"] = a.retained;
        json terminators = json::array();
        for (const hostsim::Terminator& t : a.terminators)
            terminators.push_back({{"view", t.view}, {"point", point(t.point)}});
        an["terminators"] = terminators;
        an["text_box"] = {{"location", point(a.text_box.location)},
                          {"length", a.text_box.length},
                          {"height", a.text_box.height}};
        static const char* const kinds[] = {"none", "plain", "sketch", "rpo"};
        if (a.dimension != hostsim::DimensionKind::none)
            an["dimension"] = kinds[static_cast<int>(a.dimension)];
        if (a.first_view) an["first_view"] = *a.first_view;
        if (a.sheet) an["sheet"] = a.sheet;
        an["algorithm_version"] = a.algorithm_version;
        if (a.section_crosshatch) an["section_crosshatch"] = true;
        annotations.push_back(std::move(an));
    }
    doc["annotations"] = annotations;
    return doc;
}

uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A uniform draw in [0, 1) from a seed.
double unit(uint64_t seed) { return double(mix(seed) >> 11) * (1.0 / 9007199254740992.0); }

// Moves a changed object further: each compared field that the change moved
// changes once more by as much (a text character steps on, a flag stays).
void move_further(const hostsim::Annotation& original, hostsim::Annotation& a) {
    auto again = [](double was, double& now) { now += now - was; };
    if (!a.lines.empty() && a.lines.size() > 1 && !a.lines[1].edlines.empty())
        again(original.lines[1].edlines[0].x2, a.lines[1].edlines[0].x2);
    if (!a.arcs.empty()) again(original.arcs[0].radius, a.arcs[0].radius);
    if (a.terminators.size() > 1) again(original.terminators[1].point.y, a.terminators[1].point.y);
    again(original.text_box.length, a.text_box.length);
    again(original.origin.x, a.origin.x);
    if (!a.texts.empty() && !a.texts[0].lines.empty() && !a.texts[0].lines[0].empty() &&
        a.texts[0].lines[0][0] != original.texts[0].lines[0][0]) {
        char& first = a.texts[0].lines[0][0];
        first = first == 'Z' ? 'W' : char(first + 1);
    }
}

// What one night did to a pair, and how often its changes were applied.
struct Night {
    int depth = 0;              // 0: constant; 1: changed; more: moved further
    const char* since = "new";  // against the night before
};

// The pair's state on the given night, drawn night by night from its seed:
// night 1 changed with chance `changed` as ever, then as the header says.
Night night_of(uint64_t part_seed, double changed, unsigned night) {
    Night state;
    state.depth = unit(part_seed) < changed ? 1 : 0;
    state.since = state.depth ? "new" : "constant";
    for (unsigned k = 2; k <= night; ++k) {
        const double r = unit(part_seed ^ mix(0x6e69676874ull + k));
        if (state.depth == 0) {
            state.depth = r < changed ? 1 : 0;
            state.since = state.depth ? "new" : "constant";
        } else if (r < 1.0 / 3) {
            state = {0, "fixed"};
        } else if (r < 2.0 / 3) {
            state = {state.depth + 1, "moved"};
        } else {
            state.since = "known";
        }
    }
    return state;
}

// Changes the generated part as the night says; the tags of the changed objects.
json apply_night(bench::GeneratedPart& generated, std::size_t stride, int depth) {
    json tags = json::array();
    if (depth == 0 || generated.compared == 0) return tags;
    // At least one object changes, however small the part.
    bench::Changes changes = bench::apply_changes(generated, std::min(stride, generated.compared));
    for (int d = 1; d < depth; ++d) {
        for (const auto& saved : changes.annotations)
            move_further(saved.second, generated.part.annotations[saved.first]);
        for (const auto& saved : changes.views) {
            hostsim::View& v = generated.part.views[saved.first];
            v.borders[2] += v.borders[2] - saved.second.borders[2];
        }
    }
    for (const auto& saved : changes.annotations)
        tags.push_back(generated.part.annotations[saved.first].tag);
    for (const auto& saved : changes.views) tags.push_back(generated.part.views[saved.first].tag);
    return tags;
}

bool write_json(const std::string& path, const json& doc) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << doc.dump() << "\n";
    out.close();
    if (!out) std::cerr << "kestal-corpus: cannot write " << kestal_check::one_line(path) << "\n";
    return bool(out);
}

// A line lost on a full standard output is no success: the status is 3.
int finish_standard_output(int status) {
    std::cout.flush();
    const bool written = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (written) return status;
    std::cerr << "kestal-corpus: cannot write standard output\n";
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes seeded part file pairs for kestal-check batch --dir.", "kestal-corpus"};
    std::string dir;
    std::size_t pairs = 100;
    std::vector<std::size_t> sizes{50};
    double changed = 0.1;
    std::size_t stride = 100;
    uint64_t seed = bench::default_seed;
    app.add_option("DIR", dir, "directory to write the pairs into (created when missing)")
        ->required();
    app.add_option("--pairs", pairs, "number of pairs")
        ->check(CLI::Range(std::size_t(1), std::size_t(10000000)));
    app.add_option("--sizes", sizes, "drafting objects of each part, in turn over the pairs")
        ->delimiter(',')
        ->check(CLI::Range(std::size_t(1), std::size_t(10000000)));
    // A range check alone passes nan, which no comparison fails.
    app.add_option("--changed", changed, "fraction of the pairs that the update changes")
        ->check(CLI::Range(0.0, 1.0))
        ->check(CLI::Validator(
            [](std::string& text) {
                const double value = std::strtod(text.c_str(), nullptr);
                return std::isfinite(value) ? std::string() : "Value " + text + " is not finite";
            },
            "FINITE"));
    app.add_option("--stride", stride, "in a changed pair, every S-th compared object changes")
        ->check(CLI::Range(std::size_t(1), std::size_t(10000000)));
    // The conversion would take -1 as 2^64 - 1 and a seed past 64 bits as
    // the largest: another seed than the one given.
    app.add_option("--seed", seed, "seed of the generator")
        ->check(CLI::Validator(
            [](std::string& text) {
                errno = 0;
                std::strtoull(text.c_str(), nullptr, 0);
                const bool negative = text.find('-') != std::string::npos;
                return negative || errno == ERANGE ? "Value " + text + " is not a 64-bit seed"
                                                   : std::string();
            },
            "SEED"));
    unsigned night = 1;
    app.add_option("--night", night, "which night of the corpus to write (1: the first)")
        ->check(CLI::Range(1u, 100000u));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return finish_standard_output(app.exit(e));
    } catch (const CLI::ParseError& e) {
        std::cerr << "kestal-corpus: " << kestal_check::one_line(e.what()) << "\n";
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error || !std::filesystem::is_directory(dir)) {
        std::cerr << "kestal-corpus: cannot make the directory " << kestal_check::one_line(dir)
                  << "\n";
        return 2;
    }
    const int width = std::max<int>(5, int(std::to_string(pairs).size()));
    json record = {{"format", "kestal-corpus/1"}, {"seed", seed},     {"pairs", json::array()},
                   {"changed", changed},          {"stride", stride}, {"sizes", sizes}};
    if (night > 1) record["night"] = night;
    std::size_t changed_pairs = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::string number = std::to_string(i + 1);
        const std::string name =
            "pair-" +
            std::string(std::size_t(width) - std::min(std::size_t(width), number.size()), '0') +
            number;
        const std::size_t n = sizes[i % sizes.size()];
        const uint64_t part_seed = mix(seed ^ mix(i));
        bench::GeneratedPart generated = bench::generate_part(n, part_seed);
        const std::string base = dir + "/" + name;
        if (!write_json(base + ".before.json", part_json(generated.part))) return 3;
        const Night tonight = night_of(part_seed, changed, night);
        json last_tags = json::array();
        if (night > 1) {
            // Last night's tags, from its state: the changes apply to a copy.
            bench::GeneratedPart last = generated;
            last_tags = apply_night(last, stride, night_of(part_seed, changed, night - 1).depth);
        }
        const json tags = apply_night(generated, stride, tonight.depth);
        if (!write_json(base + ".after.json", part_json(generated.part))) return 3;
        changed_pairs += tags.empty() ? 0 : 1;
        json entry = {{"name", name},
                      {"objects", n},
                      {"compared", generated.compared},
                      {"expected", tags.empty() ? "constant" : "violated"},
                      {"changed_tags", tags}};
        if (night > 1) {
            // A part with nothing compared cannot change, whatever was drawn.
            const char* since = tonight.since;
            if (tags.empty()) {
                since = last_tags.empty() ? "constant" : "fixed";
            } else if (last_tags.empty()) {
                since = "new";
            }
            entry["since_last_night"] = since;
            entry["last_night_changed_tags"] = last_tags;
        }
        record["pairs"].push_back(std::move(entry));
    }
    if (!write_json(dir + "/corpus.json", record)) return 3;
    const std::string shown = kestal_check::one_line(dir);
    std::printf("kestal-corpus: %zu pairs in %s (%zu changed); record: %s/corpus.json\n", pairs,
                shown.c_str(), changed_pairs, shown.c_str());
    return finish_standard_output(0);
}
