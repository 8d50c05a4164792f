/*
 * The simulated drafting model: the builder helpers that describe a part, the
 * validation of a description, and load/unload, which turn it into the work
 * part (entities by tag and type, hidden line and arc entities, the globals).
 */
#include <algorithm>
#include <cstring>
#include <sstream>
#include "hs_model.h"

// Turns a drafting description into the one model that the host operations answer from. Builder
// calls fill a Part without checking it; load then validates it, builds a complete model aside,
// drops the old model and installs the new one. Building relies on validation having run first,
// because it looks up listed views and class names without testing the result. The current model,
// the record type codes and the scale factor in acom are process-wide state, so a load replaces
// what every later query sees.
acom_s acom = {};
int RM__record_type_codes[RM_RECORD_TYPE_ENTRIES][2] = {};

namespace hostsim {

// ---------------------------------------------------------------- builder

Annotation& Annotation::with_line(int type_and_sequence_, std::vector<Edline> edlines) {
    Line line;
    line.type_and_sequence = type_and_sequence_;
    line.edlines = std::move(edlines);
    lines.push_back(std::move(line));
    return *this;
}

Annotation& Annotation::with_arc(double cx, double cy, double radius, double start, double end) {
    // The single start and end pair becomes the first entry of angles, which is a list because an
    // arc may carry several angle records.
    Arc arc;
    arc.cx = cx;
    arc.cy = cy;
    arc.radius = radius;
    arc.angles.push_back({{start, end}});
    arcs.push_back(std::move(arc));
    return *this;
}

// The text parameters a note made in the host's default style would carry.
Annotation& Annotation::with_text(std::vector<std::string> text_lines, double char_size) {
    TextBlock block;
    block.font = 1;
    block.density = 1;
    block.justification = 2;
    block.color = 1;
    block.char_size = char_size;
    block.lines = std::move(text_lines);
    texts.push_back(std::move(block));
    return *this;
}

Annotation& Annotation::with_terminator(Point point, tag_t view) {
    Terminator terminator;
    terminator.view = view;
    terminator.point = point;
    terminators.push_back(terminator);
    return *this;
}

Annotation& Annotation::at(Point where) {
    origin = where;
    return *this;
}

// Tag 0 or a tag already in use is accepted here; validate_part refuses it at load. The returned
// reference is the stored annotation itself, so chained calls edit the part in place.
Annotation& Part::note(tag_t tag, int subtype) {
    annotations.emplace_back();
    Annotation& a = annotations.back();
    a.tag = tag;
    a.type = HOST_TYPE_ANNOTATION;
    a.subtype = subtype;
    return a;
}

// Dimensions share the annotations list with notes. The dimension kind has to be set as well as
// the type, because DIM_is_dimension asks the kind and not the type.
Annotation& Part::dimension(tag_t tag, int subtype) {
    annotations.emplace_back();
    Annotation& a = annotations.back();
    a.tag = tag;
    a.type = HOST_TYPE_DIMENSION;
    a.subtype = subtype;
    a.dimension = DimensionKind::plain;
    return a;
}

View& Part::view(tag_t tag, const std::string& name) {
    views.emplace_back();
    View& v = views.back();
    v.tag = tag;
    v.name = name;
    return v;
}

// The views are given by tag, so a drawing may be described before the views it lists; the tags
// are resolved at load.
Drawing& Part::drawing(tag_t tag, const std::string& name, std::vector<tag_t> view_tags) {
    drawings.emplace_back();
    Drawing& d = drawings.back();
    d.tag = tag;
    d.name = name;
    d.views = std::move(view_tags);
    return d;
}

// Linear search of the description itself, usable before any load. Null means that no annotation
// has the tag.
Annotation* Part::find_annotation(tag_t tag) {
    for (Annotation& a : annotations)
        if (a.tag == tag) return &a;
    return nullptr;
}

View* Part::find_view(tag_t tag) {
    for (View& v : views)
        if (v.tag == tag) return &v;
    return nullptr;
}

namespace internal {

// ---------------------------------------------------------------- record layouts

namespace {
// Each row gives a record type and the number of ints, reals and tags one record of it must hold.
const RecordLayout known_layouts[] = {
    {0x1D02A2, 1, 7, 0},    {0x4C0F0223, 2, 3, 1},  {0x1B45C2, 3, 6, 0},  {0x4C0302C3, 2, 0, 1},
    {0x4C2E4B23, 5, 10, 1}, {0x182E6EC3, 5, 10, 1}, {0x4030263, 2, 0, 1}, {0x10040, 2, 0, 0},
    {0xC080660, 0, 2, 0},   {0xC100640, 0, 4, 0},   {0x4015661, 0, 0, 1}, {0x1C056BE3, 4, 0, 1},
};
}  // namespace

// Null means the type has no fixed layout here; validate_part then accepts its records with
// whatever field counts they have.
const RecordLayout* known_record_layout(int type) {
    for (const RecordLayout& layout : known_layouts)
        if (layout.type == type) return &layout;
    return nullptr;
}

// ---------------------------------------------------------------- the current model

namespace {
// Returns a reference to the pointer, so that load and drop_model can assign through it. The
// pointer owns the model and is null while nothing is loaded.
Model*& current() {
    static Model* the_model = nullptr;
    return the_model;
}

// Entries 17, 22 and 50 are the ones the library names; the others hold codes
// of record types no entity carries, so a stray use finds nothing.
void fill_record_type_codes() {
    for (int i = 0; i < RM_RECORD_TYPE_ENTRIES; ++i) {
        // Each filler code is distinct: entry 3, for example, gets 0x7E000003.
        RM__record_type_codes[i][0] = 0x7E000000 + i;
        RM__record_type_codes[i][1] = 0;
    }
    // These three assignments must follow the loop, which overwrites every entry.
    RM__record_type_codes[RM_ENTRY_ARCS][0] = record_arc;
    RM__record_type_codes[RM_ENTRY_LINES][0] = record_line;
    RM__record_type_codes[RM_ENTRY_EDLINES][0] = record_edline;
}

// The globals hold their host values from the moment the library is loaded.
struct GlobalsAtLoad {
    GlobalsAtLoad() {
        fill_record_type_codes();
        acom.values[ACOM_SCALE_FACTOR] = 1;
    }
} globals_at_load;

std::string describe(const char* kind, tag_t tag) {
    return std::string(kind) + " " + std::to_string(tag);
}

[[noreturn]] void refuse(const std::string& message) { throw ModelError(message); }
}  // namespace

Model* model() { return current(); }

// Works in two steps: by_tag gives a position and entities holds the entity there. The pointer is
// good until the model is dropped; null covers both an unknown tag and no model.
Entity* find_entity(tag_t tag) {
    Model* m = current();
    if (!m) return nullptr;
    const uint32_t* index = m->by_tag.find(tag);
    return index ? &m->entities[*index] : nullptr;
}

// ---------------------------------------------------------------- validation

void validate_part(const Part& part) {
    // Every tag of the part, with the kind of what it names, for duplicates
    // and references; an object's description is made only for a refusal.
    const std::size_t own = part.drawings.size() + part.views.size() + part.annotations.size();
    // Numbers the objects of the three lists as one sequence: drawings, then views, then
    // annotations. With 2 drawings and 3 views, i = 4 is views[2] and i = 5 is annotations[0].
    const auto own_tag = [&](std::size_t i) {
        const std::size_t views = part.drawings.size() + part.views.size();
        return i < part.drawings.size() ? part.drawings[i].tag
               : i < views              ? part.views[i - part.drawings.size()].tag
                                        : part.annotations[i - views].tag;
    };
    TagTable<const char*> known;
    // A part with no objects skips the table. Nothing is looked up in it then, since the loops
    // below run over the same three lists.
    if (own > 0) {
        const std::pair<tag_t, tag_t> range = tag_range(own, own_tag);
        known = TagTable<const char*>(range.first, range.second, own);
    }
    auto add = [&](const char* kind, tag_t tag, std::size_t position) {
        // Tag 0 stands for "no reference" in fields such as sheet and occurrence_of, so no object
        // may carry it.
        if (tag == 0)
            refuse(std::string(kind) + " at position " + std::to_string(position + 1) +
                   ": tag 0 is not allowed");
        // On a duplicate, emplace keeps the first entry and hands it back, which lets the message
        // name the kind that already holds the tag.
        auto inserted = known.emplace(tag, kind);
        if (!inserted.second)
            refuse(describe(kind, tag) + ": tag " + std::to_string(tag) + " is already used by " +
                   describe(*inserted.first, tag));
    };
    // Drawings, views and annotations share one tag space. These three loops must finish before
    // any reference is checked, so that an object may refer to one described later.
    for (std::size_t i = 0; i < part.drawings.size(); ++i) add("drawing", part.drawings[i].tag, i);
    for (std::size_t i = 0; i < part.views.size(); ++i) add("view", part.views[i].tag, i);
    for (std::size_t i = 0; i < part.annotations.size(); ++i)
        add("annotation", part.annotations[i].tag, i);

    // A reference names an object of one kind (a sheet a drawing, a view a
    // view, a prototype the occurrence's own kind); another kind is refused.
    // who(), what() word the referring object and the reference.
    auto must_know = [&](auto who, auto what, tag_t tag, const char* kind) {
        // Callers test for 0 first where a reference is optional; a 0 arriving here would be
        // refused as no object of the part.
        const char* const* it = known.find(tag);
        if (!it)
            refuse(who() + ": " + what() + " " + std::to_string(tag) + " is no object of the part");
        if (std::strcmp(*it, kind) != 0)
            refuse(who() + ": " + what() + " " + std::to_string(tag) + " is " + describe(*it, tag) +
                   ", not " + (kind[0] == 'a' ? "an " : "a ") + kind);
    };
    auto named = [](const char* text) { return [text] { return std::string(text); }; };

    // add_views dereferences its lookup of each listed view without a test, so this refusal is
    // what keeps that lookup valid.
    for (const Drawing& d : part.drawings)
        for (tag_t v : d.views)
            if (const char* const* kind = known.find(v); !kind || std::strcmp(*kind, "view") != 0)
                refuse(describe("drawing", d.tag) + ": lists view " + std::to_string(v) +
                       ", which is no view of the part");

    for (const View& v : part.views) {
        auto who = [&] { return describe("view", v.tag); };
        if (v.occurrence_of) must_know(who, named("occurrence_of"), v.occurrence_of, "view");
        // An empty class name is allowed and later takes the default class.
        if (!v.class_name.empty() && !class_of_name(v.class_name))
            refuse(who() + ": unknown class \"" + v.class_name + "\"");
    }

    for (const Annotation& a : part.annotations) {
        auto who = [&] { return describe("annotation", a.tag); };
        if (a.occurrence_of) must_know(who, named("occurrence_of"), a.occurrence_of, "annotation");
        if (a.sheet) must_know(who, named("sheet"), a.sheet, "drawing");
        // Three cases pass: no first view set, one set to 0, and one set to a view's tag.
        // ES_VDG_ask_first_view answers false for the first and true for the other two.
        if (a.first_view && *a.first_view)
            must_know(who, named("first_view"), *a.first_view, "view");
        for (std::size_t i = 0; i < a.terminators.size(); ++i)
            if (a.terminators[i].view)
                must_know(
                    who, [i] { return "terminator " + std::to_string(i + 1) + " view"; },
                    a.terminators[i].view, "view");
        if (!a.class_name.empty() && !class_of_name(a.class_name))
            refuse(who() + ": unknown class \"" + a.class_name + "\"");
        for (const auto& group : a.records) {
            const RecordLayout* layout = known_record_layout(group.first);
            if (!layout) continue;
            for (std::size_t i = 0; i < group.second.size(); ++i) {
                const Record& r = group.second[i];
                // The counts must match exactly, neither short nor long. Reads of explicit records
                // later take their field limits from the sizes of these vectors.
                if (int(r.ints.size()) != layout->ints || int(r.reals.size()) != layout->reals ||
                    int(r.tags.size()) != layout->tags) {
                    std::ostringstream text;
                    text << who() << ": record " << (i + 1) << " of type " << group.first << " has "
                         << r.ints.size() << " ints, " << r.reals.size() << " reals and "
                         << r.tags.size() << " tags; the type holds " << layout->ints << ", "
                         << layout->reals << " and " << layout->tags;
                    refuse(text.str());
                }
            }
        }
    }
}

// ---------------------------------------------------------------- building

namespace {

short default_annotation_class(int type) {
    if (type == HOST_TYPE_ANNOTATION) return class_note;
    if (type == HOST_TYPE_DIMENSION) return class_dimension;
    return class_annotation;
}

// Adds the entity of a tag to the model, last in creation order.
void add_entity(Model& m, tag_t tag, int type, int subtype, EntityKind kind, uint32_t index,
                uint32_t sub, short class_id) {
    Entity e;
    e.tag = tag;
    e.type = type;
    e.subtype = subtype;
    e.kind = kind;
    e.index = index;
    e.sub = sub;
    e.class_id = class_id;
    std::vector<tag_t>& list = m.by_type[type];
    // The position is taken before the push, so it is the entity's own index in its type's list:
    // the third line gets 2. es0064 steps to the next entity with pos + 1, so the list must not be
    // reordered.
    e.pos = uint32_t(list.size());
    list.push_back(tag);
    m.entities.push_back(e);
}

// The tags of what the part does not name (the part itself, its lines and
// arcs): counting on from the part's highest tag, around past 2^32 - 1,
// skipping the part's own.
struct HiddenTags {
    explicit HiddenTags(const Part& p) : part(p) {
        // Held in 64 bits so that adding 1 to a highest tag of 0xFFFFFFFF does not wrap to 0. A
        // part without objects starts at 1.
        uint64_t highest = 0;
        for (const Drawing& d : p.drawings) highest = std::max<uint64_t>(highest, d.tag);
        for (const View& v : p.views) highest = std::max<uint64_t>(highest, v.tag);
        for (const Annotation& a : p.annotations) highest = std::max<uint64_t>(highest, a.tag);
        next = highest + 1;
    }
    tag_t operator()() {
        for (;;) {
            if (next > 0xFFFFFFFFull) {
                // Restarts at 1, not 0, which is the null tag. If the part's own tags are 1 and
                // 0xFFFFFFFF, the first call wraps here, finds 1 taken and returns 2.
                next = 1;
                if (!wrapped) take_own();
                wrapped = true;
            }
            tag_t tag = tag_t(next++);
            // Below the part's highest tag only once counted around.
            if (!wrapped || !taken.contains(tag)) return tag;
        }
    }
    void take_own() {
        taken.reserve(part.drawings.size() + part.views.size() + part.annotations.size());
        for (const Drawing& d : part.drawings) taken.emplace(d.tag, true);
        for (const View& v : part.views) taken.emplace(v.tag, true);
        for (const Annotation& a : part.annotations) taken.emplace(a.tag, true);
    }
    const Part& part;
    TagMap<bool> taken;  // the part's own tags, once counted around
    bool wrapped = false;
    uint64_t next;
};

// The views, each with its class and the first drawing that lists it.
void add_views(Model& m) {
    const Part& p = m.part;
    // 0 marks a view that no drawing lists. These vectors run parallel to the part's views and are
    // indexed by an entity's index.
    m.view_drawing.assign(p.views.size(), 0);
    m.view_class.assign(p.views.size(), class_view);
    m.view_members.resize(p.views.size());
    TagMap<uint32_t> view_index;
    view_index.reserve(p.views.size());
    for (uint32_t i = 0; i < p.views.size(); ++i) {
        const View& v = p.views[i];
        if (!v.class_name.empty()) m.view_class[i] = class_of_name(v.class_name);
        add_entity(m, v.tag, HOST_TYPE_VIEW, 0, EntityKind::view, i, 0, m.view_class[i]);
        view_index.emplace(v.tag, i);
    }
    for (const Drawing& d : p.drawings)
        for (tag_t v : d.views) {
            uint32_t i = *view_index.find(v);
            // The first listing wins: if drawing 5 and then drawing 9 list the same view, it keeps
            // 5. Drawing tags are never 0 after validation, so 0 reliably means not yet set.
            if (!m.view_drawing[i]) m.view_drawing[i] = d.tag;
        }
}

// The annotations, each followed by its lines and arcs under hidden tags.
void add_annotations(Model& m, HiddenTags& hidden_tag) {
    const Part& p = m.part;
    m.line_tags.resize(p.annotations.size());
    m.arc_tags.resize(p.annotations.size());
    for (uint32_t i = 0; i < p.annotations.size(); ++i) {
        const Annotation& a = p.annotations[i];
        short class_id =
            a.class_name.empty() ? default_annotation_class(a.type) : class_of_name(a.class_name);
        add_entity(m, a.tag, a.type, a.subtype, EntityKind::annotation, i, 0, class_id);
        m.line_tags[i].reserve(a.lines.size());
        m.arc_tags[i].reserve(a.arcs.size());
        for (uint32_t k = 0; k < a.lines.size(); ++k) {
            tag_t tag = hidden_tag();
            // Tag k belongs to lines[k]; the record readers in model_ops.cpp pair the two by that
            // index, and arcs work the same way.
            m.line_tags[i].push_back(tag);
            add_entity(m, tag, entity_type_line, 0, EntityKind::line, i, k, class_entity);
        }
        // Arcs take their tags after the annotation's lines. If the part's highest tag is 40, the
        // part gets 41, and a first annotation with two lines and one arc gives 42 and 43 to the
        // lines and 44 to the arc.
        for (uint32_t k = 0; k < a.arcs.size(); ++k) {
            tag_t tag = hidden_tag();
            m.arc_tags[i].push_back(tag);
            add_entity(m, tag, entity_type_arc, 0, EntityKind::arc, i, k, class_entity);
        }
    }
}

// Builds the whole model aside, so that a failure leaves the current one alone.
std::unique_ptr<Model> build_model(std::shared_ptr<const Part> part) {
    // The parameter is moved from here, so the rest of the function reads the description through
    // the model.
    std::unique_ptr<Model> m(new Model(std::move(part)));
    const Part& p = m->part;

    std::size_t sub_count = 0;
    for (const Annotation& a : p.annotations) sub_count += a.lines.size() + a.arcs.size();
    // Counts one entity for each drawing, view, annotation, line and arc. The part itself gets a
    // tag but no entity, so find_entity does not find it.
    std::size_t total = p.drawings.size() + p.views.size() + p.annotations.size() + sub_count;
    m->entities.reserve(total);

    // The part's own tags first, so that the hidden tags can avoid them.
    HiddenTags hidden_tag(p);
    m->part_tag = hidden_tag();
    for (uint32_t i = 0; i < p.drawings.size(); ++i)
        add_entity(*m, p.drawings[i].tag, HOST_TYPE_DRAWING, 0, EntityKind::drawing, i, 0,
                   class_drawing);
    add_views(*m);
    add_annotations(*m, hidden_tag);
    // Each tag where it lies, once all are known (the first place of any
    // tag given twice).
    const auto tag_of = [&](std::size_t i) { return m->entities[i].tag; };
    if (!m->entities.empty()) {
        const std::pair<tag_t, tag_t> range = tag_range(m->entities.size(), tag_of);
        m->by_tag = TagTable<uint32_t>(range.first, range.second, m->entities.size());
        for (std::size_t i = 0; i < m->entities.size(); ++i)
            m->by_tag.emplace(tag_of(i), uint32_t(i));
    }
    return m;
}

void drop_model() {
    // Runs while the model still exists, before it is deleted.
    forget_objects();
    delete current();
    // Cleared after the delete so that queries see no model instead of a dangling pointer.
    // Dropping when nothing is loaded is harmless, as deleting null does nothing.
    current() = nullptr;
}

}  // namespace

// Null means either no model or no such attribute. The string belongs to the loaded part, so it
// must not be kept past an unload or another load.
const std::string* part_attribute(const std::string& name) {
    Model* m = current();
    if (!m) return nullptr;
    auto it = m->part.attributes.find(name);
    return it == m->part.attributes.end() ? nullptr : &it->second;
}

// Goes further than unload: it also restores the record type codes and clears the whole of acom.
// The scale factor must be set after the memset, which would otherwise leave it 0.
void reset_model() {
    drop_model();
    fill_record_type_codes();
    std::memset(&acom, 0, sizeof acom);
    acom.values[ACOM_SCALE_FACTOR] = 1;
}

}  // namespace internal

// Copies the description, so later changes to the caller's part do not reach the model.
void load(const Part& part) { load(std::make_shared<const Part>(part)); }

void load(Part&& part) { load(std::make_shared<const Part>(std::move(part))); }

// Shares the caller's part without copying it. If validation or building throws, the previous
// model and scale factor stay in force, since both are replaced only after those steps.
void load(std::shared_ptr<const Part> part) {
    internal::validate_part(*part);
    // Read now because the pointer is moved into build_model on the next line.
    const double scale = part->scale;
    std::unique_ptr<internal::Model> fresh = internal::build_model(std::move(part));
    internal::drop_model();
    internal::current() = fresh.release();
    acom.values[ACOM_SCALE_FACTOR] = scale;
}

// Leaves the scale factor at its last value; reset_model puts it back to 1.
void unload() { internal::drop_model(); }

// Changes the global alone, not the part's own scale, and lasts until the next load or reset
// overwrites it.
void set_scale(double scale) { acom.values[ACOM_SCALE_FACTOR] = scale; }

// Needs no loaded part, and neither load nor reset_model changes the level here.
void set_checking_level(int level) { MACH__checking_level = level; }

}  // namespace hostsim
