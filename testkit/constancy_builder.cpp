/*
 * The constancy scenarios of the test kit (constancy_builder.h): parts of
 * views, drawings, notes and dimensions with lines, edlines, arcs, texts with
 * attribute references, terminators, text boxes and given records, and the
 * mutations that change compared fields, delete and create objects or change
 * nothing the check compares. Elements of one list are kept far apart (more
 * than any tolerance), so that the greedy matching cannot legitimately fail
 * on near-equal neighbours.
 */
#include "constancy_builder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "host/host.h"

namespace testkit {

// Indexed by Scenario::mode, so the order has to follow the Mode enum. The array has a fixed size:
// a mode added without a name here would leave a null pointer for fail() to print.
const char* const kModeNames[kModeCount] = {"plain", "additional", "additional with views",
                                            "record_not_const with views"};

// Ends the process with an abort instead of returning an error, so a fuzzing driver sees a crash
// and the input that led to it can be kept. The story lists the before state and each applied
// step, which makes the failure readable without replaying the input.
[[noreturn]] void fail(Scenario& s, const std::string& what) {
    std::fprintf(stderr, "constancy fuzz: %s\nmode: %s\n%s\n---- host log ----\n%s\n", what.c_str(),
                 kModeNames[s.mode], s.story.str().c_str(), hostsim::log_text().c_str());
    std::abort();
}

namespace {

using hostsim::Annotation;
using hostsim::Arc;
using hostsim::DimensionKind;
using hostsim::Drawing;
using hostsim::Edline;
using hostsim::Line;
using hostsim::Part;
using hostsim::Point;
using hostsim::Record;
using hostsim::Terminator;
using hostsim::TextBlock;
using hostsim::View;

// The two record types are keys of Annotation::records. Their presence has a second effect:
// found() stops counting on a record type to reveal changed fields once the annotation carries
// given records of that type.
constexpr int kOriginRecord = 1901218;   // 1 int, 7 reals
constexpr int kDisplayRecord = 1787330;  // 3 ints, 6 reals

// Far above every tolerance of the library at the scale factors and real
// tolerances used here (at most 0.4 for records, 0.1 for annotations and views).
const double kChanges[] = {1, -1, 2.5, -4, 10, 100};
// Far below every tolerance (at least 0.025 at scale factor 0.5).
constexpr double kNudge = 0.004;

// The list must not be empty: size() - 1 would wrap round and the index would run out of range.
// Callers check for that first or pass a fixed list. The result is a reference into the list, so
// it must not outlive it.
template <class T>
const T& pick(FuzzedDataProvider& in, const std::vector<T>& values) {
    return values[in.ConsumeIntegralInRange<size_t>(0, values.size() - 1)];
}

// No entry of the table is zero, so adding the result always alters the value.
double change(FuzzedDataProvider& in) { return in.PickValueInArray(kChanges); }

// A coordinate on a quarter grid.
double grid(FuzzedDataProvider& in, int low, int high) {
    // Draws an integer count of quarters and divides, so grid(in, 0, 4) gives one of 17 values, 0,
    // 0.25 up to 4. Quarters are exact in binary, so these coordinates carry no rounding error
    // into the comparisons.
    return in.ConsumeIntegralInRange<int>(low * 4, high * 4) / 4.0;
}

// A coordinate in band j: [10 j, 10 j + 4]. Elements of one list take
// different bands, so no two of them agree within any tolerance, in either
// orientation.
double band(FuzzedDataProvider& in, int j) { return 10.0 * j + grid(in, 0, 4); }

// Returns a nonzero tag that no other object of the scenario has. Views, drawings and annotations
// all draw from the one set s.tags, and tags are never given back, so an annotation created later
// cannot take the tag of a deleted one and pass for it.
tag_t fresh_tag(Scenario& s) {
    for (;;) {
        tag_t tag;
        // The ranges mix small tags that collide often, middling ones, the top 65 values of the
        // 32-bit range and arbitrary ones, so that the handling of large unsigned tags is
        // exercised too.
        switch (s.gen.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: tag = s.gen.ConsumeIntegralInRange<tag_t>(1, 64); break;
        case 1: tag = s.gen.ConsumeIntegralInRange<tag_t>(1, 100000); break;
        case 2: tag = 0xFFFFFFFFu - s.gen.ConsumeIntegralInRange<tag_t>(0, 64); break;
        default: tag = s.gen.ConsumeIntegral<tag_t>(); break;
        }
        // insert() reports whether the tag was new, so the test and the reservation are one step.
        // Tag 0 is refused because it stands for "no object".
        if (tag != 0 && s.tags.insert(tag).second) return tag;
        // Out of bytes every draw repeats: walk to a free tag.
        if (s.gen.remaining_bytes() == 0) {
            // An exhausted provider returns the low end of each range, here tag 1 every time.
            // Without this walk the loop would never end once tag 1 is taken.
            tag_t t = 1;
            while (s.tags.count(t)) ++t;
            s.tags.insert(t);
            return t;
        }
    }
}

// A few characters, some outside ASCII and outside the BMP; never '$', '{'
// or '}', so that only the references made here are references.
std::string characters(FuzzedDataProvider& in, int most) {
    // Each piece is a whole UTF-8 sequence, so any concatenation of pieces is valid UTF-8 again.
    static const char* const pieces[] = {
        "A", "b", "1", " ", "-", ".", "\xc3\xa9", "\xf0\x9f\x98\x80", "x", "Q"};
    std::string out;
    // The limit counts pieces, not bytes: with most = 5 the string can be up to 20 bytes long, as
    // the longest piece takes four. Zero pieces, an empty string, is a normal result.
    int n = in.ConsumeIntegralInRange<int>(0, most);
    for (int i = 0; i < n; ++i) out += in.PickValueInArray(pieces);
    return out;
}

// ---------------------------------------------------------------- skip rules

const View* find_view(const Part& part, tag_t tag) {
    for (const View& v : part.views)
        if (v.tag == tag) return &v;
    // Null also covers tag 0, which no view has.
    return nullptr;
}

// Whether the library leaves the annotation out of recording and check.
bool annotation_skipped(const Part& part, const Annotation& a) {
    // The skip rules are a model of the library's own and decide every expected count, so a change
    // of the rules there has to be repeated here. An occurrence is left out whatever its type.
    if (a.occurrence_of) return true;
    if (a.type == HOST_TYPE_ANNOTATION && a.subtype == 6 && a.section_crosshatch) return true;
    if (a.type == HOST_TYPE_ANNOTATION && a.subtype == 37) return true;
#ifndef KESTAL_BUILD32
    // A sketch dimension is left out when it has no first view at all or when that view is a
    // modeling view. A first view of tag 0 is a different case from none: such a dimension is
    // kept, as is one whose view is not in the part.
    if (a.dimension == DimensionKind::sketch) {
        if (!a.first_view) return true;
        if (*a.first_view) {
            const View* v = find_view(part, *a.first_view);
            if (v && v->modeling) return true;
        }
    }
#else
    (void)part;
#endif
    return false;
}

// The change steps never touch either of these fields, so a view has the same answer in the before
// and the after state.
bool view_skipped(const View& v) { return v.occurrence_of || !v.member; }

// The subtype change moves only between plain subtypes, so an annotation that is 25/6 in the
// before state is still 25/6 afterwards, and found() may ask this of the recorded state alone.
bool is_25_6(const Annotation& a) { return a.type == HOST_TYPE_ANNOTATION && a.subtype == 6; }

// ---------------------------------------------------------------- building

std::string attribute_reference(Scenario& s, Part& part, const std::string& owner) {
    // The running counter makes each name unique, so one attribute serves one reference in one
    // annotation. With tag 17 and counter 5 the name is "A17_5". Changing its value therefore
    // alters the text of that annotation and of no other.
    std::string name = "A" + owner + "_" + std::to_string(s.next_attribute++);
    // Most references have a value; some name no attribute and add nothing.
    if (s.gen.ConsumeIntegralInRange<int>(0, 3) != 0) part.attributes[name] = characters(s.gen, 4);
    // referenced_attribute() takes the name out of this form again, so the two have to agree on
    // the delimiters.
    return "${" + name + "}";
}

// The attributes go into the part passed in, which has to be the part that receives the block. The
// character size comes from the caller because all blocks of one annotation must share it.
TextBlock make_text_block(Scenario& s, Part& part, const std::string& owner, double char_size) {
    TextBlock b;
    b.font = s.gen.ConsumeIntegralInRange<int>(0, 3);
    b.density = s.gen.ConsumeIntegralInRange<int>(0, 3);
    b.justification = s.gen.ConsumeIntegralInRange<int>(0, 3);
    b.color = s.gen.ConsumeIntegralInRange<int>(0, 15);
    b.char_size = char_size;
    int lines = s.gen.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < lines; ++i) {
        std::string line = characters(s.gen, 5);
        // At most one reference goes into a line; referenced_attribute() relies on this and looks
        // only for the first.
        if (s.gen.ConsumeBool()) line += attribute_reference(s, part, owner);
        line += characters(s.gen, 3);
        b.lines.push_back(line);
    }
    // One block in eight is unavailable. Its lines are still filled in, so that switching the
    // state later brings out real text.
    b.unavailable = s.gen.ConsumeIntegralInRange<int>(0, 7) == 0;
    return b;
}

// A drawing view; the x axis of its projection is the model x axis.
View make_view(Scenario& s, Part& part) {
    View v;
    v.tag = fresh_tag(s);
    static const char* const letters[] = {"A", "b", "C", "d", "E", "f", "1", "@", "_", "z"};
    int n = s.gen.ConsumeIntegralInRange<int>(1, 12);
    // The name has at least one letter, which change_view() needs when it replaces the first one.
    for (int i = 0; i < n; ++i) v.name += s.gen.PickValueInArray(letters);
    v.member = s.gen.ConsumeIntegralInRange<int>(0, 7) != 0;
    // Only a view that is not a member can be a modeling view, so a modeling view is never
    // recorded itself. It matters through the sketch dimensions that name it as their first view.
    v.modeling = !v.member && s.gen.ConsumeBool();
    v.out_of_date = s.gen.ConsumeBool();
    v.reference_point = {{grid(s.gen, -100, 100), grid(s.gen, -100, 100)}};
    // The first two values are at most 0 and the last two at least 0, so the borders start out
    // with the first pair never above the second.
    v.borders = {
        {grid(s.gen, -100, 0), grid(s.gen, -100, 0), grid(s.gen, 0, 100), grid(s.gen, 0, 100)}};
    // The x axis stays the model x axis, so that moving a terminator along x
    // always moves its drawing point (by the projection's scale).
    static const std::array<double, 3> y_axes[] = {{{0, 1, 0}}, {{0, 0, 1}}, {{0, -1, 0}}};
    // All three choices are unit vectors at right angles to the x axis, so the projection is never
    // degenerate.
    v.projection.y_axis = s.gen.PickValueInArray(y_axes);
    static const double scales[] = {0.5, 1, 2};
    v.projection.scale = s.gen.PickValueInArray(scales);
    v.projection.origin = {{grid(s.gen, -50, 50), grid(s.gen, -50, 50)}};
    v.algorithm_version = s.gen.ConsumeIntegralInRange<int>(0, 9);
    // Only views already in the part can be referred to, so a view is never an occurrence of
    // itself and the references form no cycle. The view may refer to one that is an occurrence in
    // turn.
    if (!part.views.empty() && s.gen.ConsumeIntegralInRange<int>(0, 7) == 0)
        v.occurrence_of =
            part.views[s.gen.ConsumeIntegralInRange<size_t>(0, part.views.size() - 1)].tag;
    return v;
}

// Builds one to three records of the type with the fixed number of ints and reals that belongs to
// it. The type is taken to be one of the two constants above; any other would get the display
// layout.
std::vector<Record> make_records(Scenario& s, int type) {
    std::vector<Record> list;
    int n = s.gen.ConsumeIntegralInRange<int>(1, 3);
    for (int r = 0; r < n; ++r) {
        Record record;
        int ints = type == kOriginRecord ? 1 : 3;
        int reals = type == kOriginRecord ? 7 : 6;
        for (int i = 0; i < ints; ++i)
            record.ints.push_back(s.gen.ConsumeIntegralInRange<int>(0, 100));
        // The first real is what keeps the records of one list apart: record 0 starts with 0 to 4,
        // record 1 with 10 to 14, record 2 with 20 to 24. The remaining reals may coincide freely.
        record.reals.push_back(band(s.gen, r));
        for (int i = 1; i < reals; ++i) record.reals.push_back(grid(s.gen, -50, 50));
        list.push_back(record);
    }
    return list;
}

// A member view that is no occurrence (for terminators and first views), or 0.
tag_t some_view(Scenario& s, const Part& part, bool member) {
    // With member false the candidates are the views that are not members, whether modeling views
    // or not. Occurrences are left out in both cases.
    std::vector<tag_t> candidates;
    for (const View& v : part.views)
        if (v.member == member && !v.occurrence_of) candidates.push_back(v.tag);
    // Tested before pick(), which cannot take an empty list.
    if (candidates.empty()) return 0;
    return pick(s.gen, candidates);
}

// Adds nothing to the annotation list itself; the caller appends the result. It does add
// attributes to the part and a tag to the scenario, and it refers to views, drawings and
// annotations already there, so those have to be built first.
Annotation make_annotation(Scenario& s, Part& part) {
    Annotation a;
    a.tag = fresh_tag(s);
    const std::string owner = std::to_string(a.tag);
    a.type = s.gen.ConsumeBool() ? HOST_TYPE_ANNOTATION : HOST_TYPE_DIMENSION;
    // Subtypes 6 and 41 stand twice to be drawn twice as often, as found() has special rules for
    // both. Subtype 37 is always skipped and tests that the library leaves it out.
    static const std::vector<int> note_subtypes = {1, 2, 3, 5, 6, 6, 41, 41, 37};
    static const std::vector<int> dimension_subtypes = {1, 2, 3, 5};
    a.subtype = pick(s.gen, a.type == HOST_TYPE_ANNOTATION ? note_subtypes : dimension_subtypes);
    if (is_25_6(a)) a.section_crosshatch = s.gen.ConsumeIntegralInRange<int>(0, 3) == 0;
    if (a.type == HOST_TYPE_DIMENSION) {
        static const DimensionKind kinds[] = {DimensionKind::plain, DimensionKind::rpo,
                                              DimensionKind::sketch};
        a.dimension = s.gen.PickValueInArray(kinds);
        // The cases cover what annotation_skipped() tells apart for sketch dimensions: unset, tag
        // 0, a member view and a view that is not a member. The first view is also set for the
        // other dimension kinds, where the skip rules ignore it.
        switch (s.gen.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: break;  // no first view
        case 1: a.first_view = tag_t(0); break;
        case 2: a.first_view = some_view(s, part, true); break;
        default: {
            // Without a candidate the first view stays unset. In case 2 the same lack stores tag 0
            // instead, which annotation_skipped() treats differently.
            tag_t modeling = some_view(s, part, false);
            if (modeling) a.first_view = modeling;
            break;
        }
        }
    }
    // The target is an annotation already in the part, so no annotation refers to itself.
    // apply_change() keeps such a target from being deleted while the occurrence exists.
    if (!part.annotations.empty() && s.gen.ConsumeIntegralInRange<int>(0, 9) == 0)
        a.occurrence_of =
            part.annotations[s.gen.ConsumeIntegralInRange<size_t>(0, part.annotations.size() - 1)]
                .tag;

    // At most one line without edlines: two of them would be twins, and a
    // twin can stand in for the first line of a 25/6 object, which alone may
    // stay unmatched.
    int next_band = 0;
    bool empty_line = false;
    int lines = s.gen.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < lines; ++i) {
        Line line;
        line.type_and_sequence = s.gen.ConsumeIntegralInRange<int>(0, 50);
        int edlines = s.gen.ConsumeIntegralInRange<int>(0, 3);
        // A second line drawn without edlines gets one. Draws of 0, 0 and 2 give lines with 0, 1
        // and 2 edlines.
        if (edlines == 0 && empty_line) edlines = 1;
        empty_line = empty_line || edlines == 0;
        // The band counter runs on across all lines of the annotation, so edlines of different
        // lines are apart as well. Four lines of three edlines use at most bands 0 to 11, x up to
        // 114, well below the bands 80 and 90 used for added ones. Both ends lie in the same band,
        // so an edline read from its other end still resembles no other.
        for (int j = 0; j < edlines; ++j, ++next_band)
            line.edlines.push_back(Edline{band(s.gen, next_band), grid(s.gen, -50, 50),
                                          band(s.gen, next_band), grid(s.gen, -50, 50)});
        a.lines.push_back(line);
    }
    int arcs = s.gen.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < arcs; ++i) {
        Arc arc;
        arc.cx = band(s.gen, i);
        arc.cy = grid(s.gen, -50, 50);
        arc.radius = grid(s.gen, 0, 20);
        // An arc may have no angle record at all, which the library reads as (0, 0), or a second
        // one, which it does not read. Both cases are used by the change steps below.
        int angles = s.gen.ConsumeIntegralInRange<int>(0, 2);
        for (int k = 0; k < angles; ++k)
            arc.angles.push_back({{grid(s.gen, -7, 7), grid(s.gen, -7, 7)}});
        a.arcs.push_back(arc);
    }
    // All blocks of one annotation share the character size: the host keeps
    // the first block's size in a record, and reordering the blocks must not
    // change that record.
    const double char_size = s.gen.ConsumeIntegralInRange<int>(1, 16) * 0.125;
    int texts = s.gen.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < texts; ++i) a.texts.push_back(make_text_block(s, part, owner, char_size));
    a.origin = Point{grid(s.gen, -100, 100), grid(s.gen, -100, 100), grid(s.gen, -5, 5)};
    a.retained = s.gen.ConsumeBool();
    // The terminators of one annotation lie in one view (or none), so that
    // their drawing points stay as far apart as their model points.
    tag_t terminator_view = 0;
    // some_view() may return 0 in the last two cases, which again means no view. All terminators
    // made below get this one view.
    switch (s.gen.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: break;
    case 1: terminator_view = some_view(s, part, true); break;
    default: terminator_view = some_view(s, part, false); break;
    }
    int terminators = s.gen.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < terminators; ++i)
        a.terminators.push_back(Terminator{
            terminator_view, Point{band(s.gen, i), grid(s.gen, -50, 50), grid(s.gen, -5, 5)}});
    a.text_box.location = Point{grid(s.gen, -100, 100), grid(s.gen, -100, 100), 0};
    a.text_box.length = grid(s.gen, 0, 50);
    a.text_box.height = grid(s.gen, 0, 10);
    // The sheet is drawn from the drawings already built; otherwise it keeps its default.
    if (!part.drawings.empty() && s.gen.ConsumeBool())
        a.sheet =
            part.drawings[s.gen.ConsumeIntegralInRange<size_t>(0, part.drawings.size() - 1)].tag;
    a.algorithm_version = s.gen.ConsumeIntegralInRange<int>(0, 10);
    // One annotation in four gets given origin records, and independently one in four gets given
    // display records, so annotations with neither, one or both occur.
    if (s.gen.ConsumeIntegralInRange<int>(0, 3) == 0)
        a.records[kOriginRecord] = make_records(s, kOriginRecord);
    if (s.gen.ConsumeIntegralInRange<int>(0, 3) == 0)
        a.records[kDisplayRecord] = make_records(s, kDisplayRecord);
    return a;
}

