/*
 * Drawing views (type 60): the view data (name, out-of-date state, reference
 * point, borders), its comparison and the view handler set.
 */
#ifndef KESTAL_VIEW_H
#define KESTAL_VIEW_H

#include "host/host.h"
#include "kestal_profile.h"

#define KESTAL_VIEW_SOURCE "kestal_view"
#define VIEW_NAME_SIZE 31
/* Reference point and borders exist from this part release on. */
#define VIEW_GEOMETRY_RELEASE 41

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

enum {
    VIEW_NOTHING_WRONG = 0,
    VIEW_NAME_WRONG = 1,
    VIEW_OUT_OF_DATE_WRONG = 2,
    VIEW_REFERENCE_POINT_WRONG = 3,
    VIEW_BORDERS_WRONG = 4
};
extern const char* const view_status_names[5];

void view_create(tag_t tag, void** type_data);
bool view_compare(view_data_s* recorded, view_data_s* current);
void view_report_failure(const view_data_s* recorded, const char* failure_text);
tolerance_t view_tolerance(void);
bool view_compare_callback(tag_t tag, void* recorded, void* current);
void view_free(void* type_data);
void view_report(void* type_data, const int* file);

#endif
