/*
 * Annotations and dimensions (types 25 and 26): snapshot of lines, arcs, text
 * blocks and, in the additional mode, retained state, origin, terminators and
 * text box; their comparison and the two handler sets' callbacks.
 */
#include "kestal_ann.h"

#include <string.h>

#include "kestal_obj.h"
#include "kestal_private.h"

const char* const ann_status_names[4] = {"nothing_wrong", "arc_wrong", "line_wrong",
                                         "text_wrong"};
const char* const ann_status_names_additional[8] = {
    "nothing_wrong", "arc_wrong",    "line_wrong",       "text_wrong",
    "retain_wrong",  "origin_wrong", "terminator_wrong", "text_box_wrong"};

void ann_create(tag_t, void** type_data) { *type_data = nullptr; }
void ann_create_additional(tag_t, void** type_data) { *type_data = nullptr; }
void ann_free(void*) {}
void ann_free_additional(void*) {}
void ann_ask_lines(tag_t, int* count, ann_line_s** lines) { *count = 0; *lines = nullptr; }
void ann_free_lines(int, ann_line_s*) {}
void ann_ask_arcs(tag_t, int* count, ann_arc_s** arcs) { *count = 0; *arcs = nullptr; }
Tarsel::ANNOT_annotation* ann_ask_object(tag_t) { return nullptr; }
void ann_ask_terminators(tag_t, int* count, ann_point_s** terminators) {
    *count = 0;
    *terminators = nullptr;
}
void ann_ask_text_box(tag_t, ann_point_s* location, double* length, double* height) {
    memset(location, 0, sizeof(*location));
    *length = 0.0;
    *height = 0.0;
}
void ann_ask_texts(tag_t, int* count, ann_text_s** texts) { *count = 0; *texts = nullptr; }
void ann_free_texts(int, ann_text_s*) {}
char* ann_resolve_text(char**, int) { return nullptr; }
tolerance_t ann_tolerance(void) { return 0; }
bool ann_lines_equal(const ann_data_s*, const ann_point_s*, bool, int, const ann_line_s*, int,
                     const ann_line_s*) { return true; }
bool ann_edlines_equal(const ann_line_s*, const ann_line_s*) { return true; }
bool ann_arcs_equal(const ann_data_s*, const ann_point_s*, int, const ann_arc_s*, int,
                    const ann_arc_s*) { return true; }
bool ann_texts_equal(const ann_data_s*, const ann_point_s*, int, const ann_text_s*, int,
                     const ann_text_s*) { return true; }
bool ann_text_blocks_equal(const ann_text_s*, const ann_text_s*) { return true; }
bool ann_terminators_equal(const ann_data_s*, const ann_point_s*, int, const ann_point_s*, int,
                           const ann_point_s*) { return true; }
bool ann_retained_equal(const ann_data_s*, const ann_point_s*, bool, bool) { return true; }
bool ann_origins_equal(const ann_data_s*, const ann_point_s*, const ann_point_s*,
                       const ann_point_s*) { return true; }
bool ann_text_boxes_equal(const ann_data_s*, const ann_point_s*, const ann_point_s*, double,
                          double, const ann_point_s*, double, double) { return true; }
void ann_print_line(const ann_line_s*) {}
void ann_print_text(const ann_text_s*) {}
void message_print_annotation(const ann_data_s*, const ann_point_s*, const char*) {}
bool ann_data_equal(ann_data_s*, ann_data_s*) { return true; }
bool ann_data_additional_equal(ann_data_additional_s*, ann_data_additional_s*) { return true; }
bool ann_compare_callback(tag_t, void*) { return true; }
bool ann_compare_callback_additional(tag_t, void*) { return true; }
void ann_report(void*, const int*) {}
void ann_report_additional(void*, const int*) {}
