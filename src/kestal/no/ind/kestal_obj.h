/*
 * Object snapshots: the registry of per-kind handlers (record types and the
 * create, compare, free and report callbacks, keyed by type and subtype with a
 * wildcard subtype), the scaffolding every kind's compare callback shares,
 * and the generic snapshot of one drafting object with its comparison and
 * report lines.
 */
#ifndef KESTAL_OBJ_H
#define KESTAL_OBJ_H

#include "kestal_base.h"
#include "kestal_rec.h"

#define KESTAL_OBJ_SOURCE "kestal_obj"

/* ---- Type registry. */

#define TYPE_WILDCARD_SUBTYPE 999

typedef void (*type_create_fn)(tag_t tag, void** type_data);
typedef bool (*type_compare_fn)(tag_t tag, void* type_data);
typedef void (*type_free_fn)(void* type_data);
typedef void (*type_report_fn)(void* type_data, const int* file);

typedef struct type_callbacks_s {
    type_create_fn create_fn;
    type_compare_fn compare_fn;
    type_free_fn free_fn;
    type_report_fn report_fn;
} type_callbacks_s;

typedef struct type_handler_s {
    int* record_types; /* the registry's own copy; null when the count is 0 */
    int record_type_count;
    type_create_fn create_fn;
    type_compare_fn compare_fn;
    type_free_fn free_fn;
    type_report_fn report_fn;
} type_handler_s;

/* ---- A kind's compare callback. */

/* Whether a kind's recorded data equals its current data; reports what differs. */
typedef bool (*kind_equal_fn)(void* recorded, void* current);
/* The kind's failure block of the update diagnostics. */
typedef void (*kind_failure_block_fn)(const void* recorded, const void* current);

typedef struct kind_compare_s {
    type_create_fn create_fn;
    kind_equal_fn equal_fn;
    kind_failure_block_fn failure_block_fn;
    type_free_fn free_fn; /* takes null */
} kind_compare_s;

/* What every kind's compare callback does: captures the entity's current
 * data, compares the recorded data with it, prints the failure block under
 * the debug switch when they differ, and releases the capture on every
 * path, a host error included. */
bool compare_with_current(const kind_compare_s* kind, tag_t tag, void* recorded);

uint32_t type_key(int type, int subtype);
/* Makes a new registry and stores it through current; the old one is untouched. */
void create_type_registry(HASH_HEAD** current);
void register_type_handler(HASH_HEAD* registry, int type, int subtype, const int* record_types,
                           int count, const type_callbacks_s* callbacks);
type_handler_s* find_type_handler(HASH_HEAD* registry, int type, int subtype);
/* With wildcard fallback; null and count 0 without a handler. */
const int* ask_record_types(HASH_HEAD* registry, int type, int subtype, int* count);
type_create_fn ask_create_fn(HASH_HEAD* registry, int type, int subtype);
type_compare_fn ask_compare_fn(HASH_HEAD* registry, int type, int subtype);
type_free_fn ask_free_fn(HASH_HEAD* registry, int type, int subtype);
type_report_fn ask_report_fn(HASH_HEAD* registry, int type, int subtype);
void free_type_registry(HASH_HEAD* registry);
/* How far the release of a registry got: handlers released in walk order,
 * and whether its table is erased. Zero at the start. */
typedef struct registry_release_s {
    int handlers;
    bool erased;
} registry_release_s;
/* free_type_registry that can be called again with the same progress after a
 * host error interrupted it, and goes on where it stopped. */
void release_type_registry(HASH_HEAD* registry, registry_release_s* progress);

/* ---- Object snapshot. */

typedef struct draft_object_s {
    HASH_HEAD* registry; /* current when the snapshot was made */
    tag_t tag;
    int type;
    int subtype;
    int record_count;
    entity_record_s* records; /* allocated also when the count is 0 */
    void* type_data;
    int status;
} draft_object_s;

enum {
    OBJECT_NOTHING_WRONG = 0,
    OBJECT_EID_WRONG = 1,
    OBJECT_TYPE_WRONG = 2,
    OBJECT_REC_COUNT_WRONG = 3,
    OBJECT_RECS_WRONG = 4,
    OBJECT_TYPE_SPECIFIC_WRONG = 5
};
extern const char* const draft_object_status_names[6];

/* Dispatch to the object's kind through its own registry. */
void create_type_data(draft_object_s* object);
bool compare_type_data(draft_object_s* object);
/* The current capture that the comparison of a snapshot hands to the kind's
 * compare callback: made by that kind's own create callback, for the same
 * entity, from the model the callback would read again. The callback takes
 * it (null when none was handed for tag) and compares with it instead of
 * capturing the same state a second time; the comparison releases it with
 * its current snapshot. */
void* take_current_capture(tag_t tag);
void free_type_data(draft_object_s* object);
void report_type_data(draft_object_s* object, const int* file);

/* Stores the new object through object at once, before anything can fail. */
void create_draft_object(HASH_HEAD* registry, tag_t tag, draft_object_s** object);
void free_draft_object(draft_object_s* object);
/* Compares with the entity's current state; prints failure texts, sets status. */
bool compare_draft_object(draft_object_s* object);
bool compare_draft_objects(draft_object_s* old_object, draft_object_s* new_object);
void report_draft_object(draft_object_s* object, const int* file);
/* Whether tag is a sketch dimension that takes no part in the comparison. */
bool is_model_sketch_dimension(tag_t tag);
void print_dimension_info(const draft_object_s* old_object, const draft_object_s* new_object);

#endif
