/*
 * Annotations and dimensions (types 25 and 26): the snapshot of lines, arcs
 * and text blocks and, in the additional mode, retained state, origin,
 * terminators and text box; and the two handler sets' compare and report
 * callbacks. Text capture and the feature checks live in kestal_ann_text.cpp
 * and kestal_ann_compare.cpp.
 */
#include "kestal_ann.h"

#include <string.h>

#include "kestal_guard.h"
#include "kestal_hook.h"
#include "kestal_messages.h"
#include "kestal_obj.h"
#include "kestal_rec.h"

const char* const ann_status_names[4] = {"nothing_wrong", "arc_wrong", "line_wrong", "text_wrong"};
const char* const ann_status_names_additional[8] = {
    "nothing_wrong", "arc_wrong",    "line_wrong",       "text_wrong",
    "retain_wrong",  "origin_wrong", "terminator_wrong", "text_box_wrong"};

/* Record types the annotation capture reads for a moment. */
static const int ANN_LINE_RECORD = 1275265731;  /* 0x4C0302C3: the annotation's line */
static const int ANN_EDLINE_RECORD = 202376768; /* 0xC100640: one edline of a line entity */
static const int ANN_ARC_RECORD = 1276052003;   /* 0x4C0F0223: the annotation's arc */
static const int ANN_ANGLE_RECORD = 201852512;  /* 0xC080660: the arc entity's angles */

/* Bit-field store that normalises a line's type-and-sequence integer. */
static const int ANN_TYPE_FIELD_POSITION = 16;
static const int ANN_TYPE_FIELD_WIDTH = 16;
static const int ANN_TYPE_FIELD_VALUE = 0;

/* Report lines are built in this buffer and so hold at most 132 bytes. */
#define ANN_REPORT_LINE_SIZE 133
static const char ANN_STRING_VALUE_PREFIX[] = "string Value: ";

/* Reads up to count reals of a record into values; missing ones stay as they are. */
static void ann_record_reals(const entity_record_s* record, int count, double* values) {
    for (int i = 0; i < count && i < record->real_count; ++i) values[i] = record->reals[i];
}

/* A record read for a moment, its arrays in storage on the stack: nothing to
 * release, also when the capture raises part-way. */
typedef struct ann_read_record_s {
    entity_record_s record;
    double reals[RECORD_MAX_REALS];
    int ints[RECORD_MAX_INTS];
    tag_t tags[RECORD_MAX_TAGS];
} ann_read_record_s;

static const entity_record_s* ann_read_record(tag_t entity, int record_type, int occurrence,
                                              ann_read_record_s* read) {
    record_room_s room = {read->reals, read->ints, read->tags};
    capture_record_in(entity, record_type, occurrence, &read->record, &room);
    return &read->record;
}

/* Scratch arrays of up to this many elements live on the stack. */
#define ANN_STACK_ELEMENTS 32

/* ---------------------------------------------------------------- snapshot */

/* The plain steps of both modes into a zero-filled data: type and subtype,
 * lines, arcs, text. */
static void ann_capture_plain(tag_t tag, ann_data_s* data) {
    data->tag = tag;
    data->status = ANN_NOTHING_WRONG;
    RM_ask_entity_type_and_subtype(tag, &data->type, &data->subtype);
    ann_ask_lines(tag, &data->num_lines, &data->lines);
    ann_ask_arcs(tag, &data->num_arcs, &data->arcs);
    ann_ask_texts(tag, &data->num_texts, &data->texts);
}

/*
 * Captures the plain annotation data of tag into a new zero-filled record,
 * stored through type_data before anything can fail: a host error part-way
 * leaves a record that ann_free can still release.
 */
void ann_create(tag_t tag, void** type_data) {
    ann_data_s* data = (ann_data_s*)SM_calloc_persistent(1, sizeof(ann_data_s));
    *type_data = data;
    ann_capture_plain(tag, data);
}

/*
 * The additional record: the plain steps, then retained state, origin,
 * terminators and text box. Values the host leaves unwritten read as 0.
 */
void ann_create_additional(tag_t tag, void** type_data) {
    ann_data_additional_s* data =
        (ann_data_additional_s*)SM_calloc_persistent(1, sizeof(ann_data_additional_s));
    *type_data = data;
    ann_capture_plain(tag, &data->base);

    data->retained = ANN_RETAIN_is_object_retained(tag);
    double origin[3] = {0.0, 0.0, 0.0};
    ANN_ask_origin(tag, origin);
    data->origin.x = origin[0];
    data->origin.y = origin[1];
    data->origin.z = origin[2];
    ann_ask_terminators(tag, &data->num_terminators, &data->terminators);
    ann_ask_text_box(tag, &data->text_box_location, &data->text_box_length, &data->text_box_height);
}