// Fills s.before and counts what recording it must yield. The order of building matters: drawings
// list views, and annotations refer to views, drawings and earlier annotations.
void build_before(Scenario& s) {
    Part& p = s.before;
    p.file = "fuzz_part.prt";
    // Release 41 is the first in which view geometry is compared (see apply_change()), so the list
    // has one release below that bound.
    static const int releases[] = {40, 41, 42};
    p.release = s.gen.PickValueInArray(releases);
    static const double scales[] = {0.5, 1, 2};
    p.scale = s.gen.PickValueInArray(scales);
    int views = s.gen.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < views; ++i) p.views.push_back(make_view(s, p));
    int drawings = s.gen.ConsumeIntegralInRange<int>(0, 2);
    for (int i = 0; i < drawings; ++i) {
        Drawing d;
        d.tag = fresh_tag(s);
        d.name = "SHEET " + std::to_string(i + 1);
        for (const View& v : p.views)
            if (s.gen.ConsumeBool()) d.views.push_back(v.tag);
        p.drawings.push_back(d);
    }
    // Zero annotations is allowed, so an empty part gets tested too; the change steps all check
    // for it.
    int annotations = s.gen.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < annotations; ++i) p.annotations.push_back(make_annotation(s, p));

    for (const Annotation& a : p.annotations) {
        // Uses the complete part, as the rule for sketch dimensions has to look up the first view.
        if (annotation_skipped(p, a)) continue;
        ++s.expect.recorded;
    }
    // Views count only in the modes that check views, so the same part has different expected
    // totals by mode.
    if (s.views())
        for (const View& v : p.views)
            if (!view_skipped(v)) ++s.expect.recorded;
    s.story << "before: release " << p.release << ", scale " << p.scale << ", " << p.views.size()
            << " views, " << p.drawings.size() << " drawings, " << p.annotations.size()
            << " annotations (" << s.expect.recorded << " recorded)\n";
    for (const Annotation& a : p.annotations)
        s.story << "  annotation " << a.tag << ": " << a.type << "/" << a.subtype << ", "
                << a.lines.size() << " lines, " << a.arcs.size() << " arcs, " << a.texts.size()
                << " texts, " << a.terminators.size() << " terminators"
                << (a.records.count(kOriginRecord) ? ", origin records" : "")
                << (a.records.count(kDisplayRecord) ? ", display records" : "")
                << (annotation_skipped(p, a) ? " (skipped)" : "") << "\n";
    for (const View& v : p.views)
        s.story << "  view " << v.tag << " \"" << v.name << "\""
                << (view_skipped(v) ? " (skipped)" : "") << "\n";
}

