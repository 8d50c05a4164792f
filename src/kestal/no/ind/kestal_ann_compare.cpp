/*
 * Annotation comparison: one check per feature (lines with their edlines,
 * arcs, text blocks, terminators, retained state, origin, text box), the
 * shared annotation tolerance, and the failure report of an annotation.
 * Each check reports its first difference and answers equal or not; the
 * sequences in kestal_ann.cpp decide the order and the status.
 */
#include "kestal_ann.h"

#include <math.h>
#include <string.h>

#include "kestal_guard.h"
#include "kestal_match.h"
#include "kestal_messages.h"
#include "kestal_rec.h"

/* The customer default that sets the annotation tolerance, and its value
 * when the host has none. */
static const char ANN_TOLERANCE_DEFAULT_NAME[] = "Drafting_dimTextCharSize_EU";
static const double ANN_TOLERANCE_FALLBACK = 0.05;

/* Text blocks match only when their character sizes are this close, whatever
 * the annotation tolerance. */
static const double ANN_CHAR_SIZE_BOUND = 0.0001;

/* Under the annotation exemptions a type-25 annotation of this subtype with
 * one line on each side is not compared line by line. */
static const int ANN_SUBTYPE_SINGLE_LINE_EXEMPT = 41;

/* The annotations' own cache of the customer default (the views keep theirs). */
static default_cache_s ann_default = {false, 0.0};

static double ann_tolerance_default(void) {
    return read_default_once(&ann_default, ANN_TOLERANCE_DEFAULT_NAME, ANN_TOLERANCE_FALLBACK);
}

/* The cached default times the host scale factor, which is read every call. */
tolerance_t ann_tolerance(void) { return scaled_tolerance(ann_tolerance_default()); }

/* ---------------------------------------------------------------- reporting */

/*
 * Reports a failure text for the annotation, then the data of the unmatched
 * line or block when one is given, and releases the text on every path.
 * Always false, so that a check can end with it.
 */
static bool ann_report_failure(const ann_data_s* ann, const ann_point_s* origin, char* text,
                               const ann_line_s* line, const ann_text_s* block) {
    scope_guard release_text([&] { SM_free(text); });
    message_print_annotation(ann, origin, text);
    if (line != nullptr) ann_print_line(line);
    if (block != nullptr) ann_print_text(block);
    return false;
}

/*
 * The failure of one annotation: header, the object's text lines, its origin
 * when given, and the failure text, in one message for the object's tag.
 * Without text blocks a bare "Object Text: " goes out first by itself.
 */
void message_print_annotation(const ann_data_s* ann, const ann_point_s* origin,
                              const char* failure_text) {
    message_print("\nObject Type: %d\nObject Subtype: %d\n", ann->type, ann->subtype);
    char* text = nullptr;
    scope_guard release_text([&] {
        if (text != nullptr) SM_free(text);
    });
    if (ann->num_texts <= 0) {
        message_print("Object Text: ");
    } else if (ann->texts != nullptr) {
        bool first = true;
        for (int b = 0; b < ann->num_texts; ++b) {
            const ann_text_s* block = &ann->texts[b];
            for (int k = 0; k < block->line_count; ++k) {
                const char* line = block->lines != nullptr ? block->lines[k] : nullptr;
                if (first) {
                    /* A missing first line shows as an empty one. */
                    text = message_append(text, "Object Text: %s\n", line != nullptr ? line : "");
                    first = false;
                } else if (line != nullptr) {
                    text = message_append(text, "             %s\n", line);
                }
            }
        }
    }
    if (origin != nullptr) {
        text = message_append(text, "Object Origin: (%.15g, %.15g, %.15g)\n", origin->x, origin->y,
                              origin->z);
    }
    text = message_append(text, "%s", failure_text);
    message_print_object(ann->tag, "%s", text);
}

