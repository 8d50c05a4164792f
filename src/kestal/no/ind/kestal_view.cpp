/*
 * Drawing views (type 60): the snapshot of a view's name, out-of-date state,
 * reference point and clip borders, its comparison with the current state,
 * and the compare, free and report callbacks of the view handler set.
 */
#include "kestal_view.h"

#include <string.h>

#include "kestal_guard.h"
#include "kestal_hook.h"
#include "kestal_messages.h"
#include "kestal_obj.h"
#include "kestal_rec.h"

const char* const view_status_names[5] = {"nothing_wrong", "name_wrong", "out_of_date_wrong",
                                          "reference_point_wrong", "borders_wrong"};

/* The customer default that sets the view tolerance (shared with annotations,
 * cached separately) and its value when the host has none. */
static const char VIEW_TOLERANCE_DEFAULT_NAME[] = "Drafting_dimTextCharSize_EU";
static const double VIEW_TOLERANCE_FALLBACK = 0.05;

/* The views' own cache of the customer default (the annotations keep theirs). */
static default_cache_s view_default = {false, 0.0};

/* Report lines of the view unit are cut to this buffer. */
#define VIEW_REPORT_LINE_SIZE 133

/*
 * Captures the view's current state into a new zero-filled view_data_s. The
 * block is stored through type_data before anything can fail, so a host error
 * part-way leaves it with the caller. Below release 41 the reference point
 * and borders are not read and stay zero.
 */
void view_create(tag_t tag, void** type_data) {
    view_data_s* data = (view_data_s*)SM_calloc_persistent(1, sizeof(view_data_s));
    *type_data = data;
    data->tag = tag;
    RM_ask_entity_type_and_subtype(tag, &data->type, &data->subtype);

    host_ask_entity_name(tag, data->name, VIEW_NAME_SIZE);
    /* The name is compared as a C string: never trust the host to end it. */
    data->name[VIEW_NAME_SIZE - 1] = '\0';

    data->out_of_date = VIEW_is_out_of_date(tag);

    if (PART_ask_release_number(CONTEXT_ask_work_part()) >= VIEW_GEOMETRY_RELEASE) {
        host_ask_reference_point(tag, &data->reference_point[0], &data->reference_point[1]);
        data->reference_point[2] = 0.0;
        VIEW_ask_xy_clip(tag, &data->borders[0], &data->borders[1], &data->borders[2],
                         &data->borders[3]);
    }
}

/*
 * Prints one view failure: the object header through message_print, then the
 * recorded name and origin with the failure text for the view's tag. The
 * name and origin are always the recorded ones.
 */
void view_report_failure(const view_data_s* recorded, const char* failure_text) {
    message_print("\nObject Type: %d\nObject Subtype: %d\n", recorded->type, recorded->subtype);

    char* text = nullptr;
    scope_guard release_text([&] {
        if (text != nullptr) SM_free(text);
    });
    text = message_append(text, "Object Text: %s\n", recorded->name);
    text =
        message_append(text, "Object Origin: (%.15g, %.15g, %.15g)\n", recorded->reference_point[0],
                       recorded->reference_point[1], recorded->reference_point[2]);
    text = message_append(text, "%s", failure_text);
    message_print_object(recorded->tag, "%s", text);
}

/*
 * The effective view tolerance: the cached customer default (asked of the
 * host once per process, 0.05 when it has none) times the host scale factor,
 * which is read on every call.
 */
tolerance_t view_tolerance(void) {
    return scaled_tolerance(
        read_default_once(&view_default, VIEW_TOLERANCE_DEFAULT_NAME, VIEW_TOLERANCE_FALLBACK));
}

/*
 * Ends a failing check: stores the status in both data, reports the failure
 * text built so far and releases it, also when reporting raises.
 */
static bool view_check_failed(view_data_s* recorded, view_data_s* current, int status, char* text) {
    recorded->status = status;
    current->status = status;
    scope_guard release_text([&] { SM_free(text); });
    view_report_failure(recorded, text);
    return false;
}

