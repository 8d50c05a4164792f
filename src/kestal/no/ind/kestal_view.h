/*
 * Drawing views (type 60): the view data (name, out-of-date state, reference
 * point, borders), its comparison and the view handler set.
 */
#ifndef KESTAL_VIEW_H
#define KESTAL_VIEW_H

#include "host/host.h"
#include "kestal_profile.h"

/* Source name of this unit in host errors. */
#define KESTAL_VIEW_SOURCE "kestal_view"
/* Bytes of a view name as the snapshot keeps it, its end included. */
#define VIEW_NAME_SIZE 31
/* Reference point and borders exist from this part release on. */
#define VIEW_GEOMETRY_RELEASE 41

/* The data of one view. */
typedef struct view_data_s {
    tag_t tag;
    int type;
    int subtype;
    char name[VIEW_NAME_SIZE];
    bool out_of_date;
    double reference_point[3];
    double borders[4]; /* xmin, ymin, xmax, ymax */
    int status;
} view_data_s;

/* View status codes. */
enum {
    VIEW_NOTHING_WRONG = 0,
    VIEW_NAME_WRONG = 1,
    VIEW_OUT_OF_DATE_WRONG = 2,
    VIEW_REFERENCE_POINT_WRONG = 3,
    VIEW_BORDERS_WRONG = 4
};
/* The report's name of each view status. */
extern const char* const view_status_names[5];

/* The create callback: the view's current state into a new zero-filled data,
 * stored through type_data before anything can fail. */
void view_create(tag_t tag, void** type_data);
/* Whether the view is unchanged; the first failing check is reported and its
 * status stored in both data. */
bool view_compare(view_data_s* recorded, view_data_s* current);
/* Prints one view failure with the recorded name and origin. */
void view_report_failure(const view_data_s* recorded, const char* failure_text);
/* The view tolerance: the read-once customer default times the scale factor. */
tolerance_t view_tolerance(void);
/* The compare callback of the view handler set (type_compare_fn). */
bool view_compare_callback(tag_t tag, void* recorded, void* current);
/* The free callback; null is nothing. */
void view_free(void* type_data);
/* The report callback: the view's status line when its comparison failed. */
void view_report(void* type_data, const int* file);

#endif