/* The recorded edlines of an unmatched line, then an empty "after" line. */
void ann_print_line(const ann_line_s* line) {
    for (int k = 0; k < line->edline_count && line->edlines != nullptr; ++k) {
        const ann_edline_s* e = &line->edlines[k];
        message_print(k == 0 ? "Data before update: (%.15g, %.15g), (%.15g, %.15g)\n"
                             : "                    (%.15g, %.15g), (%.15g, %.15g)\n",
                      e->start_x, e->start_y, e->end_x, e->end_y);
    }
    message_print("Data after update: \n");
}

/* The recorded lines of an unmatched text block, then an empty "after" line. */
void ann_print_text(const ann_text_s* text) {
    for (int k = 0; k < text->line_count; ++k) {
        const char* line = text->lines != nullptr ? text->lines[k] : nullptr;
        message_print(k == 0 ? "Data before update: %s\n" : "                    %s\n",
                      line != nullptr ? line : "");
    }
    message_print("Data after update: \n");
}

/* ---------------------------------------------------------------- matching */

/* First-fit matching (kestal_match.h): lists in order are matched in one
 * pass and long lists in another order look their candidates up by key; the
 * pairs chosen are those of trying every candidate in index order. */
typedef struct ann_pair_s {
    const void* recorded;
    const void* current;
    int count;                /* elements of each list */
    bool flag;                /* lines: compare type_and_sequence */
    double bound;             /* arcs, terminators: the tolerance */
    match_scratch_s* scratch; /* lines: lent to the matchings of their edlines */
} ann_pair_s;

/* The largest magnitude among count points of dims doubles, stride doubles
 * apart (NaN is passed over): what bounds the rounding of sums of them. */
static double ann_magnitude(double magnitude, const double* values, int count, int stride,
                            int dims) {
    for (int k = 0; k < count; ++k) {
        for (int d = 0; d < dims; ++d) {
            const double v = fabs(values[(size_t)k * stride + d]);
            if (v > magnitude) magnitude = v;
        }
    }
    return magnitude;
}

/* The annotation tolerance for a lookup, or NaN (no lookup) while the
 * customer default has not been read: the first read stays where the
 * element tests make it. */
static double ann_lookup_tolerance(void) {
    if (!ann_default.read) return NAN;
    return (double)ann_tolerance();
}

/* A point's key: where its x and y lie. */
static bool ann_point_key(double x, double y, match_key_s* key) {
    key->exact = 0;
    key->x = x;
    key->y = y;
    return true;
}

/* ---------------------------------------------------------------- lines */

static bool ann_edline_test(const void* context, int i, int j) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_edline_s* a = &((const ann_edline_s*)pair->recorded)[i];
    const ann_edline_s* b = &((const ann_edline_s*)pair->current)[j];
    const tolerance_t t = ann_tolerance();
    if (reals_agree(a->start_x, b->start_x, t) && reals_agree(a->start_y, b->start_y, t) &&
        reals_agree(a->end_x, b->end_x, t) && reals_agree(a->end_y, b->end_y, t)) {
        return true;
    }
    return reals_agree(a->start_x, b->end_x, t) && reals_agree(a->start_y, b->end_y, t) &&
           reals_agree(a->end_x, b->start_x, t) && reals_agree(a->end_y, b->start_y, t);
}

/* An edline's key is the sum of its ends, the same in either orientation. */
static bool ann_edline_key(const void* context, bool current, int i, match_key_s* key) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_edline_s* e = &((const ann_edline_s*)(current ? pair->current : pair->recorded))[i];
    return ann_point_key(e->start_x + e->end_x, e->start_y + e->end_y, key);
}

static double ann_edline_reach(const void* context) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    double magnitude = ann_magnitude(0.0, (const double*)pair->recorded, pair->count * 4, 1, 1);
    magnitude = ann_magnitude(magnitude, (const double*)pair->current, pair->count * 4, 1, 1);
    return match_sum_reach(2, ann_lookup_tolerance(), magnitude);
}

static const match_keys_s ann_edline_keys = {ann_edline_key, ann_edline_reach};

