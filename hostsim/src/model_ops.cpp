/*
 * The host operations of the drafting model: the work part, entity walks,
 * types and records, occurrences, views and drawings, annotations and their
 * text, customer defaults and the version record. They answer from the model
 * that load() made; every block they hand over comes from the host allocator.
 *
 * An operation given a tag that no entity has raises model_error::unknown_tag.
 * Asked about an entity of another kind, a yes/no query answers no and a count
 * 0; an operation that must give a value (a point, the borders) raises
 * model_error::wrong_kind.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hs_model.h"

using namespace hostsim;
using namespace hostsim::internal;

namespace {

[[noreturn]] void raise(const char* operation, int code, const std::string& message) {
    ERROR_raise(operation, 0, code, (std::string(operation) + ": " + message).c_str());
}

std::string tag_text(tag_t tag) { return std::to_string(tag); }

Entity& entity_or_raise(const char* operation, tag_t tag) {
    Entity* e = find_entity(tag);
    if (!e) raise(operation, model_error::unknown_tag, "no entity has tag " + tag_text(tag));
    return *e;
}

const Annotation* annotation_of(const Entity& e) {
    return e.kind == EntityKind::annotation ? &model()->part.annotations[e.index] : nullptr;
}

const View* view_of(const Entity& e) {
    return e.kind == EntityKind::view ? &model()->part.views[e.index] : nullptr;
}

const View& view_or_raise(const char* operation, tag_t tag) {
    const View* v = view_of(entity_or_raise(operation, tag));
    if (!v) raise(operation, model_error::wrong_kind, "entity " + tag_text(tag) + " is not a view");
    return *v;
}

const Annotation& annotation_or_raise(const char* operation, tag_t tag) {
    const Annotation* a = annotation_of(entity_or_raise(operation, tag));
    if (!a)
        raise(operation, model_error::wrong_kind,
              "entity " + tag_text(tag) + " is not an annotation");
    return *a;
}

void check_part(const char* operation, tag_t part) {
    Model* m = model();
    if (!m || part != m->part_tag)
        raise(operation, model_error::unknown_tag, "no part has tag " + tag_text(part));
}

// ---- Records. A record is read into this view: explicit records point into
// the description, derived ones are composed in the fixed arrays.
struct RecordData {
    int int_store[3];
    double real_store[7];
    tag_t tag_store[1];
    const int* ints = nullptr;
    const double* reals = nullptr;
    const tag_t* tags = nullptr;
    int n_ints = 0, n_reals = 0, n_tags = 0;
};

// The records given outright for this type, or null when the type is derived.
const std::vector<Record>* explicit_records(const Annotation& a, int type) {
    auto it = a.records.find(type);
    return it == a.records.end() ? nullptr : &it->second;
}

int record_count(const Entity& e, int type) {
    const Part& p = model()->part;
    switch (e.kind) {
    case EntityKind::annotation: {
        const Annotation& a = p.annotations[e.index];
        if (const std::vector<Record>* given = explicit_records(a, type)) return int(given->size());
        switch (type) {
        case record_origin:
        case record_display: return 1;
        case record_line: return int(a.lines.size());
        case record_arc: return int(a.arcs.size());
        default: return 0;
        }
    }
    case EntityKind::line:
        return type == record_edline ? int(p.annotations[e.index].lines[e.sub].edlines.size()) : 0;
    case EntityKind::arc:
        if (type != record_angles) return 0;
        // An arc without angles still carries one (0, 0) record.
        return std::max<int>(1, int(p.annotations[e.index].arcs[e.sub].angles.size()));
    default: return 0;
    }
}

// record_at for an annotation: the records given outright, else those made
// from its friendly fields.
bool annotation_record_at(const Model& m, const Entity& e, int type, int occurrence,
                          RecordData& r) {
    const std::size_t k = std::size_t(occurrence - 1);
    const Annotation& a = m.part.annotations[e.index];
    if (const std::vector<Record>* given = explicit_records(a, type)) {
        const Record& g = (*given)[k];
        r.ints = g.ints.data();
        r.reals = g.reals.data();
        r.tags = g.tags.data();
        r.n_ints = int(g.ints.size());
        r.n_reals = int(g.reals.size());
        r.n_tags = int(g.tags.size());
        return true;
    }
    switch (type) {
    case record_origin:
        r.int_store[0] = a.subtype;
        r.real_store[4] = a.origin.x;
        r.real_store[5] = a.origin.y;
        r.real_store[6] = a.origin.z;
        r.n_ints = 1;
        r.n_reals = 7;
        return true;
    case record_display:
        r.int_store[0] = a.retained ? 1 : 0;
        r.int_store[1] = int(a.texts.size());
        r.int_store[2] = int(a.terminators.size());
        r.real_store[0] = a.text_box.location.x;
        r.real_store[1] = a.text_box.location.y;
        r.real_store[2] = a.text_box.location.z;
        r.real_store[3] = a.text_box.length;
        r.real_store[4] = a.text_box.height;
        r.real_store[5] = a.texts.empty() ? 0 : a.texts[0].char_size;
        r.n_ints = 3;
        r.n_reals = 6;
        return true;
    case record_line:
        r.int_store[0] = a.lines[k].type_and_sequence;
        r.int_store[1] = occurrence;
        r.tag_store[0] = m.line_tags[e.index][k];
        r.n_ints = 2;
        r.n_tags = 1;
        return true;
    case record_arc:
        r.int_store[0] = 0;
        r.int_store[1] = occurrence;
        r.real_store[0] = a.arcs[k].cx;
        r.real_store[1] = a.arcs[k].cy;
        r.real_store[2] = a.arcs[k].radius;
        r.tag_store[0] = m.arc_tags[e.index][k];
        r.n_ints = 2;
        r.n_reals = 3;
        r.n_tags = 1;
        return true;
    default: return false;
    }
}

// Fills r with record `occurrence` (from 1) of the type; false when there is none.
bool record_at(const Entity& e, int type, int occurrence, RecordData& r) {
    if (occurrence < 1 || occurrence > record_count(e, type)) return false;
    const Model& m = *model();
    const std::size_t k = std::size_t(occurrence - 1);
    r.ints = r.int_store;
    r.reals = r.real_store;
    r.tags = r.tag_store;
    std::memset(r.real_store, 0, sizeof r.real_store);
    if (e.kind == EntityKind::annotation) return annotation_record_at(m, e, type, occurrence, r);
    if (e.kind == EntityKind::line) {
        const Edline& d = m.part.annotations[e.index].lines[e.sub].edlines[k];
        r.real_store[0] = d.x1;
        r.real_store[1] = d.y1;
        r.real_store[2] = d.x2;
        r.real_store[3] = d.y2;
        r.n_reals = 4;
        return true;
    }
    if (e.kind == EntityKind::arc) {
        const Arc& arc = m.part.annotations[e.index].arcs[e.sub];
        if (!arc.angles.empty()) {
            r.real_store[0] = arc.angles[k][0];
            r.real_store[1] = arc.angles[k][1];
        }
        r.n_reals = 2;
        return true;
    }
    return false;
}

// The record, or a host error naming what is missing.
void record_or_raise(const char* operation, tag_t tag, int type, int occurrence, RecordData& r) {
    Entity& e = entity_or_raise(operation, tag);
    if (!record_at(e, type, occurrence, r))
        raise(operation, model_error::no_record,
              "entity " + tag_text(tag) + " has no record " + std::to_string(occurrence) +
                  " of type " + std::to_string(type));
}

// Checks that fields first .. first + count - 1 (from 1) lie inside a record of n fields.
void check_fields(const char* operation, tag_t tag, int type, int first, int count, int n) {
    if (first < 1 || count < 0 || long(first) - 1 + count > n)
        raise(operation, model_error::bad_field,
              "fields " + std::to_string(first) + " to " + std::to_string(long(first) - 1 + count) +
                  " lie outside record type " + std::to_string(type) + " of entity " +
                  tag_text(tag) + ", which has " + std::to_string(n));
}

tag_t* tag_array(const std::vector<tag_t>& tags) {
    tag_t* array =
        static_cast<tag_t*>(alloc_block(tags.size() * sizeof(tag_t), BlockKind::host, false));
    std::memcpy(array, tags.data(), tags.size() * sizeof(tag_t));
    return array;
}

}  // namespace

// ---------------------------------------------------------------- parts and entities

tag_t CONTEXT_ask_work_part(void) {
    HS_ENTER("CONTEXT_ask_work_part");
    Model* m = model();
    return m ? m->part_tag : NULL_TAG;
}

char* PART_ask_filename_of_part(tag_t part) {
    HS_ENTER_TAG("PART_ask_filename_of_part", part);
    check_part("PART_ask_filename_of_part", part);
    return host_string(model()->part.file, BlockKind::string);
}

int PART_ask_release_number(tag_t part) {
    HS_ENTER_TAG("PART_ask_release_number", part);
    check_part("PART_ask_release_number", part);
    return model()->part.release;
}

// The work part lists its own entities: its record part is itself.
tag_t PART_ask_rm_part_of_part(tag_t part) {
    HS_ENTER_TAG("PART_ask_rm_part_of_part", part);
    check_part("PART_ask_rm_part_of_part", part);
    return part;
}

int RM_ask_all_entities_by_type(tag_t rm_part, int type, tag_t** array) {
    HS_ENTER_TAG("RM_ask_all_entities_by_type", rm_part);
    check_part("RM_ask_all_entities_by_type", rm_part);
    *array = nullptr;
    auto it = model()->by_type.find(type);
    if (it == model()->by_type.end() || it->second.empty()) return 0;
    *array = tag_array(it->second);
    return int(it->second.size());
}

// One step of a walk: the entity after *tag in its type's creation order, O(1).
void es0064(const int* type, tag_t* tag) {
    HS_ENTER_TAG("es0064", *tag);
    Model* m = model();
    if (!m) {
        *tag = NULL_TAG;
        return;
    }
    auto list = m->by_type.find(*type);
    if (*tag == NULL_TAG) {
        *tag = (list == m->by_type.end() || list->second.empty()) ? NULL_TAG : list->second[0];
        return;
    }
    Entity& e = entity_or_raise("es0064", *tag);
    if (e.type != *type)
        raise("es0064", model_error::wrong_kind,
              "entity " + tag_text(*tag) + " is of type " + std::to_string(e.type) + ", not " +
                  std::to_string(*type));
    const std::vector<tag_t>& tags = list->second;
    *tag = e.pos + 1 < tags.size() ? tags[e.pos + 1] : NULL_TAG;
}

int RM_ask_entity_type(tag_t tag) {
    HS_ENTER_TAG("RM_ask_entity_type", tag);
    return entity_or_raise("RM_ask_entity_type", tag).type;
}

int RM_ask_entity_subtype(tag_t tag) {
    HS_ENTER_TAG("RM_ask_entity_subtype", tag);
    return entity_or_raise("RM_ask_entity_subtype", tag).subtype;
}

void RM_ask_entity_type_and_subtype(tag_t tag, int* type, int* subtype) {
    HS_ENTER_TAG("RM_ask_entity_type_and_subtype", tag);
    Entity& e = entity_or_raise("RM_ask_entity_type_and_subtype", tag);
    *type = e.type;
    *subtype = e.subtype;
}

namespace {
tag_t occurrence_of(const Entity& e) {
    if (const Annotation* a = annotation_of(e)) return a->occurrence_of;
    if (const View* v = view_of(e)) return v->occurrence_of;
    return NULL_TAG;
}
}  // namespace

bool OCC_is_occurrence(tag_t tag) {
    HS_ENTER_TAG("OCC_is_occurrence", tag);
    return occurrence_of(entity_or_raise("OCC_is_occurrence", tag)) != NULL_TAG;
}

// 0 for an entity that is no occurrence.
tag_t OCC_ask_prototype_of_occ(tag_t tag) {
    HS_ENTER_TAG("OCC_ask_prototype_of_occ", tag);
    return occurrence_of(entity_or_raise("OCC_ask_prototype_of_occ", tag));
}

#ifdef KESTAL_BUILD32
// The earlier host's name field holds 30 bytes and a terminator; longer names
// are cut there. An unknown tag gives an empty name and a nonzero status.
void ES_read_entity_name(tag_t tag, char* name, int* length, int* status) {
    HS_ENTER_TAG("ES_read_entity_name", tag);
    const int field = 31;
    name[0] = 0;
    *length = 0;
    *status = 0;
    Entity* e = find_entity(tag);
    if (!e) {
        *status = model_error::unknown_tag;
        return;
    }
    const std::string* text = nullptr;
    if (e->kind == EntityKind::view) text = &model()->part.views[e->index].name;
    if (e->kind == EntityKind::drawing) text = &model()->part.drawings[e->index].name;
    if (!text) return;
    std::size_t n = std::min<std::size_t>(text->size(), field - 1);
    std::memcpy(name, text->data(), n);
    name[n] = 0;
    *length = int(n);
}
#endif

// ---------------------------------------------------------------- records

int rm503(const tag_t* tag, const int* record_type) {
    HS_ENTER_TAG("rm503", *tag);
    return record_count(entity_or_raise("rm503", *tag), *record_type);
}

void rm422(const tag_t* tag, const int* record_type, const int* occurrence, const int* first,
           const int* count, int* values) {
    HS_ENTER_TAG("rm422", *tag);
    RecordData r;
    record_or_raise("rm422", *tag, *record_type, *occurrence, r);
    check_fields("rm422", *tag, *record_type, *first, *count, r.n_ints);
    for (int i = 0; i < *count; ++i) values[i] = r.ints[*first - 1 + i];
}

void rm423(const tag_t* tag, const int* record_type, const int* occurrence, const int* first,
           const int* count, double* values) {
    HS_ENTER_TAG("rm423", *tag);
    RecordData r;
    record_or_raise("rm423", *tag, *record_type, *occurrence, r);
    check_fields("rm423", *tag, *record_type, *first, *count, r.n_reals);
    for (int i = 0; i < *count; ++i) values[i] = r.reals[*first - 1 + i];
}

void rm424(const tag_t* tag, const int* record_type, const int* number, tag_t* value) {
    HS_ENTER_TAG("rm424", *tag);
    RecordData r;
    record_or_raise("rm424", *tag, *record_type, *number, r);
    if (r.n_tags < 1)
        raise("rm424", model_error::bad_field,
              "record type " + std::to_string(*record_type) + " of entity " + tag_text(*tag) +
                  " has no tag field");
    *value = r.tags[0];
}

// ---------------------------------------------------------------- views and drawings

bool VIEW_is_drafting_member(tag_t view) {
    HS_ENTER_TAG("VIEW_is_drafting_member", view);
    const View* v = view_of(entity_or_raise("VIEW_is_drafting_member", view));
    return v && v->member;
}

bool VIEW_is_modeling_type(tag_t view) {
    HS_ENTER_TAG("VIEW_is_modeling_type", view);
    const View* v = view_of(entity_or_raise("VIEW_is_modeling_type", view));
    return v && v->modeling;
}

bool VIEW_is_out_of_date(tag_t view) {
    HS_ENTER_TAG("VIEW_is_out_of_date", view);
    const View* v = view_of(entity_or_raise("VIEW_is_out_of_date", view));
    return v && v->out_of_date;
}

void VIEW_ask_xy_clip(tag_t view, double* xmin, double* ymin, double* xmax, double* ymax) {
    HS_ENTER_TAG("VIEW_ask_xy_clip", view);
    const View& v = view_or_raise("VIEW_ask_xy_clip", view);
    *xmin = v.borders[0];
    *ymin = v.borders[1];
    *xmax = v.borders[2];
    *ymax = v.borders[3];
}

#ifdef KESTAL_BUILD32
void DMV_ask_drawing_reference_pt(tag_t view, PNT2_s* point) {
#else
void DMV_ask_drawing_reference_pt(tag_t view, Tarsel::Math::Point2* point) {
#endif
    HS_ENTER_TAG("DMV_ask_drawing_reference_pt", view);
    const View& v = view_or_raise("DMV_ask_drawing_reference_pt", view);
    point->x = v.reference_point[0];
    point->y = v.reference_point[1];
}

bool DMV_is_view_out_of_date(tag_t view) {
    HS_ENTER_TAG("DMV_is_view_out_of_date", view);
    const View* v = view_of(entity_or_raise("DMV_is_view_out_of_date", view));
    return v && v->out_of_date;
}

int DWG_ask_views_of_drawing(tag_t drawing, tag_t** views) {
    HS_ENTER_TAG("DWG_ask_views_of_drawing", drawing);
    Entity& e = entity_or_raise("DWG_ask_views_of_drawing", drawing);
    *views = nullptr;
    if (e.kind != EntityKind::drawing) return 0;
    const std::vector<tag_t>& list = model()->part.drawings[e.index].views;
    if (list.empty()) return 0;
    *views = tag_array(list);
    return int(list.size());
}

// The sheet of an annotation; the first drawing that lists a view; else 0
// (also for tag 0 or an unknown tag: the debug dumps ask it of any tag).
tag_t DWG_ask_drawing_of_object(tag_t tag) {
    HS_ENTER_TAG("DWG_ask_drawing_of_object", tag);
    Entity* e = find_entity(tag);
    if (!e) return NULL_TAG;
    if (const Annotation* a = annotation_of(*e)) return a->sheet;
    if (e->kind == EntityKind::view) return model()->view_drawing[e->index];
    return NULL_TAG;
}

bool ES_VDG_ask_first_view(tag_t tag, tag_t* view) {
    HS_ENTER_TAG("ES_VDG_ask_first_view", tag);
    const Annotation* a = annotation_of(entity_or_raise("ES_VDG_ask_first_view", tag));
    if (!a || !a->first_view) return false;
    *view = *a->first_view;
    return true;
}

// The view's orthographic projection: its axes, scale and drawing origin.
Point hostsim::map_model_point(const Projection& p, const Point& model) {
    double along_x = model.x * p.x_axis[0] + model.y * p.x_axis[1] + model.z * p.x_axis[2];
    double along_y = model.x * p.y_axis[0] + model.y * p.y_axis[1] + model.z * p.y_axis[2];
    return Point{p.origin[0] + p.scale * along_x, p.origin[1] + p.scale * along_y, 0};
}

void MAP_model_point_to_drawing_view(const Tarsel::Math::Point3* point, tag_t view,
                                     Tarsel::Math::Point3* drawing) {
    HS_ENTER_TAG("MAP_model_point_to_drawing_view", view);
    const Projection& p = view_or_raise("MAP_model_point_to_drawing_view", view).projection;
    const Point mapped = map_model_point(p, Point{point->x, point->y, point->z});
    drawing->x = mapped.x;
    drawing->y = mapped.y;
    drawing->z = mapped.z;
}

bool SXE_is_xhatch_of_sxview(tag_t tag) {
    HS_ENTER_TAG("SXE_is_xhatch_of_sxview", tag);
    const Annotation* a = annotation_of(entity_or_raise("SXE_is_xhatch_of_sxview", tag));
    return a && a->section_crosshatch;
}

// ---------------------------------------------------------------- annotations

bool DIM_is_dimension(tag_t tag) {
    HS_ENTER_TAG("DIM_is_dimension", tag);
    const Annotation* a = annotation_of(entity_or_raise("DIM_is_dimension", tag));
    return a && a->dimension != DimensionKind::none;
}

bool DIM_is_sketch_dimension(tag_t tag) {
    HS_ENTER_TAG("DIM_is_sketch_dimension", tag);
    const Annotation* a = annotation_of(entity_or_raise("DIM_is_sketch_dimension", tag));
    return a && a->dimension == DimensionKind::sketch;
}

bool DIM_is_rpo_dimension(tag_t tag) {
    HS_ENTER_TAG("DIM_is_rpo_dimension", tag);
    const Annotation* a = annotation_of(entity_or_raise("DIM_is_rpo_dimension", tag));
    return a && a->dimension == DimensionKind::rpo;
}

void ANN_ask_origin(tag_t tag, double origin[3]) {
    HS_ENTER_TAG("ANN_ask_origin", tag);
    const Annotation& a = annotation_or_raise("ANN_ask_origin", tag);
    origin[0] = a.origin.x;
    origin[1] = a.origin.y;
    origin[2] = a.origin.z;
}

bool ANN_RETAIN_is_object_retained(tag_t tag) {
    HS_ENTER_TAG("ANN_RETAIN_is_object_retained", tag);
    const Annotation* a = annotation_of(entity_or_raise("ANN_RETAIN_is_object_retained", tag));
    return a && a->retained;
}

// Versions 1 to 9 are known to this host.
char* DRAFT_VERSION_ask_version_name(int version) {
    HS_ENTER("DRAFT_VERSION_ask_version_name");
    if (version < 1 || version > 9) return nullptr;
    return host_string("Drafting algorithm version " + std::to_string(version), BlockKind::string);
}

int ANN_TEXT_ask_text_block_count(tag_t tag) {
    HS_ENTER_TAG("ANN_TEXT_ask_text_block_count", tag);
    const Annotation* a = annotation_of(entity_or_raise("ANN_TEXT_ask_text_block_count", tag));
    return a ? int(a->texts.size()) : 0;
}

// Block numbers count from 1. A block the host cannot give fills the
// parameters, leaves no lines and answers false.
#ifdef KESTAL_BUILD32
bool ANN_TEXT_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines,
                       ANN_TEXT_parms_s* parms) {
#else
bool ANN_TEXT_ask_text(tag_t tag, int block, int* line_count, TEXT_s*** lines,
                       ANN_TEXT_parms_s* parms, void*) {
#endif
    HS_ENTER_TAG("ANN_TEXT_ask_text", tag);
    const Annotation* a = annotation_of(entity_or_raise("ANN_TEXT_ask_text", tag));
    if (!a || block < 1 || std::size_t(block) > a->texts.size())
        raise("ANN_TEXT_ask_text", model_error::no_text_block,
              "entity " + tag_text(tag) + " has no text block " + std::to_string(block));
    const TextBlock& b = a->texts[std::size_t(block - 1)];
    std::memset(parms, 0, sizeof *parms);
    parms->color = b.color;
    parms->font = b.font;
    parms->density = b.density;
    parms->justification = b.justification;
    parms->char_size = b.char_size;
    parms->aspect = 1;
    *line_count = 0;
    *lines = nullptr;
    if (b.unavailable) return false;
    if (b.lines.empty()) return true;
    TEXT_s** array =
        static_cast<TEXT_s**>(alloc_block(b.lines.size() * sizeof(TEXT_s*), BlockKind::host, true));
    try {
        for (std::size_t i = 0; i < b.lines.size(); ++i) array[i] = make_text(b.lines[i]);
    } catch (...) {
        // Nothing is handed over when a line cannot be made.
        for (std::size_t i = 0; i < b.lines.size() && array[i]; ++i) TEXT_free(array[i]);
        free_block(array, "ANN_TEXT_ask_text");
        throw;
    }
    *lines = array;
    *line_count = int(b.lines.size());
    return true;
}

// ---------------------------------------------------------------- defaults and version

int cdUIgetDefault(const char* name, int, int, double* value) {
    HS_ENTER("cdUIgetDefault");
    Model* m = model();
    if (!m || !name) return 0;
    auto it = m->part.defaults.find(name);
    if (it == m->part.defaults.end()) return 0;
    *value = it->second;
    return 1;
}

// The strings stay valid while the part is loaded; without a work part the
// host's own product and version.
void ENV_ask_version(ENV_version_s* version) {
    HS_ENTER("ENV_ask_version");
    Model* m = model();
    version->product_name = m ? m->part.product.c_str() : "Corvane";
    version->version = m ? m->part.version.c_str() : "1.0";
    char* end = nullptr;
    version->major = int(std::strtol(version->version, &end, 10));
    version->minor = (end && *end == '.') ? int(std::strtol(end + 1, nullptr, 10)) : 0;
}
