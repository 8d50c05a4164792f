/*
 * Annotations and dimensions (types 25 and 26): the annotation data of the
 * plain and the additional mode, its text capture, its feature-by-feature
 * comparison and the two handler sets.
 */
#ifndef KESTAL_ANN_H
#define KESTAL_ANN_H

#include "host/host.h"
#include "kestal_profile.h"

/* Source name of this unit in host errors. */
#define KESTAL_ANN_SOURCE "kestal_ann"

/* Section crosshatch annotations (type 25): the update deletes and remakes
 * their lines, which the annotation exemptions allow for. */
#define ANN_SUBTYPE_CROSSHATCH 6

/* A point of the annotation (origin, terminator, text box location). */
typedef struct ann_point_s {
    double x;
    double y;
    double z;
} ann_point_s;

/* One edline of a line: its start and end. */
typedef struct ann_edline_s {
    double start_x;
    double start_y;
    double end_x;
    double end_y;
} ann_edline_s;

/* One line of the annotation with its edlines. */
typedef struct ann_line_s {
    int type_and_sequence;
    int edline_count;
    ann_edline_s* edlines; /* allocated also when edline_count is 0 */
} ann_line_s;

/* One arc of the annotation. */
typedef struct ann_arc_s {
    double center_x;
    double center_y;
    double radius;
    double start_angle;
    double end_angle;
} ann_arc_s;

/* One text block: its display parameters and its resolved text. */
typedef struct ann_text_s {
    int font;
    int density;
    int justification;
    int color;
    double char_size;
    int line_count; /* 1 when the block has a line, else 0 */
    char** lines;   /* one string: the block's whole resolved text; null when 0 */
} ann_text_s;

/* The plain mode's annotation data. The counts and the status come before
 * the arrays, so that the arrays' alignment leaves no gap between them. */
typedef struct ann_data_s {
    tag_t tag;
    int type;
    int subtype;
    int num_lines;
    int num_arcs;
    int num_texts;
    int status;
    ann_line_s* lines;
    ann_arc_s* arcs;
    ann_text_s* texts;
} ann_data_s;

/* The additional mode's data: the plain data first, then its own (the
 * terminator count and the retained state side by side, where the points'
 * alignment would otherwise leave a gap after each). */
typedef struct ann_data_additional_s {
    ann_data_s base;
    int num_terminators;
    bool retained;
    ann_point_s origin;
    ann_point_s* terminators;
    ann_point_s text_box_location;
    double text_box_length;
    double text_box_height;
} ann_data_additional_s;

/* Annotation status codes. */
enum {
    ANN_NOTHING_WRONG = 0,
    ANN_ARC_WRONG = 1,
    ANN_LINE_WRONG = 2,
    ANN_TEXT_WRONG = 3,
    ANN_RETAIN_WRONG = 4,
    ANN_ORIGIN_WRONG = 5,
    ANN_TERMINATOR_WRONG = 6,
    ANN_TEXT_BOX_WRONG = 7
};
/* The report's names of the statuses of the plain and the additional mode. */
extern const char* const ann_status_names[4];
extern const char* const ann_status_names_additional[8];

/* ---- Snapshot (create and free callbacks). */
/* The create callbacks: the plain or the additional data of tag into a new
 * record, stored through type_data before anything can fail. */
void ann_create(tag_t tag, void** type_data);
void ann_create_additional(tag_t tag, void** type_data);
/* The free callbacks: a record and everything it holds; null is nothing. */
void ann_free(void* type_data);
void ann_free_additional(void* type_data);

/* The annotation's lines with their edlines, in host order (one block). */
void ann_ask_lines(tag_t tag, int* count, ann_line_s** lines);
/* Releases what ann_ask_lines made. */
void ann_free_lines(int count, ann_line_s* lines);
/* The annotation's arcs, center and radius with their angles, in host order. */
void ann_ask_arcs(tag_t tag, int* count, ann_arc_s** arcs);
/* The host annotation object of tag, checked to be one (host errors otherwise). */
Tarsel::ANNOT_annotation* ann_ask_object(tag_t tag);
/* The terminator points, in drawing-view coordinates where the profile says. */
void ann_ask_terminators(tag_t tag, int* count, ann_point_s** terminators);
/* The text box: location, length and height. */
void ann_ask_text_box(tag_t tag, ann_point_s* location, double* length, double* height);

/* ---- Text capture. */
/* The text blocks of the annotation, each with one resolved string (one block). */
void ann_ask_texts(tag_t tag, int* count, ann_text_s** texts);
/* Releases what ann_ask_texts made. */
void ann_free_texts(int count, ann_text_s* texts);
/* A new locale string of n locale lines, attribute references resolved;
 * release it with host_free_locale. */
char* ann_resolve_text(char** strings, int n);

/* ---- Comparison.
 * Each check compares one feature of the recorded (a) and current (b) data,
 * reports its first difference for the annotation ann (with origin in the
 * additional mode, null in the plain one) and answers whether they agree. */
/* The annotation tolerance: the read-once customer default times the scale factor. */
tolerance_t ann_tolerance(void);
bool ann_lines_equal(const ann_data_s* ann, const ann_point_s* origin, bool check_type, int count_a,
                     const ann_line_s* a, int count_b, const ann_line_s* b);
bool ann_arcs_equal(const ann_data_s* ann, const ann_point_s* origin, int count_a,
                    const ann_arc_s* a, int count_b, const ann_arc_s* b);
bool ann_texts_equal(const ann_data_s* ann, const ann_point_s* origin, int count_a,
                     const ann_text_s* a, int count_b, const ann_text_s* b);
/* Whether two text blocks are equal: parameters, char size, lines byte for byte. */
bool ann_text_blocks_equal(const ann_text_s* a, const ann_text_s* b);
bool ann_terminators_equal(const ann_data_s* ann, const ann_point_s* origin, int count_a,
                           const ann_point_s* a, int count_b, const ann_point_s* b);
bool ann_retained_equal(const ann_data_s* ann, const ann_point_s* origin, bool a, bool b);
bool ann_origins_equal(const ann_data_s* ann, const ann_point_s* origin, const ann_point_s* a,
                       const ann_point_s* b);
bool ann_text_boxes_equal(const ann_data_s* ann, const ann_point_s* origin,
                          const ann_point_s* location_a, double length_a, double height_a,
                          const ann_point_s* location_b, double length_b, double height_b);
/* The recorded data of an unmatched line or text block, then an empty "after" line. */
void ann_print_line(const ann_line_s* line);
void ann_print_text(const ann_text_s* text);
/* One annotation failure: its header, its text lines, origin and failure text. */
void message_print_annotation(const ann_data_s* ann, const ann_point_s* origin,
                              const char* failure_text);

/* ---- Handlers. */
/* The plain and the additional sequence of checks: the first that fails ends
 * it and leaves its status in both records. */
bool ann_data_equal(ann_data_s* recorded, ann_data_s* current);
bool ann_data_additional_equal(ann_data_additional_s* recorded, ann_data_additional_s* current);
/* The compare callbacks of the two handler sets (type_compare_fn). */
bool ann_compare_callback(tag_t tag, void* recorded, void* current);
bool ann_compare_callback_additional(tag_t tag, void* recorded, void* current);
/* The report callbacks: the annotation's report lines. */
void ann_report(void* data, const int* file);
void ann_report_additional(void* data, const int* file);

#endif