/* Whether two lines of equal edline count have the same edlines, in any
 * order and either orientation, with scratch lent by the caller (or none);
 * the tolerance is asked for each pair. */
static bool ann_edlines_match(const ann_line_s* a, const ann_line_s* b, match_scratch_s* scratch) {
    int n = a->edline_count;
    if (n <= 0) return true;
    ann_pair_s pair = {a->edlines, b->edlines, n, false, 0.0, nullptr};
    return first_fit_match(n, ann_edline_test, &pair, false, &ann_edline_keys, scratch) ==
           MATCH_ALL_MATCHED;
}

static bool ann_line_test(const void* context, int i, int j) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_line_s* a = &((const ann_line_s*)pair->recorded)[i];
    const ann_line_s* b = &((const ann_line_s*)pair->current)[j];
    if (pair->flag && a->type_and_sequence != b->type_and_sequence) return false;
    return a->edline_count == b->edline_count && ann_edlines_match(a, b, pair->scratch);
}

/* A line's key: its edline count (and type and sequence when they count),
 * and the sums of its edlines' keys, which no order or orientation of the
 * edlines changes. */
static bool ann_line_key(const void* context, bool current, int i, match_key_s* key) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_line_s* line = &((const ann_line_s*)(current ? pair->current : pair->recorded))[i];
    double x = 0.0, y = 0.0;
    for (int k = 0; k < line->edline_count; ++k) {
        const ann_edline_s* e = &line->edlines[k];
        x += e->start_x + e->end_x;
        y += e->start_y + e->end_y;
    }
    key->exact = (uint64_t)(uint32_t)line->edline_count;
    if (pair->flag) key->exact |= (uint64_t)(uint32_t)line->type_and_sequence << 32;
    key->x = x;
    key->y = y;
    return true;
}

static double ann_line_reach(const void* context) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    double magnitude = 0.0;
    int most = 0;
    for (int side = 0; side < 2; ++side) {
        const ann_line_s* lines = (const ann_line_s*)(side ? pair->current : pair->recorded);
        for (int i = 0; i < pair->count; ++i) {
            if (lines[i].edline_count > most) most = lines[i].edline_count;
            magnitude = ann_magnitude(magnitude, (const double*)lines[i].edlines,
                                      lines[i].edline_count * 4, 1, 1);
        }
    }
    return match_sum_reach(2 * most, ann_lookup_tolerance(), magnitude);
}

static const match_keys_s ann_line_keys = {ann_line_key, ann_line_reach};

/*
 * Line records as an unordered list; check_type also compares the
 * type-and-sequence integers. Under the annotation exemptions type-25
 * annotations have two: subtype 41 with one line on each side is equal
 * unseen, and for subtype 6 the first recorded line may stay unmatched.
 */
bool ann_lines_equal(const ann_data_s* ann, const ann_point_s* origin, bool check_type, int count_a,
                     const ann_line_s* a, int count_b, const ann_line_s* b) {
    char* text;
    if (count_a != count_b) {
        text =
            message_failure("Type of Failure:  Number of lines is different.\n",
                            "Data before update:  %d\nData after update: %d\n", count_a, count_b);
        return ann_report_failure(ann, origin, text, nullptr, nullptr);
    }
    if (count_a <= 0) return true;

    bool first_may_fail = false;
    if (PROFILE_ANNOTATION_EXEMPTIONS && ann->type == HOST_TYPE_ANNOTATION) {
        if (count_a == 1 && ann->subtype == ANN_SUBTYPE_SINGLE_LINE_EXEMPT) return true;
        first_may_fail = ann->subtype == ANN_SUBTYPE_CROSSHATCH;
    }

    /* The edline matchings of all the pairs tried share one scratch block. */
    match_scratch_s scratch = {nullptr, 0};
    int unmatched;
    {
        scope_guard release_scratch([&] { match_scratch_free(&scratch); });
        ann_pair_s pair = {a, b, count_a, check_type, 0.0, &scratch};
        unmatched =
            first_fit_match(count_a, ann_line_test, &pair, first_may_fail, &ann_line_keys, nullptr);
    }
    if (unmatched == MATCH_ALL_MATCHED) return true;
    text = message_append(nullptr, "%s", "Type of Failure:  Unmatched line on object.\n");
    return ann_report_failure(ann, origin, text, &a[unmatched], nullptr);
}