/* Releases what the leading (plain) fields own; used by both free callbacks.
 * What is released is forgotten at once, so that a release that a host error
 * interrupted can be made again. */
static void ann_free_common(ann_data_s* data) {
    if (data->arcs != nullptr) {
        SM_free(data->arcs);
        data->arcs = nullptr;
    }
    if (data->lines != nullptr) {
        ann_free_lines(data->num_lines, data->lines);
        data->lines = nullptr;
    }
    if (data->texts != nullptr) {
        ann_free_texts(data->num_texts, data->texts);
        data->texts = nullptr;
    }
}

void ann_free(void* type_data) {
    if (type_data == nullptr) return;
    ann_free_common((ann_data_s*)type_data);
    SM_free(type_data);
}

void ann_free_additional(void* type_data) {
    if (type_data == nullptr) return;
    ann_data_additional_s* data = (ann_data_additional_s*)type_data;
    ann_free_common(&data->base);
    if (data->terminators != nullptr) {
        SM_free(data->terminators);
        data->terminators = nullptr;
    }
    SM_free(data);
}

/*
 * The annotation's line records in host order: each line's normalised
 * type-and-sequence integer and the edlines of the line's own entity. The
 * lines and all their edlines are one block, made once the counts are known
 * and filled before it is stored: a host error part-way leaves nothing to
 * release.
 */
typedef struct ann_line_head_s {
    tag_t tag;
    int type_and_sequence;
    int edline_count;
} ann_line_head_s;

void ann_ask_lines(tag_t tag, int* count, ann_line_s** lines) {
    *count = 0;
    *lines = nullptr;
    int n = rm503(&tag, RM__record_type_codes[RM_ENTRY_LINES]);
    if (n <= 0) return;

    ann_line_head_s stack_heads[ANN_STACK_ELEMENTS];
    ann_line_head_s* heads = stack_heads;
    if (n > ANN_STACK_ELEMENTS) heads = (ann_line_head_s*)SM_alloc((host_size_t)n * sizeof *heads);
    scope_guard release_heads([&] {
        if (heads != stack_heads) SM_free(heads);
    });
    size_t edline_total = 0;
    for (int i = 0; i < n; ++i) {
        int number = i + 1;
        heads[i].tag = NULL_TAG;
        rm424(&tag, RM__record_type_codes[RM_ENTRY_LINES], &number, &heads[i].tag);

        ann_read_record_s read;
        const entity_record_s* record = ann_read_record(tag, ANN_LINE_RECORD, number, &read);
        heads[i].type_and_sequence = record->int_count > 0 ? record->ints[0] : 0;
        mbtin(&heads[i].type_and_sequence, &ANN_TYPE_FIELD_POSITION, &ANN_TYPE_FIELD_WIDTH,
              &ANN_TYPE_FIELD_VALUE);
        int edlines = rm503(&heads[i].tag, RM__record_type_codes[RM_ENTRY_EDLINES]);
        heads[i].edline_count = edlines > 0 ? edlines : 0;
        edline_total += (size_t)heads[i].edline_count;
    }

    const size_t bytes = (size_t)n * sizeof(ann_line_s) + edline_total * sizeof(ann_edline_s);
    ann_line_s* array = (ann_line_s*)SM_alloc_persistent((host_size_t)bytes);
    scope_guard release_array([&] { SM_free(array); });
    memset(array, 0, bytes);
    ann_edline_s* next = (ann_edline_s*)(array + n);
    for (int i = 0; i < n; ++i) {
        array[i].type_and_sequence = heads[i].type_and_sequence;
        array[i].edline_count = heads[i].edline_count;
        array[i].edlines = next;
        for (int j = 0; j < heads[i].edline_count; ++j) {
            ann_read_record_s read;
            const entity_record_s* record =
                ann_read_record(heads[i].tag, ANN_EDLINE_RECORD, j + 1, &read);
            double reals[4] = {0.0, 0.0, 0.0, 0.0};
            ann_record_reals(record, 4, reals);
            next[j].start_x = reals[0];
            next[j].start_y = reals[1];
            next[j].end_x = reals[2];
            next[j].end_y = reals[3];
        }
        next += heads[i].edline_count;
    }
    release_array.dismiss();
    *lines = array;
    *count = n;
}

