/*
 * Object snapshots: the registry of per-kind handlers and the generic
 * snapshot of one drafting object, its comparison and its report lines.
 */
#include "kestal_obj.h"

#include "kestal_private.h"

const char* const draft_object_status_names[6] = {
    "nothing_wrong", "eid_wrong", "type_wrong", "rec_count_wrong", "recs_wrong",
    "type_specific_wrong"};

uint32_t type_key(int type, int subtype) { return ((uint32_t)type << 16) | (uint32_t)subtype; }

void create_type_registry(HASH_HEAD** current) { *current = nullptr; }

void register_type_handler(HASH_HEAD*, int, int, const int*, int, const type_callbacks_s*) {}

type_handler_s* find_type_handler(HASH_HEAD*, int, int) { return nullptr; }

const int* ask_record_types(HASH_HEAD*, int, int, int* count)
{
    *count = 0;
    return nullptr;
}

type_create_fn ask_create_fn(HASH_HEAD*, int, int) { return nullptr; }
type_compare_fn ask_compare_fn(HASH_HEAD*, int, int) { return nullptr; }
type_free_fn ask_free_fn(HASH_HEAD*, int, int) { return nullptr; }
type_report_fn ask_report_fn(HASH_HEAD*, int, int) { return nullptr; }

void free_type_registry(HASH_HEAD*) {}

void create_type_data(draft_object_s*) {}
bool compare_type_data(draft_object_s*) { return true; }
void free_type_data(draft_object_s*) {}
void report_type_data(draft_object_s*, const int*) {}

void create_draft_object(HASH_HEAD*, tag_t, draft_object_s** object) { *object = nullptr; }
void free_draft_object(draft_object_s*) {}
bool compare_draft_object(draft_object_s*) { return true; }
bool compare_draft_objects(draft_object_s*, draft_object_s*) { return true; }
void report_draft_object(draft_object_s*, const int*) {}
bool is_model_sketch_dimension(tag_t) { return false; }
void print_dimension_info(const char*, const draft_object_s*, const draft_object_s*) {}

void raise_file_status(const char*, int, int) {}