/* ---------------------------------------------------------------- arcs */

static bool ann_arc_test(const void* context, int i, int j) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_arc_s* a = &((const ann_arc_s*)pair->recorded)[i];
    const ann_arc_s* b = &((const ann_arc_s*)pair->current)[j];
    const double t = pair->bound;
    /* Angles are plain numbers here: no wrap-around. */
    return reals_agree(a->center_x, b->center_x, t) && reals_agree(a->center_y, b->center_y, t) &&
           reals_agree(a->radius, b->radius, t) && reals_agree(a->start_angle, b->start_angle, t) &&
           reals_agree(a->end_angle, b->end_angle, t);
}

static bool ann_arc_key(const void* context, bool current, int i, match_key_s* key) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_arc_s* arc = &((const ann_arc_s*)(current ? pair->current : pair->recorded))[i];
    return ann_point_key(arc->center_x, arc->center_y, key);
}

static double ann_arc_reach(const void* context) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    double magnitude = ann_magnitude(0.0, (const double*)pair->recorded, pair->count, 5, 2);
    magnitude = ann_magnitude(magnitude, (const double*)pair->current, pair->count, 5, 2);
    return match_sum_reach(1, pair->bound, magnitude);
}

static const match_keys_s ann_arc_keys = {ann_arc_key, ann_arc_reach};

bool ann_arcs_equal(const ann_data_s* ann, const ann_point_s* origin, int count_a,
                    const ann_arc_s* a, int count_b, const ann_arc_s* b) {
    char* text;
    if (count_a != count_b) {
        text =
            message_failure("Type of Failure:  Number of arcs is different.\n",
                            "Data before update: %d\nData after update: %d \n", count_a, count_b);
        return ann_report_failure(ann, origin, text, nullptr, nullptr);
    }
    if (count_a <= 0) return true;

    ann_pair_s pair = {a, b, count_a, false, (double)ann_tolerance(), nullptr};
    int unmatched = first_fit_match(count_a, ann_arc_test, &pair, false, &ann_arc_keys, nullptr);
    if (unmatched == MATCH_ALL_MATCHED) return true;
    const ann_arc_s* arc = &a[unmatched];
    text = message_failure("Type of Failure:  Unmatched arc on object.\n",
                           "Data before update: Center: (%.15g, %.15g), Radius: %.15g, Start/End "
                           "Angles (%.15g/%.15g)\nData after update: \n",
                           arc->center_x, arc->center_y, arc->radius, arc->start_angle,
                           arc->end_angle);
    return ann_report_failure(ann, origin, text, nullptr, nullptr);
}

/* ---------------------------------------------------------------- texts */

/*
 * Parameters equal, char sizes within the fixed bound, the same line count
 * and the lines identical byte for byte (two missing lines are equal).
 */
bool ann_text_blocks_equal(const ann_text_s* a, const ann_text_s* b) {
    if (a->font != b->font || a->density != b->density || a->justification != b->justification ||
        a->color != b->color) {
        return false;
    }
    if (!reals_agree(a->char_size, b->char_size, ANN_CHAR_SIZE_BOUND)) return false;
    if (a->line_count != b->line_count) return false;
    for (int k = 0; k < a->line_count; ++k) {
        const char* la = a->lines != nullptr ? a->lines[k] : nullptr;
        const char* lb = b->lines != nullptr ? b->lines[k] : nullptr;
        if (la == nullptr && lb == nullptr) continue;
        if (la == nullptr || lb == nullptr || strcmp(la, lb) != 0) return false;
    }
    return true;
}

