/*
 * The simulated drafting model: the work part, its entities, records,
 * views, drawings and annotations, and the builder helpers that describe it.
 */
#include <cstring>

#include "hs_internal.h"

acom_s acom = {};
int RM__record_type_codes[RM_RECORD_TYPE_ENTRIES][2] = {};

namespace hostsim {

Annotation& Annotation::with_line(int, std::vector<Edline>) { return *this; }
Annotation& Annotation::with_arc(double, double, double, double, double) { return *this; }
Annotation& Annotation::with_text(std::vector<std::string>, double) { return *this; }
Annotation& Annotation::with_terminator(Point, tag_t) { return *this; }
Annotation& Annotation::at(Point) { return *this; }

Annotation& Part::note(tag_t tag, int subtype) {
    annotations.emplace_back();
    annotations.back().tag = tag;
    annotations.back().subtype = subtype;
    return annotations.back();
}
Annotation& Part::dimension(tag_t tag, int subtype) {
    annotations.emplace_back();
    annotations.back().tag = tag;
    annotations.back().type = HOST_TYPE_DIMENSION;
    annotations.back().subtype = subtype;
    return annotations.back();
}
View& Part::view(tag_t tag, const std::string& name) {
    views.emplace_back();
    views.back().tag = tag;
    views.back().name = name;
    return views.back();
}
Drawing& Part::drawing(tag_t tag, const std::string& name, std::vector<tag_t> list) {
    drawings.emplace_back();
    drawings.back().tag = tag;
    drawings.back().name = name;
    drawings.back().views = list;
    return drawings.back();
}
Annotation* Part::find_annotation(tag_t) { return nullptr; }
View* Part::find_view(tag_t) { return nullptr; }

void load(const Part&) {}
void unload() {}
void set_scale(double scale) { acom.values[ACOM_SCALE_FACTOR] = scale; }
void set_checking_level(int level) { MACH__checking_level = level; }

namespace internal {
const std::string* part_attribute(const std::string&) { return nullptr; }
void reset_model() {}
}  // namespace internal

}  // namespace hostsim

tag_t CONTEXT_ask_work_part(void) { return 0; }
char* PART_ask_filename_of_part(tag_t) { return hostsim::internal::host_string("", hostsim::BlockKind::string); }
int PART_ask_release_number(tag_t) { return 0; }
tag_t PART_ask_rm_part_of_part(tag_t) { return 0; }
int RM_ask_all_entities_by_type(tag_t, int, tag_t** array) { *array = nullptr; return 0; }
void es0064(const int*, tag_t* tag) { *tag = 0; }
int RM_ask_entity_type(tag_t) { return 0; }
int RM_ask_entity_subtype(tag_t) { return 0; }
void RM_ask_entity_type_and_subtype(tag_t, int* type, int* subtype) { *type = 0; *subtype = 0; }
bool OCC_is_occurrence(tag_t) { return false; }
tag_t OCC_ask_prototype_of_occ(tag_t) { return 0; }
#ifdef KESTAL_BUILD32
void ES_read_entity_name(tag_t, char* name, int* length, int* status) { name[0] = 0; *length = 0; *status = 0; }
#endif
int rm503(const tag_t*, const int*) { return 0; }
void rm422(const tag_t*, const int*, const int*, const int*, const int*, int*) {}
void rm423(const tag_t*, const int*, const int*, const int*, const int*, double*) {}
void rm424(const tag_t*, const int*, const int*, tag_t* value) { *value = 0; }
bool VIEW_is_drafting_member(tag_t) { return false; }
bool VIEW_is_modeling_type(tag_t) { return false; }
bool VIEW_is_out_of_date(tag_t) { return false; }
void VIEW_ask_xy_clip(tag_t, double* xmin, double* ymin, double* xmax, double* ymax) { *xmin = *ymin = *xmax = *ymax = 0; }
#ifdef KESTAL_BUILD32
void DMV_ask_drawing_reference_pt(tag_t, PNT2_s* point) { point->x = point->y = 0; }
#else
void DMV_ask_drawing_reference_pt(tag_t, Tarsel::Math::Point2* point) { point->x = point->y = 0; }
#endif
bool DMV_is_view_out_of_date(tag_t) { return false; }
int DWG_ask_views_of_drawing(tag_t, tag_t** views) { *views = nullptr; return 0; }
tag_t DWG_ask_drawing_of_object(tag_t) { return 0; }
bool ES_VDG_ask_first_view(tag_t, tag_t* view) { *view = 0; return false; }
void MAP_model_point_to_drawing_view(const Tarsel::Math::Point3*, tag_t, Tarsel::Math::Point3* out) { out->x = out->y = out->z = 0; }
bool SXE_is_xhatch_of_sxview(tag_t) { return false; }
bool DIM_is_dimension(tag_t) { return false; }
bool DIM_is_sketch_dimension(tag_t) { return false; }
bool DIM_is_rpo_dimension(tag_t) { return false; }
void ANN_ask_origin(tag_t, double origin[3]) { origin[0] = origin[1] = origin[2] = 0; }
bool ANN_RETAIN_is_object_retained(tag_t) { return false; }
char* DRAFT_VERSION_ask_version_name(int) { return nullptr; }
int ANN_TEXT_ask_text_block_count(tag_t) { return 0; }
#ifdef KESTAL_BUILD32
bool ANN_TEXT_ask_text(tag_t, int, int* count, TEXT_s*** lines, ANN_TEXT_parms_s* parms) {
#else
bool ANN_TEXT_ask_text(tag_t, int, int* count, TEXT_s*** lines, ANN_TEXT_parms_s* parms, void*) {
#endif
    *count = 0; *lines = nullptr; std::memset(parms, 0, sizeof *parms); return false;
}
int cdUIgetDefault(const char*, int, int, double*) { return 0; }
void ENV_ask_version(ENV_version_s* version) { version->product_name = "Corvane"; version->version = "1.0"; version->major = 1; version->minor = 0; }