// ---------------------------------------------------------------- changes

Annotation* find_annotation(Part& part, tag_t tag) {
    // The pointer is good only until the annotation list is changed. The change steps use it at
    // once and do not keep it.
    for (Annotation& a : part.annotations)
        if (a.tag == tag) return &a;
    return nullptr;
}

View* find_view(Part& part, tag_t tag) {
    for (View& v : part.views)
        if (v.tag == tag) return &v;
    return nullptr;
}

// Whether some annotation of the part is an occurrence of the tag.
bool has_occurrences(const Part& part, tag_t tag) {
    // The search covers the part as it now stands, so an occurrence created during the change
    // steps protects its target too.
    for (const Annotation& a : part.annotations)
        if (a.occurrence_of == tag) return true;
    return false;
}

// The kinds of change of one annotation field.
enum class Field {
    origin,
    retained,
    text_box,
    terminator_moved,
    terminator_count,
    text_edited,
    text_parameter,
    char_size,
    char_size_fine,
    text_count,
    text_unavailable,
    attribute,
    arc,
    arc_count,
    edline,
    edline_count,
    line_type,
    line_count,
    subtype,
    record,
    // Not a field but the number of fields, the upper bound for the random draw. It has to stay
    // last.
    count_
};
// Indexed by Field in the order of the enum. The array takes its length from the list, so the
// compiler does not notice a missing name; the later names would shift and the last index would
// run past the end.
const char* const kFieldNames[] = {"origin",
                                   "retained",
                                   "text box",
                                   "terminator moved",
                                   "terminator count",
                                   "text edited",
                                   "text parameter",
                                   "char size",
                                   "char size (below the record tolerance)",
                                   "text count",
                                   "text unavailable",
                                   "attribute value",
                                   "arc",
                                   "arc count",
                                   "edline",
                                   "edline count",
                                   "line type and sequence",
                                   "line count",
                                   "subtype",
                                   "given record"};