/* Releases the lines; their edlines are in the lines' block. */
void ann_free_lines(int count, ann_line_s* lines) {
    (void)count;
    if (lines == nullptr) return;
    SM_free(lines);
}

/*
 * The annotation's arc records in host order: center and radius from the
 * annotation's arc record, the angles from the first angle record of the
 * arc's own entity, however many it has. Angles are kept as stored.
 */
void ann_ask_arcs(tag_t tag, int* count, ann_arc_s** arcs) {
    *count = 0;
    *arcs = nullptr;
    int n = rm503(&tag, RM__record_type_codes[RM_ENTRY_ARCS]);
    if (n <= 0) return;

    ann_arc_s* array = (ann_arc_s*)SM_alloc_persistent((host_size_t)n * sizeof(ann_arc_s));
    memset(array, 0, (size_t)n * sizeof(ann_arc_s));
    *arcs = array;
    *count = n;

    tag_t stack_tags[ANN_STACK_ELEMENTS];
    tag_t* arc_tags = stack_tags;
    if (n > ANN_STACK_ELEMENTS) arc_tags = (tag_t*)SM_alloc((host_size_t)n * sizeof(tag_t));
    scope_guard release_arc_tags([&] {
        if (arc_tags != stack_tags) SM_free(arc_tags);
    });
    for (int i = 0; i < n; ++i) {
        int number = i + 1;
        arc_tags[i] = NULL_TAG;
        rm424(&tag, RM__record_type_codes[RM_ENTRY_ARCS], &number, &arc_tags[i]);

        ann_read_record_s arc_read, angle_read;
        const entity_record_s* arc_record = ann_read_record(tag, ANN_ARC_RECORD, number, &arc_read);
        const entity_record_s* angle_record =
            ann_read_record(arc_tags[i], ANN_ANGLE_RECORD, 1, &angle_read);
        double circle[3] = {0.0, 0.0, 0.0};
        double angles[2] = {0.0, 0.0};
        ann_record_reals(arc_record, 3, circle);
        ann_record_reals(angle_record, 2, angles);
        array[i].center_x = circle[0];
        array[i].center_y = circle[1];
        array[i].radius = circle[2];
        array[i].start_angle = angles[0];
        array[i].end_angle = angles[1];
    }
}

/*
 * The host annotation object of tag; an occurrence answers with its
 * prototype's. With checking on the host verifies the class itself. The
 * queries below are virtual calls, so a tag without an object or with an
 * object of another class is refused with the host's own errors at any
 * checking level rather than called through.
 */
Tarsel::ANNOT_annotation* ann_ask_object(tag_t tag) {
    if (OCC_is_occurrence(tag)) tag = OCC_ask_prototype_of_occ(tag);
    Tarsel::OM::Object* object = TAG_ask_pointer_of_tag(tag);
    if (MACH__checking_level > 0) {
        object = OM_check_ptr_class(KESTAL_ANN_SOURCE, __LINE__, object,
                                    Tarsel::ANNOT_annotationClassId);
    }
    if (object == nullptr) Tarsel::OM::ThrowDeletedTagError(tag, "ANNOT_annotation");
    Tarsel::ANNOT_annotation* annotation = annotation_of_object(object);
    if (!annotation) Tarsel::OM::ThrowBadObjectError(tag, "ANNOT_annotation");
    return annotation;
}

/*
 * One point per terminator, in host order. The current host gives model
 * points; a terminator that lies in a drafting member view is stored in that
 * view's drawing coordinates, any other keeps its model point. The earlier
 * host's points are kept as given and their view is not read.
 */
void ann_ask_terminators(tag_t tag, int* count, ann_point_s** terminators) {
    *count = 0;
    *terminators = nullptr;
    Tarsel::ANNOT_annotation* object = ann_ask_object(tag);
    ANNOT_terminator_s* buffer = nullptr;
    int n = object->askTerminators(&buffer);
    scope_guard release_buffer([&] {
        if (buffer != nullptr) SM_free(buffer);
    });
    if (n <= 0) return;
    ann_point_s* points = (ann_point_s*)SM_alloc((host_size_t)n * sizeof(ann_point_s));
    memset(points, 0, (size_t)n * sizeof(ann_point_s));
    *terminators = points;
    *count = n;
    for (int k = 0; k < n; ++k) {
        const ANNOT_terminator_s* element = &buffer[k];
        points[k].x = element->point[0];
        points[k].y = element->point[1];
        points[k].z = element->point[2];
        if (PROFILE_TERMINATORS_IN_DRAWING_VIEW && element->view != NULL_TAG &&
            VIEW_is_drafting_member(element->view)) {
            Tarsel::Math::Point3 model = {element->point[0], element->point[1], element->point[2]};
            Tarsel::Math::Point3 drawing = {0.0, 0.0, 0.0};
            MAP_model_point_to_drawing_view(&model, element->view, &drawing);
            points[k].x = drawing.x;
            points[k].y = drawing.y;
            points[k].z = drawing.z;
        }
    }
}

