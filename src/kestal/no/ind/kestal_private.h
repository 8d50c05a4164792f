/*
 * The comparison driver's internals, for kestal.cpp alone (and the tests that
 * look inside it): its host error codes, the snapshot table entries and the
 * constancy check.
 */
#ifndef KESTAL_PRIVATE_H
#define KESTAL_PRIVATE_H

#include "kestal_base.h"
#include "kestal_obj.h"

#define KESTAL_SOURCE "kestal"
/* Host error code for an object type the library does not know (logged, never raised). */
#define KESTAL_ERR_UNKNOWN_OBJECT_TYPE 733042
/* Host error code for a part file name longer than a file specification holds. */
#define KESTAL_ERR_PART_NAME_TOO_LONG 733043
/* Host error code for a check of a table that no recording returned or that is freed. */
#define KESTAL_ERR_TABLE_NOT_RECORDED 733044
/* 733045, a call refused while another runs, is the call guard's (kestal_base.h). */
/* Host error code for a recording given a null address to receive its table. */
#define KESTAL_ERR_NULL_TABLE_OUT 733046

/* ---- Snapshot table entries. */

enum { ENTRY_RECORDED = 0, ENTRY_CHANGED = 1, ENTRY_UNCHANGED = 2, ENTRY_CREATED = 3 };

typedef struct draft_entry_s {
    int state;
    draft_object_s* object;
} draft_entry_s;

/* The registry that recording made current. */
extern HASH_HEAD* current_type_registry;

bool is_object_skipped(tag_t tag);
void create_draft_entry(tag_t tag, int state, draft_entry_s** entry);
bool compare_draft_entry(draft_entry_s* entry);
void free_draft_entry(draft_entry_s* entry);
int check_draft_objects(HASH_HEAD* table, const int* types, int type_count, bool write_report);

#endif