// Whether the library must see a change of this field of the annotation
// (recorded state `a`, current state `now`) in the scenario's mode. The
// generic records catch what the host keeps in them; the annotation checks
// catch the rest, by mode and kind.
bool found(const Scenario& s, const Annotation& a, const Annotation& now, Field field,
           size_t line_index) {
    // Taken from the recorded state. A given record holds fixed numbers that do not follow the
    // annotation's fields, so a moved origin or a switched retained state cannot show in it.
    const bool origin_record = !a.records.count(kOriginRecord);
    const bool display_record = !a.records.count(kDisplayRecord);
    const bool additional = s.additional();
#ifndef KESTAL_BUILD32
    // The additional sequence compares only lines and the retained state of a
    // 25/6 object, and only when both sides have two lines or more.
    const bool special = additional && is_25_6(a);
    // Needs the states before and after the change. A 25/6 object going from two lines to one
    // fails this test, so in the additional modes the lost line is not expected to be found; going
    // from two to three passes.
    const bool both_two_lines = a.lines.size() >= 2 && now.lines.size() >= 2;
    // One line on each side of a 25/41 object is not compared.
    const bool one_line_41 = a.type == HOST_TYPE_ANNOTATION && a.subtype == 41 &&
                             a.lines.size() == 1 && now.lines.size() == 1;
    // In both modes the first recorded line of a 25/6 object may stay unmatched.
    const bool first_line_free = is_25_6(a);
#else
    // In the 32-bit build no object kind has rules of its own. These values switch the special
    // cases off, so one switch below serves both builds.
    const bool special = false, both_two_lines = true, one_line_41 = false, first_line_free = false;
#endif
    // Plain mode never sets special, so there a 25/6 object has its arcs and texts checked like
    // any other annotation.
    const bool annotation_checks = !special;  // arcs, texts (both modes); the rest additional
    switch (field) {
    case Field::origin: return origin_record || (additional && annotation_checks);
    case Field::retained: return display_record || (additional && (!special || both_two_lines));
    case Field::text_box:
    case Field::terminator_count: return display_record || (additional && annotation_checks);
    // No generic record is counted on for the position of a terminator, unlike their number above,
    // so only the additional checks can find the move.
    case Field::terminator_moved: return additional && annotation_checks;
    case Field::text_edited:
    case Field::text_parameter:
    case Field::char_size_fine:
    case Field::text_unavailable:
    case Field::attribute:
    case Field::arc:
    case Field::arc_count: return annotation_checks;
    // A step of 1 also shows in the display record, so this is found even where the annotation
    // checks do not apply. The fine step in the group above has to rely on the text block
    // comparison alone.
    case Field::char_size:
    case Field::text_count: return display_record || annotation_checks;
    case Field::edline:
    case Field::edline_count:
    case Field::line_type:
        if (field == Field::line_type && additional)
            return false;  // compared in the plain mode only
        if (one_line_41) return false;
        // The index is a position in the recorded line list. It stays valid because build()
        // finishes all real changes before it reorders anything.
        if (first_line_free && line_index == 0) return false;
        return special ? both_two_lines : true;
    case Field::line_count: return special ? both_two_lines : true;
    case Field::subtype:
    case Field::record: return true;
    case Field::count_: break;
    }
    // Reached only for count_, which is never drawn.
    return false;
}

