/*
 * Entity records: the copy of one host record, its comparison, the
 * order-independent comparison of record sets, and the tolerance rules that
 * every real comparison of the library shares, with the read-once customer
 * default that sets the tolerances of annotations and views.
 */
#ifndef KESTAL_REC_H
#define KESTAL_REC_H

#include "kestal_profile.h"

/* Source name of this unit in host errors. */
#define KESTAL_REC_SOURCE "kestal_rec"
/* Host error code for a record type the library does not support. */
#define KESTAL_ERR_UNKNOWN_RECORD_TYPE 733041

typedef struct entity_record_s {
    int record_type;
    int int_count;
    int real_count;
    int tag_count;
    int* ints;     /* null when int_count is 0 */
    double* reals; /* null when real_count is 0 */
    tag_t* tags;   /* null when tag_count is 0 */
} entity_record_s;

/* Tolerance of real record fields, before the scale factor. */
extern float real_tolerance;

/* Where captured records keep their arrays: the next free element of each
 * kind, advanced past what each capture takes. */
typedef struct record_room_s {
    double* reals;
    int* ints;
    tag_t* tags;
} record_room_s;

/* The most fields of each kind that a record type of the layout table has. */
#define RECORD_MAX_INTS 5
#define RECORD_MAX_REALS 10
#define RECORD_MAX_TAGS 1

/* The field counts of a record type into *ints, *reals and *tags; false (and
 * counts 0) for a type outside the layout table. */
bool record_layout_counts(int record_type, int* ints, int* reals, int* tags);

/* Fills record from the occurrence-th (1-based) record of that type on entity,
 * its arrays taken from room: the record owns no block. Raises 733041 for a
 * type outside the layout table, the record then holding its type, counts 0
 * and no arrays, and nothing taken from room. */
void capture_record_in(tag_t entity, int record_type, int occurrence, entity_record_s* record,
                       record_room_s* room);
/* Whether two records agree: layout, integers and tags exactly, reals within
 * the real tolerance times the scale factor. */
bool records_equal(const entity_record_s* a, const entity_record_s* b);
/* First-fit pairing without backtracking. */
bool record_sets_equal(const entity_record_s* a, int count_a, const entity_record_s* b,
                       int count_b);

/* ============================================================ tolerances
 *
 * How a stored value becomes a tolerance (tolerance_t, kestal_profile.h) and
 * how a difference is held against it (reals_agree) are the profile's.
 */

/* The host scale factor, read anew at each call. */
double host_scale_factor(void);
/* stored times the scale factor, as the build keeps tolerances. */
tolerance_t scaled_tolerance(double stored);
/* stored times the scale factor, rounded to single precision in every build. */
float scaled_tolerance_single(double stored);
/* Whether a and b agree within t. When their difference is not a number they
 * agree exactly when both are NaN or both are the same infinity. */
bool reals_agree(double a, double b, double t);

/* A customer default read once per process and kept: later changes of the
 * default are not seen. Each user keeps its own. */
typedef struct default_cache_s {
    bool read;
    double value;
} default_cache_s;

/* The cached value; at the first use read from the host, fallback when the
 * host has none. A read that raises is tried again at the next use. */
double read_default_once(default_cache_s* cache, const char* name, double fallback);

#endif