/* The text box of the annotation object (the prototype's for an occurrence). */
void ann_ask_text_box(tag_t tag, ann_point_s* location, double* length, double* height) {
    Tarsel::ANNOT_annotation* object = ann_ask_object(tag);
    Tarsel::Math::Point3 point = {location->x, location->y, location->z};
    object->askTextBox(&point, length, height);
    location->x = point.x;
    location->y = point.y;
    location->z = point.z;
}

/* ---------------------------------------------------------------- sequences */

/* Ends a failing sequence: the status goes into both records. */
static bool ann_sequence_failed(ann_data_s* recorded, ann_data_s* current, int status) {
    recorded->status = status;
    current->status = status;
    return false;
}

/*
 * The plain sequence: arcs, lines (type and sequence compared), text. The
 * first failing check ends it and leaves its status in both records; the
 * failure report shows no origin.
 */
bool ann_data_equal(ann_data_s* recorded, ann_data_s* current) {
    if (!ann_arcs_equal(recorded, nullptr, recorded->num_arcs, recorded->arcs, current->num_arcs,
                        current->arcs)) {
        return ann_sequence_failed(recorded, current, ANN_ARC_WRONG);
    }
    if (!ann_lines_equal(recorded, nullptr, true, recorded->num_lines, recorded->lines,
                         current->num_lines, current->lines)) {
        return ann_sequence_failed(recorded, current, ANN_LINE_WRONG);
    }
    if (!ann_texts_equal(recorded, nullptr, recorded->num_texts, recorded->texts,
                         current->num_texts, current->texts)) {
        return ann_sequence_failed(recorded, current, ANN_TEXT_WRONG);
    }
    return true;
}

/* Under the annotation exemptions the additional mode compares section
 * crosshatch annotations only by retained state and lines, and only when both
 * sides have at least this many line records. */
static const int ANN_CROSSHATCH_MIN_LINES = 2;

/*
 * The additional sequence: retained state, origin, arcs, lines (type and
 * sequence not compared), text, terminators, text box, each with its status.
 * The failure report shows the recorded origin.
 */
bool ann_data_additional_equal(ann_data_additional_s* recorded, ann_data_additional_s* current) {
    ann_data_s* r = &recorded->base;
    ann_data_s* c = &current->base;
    const ann_point_s* origin = &recorded->origin;

    if (PROFILE_ANNOTATION_EXEMPTIONS && r->type == HOST_TYPE_ANNOTATION &&
        r->subtype == ANN_SUBTYPE_CROSSHATCH) {
        if (r->num_lines < ANN_CROSSHATCH_MIN_LINES || c->num_lines < ANN_CROSSHATCH_MIN_LINES) {
            return true;
        }
        if (!ann_retained_equal(r, origin, recorded->retained, current->retained)) {
            return ann_sequence_failed(r, c, ANN_RETAIN_WRONG);
        }
        if (!ann_lines_equal(r, origin, false, r->num_lines, r->lines, c->num_lines, c->lines)) {
            return ann_sequence_failed(r, c, ANN_LINE_WRONG);
        }
        return true;
    }

    if (!ann_retained_equal(r, origin, recorded->retained, current->retained)) {
        return ann_sequence_failed(r, c, ANN_RETAIN_WRONG);
    }
    if (!ann_origins_equal(r, origin, &recorded->origin, &current->origin)) {
        return ann_sequence_failed(r, c, ANN_ORIGIN_WRONG);
    }
    if (!ann_arcs_equal(r, origin, r->num_arcs, r->arcs, c->num_arcs, c->arcs)) {
        return ann_sequence_failed(r, c, ANN_ARC_WRONG);
    }
    if (!ann_lines_equal(r, origin, false, r->num_lines, r->lines, c->num_lines, c->lines)) {
        return ann_sequence_failed(r, c, ANN_LINE_WRONG);
    }
    if (!ann_texts_equal(r, origin, r->num_texts, r->texts, c->num_texts, c->texts)) {
        return ann_sequence_failed(r, c, ANN_TEXT_WRONG);
    }
    if (!ann_terminators_equal(r, origin, recorded->num_terminators, recorded->terminators,
                               current->num_terminators, current->terminators)) {
        return ann_sequence_failed(r, c, ANN_TERMINATOR_WRONG);
    }
    if (!ann_text_boxes_equal(r, origin, &recorded->text_box_location, recorded->text_box_length,
                              recorded->text_box_height, &current->text_box_location,
                              current->text_box_length, current->text_box_height)) {
        return ann_sequence_failed(r, c, ANN_TEXT_BOX_WRONG);
    }
    return true;
}