// A text block whose text can change (available, with a line).
int editable_block(Scenario& s, const Annotation& a) {
    // Returns an index into the text list, or -1 if no block qualifies. Unavailable blocks are
    // excluded because an edit of their text would not be visible.
    std::vector<int> blocks;
    for (size_t i = 0; i < a.texts.size(); ++i)
        if (!a.texts[i].unavailable && !a.texts[i].lines.empty()) blocks.push_back(int(i));
    return blocks.empty() ? -1 : pick(s.ops, blocks);
}

// An attribute that an available block of the annotation refers to.
std::string referenced_attribute(Scenario& s, const Annotation& a) {
    std::vector<std::string> names;
    for (const TextBlock& b : a.texts) {
        if (b.unavailable) continue;
        for (const std::string& line : b.lines) {
            // For the line "b${A17_5}x" the reference starts at 1 and closes at 8, so the name is
            // the 5 characters from position 3, "A17_5". The closing brace is always there, as
            // characters() never makes a brace and each reference is written whole.
            size_t at = line.find("${");
            if (at == std::string::npos) continue;
            size_t close = line.find('}', at);
            names.push_back(line.substr(at + 2, close - at - 2));
        }
    }
    // An empty string means that no available block has a reference. It cannot be a real name,
    // since those begin with "A".
    return names.empty() ? std::string() : pick(s.ops, names);
}

