/*
 * Object snapshots: the registry of per-kind handlers (record types and the
 * create, compare, free and report callbacks, keyed by type and subtype with a
 * wildcard subtype), the scaffolding every kind's compare callback shares,
 * and the generic snapshot of one drafting object with its comparison and
 * report lines.
 */
#ifndef KESTAL_OBJ_H
#define KESTAL_OBJ_H

#include "host/host.h"
#include "kestal_rec.h"

/* Source name of this unit in host errors. */
#define KESTAL_OBJ_SOURCE "kestal_obj"

/* ---- Type registry. */

/* The subtype under which a handler serves every subtype of its type. */
#define TYPE_WILDCARD_SUBTYPE 999

/* Captures the kind's data of entity tag into *type_data. */
typedef void (*type_create_fn)(tag_t tag, void** type_data);
/* Whether the recorded type_data still equals entity tag. current is the
 * entity's data as the comparison of the snapshot captured it (with the same
 * kind's create callback, from the model the callback would read), or null:
 * the callback compares with it instead of capturing the same state again,
 * and leaves it to the comparison, which releases it. */
typedef bool (*type_compare_fn)(tag_t tag, void* type_data, void* current);
/* Releases the kind's data. */
typedef void (*type_free_fn)(void* type_data);
/* Writes the kind's report lines into the report file. */
typedef void (*type_report_fn)(void* type_data, const int* file);

/* A kind's handler set as a recording registers it. */
typedef struct type_callbacks_s {
    type_create_fn create_fn;
    type_compare_fn compare_fn;
    type_free_fn free_fn;
    type_report_fn report_fn;
} type_callbacks_s;

/* One registered handler: the record types of the kind and its callbacks. */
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

/* What a kind's compare callback is made of. */
typedef struct kind_compare_s {
    type_create_fn create_fn;
    kind_equal_fn equal_fn;
    int failure_block;    /* the HOOK_BLOCK_ kind of its data (kestal_hook.h) */
    type_free_fn free_fn; /* takes null */
} kind_compare_s;

/* What every kind's compare callback does: compares the recorded data with
 * current, or when that is null with a capture of its own, which it releases
 * on every path, a host error included; prints the failure block under the
 * debug switch when they differ. */
bool compare_with_current(const kind_compare_s* kind, tag_t tag, void* recorded, void* current);

/* The registry's key of a type and subtype: type << 16 | subtype. */
uint32_t type_key(int type, int subtype);
/* Makes a new registry and stores it through current; the old one is untouched. */
void create_type_registry(HASH_HEAD** current);
/* Registers a copy of record_types (count of them) and the callbacks under
 * (type, subtype); a second registration of the key replaces the first. */
void register_type_handler(HASH_HEAD* registry, int type, int subtype, const int* record_types,
                           int count, const type_callbacks_s* callbacks);
/* The handler under exactly (type, subtype), or null (also without a registry). */
type_handler_s* find_type_handler(HASH_HEAD* registry, int type, int subtype);
/* The record types and callbacks that serve (type, subtype): its own
 * handler's, else the wildcard's; null (and count 0) without a handler. */
const int* ask_record_types(HASH_HEAD* registry, int type, int subtype, int* count);
type_create_fn ask_create_fn(HASH_HEAD* registry, int type, int subtype);
type_compare_fn ask_compare_fn(HASH_HEAD* registry, int type, int subtype);
type_free_fn ask_free_fn(HASH_HEAD* registry, int type, int subtype);
type_report_fn ask_report_fn(HASH_HEAD* registry, int type, int subtype);
/* Releases every handler with its list, the table and the head; null is nothing. */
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

/* The snapshot of one drafting object. */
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

/* Object status codes: the first generic check that failed. */
enum {
    OBJECT_NOTHING_WRONG = 0,
    OBJECT_EID_WRONG = 1,
    OBJECT_TYPE_WRONG = 2,
    OBJECT_REC_COUNT_WRONG = 3,
    OBJECT_RECS_WRONG = 4,
    OBJECT_TYPE_SPECIFIC_WRONG = 5
};
/* The report's name of each object status. */
extern const char* const draft_object_status_names[6];

/* Dispatch to the object's kind through its own registry: make its data,
 * compare it (current as the compare callback takes it, or null; a kind
 * without a compare callback counts as equal), release it, report it. */
void create_type_data(draft_object_s* object);
bool compare_type_data(draft_object_s* object, void* current);
void free_type_data(draft_object_s* object);
void report_type_data(draft_object_s* object, const int* file);

/* Makes the snapshot of entity tag with registry; stores the new object
 * through object at once, before anything can fail. */
void create_draft_object(HASH_HEAD* registry, tag_t tag, draft_object_s** object);
/* Releases the records, the kind's data and the snapshot. */
void free_draft_object(draft_object_s* object);
/* Compares with the entity's current state; prints failure texts, sets status. */
bool compare_draft_object(draft_object_s* object);
/* Compares a recorded snapshot (old) with a current one of the same entity. */
bool compare_draft_objects(draft_object_s* old_object, draft_object_s* new_object);
/* Writes the object's report lines, then its kind's. */
void report_draft_object(draft_object_s* object, const int* file);
/* Whether tag is a sketch dimension that takes no part in the comparison. */
bool is_model_sketch_dimension(tag_t tag);
/* Prints the dimension kind line of a failing dimension. */
void print_dimension_info(const draft_object_s* old_object, const draft_object_s* new_object);

/* The object as a host annotation when the host's class id says it is one
 * (the annotation class or a subclass of it), else null; null for null. The
 * one test of "is this an annotation" that every unit uses: the class id, not
 * the C++ type, is what the host defines. */
Tarsel::ANNOT_annotation* annotation_of_object(Tarsel::OM::Object* object);

#endif