static bool ann_text_test(const void* context, int i, int j) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    return ann_text_blocks_equal(&((const ann_text_s*)pair->recorded)[i],
                                 &((const ann_text_s*)pair->current)[j]);
}

/* A text block's key: a hash of everything ann_text_blocks_equal requires to
 * be identical (the char size, which has a bound, is left out). */
static bool ann_text_key(const void* context, bool current, int i, match_key_s* key) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_text_s* block = &((const ann_text_s*)(current ? pair->current : pair->recorded))[i];
    uint64_t h = 0xcbf29ce484222325ull;
    const int fields[5] = {block->font, block->density, block->justification, block->color,
                           block->line_count};
    const unsigned char* bytes = (const unsigned char*)fields;
    for (size_t k = 0; k < sizeof fields; ++k) h = (h ^ bytes[k]) * 0x100000001b3ull;
    for (int k = 0; k < block->line_count; ++k) {
        const char* line = block->lines != nullptr ? block->lines[k] : nullptr;
        h = (h ^ (line != nullptr ? 1u : 2u)) * 0x100000001b3ull;
        for (const char* c = line; c != nullptr && *c != '\0'; ++c) {
            h = (h ^ (unsigned char)*c) * 0x100000001b3ull;
        }
        h = (h ^ 0xffu) * 0x100000001b3ull;
    }
    key->exact = h;
    key->x = 0.0;
    key->y = 0.0;
    return true;
}

static const match_keys_s ann_text_keys = {ann_text_key, nullptr};

bool ann_texts_equal(const ann_data_s* ann, const ann_point_s* origin, int count_a,
                     const ann_text_s* a, int count_b, const ann_text_s* b) {
    char* text;
    if (count_a != count_b) {
        text = message_failure("Type of Failure:  Number of text is different.\n",
                               "Data before update: %d\nData after update: %d\n", count_a, count_b);
        return ann_report_failure(ann, origin, text, nullptr, nullptr);
    }
    if (count_a <= 0) return true;

    ann_pair_s pair = {a, b, count_a, false, 0.0, nullptr};
    int unmatched = first_fit_match(count_a, ann_text_test, &pair, false, &ann_text_keys, nullptr);
    if (unmatched == MATCH_ALL_MATCHED) return true;
    text = message_append(nullptr, "%s", "Type of Failure:  Unmatched text on object.\n");
    return ann_report_failure(ann, origin, text, nullptr, &a[unmatched]);
}

/* ---------------------------------------------------------------- terminators */

static bool ann_point_test(const void* context, int i, int j) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_point_s* a = &((const ann_point_s*)pair->recorded)[i];
    const ann_point_s* b = &((const ann_point_s*)pair->current)[j];
    const double t = pair->bound;
    return reals_agree(a->x, b->x, t) && reals_agree(a->y, b->y, t) && reals_agree(a->z, b->z, t);
}

static bool ann_terminator_key(const void* context, bool current, int i, match_key_s* key) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    const ann_point_s* p = &((const ann_point_s*)(current ? pair->current : pair->recorded))[i];
    return ann_point_key(p->x, p->y, key);
}

static double ann_terminator_reach(const void* context) {
    const ann_pair_s* pair = (const ann_pair_s*)context;
    double magnitude = ann_magnitude(0.0, (const double*)pair->recorded, pair->count, 3, 2);
    magnitude = ann_magnitude(magnitude, (const double*)pair->current, pair->count, 3, 2);
    return match_sum_reach(1, pair->bound, magnitude);
}

static const match_keys_s ann_terminator_keys = {ann_terminator_key, ann_terminator_reach};

/*
 * Terminator points as an unordered list. This one tolerance is rounded to
 * single precision in every build (the current host's build rounds them all).
 */