// Applies a change of the field to `now`; false when the annotation has no
// such field to change (nothing is changed then).
bool change_annotation(Scenario& s, Annotation& now, Field field, size_t* line_index) {
    // Random choices come from s.ops; only a new text block draws from s.gen. The line index is
    // written just for the edline and line type fields, so the caller sets it beforehand.
    FuzzedDataProvider& in = s.ops;
    switch (field) {
    case Field::origin: {
        double* c[] = {&now.origin.x, &now.origin.y, &now.origin.z};
        *in.PickValueInArray(c) += change(in);
        return true;
    }
    case Field::retained: now.retained = !now.retained; return true;
    case Field::text_box: {
        double* c[] = {&now.text_box.location.x, &now.text_box.location.y, &now.text_box.location.z,
                       &now.text_box.length, &now.text_box.height};
        *in.PickValueInArray(c) += change(in);
        return true;
    }
    case Field::terminator_moved: {
        if (now.terminators.empty()) return false;
        now.terminators[in.ConsumeIntegralInRange<size_t>(0, now.terminators.size() - 1)].point.x +=
            change(in);
        return true;
    }
    case Field::terminator_count:
        // Removes the last terminator or adds one in the next free band: with two present the new
        // one gets x from 20 to 24. With none to remove, one is always added, so the count changes
        // in every case.
        if (!now.terminators.empty() && in.ConsumeBool()) {
            now.terminators.pop_back();
        } else {
            // The new terminator joins the view of the others. In another view its drawing point
            // could fall close to one of theirs.
            tag_t view = now.terminators.empty() ? 0 : now.terminators[0].view;
            now.terminators.push_back(
                Terminator{view, Point{band(in, int(now.terminators.size())), 0, 0}});
        }
        return true;
    case Field::text_edited: {
        int b = editable_block(s, now);
        if (b < 0) return false;
        std::vector<std::string>& lines = now.texts[size_t(b)].lines;
        lines[in.ConsumeIntegralInRange<size_t>(0, lines.size() - 1)] += "Z";
        return true;
    }
    case Field::text_parameter: {
        if (now.texts.empty()) return false;
        // Any block will do, available or not, as found() expects a changed parameter to be seen
        // in both. The step of 1 to 3 is never zero.
        TextBlock& b = now.texts[in.ConsumeIntegralInRange<size_t>(0, now.texts.size() - 1)];
        int* p[] = {&b.font, &b.density, &b.justification, &b.color};
        *in.PickValueInArray(p) += in.ConsumeIntegralInRange<int>(1, 3);
        return true;
    }
    case Field::char_size:
    case Field::char_size_fine: {
        // All blocks alike (see make_annotation). Either step is above the
        // text blocks' fixed bound of 0.0001; only the first also above the
        // record tolerance.
        if (now.texts.empty()) return false;
        const double step = field == Field::char_size ? 1 : 0.001;
        for (TextBlock& b : now.texts) b.char_size += step;
        return true;
    }
    case Field::text_count: {
        // An added block takes the size of the existing ones; 0.125 is used only if there is none.
        const double char_size = now.texts.empty() ? 0.125 : now.texts[0].char_size;
        if (!now.texts.empty() && in.ConsumeBool()) {
            now.texts.erase(now.texts.begin() +
                            long(in.ConsumeIntegralInRange<size_t>(0, now.texts.size() - 1)));
        } else {
            // The attributes of the new block go into the after state. Writing them to s.before
            // would alter what has been recorded.
            now.texts.push_back(make_text_block(s, s.after, std::to_string(now.tag), char_size));
        }
        return true;
    }
    case Field::text_unavailable: {
        // Only blocks with lines qualify, since for a block without any the switch might make no
        // visible difference.
        std::vector<size_t> blocks;
        for (size_t i = 0; i < now.texts.size(); ++i)
            if (!now.texts[i].lines.empty()) blocks.push_back(i);
        if (blocks.empty()) return false;
        TextBlock& b = now.texts[pick(in, blocks)];
        b.unavailable = !b.unavailable;
        return true;
    }
    case Field::attribute: {
        std::string name = referenced_attribute(s, now);
        if (name.empty()) return false;
        // The reference may name an attribute that has no value. The subscript then creates it, so
        // a reference that added nothing now adds "Z", which is a change of the text as well.
        s.after.attributes[name] += "Z";
        return true;
    }
    case Field::arc: {
        if (now.arcs.empty()) return false;
        Arc& arc = now.arcs[in.ConsumeIntegralInRange<size_t>(0, now.arcs.size() - 1)];
        // Draws 3 and 4 both go to the angles, so these are changed in two cases out of five.
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: arc.cx += change(in); break;
        case 1: arc.cy += change(in); break;
        case 2: arc.radius += change(in); break;
        default: {
            // The library reads the first angle record; an arc without one reads (0, 0).
            if (arc.angles.empty()) arc.angles.push_back({{0, 0}});
            arc.angles[0][in.ConsumeBool() ? 0 : 1] += change(in);
            break;
        }
        }
        return true;
    }
    case Field::arc_count:
        if (!now.arcs.empty() && in.ConsumeBool()) {
            now.arcs.erase(now.arcs.begin() +
                           long(in.ConsumeIntegralInRange<size_t>(0, now.arcs.size() - 1)));
        } else {
            Arc arc;
            // Existing arcs use bands 0 to 2. With three of them the new one goes to band 8, x
            // from 80 to 84, and cannot be mistaken for any.
            arc.cx = band(in, int(now.arcs.size()) + 5);
            now.arcs.push_back(arc);
        }
        return true;
    case Field::edline:
    case Field::edline_count:
    case Field::line_type: {
        if (now.lines.empty()) return false;
        *line_index = in.ConsumeIntegralInRange<size_t>(0, now.lines.size() - 1);
        Line& line = now.lines[*line_index];
        if (field == Field::line_type) {
            line.type_and_sequence += in.ConsumeIntegralInRange<int>(1, 3);
        } else if (field == Field::edline) {
            // Nothing has been altered at this point, so returning false keeps the promise made to
            // the caller although the line index is already set.
            if (line.edlines.empty()) return false;
            Edline& e = line.edlines[in.ConsumeIntegralInRange<size_t>(0, line.edlines.size() - 1)];
            double* c[] = {&e.x1, &e.y1, &e.x2, &e.y2};
            *in.PickValueInArray(c) += change(in);
        } else if (!line.edlines.empty() && in.ConsumeBool()) {
            line.edlines.pop_back();
        } else {
            // With two edlines present the new one has x from 920 to 924, far from every original
            // edline and from the line added under line_count.
            double x = band(in, 90 + int(line.edlines.size()));
            line.edlines.push_back(Edline{x, 0, x, 1});
        }
        return true;
    }
    case Field::line_count:
        if (!now.lines.empty() && in.ConsumeBool()) {
            now.lines.pop_back();
        } else {
            // The new line gets an edline on purpose: a line without one could be a second empty
            // line, which make_annotation() avoids.
            Line line;
            line.type_and_sequence = in.ConsumeIntegralInRange<int>(0, 50);
            double x = band(in, 80);
            line.edlines.push_back(Edline{x, 1, x, 2});
            now.lines.push_back(line);
        }
        return true;
    case Field::subtype: {
        // Only the plain subtypes are exchanged. Moving to or from 6, 37 or 41 would change which
        // rules apply to the annotation, and the expected result would no longer follow from the
        // recorded state.
        static const std::vector<int> plain = {1, 2, 3, 5};
        if (std::find(plain.begin(), plain.end(), now.subtype) == plain.end()) return false;
        int subtype = pick(in, plain);
        // If the draw hits the present subtype, 1 becomes 2 and any other becomes 1, so the
        // subtype always differs afterwards.
        if (subtype == now.subtype) subtype = now.subtype == 1 ? 2 : 1;
        now.subtype = subtype;
        return true;
    }
    case Field::record: {
        if (now.records.empty()) return false;
        std::vector<Record>& list = in.ConsumeBool() && now.records.count(kDisplayRecord)
                                        ? now.records[kDisplayRecord]
                                        : now.records.begin()->second;
        // A list is never emptied: the last record is removed only when another remains. The
        // branches below can therefore rely on back() and on a valid index.
        if (in.ConsumeBool() && list.size() > 1) {
            list.pop_back();
        } else if (in.ConsumeBool()) {
            Record r = list.back();
            // The copy gets a first real from 500 to 504, away from bands 0 to 2 of the original
            // records, so it cannot be matched in place of one of them.
            r.reals[0] = band(in, 50);
            list.push_back(r);
        } else {
            Record& r = list[in.ConsumeIntegralInRange<size_t>(0, list.size() - 1)];
            r.reals[in.ConsumeIntegralInRange<size_t>(0, r.reals.size() - 1)] += change(in);
        }
        return true;
    }
    case Field::count_: break;
    }
    return false;
}