/* ---------------------------------------------------------------- callbacks */

static bool ann_plain_equal(void* recorded, void* current) {
    return ann_data_equal((ann_data_s*)recorded, (ann_data_s*)current);
}

static bool ann_additional_equal(void* recorded, void* current) {
    return ann_data_additional_equal((ann_data_additional_s*)recorded,
                                     (ann_data_additional_s*)current);
}

/* The plain compare callback: the annotation's current data against the recorded. */
bool ann_compare_callback(tag_t tag, void* recorded, void* current) {
    static const kind_compare_s kind = {ann_create, ann_plain_equal, HOOK_BLOCK_ANNOTATION,
                                        ann_free};
    return compare_with_current(&kind, tag, recorded, current);
}

/* The additional compare callback, as the plain one with the additional data. */
bool ann_compare_callback_additional(tag_t tag, void* recorded, void* current) {
    static const kind_compare_s kind = {ann_create_additional, ann_additional_equal,
                                        HOOK_BLOCK_ANNOTATION_ADDITIONAL, ann_free_additional};
    return compare_with_current(&kind, tag, recorded, current);
}

/* One report line of this unit; a failed write raises the file manager's text. */
#define ann_write_report_line(file, line) \
    write_report_line(KESTAL_ANN_SOURCE, __LINE__, (file), (line))

/*
 * Builds the report line of one text line: with the "string Value: " prefix
 * when both fit in 132 bytes, else the text alone, and a text that alone is
 * longer is cut at 132 bytes, back to the start of a UTF-8 character so that
 * no character is split.
 */
static void ann_text_report_line(const char* text, char line[ANN_REPORT_LINE_SIZE]) {
    const size_t limit = ANN_REPORT_LINE_SIZE - 1;
    const size_t prefix = sizeof ANN_STRING_VALUE_PREFIX - 1;
    size_t length = text != nullptr ? strlen(text) : 0;
    if (text == nullptr || prefix + length <= limit) {
        memcpy(line, ANN_STRING_VALUE_PREFIX, prefix);
        if (length > 0) memcpy(line + prefix, text, length);
        line[prefix + length] = '\0';
        return;
    }
    if (length > limit) {
        length = limit;
        while (length > 0 && ((unsigned char)text[length] & 0xC0) == 0x80) --length;
    }
    memcpy(line, text, length);
    line[length] = '\0';
}

/* The text lines and the status line of an annotation, for both modes. */
static void ann_report_common(const ann_data_s* data, const int* file,
                              const char* const* status_names, int status_count) {
    char line[ANN_REPORT_LINE_SIZE];
    for (int b = 0; b < data->num_texts; ++b) {
        if (data->texts == nullptr) {
            /* No block to read: one bare line stands for it. */
            ann_text_report_line(nullptr, line);
            ann_write_report_line(file, line);
            continue;
        }
        const ann_text_s* block = &data->texts[b];
        for (int k = 0; k < block->line_count; ++k) {
            ann_text_report_line(block->lines != nullptr ? block->lines[k] : nullptr, line);
            ann_write_report_line(file, line);
        }
    }
    if (data->status > ANN_NOTHING_WRONG && data->status < status_count) {
        STR_snprintf(line, sizeof line, "Ann compare status : %s", status_names[data->status]);
        ann_write_report_line(file, line);
    }
}

void ann_report(void* data, const int* file) {
    if (data == nullptr) return;
    ann_report_common((const ann_data_s*)data, file, ann_status_names, 4);
}

void ann_report_additional(void* data, const int* file) {
    if (data == nullptr) return;
    ann_report_common(&((const ann_data_additional_s*)data)->base, file,
                      ann_status_names_additional, 8);
}
