/*
 * The comparison driver's internals, for kestal.cpp alone (and the tests that
 * look inside it): its host error codes, the snapshot table entries and the
 * constancy check.
 */
#ifndef KESTAL_PRIVATE_H
#define KESTAL_PRIVATE_H

#include "host/host.h"
#include "kestal_obj.h"

/* Source name of the driver in host errors. */
#define KESTAL_SOURCE "kestal"
/* Host error code for an object type the library does not know (logged, never raised). */
#define KESTAL_ERR_UNKNOWN_OBJECT_TYPE 733042
/* Host error code for a part file name longer than a file specification holds. */
#define KESTAL_ERR_PART_NAME_TOO_LONG 733043
/* Host error code for a check of a table that no recording returned or that is freed. */
#define KESTAL_ERR_TABLE_NOT_RECORDED 733044
/* Host error code of a call refused because another call of the library is
 * running (logged, never passed on). */
#define KESTAL_ERR_CALL_RUNNING 733045
/* Host error code for a recording given a null address to receive its table. */
#define KESTAL_ERR_NULL_TABLE_OUT 733046

/* ---- Snapshot table entries. */

/* The state of an entry: what the checks found of its object. */
enum { ENTRY_RECORDED = 0, ENTRY_CHANGED = 1, ENTRY_UNCHANGED = 2, ENTRY_CREATED = 3 };

/* One element of a snapshot table, owned by the table until the free call. */
typedef struct draft_entry_s {
    int state;
    draft_object_s* object;
} draft_entry_s;

/* The registry that recording made current. */
extern HASH_HEAD* current_type_registry;

/* True when the entity takes no part in the comparison. */
bool is_object_skipped(tag_t tag);
/* Compares the entry's object with the entity; the entry becomes
 * ENTRY_UNCHANGED when they are equal, else stays ENTRY_CHANGED. */
bool compare_draft_entry(draft_entry_s* entry);
/* Releases the entry's object, its use of the object's registry, the entry. */
void free_draft_entry(draft_entry_s* entry);
/* The constancy check of the check exports: 1 constant, 0 violated. */
int check_draft_objects(HASH_HEAD* table, const int* types, int type_count, bool write_report);

#endif