// The kinds of change of one view field.
enum class ViewField { name, out_of_date, reference_point, borders, count_ };
// Indexed by ViewField, in the order of the enum.
const char* const kViewFieldNames[] = {"name", "out-of-date state", "reference point", "borders"};

void change_view(Scenario& s, View& v, ViewField field) {
    switch (field) {
    case ViewField::name:
        // Another letter, not the same one in the other case.
        v.name[0] = v.name[0] == 'X' || v.name[0] == 'x' ? 'Y' : 'X';
        break;
    case ViewField::out_of_date: v.out_of_date = !v.out_of_date; break;
    case ViewField::reference_point:
        v.reference_point[s.ops.ConsumeBool() ? 0 : 1] += change(s.ops);
        break;
    case ViewField::borders:
        v.borders[s.ops.ConsumeIntegralInRange<size_t>(0, 3)] += change(s.ops);
        break;
    case ViewField::count_: break;
    }
}

// One change, deletion or creation; returns quietly when it does not apply.
void apply_change(Scenario& s) {
    // Draws 0, 1 and 2 create, delete and change a view; the other seven of ten change an
    // annotation field. Each object is changed at most once, as kept in s.touched: a second change
    // could undo the first and make the expected result wrong.
    FuzzedDataProvider& in = s.ops;
    const int what = in.ConsumeIntegralInRange<int>(0, 9);
    if (what == 0) {  // a new annotation
        Annotation a = make_annotation(s, s.after);
        // Marks the new annotation so that a later step cannot delete it. It would otherwise be
        // counted as created and deleted, although the check sees neither.
        s.touched.insert(a.tag);
        const bool compared = !annotation_skipped(s.after, a);
        if (compared) {
            ++s.expect.created;
            if (is_25_6(a)) ++s.expect.created_25_6;
        }
        s.story << "create annotation " << a.tag << " " << a.type << "/" << a.subtype
                << (compared ? "" : " (skipped)") << "\n";
        s.after.annotations.push_back(a);
        return;
    }
    if (what == 1) {  // an annotation deleted
        if (s.after.annotations.empty()) return;
        size_t i = in.ConsumeIntegralInRange<size_t>(0, s.after.annotations.size() - 1);
        const Annotation a = s.after.annotations[i];
        // An annotation that others are occurrences of stays, since deleting it would leave their
        // reference without a target.
        if (s.touched.count(a.tag) || has_occurrences(s.after, a.tag)) return;
        s.touched.insert(a.tag);
        // Judged in the before state, because a deletion can be reported only for something that
        // was recorded.
        const bool compared = !annotation_skipped(s.before, a);
        if (compared) {
            ++s.expect.deleted;
            if (is_25_6(a)) ++s.expect.deleted_25_6;
        }
        s.story << "delete annotation " << a.tag << (compared ? "" : " (skipped)") << "\n";
        s.after.annotations.erase(s.after.annotations.begin() + long(i));
        return;
    }
    if (what == 2) {  // a view field
        if (s.before.views.empty()) return;
        const View& was =
            s.before.views[in.ConsumeIntegralInRange<size_t>(0, s.before.views.size() - 1)];
        if (s.touched.count(was.tag)) return;
        // Never null, because no step removes a view and the after state began as a copy of the
        // before state.
        View* now = find_view(s.after, was.tag);
        const ViewField field =
            ViewField(in.ConsumeIntegralInRange<int>(0, int(ViewField::count_) - 1));
        change_view(s, *now, field);
        s.touched.insert(was.tag);
        const bool geometry = field == ViewField::reference_point || field == ViewField::borders;
        // A changed border at release 40 is not expected to be found, while the same change at
        // release 41 is. The name and the out-of-date state are compared at every release.
        const bool expected =
            s.views() && !view_skipped(was) && (!geometry || s.before.release >= 41);
        if (expected) s.expect.changed.insert(was.tag);
        s.story << "view " << was.tag << ": " << kViewFieldNames[int(field)] << " changed"
                << (expected ? "" : " (not compared)") << "\n";
        return;
    }
    // An annotation field.
    if (s.before.annotations.empty()) return;
    // Chosen from the before state, so annotations created by an earlier step are never picked
    // here.
    const Annotation& was =
        s.before.annotations[in.ConsumeIntegralInRange<size_t>(0, s.before.annotations.size() - 1)];
    if (s.touched.count(was.tag)) return;
    // Never null: a deleted annotation is in s.touched and has been turned away by the test above.
    Annotation* now = find_annotation(s.after, was.tag);
    const Field field = Field(in.ConsumeIntegralInRange<int>(0, int(Field::count_) - 1));
    size_t line_index = 0;
    // When the field does not apply, the annotation is not marked as touched, and a later step may
    // still change it.
    if (!change_annotation(s, *now, field, &line_index)) return;
    s.touched.insert(was.tag);
    const bool expected =
        !annotation_skipped(s.before, was) && found(s, was, *now, field, line_index);
    if (expected) s.expect.changed.insert(was.tag);
    s.story << "annotation " << was.tag << ": " << kFieldNames[int(field)] << " changed"
            << (field == Field::edline || field == Field::edline_count || field == Field::line_type
                    ? " (line " + std::to_string(line_index) + ")"
                    : std::string())
            << (expected ? "" : " (not found in this mode)") << "\n";
}

template <class T>
void shuffle(FuzzedDataProvider& in, std::vector<T>& list) {
    // Swaps each place from the last down to the second with one at or before it, so the result is
    // a permutation whatever the input gives. Lists of zero or one element are left alone and draw
    // nothing.
    for (size_t i = list.size(); i > 1; --i)
        std::swap(list[i - 1], list[in.ConsumeIntegralInRange<size_t>(0, i - 1)]);
}

template <class T>
void shuffle(FuzzedDataProvider& in, std::deque<T>& list) {
    for (size_t i = list.size(); i > 1; --i)
        std::swap(list[i - 1], list[in.ConsumeIntegralInRange<size_t>(0, i - 1)]);
}