bool ann_terminators_equal(const ann_data_s* ann, const ann_point_s* origin, int count_a,
                           const ann_point_s* a, int count_b, const ann_point_s* b) {
    const double t = scaled_tolerance_single(ann_tolerance_default());
    char* text;
    if (count_a != count_b) {
        text =
            message_failure("Type of Failure:  Number of terminators is different.\n",
                            "Data before update: %d\nData after update: %d \n", count_a, count_b);
        return ann_report_failure(ann, origin, text, nullptr, nullptr);
    }
    if (count_a <= 0) return true;

    ann_pair_s pair = {a, b, count_a, false, t, nullptr};
    int i = first_fit_match(count_a, ann_point_test, &pair, false, &ann_terminator_keys, nullptr);
    if (i == MATCH_ALL_MATCHED) return true;
    if (PROFILE_TERMINATOR_AFTER_DATA) {
        /* The current terminator shown is the one at the same index. */
        text = message_failure("Type of Failure:  Unmatched terminator on object.\n",
                               "Data before update: (%.15g, %.15g, %.15g)\n"
                               "Data after update: (%.15g, %.15g, %.15g)\n",
                               a[i].x, a[i].y, a[i].z, b[i].x, b[i].y, b[i].z);
    } else {
        text =
            message_failure("Type of Failure:  Unmatched terminator on object.\n",
                            "Data before update: (%.15g, %.15g, %.15g)\n", a[i].x, a[i].y, a[i].z);
    }
    return ann_report_failure(ann, origin, text, nullptr, nullptr);
}

/* ---------------------------------------------------------------- single values */

static const char* ann_retained_word(bool retained) {
    return retained ? "Retained" : "Not Retained";
}

bool ann_retained_equal(const ann_data_s* ann, const ann_point_s* origin, bool a, bool b) {
    if (a == b) return true;
    char* text;
    text = message_failure("Type of Failure:  Retain state has changed.\n",
                           "Data before update: %s\nData after update: %s \n", ann_retained_word(a),
                           ann_retained_word(b));
    return ann_report_failure(ann, origin, text, nullptr, nullptr);
}

static bool ann_points_agree(const ann_point_s* a, const ann_point_s* b, double t) {
    return reals_agree(a->x, b->x, t) && reals_agree(a->y, b->y, t) && reals_agree(a->z, b->z, t);
}

bool ann_origins_equal(const ann_data_s* ann, const ann_point_s* origin, const ann_point_s* a,
                       const ann_point_s* b) {
    if (ann_points_agree(a, b, ann_tolerance())) return true;
    char* text;
    text = message_failure("Type of Failure:  Object origin has changed.\n",
                           "Data before update: (%.15g, %.15g, %.15g)\n"
                           "Data after update: (%.15g, %.15g, %.15g)\n",
                           a->x, a->y, a->z, b->x, b->y, b->z);
    return ann_report_failure(ann, origin, text, nullptr, nullptr);
}

/*
 * Location first; then length and height, both reported with the length
 * text and the two lengths, even when only the height differs.
 */
bool ann_text_boxes_equal(const ann_data_s* ann, const ann_point_s* origin,
                          const ann_point_s* location_a, double length_a, double height_a,
                          const ann_point_s* location_b, double length_b, double height_b) {
    const double t = ann_tolerance();
    char* text;
    if (!ann_points_agree(location_a, location_b, t)) {
        text = message_failure("Type of Failure:  Text box location is different.\n",
                               "Data before update: (%.15g, %.15g, %.15g)\n"
                               "Data after update: (%.15g, %.15g, %.15g)\n",
                               location_a->x, location_a->y, location_a->z, location_b->x,
                               location_b->y, location_b->z);
        return ann_report_failure(ann, origin, text, nullptr, nullptr);
    }
    if (!reals_agree(length_a, length_b, t) || !reals_agree(height_a, height_b, t)) {
        text = message_failure("Type of Failure:  Text box length is different.\n",
                               "Data before update: %.15g\nData after update: %.15g\n", length_a,
                               length_b);
        return ann_report_failure(ann, origin, text, nullptr, nullptr);
    }
    return true;
}