static bool view_names_equal(view_data_s* recorded, view_data_s* current) {
    if (STR_compare_i(recorded->name, current->name) == 0) return true;
    char* text = message_failure("Type of Failure:  View name is different.\n",
                                 "Data before update:  %s\nData after update: %s\n", recorded->name,
                                 current->name);
    return view_check_failed(recorded, current, VIEW_NAME_WRONG, text);
}

static const char* out_of_date_word(bool out_of_date) {
    return out_of_date ? "out-of-date" : "up-to-date";
}

static bool view_out_of_date_equal(view_data_s* recorded, view_data_s* current) {
    if (recorded->out_of_date == current->out_of_date) return true;
    char* text = message_failure("Type of Failure:  View out-of-date state is different.\n",
                                 "Data before update:  %s\nData after update: %s\n",
                                 out_of_date_word(recorded->out_of_date),
                                 out_of_date_word(current->out_of_date));
    return view_check_failed(recorded, current, VIEW_OUT_OF_DATE_WRONG, text);
}

/* Whether the first count values agree pairwise, in order, within t. */
static bool view_reals_agree(const double* a, const double* b, int count, tolerance_t t) {
    for (int i = 0; i < count; ++i) {
        if (!reals_agree(a[i], b[i], t)) return false;
    }
    return true;
}

static bool view_reference_points_equal(view_data_s* recorded, view_data_s* current) {
    if (view_reals_agree(recorded->reference_point, current->reference_point, 3,
                         view_tolerance())) {
        return true;
    }
    const double* r = recorded->reference_point;
    const double* c = current->reference_point;
    char* text = message_failure("Type of Failure:  View reference point is different.\n",
                                 "Data before update:  (%.15g, %.15g, %.15g)\n"
                                 "Data after update: (%.15g, %.15g, %.15g)\n",
                                 r[0], r[1], r[2], c[0], c[1], c[2]);
    return view_check_failed(recorded, current, VIEW_REFERENCE_POINT_WRONG, text);
}

static bool view_borders_equal(view_data_s* recorded, view_data_s* current) {
    if (view_reals_agree(recorded->borders, current->borders, 4, view_tolerance())) return true;
    const double* r = recorded->borders;
    const double* c = current->borders;
    char* text = message_failure("Type of Failure:  View borders are different.\n",
                                 "Data before update:  (%.15g, %.15g),(%.15g, %.15g)\n"
                                 "Data after update: (%.15g, %.15g),(%.15g, %.15g)\n",
                                 r[0], r[1], r[2], r[3], c[0], c[1], c[2], c[3]);
    return view_check_failed(recorded, current, VIEW_BORDERS_WRONG, text);
}

/*
 * True when the view is unchanged. The checks run in the order name,
 * out-of-date state, reference point, borders; the first that fails is the
 * only one reported and its status goes into both data. A pass leaves the
 * statuses as they were.
 */
bool view_compare(view_data_s* recorded, view_data_s* current) {
    return view_names_equal(recorded, current) && view_out_of_date_equal(recorded, current) &&
           view_reference_points_equal(recorded, current) && view_borders_equal(recorded, current);
}

static bool view_equal(void* recorded, void* current) {
    return view_compare((view_data_s*)recorded, (view_data_s*)current);
}

/* The view handler's compare callback: the view's current state against the recorded. */
bool view_compare_callback(tag_t tag, void* recorded, void* current) {
    static const kind_compare_s kind = {view_create, view_equal, HOOK_BLOCK_VIEW, view_free};
    return compare_with_current(&kind, tag, recorded, current);
}

/* Releases one view data; a snapshot whose capture never started has none. */
void view_free(void* type_data) {
    if (type_data != nullptr) SM_free(type_data);
}

/*
 * Writes the view's status line into the report file when its comparison
 * failed; a failed write raises the file manager's status as a host error.
 */
void view_report(void* type_data, const int* file) {
    const view_data_s* data = (const view_data_s*)type_data;
    if (data == nullptr || data->status == VIEW_NOTHING_WRONG) return;

    char line[VIEW_REPORT_LINE_SIZE];
    STR_snprintf(line, sizeof line, "View compare status : %s", view_status_names[data->status]);
    write_report_line(KESTAL_VIEW_SOURCE, __LINE__, file, line);
}