// One change that the check must not see.
void apply_neutral(Scenario& s) {
    // Unlike apply_change(), this may pick an object that was already changed: a neutral step must
    // neither add a finding nor hide one. The expectations are therefore not adjusted.
    FuzzedDataProvider& in = s.ops;
    const int what = in.ConsumeIntegralInRange<int>(0, 13);
    if (what == 0) {
        shuffle(in, s.after.annotations);
        s.story << "annotations reordered\n";
        return;
    }
    if (what == 1) {
        shuffle(in, s.after.views);
        for (Drawing& d : s.after.drawings) shuffle(in, d.views);
        s.story << "views reordered\n";
        return;
    }
    if (what == 2) {
        // The prefix differs from the "A" that starts the referenced names, so no text can pick up
        // the value.
        s.after.attributes["UNUSED" + std::to_string(s.next_attribute++)] = "value";
        s.story << "unused attribute added\n";
        return;
    }
    if (what == 3) {
        if (s.after.views.empty()) return;
        View& v = s.after.views[in.ConsumeIntegralInRange<size_t>(0, s.after.views.size() - 1)];
        // Digits and signs stay as they are. A name changed by change_view() remains a change,
        // since its new first letter differs from the old one in either case.
        for (char& c : v.name) {
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        s.story << "view " << v.tag << ": letter case of the name swapped\n";
        return;
    }
    if (what == 4) {
        if (s.after.views.empty()) return;
        View& v = s.after.views[in.ConsumeIntegralInRange<size_t>(0, s.after.views.size() - 1)];
        // One of the reference point's two or the borders' four values moves by 0.004 up or down.
        double* c[] = {&v.reference_point[0], &v.reference_point[1], &v.borders[0],
                       &v.borders[1],         &v.borders[2],         &v.borders[3]};
        *in.PickValueInArray(c) += in.ConsumeBool() ? kNudge : -kNudge;
        s.story << "view " << v.tag << ": nudged\n";
        return;
    }
    // Earlier deletions may have emptied the list even if the before state had annotations.
    if (s.after.annotations.empty()) return;
    Annotation& a =
        s.after.annotations[in.ConsumeIntegralInRange<size_t>(0, s.after.annotations.size() - 1)];
    s.story << "annotation " << a.tag << ": ";
    switch (what) {
    case 5:
        shuffle(in, a.lines);
        s.story << "lines reordered\n";
        break;
    case 6:
        for (Line& l : a.lines) shuffle(in, l.edlines);
        s.story << "edlines reordered\n";
        break;
    case 7:
        // An edline from (0, 1) to (2, 3) becomes one from (2, 3) to (0, 1). Each is turned or
        // left by its own draw, so one line can contain both directions.
        for (Line& l : a.lines)
            for (Edline& e : l.edlines)
                if (in.ConsumeBool()) e = Edline{e.x2, e.y2, e.x1, e.y1};
        s.story << "edlines turned round\n";
        break;
    case 8:
        shuffle(in, a.arcs);
        s.story << "arcs reordered\n";
        break;
    case 9:
        shuffle(in, a.texts);
        s.story << "text blocks reordered\n";
        break;
    case 10:
        shuffle(in, a.terminators);
        s.story << "terminators reordered\n";
        break;
    case 11:
        for (auto& group : a.records) shuffle(in, group.second);
        s.story << "given records reordered\n";
        break;
    case 12: {
        // Only the first angle record of an arc is read.
        for (Arc& arc : a.arcs)
            if (arc.angles.size() > 1) arc.angles[1][0] += 3;
        s.story << "second angle records changed\n";
        break;
    }
    default: {
        // Collects pointers to the values that may be nudged and moves one. The first six are
        // always there, so pick() never gets an empty list. Character sizes are left out on
        // purpose: their bound of 0.0001 is below the nudge of 0.004, which would count as a real
        // change.
        std::vector<double*> c = {&a.origin.x,        &a.origin.y,
                                  &a.origin.z,        &a.text_box.location.x,
                                  &a.text_box.length, &a.text_box.height};
        for (Line& l : a.lines)
            for (Edline& e : l.edlines) c.insert(c.end(), {&e.x1, &e.y1, &e.x2, &e.y2});
        for (Arc& arc : a.arcs) c.insert(c.end(), {&arc.cx, &arc.cy, &arc.radius});
        for (Terminator& t : a.terminators) c.insert(c.end(), {&t.point.x, &t.point.y, &t.point.z});
        for (auto& group : a.records)
            for (Record& r : group.second)
                for (double& real : r.reals) c.push_back(&real);
        *pick(in, c) += in.ConsumeBool() ? kNudge : -kNudge;
        s.story << "one value nudged\n";
        break;
    }
    }
}

}  // namespace

// The mode, the settings, the before state and the mutated after state, all
// from the input's bytes (the output-equivalence test builds its constancy
// cases with this too).
Settings build(Scenario& s) {
    // The mode, settings and steps are drawn from s.ops, while the objects come mainly from s.gen.
    // Adding, removing or reordering a draw changes what every stored input means.
    FuzzedDataProvider& in = s.ops;
    Settings settings;
    // Has to come before build_before(), which asks the scenario whether views are checked when it
    // counts the recorded objects.
    s.mode = Mode(in.ConsumeIntegralInRange<int>(0, kModeCount - 1));
    settings.write_report = in.ConsumeBool();
    settings.checking_level = in.ConsumeIntegralInRange<int>(0, 1);
    settings.debug = in.ConsumeBool();
    // Together with the scale factors these give the limits quoted at the change and nudge
    // constants: 0.2 times 2 is 0.4, and 0.05 times 0.5 is 0.025. Another tolerance or scale
    // factor needs both constants checked again.
    static const float tolerances[] = {0.1f, 0.05f, 0.2f};
    settings.tolerance = in.PickValueInArray(tolerances);
    build_before(s);

    // The copy keeps all tags, by which the change steps find an object's counterpart. The before
    // state must not be altered from here on, as it is the reference for every expectation.
    s.after = s.before;
    const int changes = in.ConsumeIntegralInRange<int>(0, 5);
    for (int i = 0; i < changes; ++i) apply_change(s);
    // All real changes are done by now, which found() needs for its line index. Even six nudges of
    // the same value in one direction add up to only 0.024, still under the smallest tolerance of
    // 0.025, so more steps would need a smaller nudge.
    const int neutral = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < neutral; ++i) apply_neutral(s);
#ifndef KESTAL_BUILD32
    // The object dump is part of the 64-bit build only, so the byte for it is not drawn in the
    // 32-bit build, nor when debug is off.
    if (settings.debug) settings.dump = in.ConsumeBool();
#endif
    return settings;
}

}  // namespace testkit
