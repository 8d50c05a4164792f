// Result collection: the result model of one check, from the snapshot table's
// keys, the texts the library printed and the report (collect.h).
#include "collect.h"

#include "library_texts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace kestal_check {

namespace {

struct Identity {
    int type = 0;
    int subtype = 0;
};

// Type and subtype of the tags asked for, as the part describes them.
void identify(const hostsim::Part& part, const std::unordered_set<std::uint32_t>& tags,
              std::unordered_map<std::uint32_t, Identity>* found) {
    for (const hostsim::Annotation& a : part.annotations) {
        if (tags.count(a.tag) && !found->count(a.tag)) (*found)[a.tag] = {a.type, a.subtype};
    }
    for (const hostsim::View& v : part.views) {
        if (tags.count(v.tag) && !found->count(v.tag)) (*found)[v.tag] = {HOST_TYPE_VIEW, 0};
    }
}

// Whether a drawing point lies within a view's borders (x0, y0, x1, y1),
// edges included.
bool within(const std::array<double, 4>& borders, double x, double y) {
    return x >= borders[0] && x <= borders[2] && y >= borders[1] && y <= borders[3];
}

// One part's objects by tag, made once for all the objects to locate.
struct PartIndex {
    std::unordered_map<std::uint32_t, const hostsim::Annotation*> annotations;
    std::unordered_map<std::uint32_t, const hostsim::View*> views;
    std::unordered_map<std::uint32_t, const hostsim::Drawing*> drawings;
    std::unordered_map<std::uint32_t, const hostsim::Drawing*> drawing_of_view;  // the first

    explicit PartIndex(const hostsim::Part& part) {
        for (const hostsim::Annotation& a : part.annotations) annotations.emplace(a.tag, &a);
        for (const hostsim::View& v : part.views) views.emplace(v.tag, &v);
        for (const hostsim::Drawing& d : part.drawings) {
            drawings.emplace(d.tag, &d);
            for (std::uint32_t v : d.views) drawing_of_view.emplace(v, &d);
        }
    }
    template <class T>
    static const T* find(const std::unordered_map<std::uint32_t, const T*>& map,
                         std::uint32_t tag) {
        const auto it = map.find(tag);
        return it == map.end() ? nullptr : it->second;
    }
};

// Where the object lies in the part and what it holds: the drawing it lies
// on (an annotation's sheet, else the drawing that lists its first view; for
// a view, the first drawing that lists it), and for an annotation the first
// member view of that drawing, in the drawing's order, whose borders hold its
// origin.
void locate(const hostsim::Part& part, const PartIndex& index, ObjectResult* object) {
    Place& place = object->place;
    const hostsim::Drawing* sheet = nullptr;
    if (const hostsim::Annotation* a = PartIndex::find(index.annotations, object->tag)) {
        place.found = true;
        place.has_offset = a->source.length > 0;
        place.offset = a->source.offset;
        sheet = a->sheet != 0 ? PartIndex::find(index.drawings, a->sheet) : nullptr;
        if (!sheet && a->first_view && *a->first_view != 0)
            sheet = PartIndex::find(index.drawing_of_view, *a->first_view);
        place.position = {a->origin.x, a->origin.y};
        object->content.origin = {a->origin.x, a->origin.y, a->origin.z};
        for (const hostsim::TextBlock& block : a->texts)
            for (const std::string& line : block.lines)
                object->content.texts.push_back(hostsim::resolve_attributes(line, part.attributes));
    } else if (const hostsim::View* v = PartIndex::find(index.views, object->tag)) {
        place.found = true;
        place.has_offset = v->source.length > 0;
        place.offset = v->source.offset;
        place.position = {v->reference_point[0], v->reference_point[1]};
        object->content.origin = place.position;
        // A view lies in no other view.
        if (const hostsim::Drawing* d = PartIndex::find(index.drawing_of_view, v->tag))
            place.sheet = {d->tag, d->name};
        return;
    }
    if (!sheet) return;
    place.sheet = {sheet->tag, sheet->name};
    for (std::uint32_t tag : sheet->views) {
        const hostsim::View* v = PartIndex::find(index.views, tag);
        if (v && v->member && within(v->borders, place.position[0], place.position[1])) {
            place.view = {v->tag, v->name};
            return;
        }
    }
}

// The bytes of a UTF-8 text that start a code point (any byte but a
// continuation byte, 10xxxxxx), eight at a time.
std::uint64_t code_point_starts(const char* bytes, std::size_t size) {
    std::uint64_t continuations = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        // Bit 7 of each byte: set, with bit 6 clear.
        continuations += static_cast<std::uint64_t>(
            __builtin_popcountll(word & ~(word << 1) & 0x8080808080808080ull));
    }
    for (; i < size; ++i) continuations += (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    return size - continuations;
}

// Moves a line and column (the column in code points) over the bytes.
void advance(const char* bytes, std::size_t size, std::uint64_t* line, std::uint64_t* column) {
    const char* const end = bytes + size;
    for (;;) {
        const char* newline =
            static_cast<const char*>(std::memchr(bytes, '\n', std::size_t(end - bytes)));
        if (!newline) {
            *column += code_point_starts(bytes, std::size_t(end - bytes));
            return;
        }
        ++*line;
        *column = 1;
        bytes = newline + 1;
    }
}

// The line and column (1-based, the column in code points) of each asked
// offset of one part file, read once from the start to the last offset
// asked. Offsets past the end are left unknown.
void add_lines(const std::string& path, const std::vector<Place*>& places) {
    if (places.empty()) return;
    std::vector<Place*> sorted = places;
    std::sort(sorted.begin(), sorted.end(),
              [](const Place* a, const Place* b) { return a->offset < b->offset; });
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::uint64_t at = 0, line = 1, column = 1;
    std::size_t next = 0;
    std::vector<char> buffer(1 << 16);
    while (next < sorted.size() && in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got && next < sorted.size();) {
            while (next < sorted.size() && sorted[next]->offset == at) {
                sorted[next]->line = line;
                sorted[next]->column = column;
                sorted[next]->file = path;
                ++next;
            }
            if (next == sorted.size()) break;
            // Up to the next offset asked, or the end of what was read.
            const std::size_t step = static_cast<std::size_t>(
                std::min<std::uint64_t>(got - i, sorted[next]->offset - at));
            advance(buffer.data() + i, step, &line, &column);
            i += step;
            at += step;
        }
    }
}

}  // namespace

std::string kind_name(int type, int subtype) {
    if (type == HOST_TYPE_ANNOTATION) return subtype == 6 ? "crosshatch" : "note";
    if (type == HOST_TYPE_DIMENSION) return "dimension";
    if (type == HOST_TYPE_VIEW) return "view";
    return "object";
}

CheckResult collect_result(const Observation& seen, const Options& options,
                           const hostsim::Part& before, const hostsim::Part& after) {
    CheckResult result;
    result.constant = seen.constant;
    result.before = options.before;
    result.after = options.after;
    result.part = after.file;
    result.mode = mode_name(options);
    result.report_path = seen.report_path;

    std::vector<TableObject> objects = table_objects(seen.table, seen.texts);
    std::unordered_set<std::uint32_t> recorded_tags, created_tags;
    for (const TableObject& object : objects)
        (object.change == Outcome::created ? created_tags : recorded_tags).insert(object.tag);
    std::unordered_map<std::uint32_t, Identity> identity;
    identify(before, recorded_tags, &identity);
    std::unordered_map<std::uint32_t, Identity> created_identity;
    identify(after, created_tags, &created_identity);

    // Built once there is an object to locate.
    std::unique_ptr<PartIndex> before_index, after_index;
    // A verdict of constant with deletions or creations: the library tolerated them.
    for (TableObject& seen_object : objects) {
        ObjectResult object;
        object.tag = seen_object.tag;
        object.change = seen_object.change;
        object.texts = std::move(seen_object.texts);
        const Identity id =
            object.change == Outcome::created ? created_identity[object.tag] : identity[object.tag];
        object.outcome =
            seen.constant && object.change != Outcome::changed ? Outcome::tolerated : object.change;
        object.type = id.type;
        object.subtype = id.subtype;
        object.kind = kind_name(id.type, id.subtype);
        switch (object.change) {
        case Outcome::deleted: ++result.counts.deleted; break;
        case Outcome::created: ++result.counts.created; break;
        default: ++result.counts.changed; break;
        }
        if (!before_index) {
            before_index.reset(new PartIndex(before));
            after_index.reset(new PartIndex(after));
        }
        if (object.change == Outcome::deleted) {
            locate(before, *before_index, &object);
        } else {
            locate(after, *after_index, &object);
        }
        object.has_content = object.change != Outcome::changed;
        if (!object.has_content) object.content = Content();
        result.objects.push_back(std::move(object));
    }
    result.counts.tested = static_cast<int>(seen.table.keys.size());

    // Lines and columns only for the objects reported, each file read once.
    std::vector<Place*> in_before, in_after;
    for (ObjectResult& object : result.objects) {
        if (!object.place.has_offset) continue;
        (object.change == Outcome::deleted ? in_before : in_after).push_back(&object.place);
    }
    add_lines(before.source_path, in_before);
    add_lines(after.source_path, in_after);

    // The report's blocks follow the table's walk over the same objects.
    if (!seen.report_lines.empty()) {
        const std::vector<ReportBlock> blocks = report_blocks(seen.report_lines);
        if (blocks.size() == result.objects.size()) {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (blocks[i].heading == outcome_name(result.objects[i].change))
                    result.objects[i].status = blocks[i].status;
            }
        }
    }
    return result;
}

}  // namespace kestal_check
