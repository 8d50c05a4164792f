/*
 * Object snapshots: the registry of per-kind handlers (record types and
 * callbacks keyed by type and subtype, with a wildcard subtype), the
 * scaffolding every kind's compare callback shares, and the generic snapshot
 * of one drafting object, its comparison and report lines.
 *
 * Sections: the type registry, dispatch to a kind (and the scaffolding of
 * every kind's compare callback), the object snapshot, the comparison and its
 * failure texts, the report lines.
 */
#include "kestal_obj.h"

#include <string.h>

#include "kestal_guard.h"
#include "kestal_hook.h"
#include "kestal_messages.h"

const char* const draft_object_status_names[6] = {"nothing_wrong", "eid_wrong",
                                                  "type_wrong",    "rec_count_wrong",
                                                  "recs_wrong",    "type_specific_wrong"};

/* Size hint of a registry's hash table; it holds a handful of handlers. */
#define TYPE_REGISTRY_SIZE 100
/* Report lines are cut to 131 characters. */
#define OBJECT_REPORT_LINE_SIZE 132
/* Record type whose fifth and sixth reals are the object's origin. */
#define OBJECT_ORIGIN_RECORD_TYPE 1901218
/* The switch under which a failing kind check runs after a generic failure. */
#define OBJECT_DEBUG_SWITCH "UAD_debug"
/* Record-type counts kept on the stack; longer lists take a scratch block. */
#define OBJECT_LOCAL_TYPE_COUNTS 8

/* Opening rule of a generic failure and closing rule of a records failure:
 * a newline, then 51 characters alternating "=" and "-". */
static const char OBJECT_RULE[] = "\n=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";

/* ====================================================== the type registry */

uint32_t type_key(int type, int subtype) { return ((uint32_t)type << 16) | (uint32_t)subtype; }

/* Every registry call passes hash type 0; the status is not examined. */
static void registry_server(int operation, HASH_HEAD* registry, uint32_t key, void** data) {
    int hash_type = 0;
    int status = 0;
    hash_server(operation, registry, &hash_type, &key, data, &status);
}

/*
 * The last answer of serving_handler. One object's lookups within a pass
 * (its record types, create, compare and free callbacks) and those of the
 * next object of the same kind are one search of the host's table. The
 * handler a key is served by changes only when a handler is registered or a
 * registry released, and both forget it; so does making a registry, which
 * may take a released one's address.
 */
typedef struct handler_lookup_s {
    HASH_HEAD* registry; /* null: nothing remembered */
    int type;
    int subtype;
    type_handler_s* handler;
} handler_lookup_s;

static handler_lookup_s last_lookup = {nullptr, 0, 0, nullptr};

static void forget_lookup(void) { last_lookup.registry = nullptr; }

/* The head goes back when its table cannot be set up. */
void create_type_registry(HASH_HEAD** current) {
    forget_lookup();
    HASH_HEAD* registry = (HASH_HEAD*)SM_alloc_persistent(sizeof(HASH_HEAD));
    memset(registry, 0, sizeof *registry);
    scope_guard release_head([&] { SM_free(registry); });
    init_hash_table(registry, TYPE_REGISTRY_SIZE, 1, 0);
    release_head.dismiss();
    *current = registry;
}

/* Fills a handler from the caller's list and callbacks; the list is copied. */
static void fill_type_handler(type_handler_s* handler, const int* record_types, int count,
                              const type_callbacks_s* callbacks) {
    handler->create_fn = callbacks->create_fn;
    handler->compare_fn = callbacks->compare_fn;
    handler->free_fn = callbacks->free_fn;
    handler->report_fn = callbacks->report_fn;
    handler->record_type_count = count;
    handler->record_types = nullptr;
    if (count != 0) {
        handler->record_types = (int*)SM_alloc_persistent(count * sizeof(int));
        memcpy(handler->record_types, record_types, count * sizeof(int));
    }
}

/*
 * Registers one handler under (type, subtype). A second registration of the
 * same key replaces the first in place: the table refuses duplicate keys, and
 * the handler it would have dropped would never be released.
 */
void register_type_handler(HASH_HEAD* registry, int type, int subtype, const int* record_types,
                           int count, const type_callbacks_s* callbacks) {
    forget_lookup();
    type_handler_s* existing = find_type_handler(registry, type, subtype);
    if (existing) {
        if (existing->record_types) SM_free(existing->record_types);
        existing->record_types = nullptr;
        existing->record_type_count = 0;
        fill_type_handler(existing, record_types, count, callbacks);
        return;
    }
    type_handler_s* handler = (type_handler_s*)SM_alloc_persistent(sizeof(type_handler_s));
    handler->record_types = nullptr;
    handler->record_type_count = 0;
    /* A handler that does not reach the table would never be released. */
    scope_guard release_handler([&] {
        if (handler->record_types) SM_free(handler->record_types);
        SM_free(handler);
    });
    fill_type_handler(handler, record_types, count, callbacks);
    void* data = handler;
    registry_server(HASH_INSERT, registry, type_key(type, subtype), &data);
    release_handler.dismiss();
}

/* The handler under exactly this key, or null (also without a registry). */
type_handler_s* find_type_handler(HASH_HEAD* registry, int type, int subtype) {
    if (!registry) return nullptr;
    void* data = nullptr;
    registry_server(HASH_FIND, registry, type_key(type, subtype), &data);
    return (type_handler_s*)data;
}

/* The handler that serves (type, subtype): its own, else the wildcard's. A
 * handler found for the exact key answers for every slot, even a null one. */
static type_handler_s* serving_handler(HASH_HEAD* registry, int type, int subtype) {
    if (registry != nullptr && last_lookup.registry == registry && last_lookup.type == type &&
        last_lookup.subtype == subtype) {
        return last_lookup.handler;
    }
    type_handler_s* handler = find_type_handler(registry, type, subtype);
    if (!handler && subtype != TYPE_WILDCARD_SUBTYPE) {
        handler = find_type_handler(registry, type, TYPE_WILDCARD_SUBTYPE);
    }
    last_lookup = {registry, type, subtype, handler};
    return handler;
}

const int* ask_record_types(HASH_HEAD* registry, int type, int subtype, int* count) {
    *count = 0;
    type_handler_s* handler = serving_handler(registry, type, subtype);
    if (!handler) return nullptr;
    *count = handler->record_type_count;
    return handler->record_types;
}

type_create_fn ask_create_fn(HASH_HEAD* registry, int type, int subtype) {
    type_handler_s* handler = serving_handler(registry, type, subtype);
    return handler ? handler->create_fn : nullptr;
}

type_compare_fn ask_compare_fn(HASH_HEAD* registry, int type, int subtype) {
    type_handler_s* handler = serving_handler(registry, type, subtype);
    return handler ? handler->compare_fn : nullptr;
}

type_free_fn ask_free_fn(HASH_HEAD* registry, int type, int subtype) {
    type_handler_s* handler = serving_handler(registry, type, subtype);
    return handler ? handler->free_fn : nullptr;
}

type_report_fn ask_report_fn(HASH_HEAD* registry, int type, int subtype) {
    type_handler_s* handler = serving_handler(registry, type, subtype);
    return handler ? handler->report_fn : nullptr;
}

/* Releases every handler with its list, the table and the head. A null
 * registry (no recording yet) is nothing to release. */
void free_type_registry(HASH_HEAD* registry) {
    registry_release_s progress = {0, false};
    release_type_registry(registry, &progress);
}

/* Each release is marked done before the next begins. Released handlers stay
 * in the host's table (it has no removal), so a repeated call skips them by
 * their number in the walk. */
void release_type_registry(HASH_HEAD* registry, registry_release_s* progress) {
    if (!registry) return;
    forget_lookup();
    if (!progress->erased) {
        void* data = nullptr;
        registry_server(HASH_REWIND, registry, 0, &data);
        for (int i = 0; i < progress->handlers; ++i) registry_server(HASH_NEXT, registry, 0, &data);
        for (;;) {
            data = nullptr;
            registry_server(HASH_NEXT, registry, 0, &data);
            if (!data) break;
            type_handler_s* handler = (type_handler_s*)data;
            if (handler->record_types) {
                SM_free(handler->record_types);
                handler->record_types = nullptr;
            }
            SM_free(handler);
            ++progress->handlers;
        }
        erase_hash_table(registry);
        progress->erased = true;
    }
    SM_free(registry);
}

/* ====================================================== dispatch to a kind */

void create_type_data(draft_object_s* object) {
    type_create_fn create_fn = ask_create_fn(object->registry, object->type, object->subtype);
    if (create_fn) create_fn(object->tag, &object->type_data);
}

/* A kind without a compare callback counts as equal. */
bool compare_type_data(draft_object_s* object, void* current) {
    type_compare_fn compare_fn = ask_compare_fn(object->registry, object->type, object->subtype);
    if (!compare_fn) return true;
    return compare_fn(object->tag, object->type_data, current);
}

void free_type_data(draft_object_s* object) {
    if (!object->type_data) return;
    type_free_fn free_fn = ask_free_fn(object->registry, object->type, object->subtype);
    if (free_fn) free_fn(object->type_data);
}

void report_type_data(draft_object_s* object, const int* file) {
    if (!object->type_data) return;
    type_report_fn report_fn = ask_report_fn(object->registry, object->type, object->subtype);
    if (report_fn) report_fn(object->type_data, file);
}

/* The switch under which a kind's failing comparison prints its failure block. */
#define KIND_DEBUG_SWITCH "UAD_debug"

bool compare_with_current(const kind_compare_s* kind, tag_t tag, void* recorded, void* current) {
    /* The current snapshot's capture, when the comparison handed it over,
     * stays the snapshot's; one made here goes back on every path. */
    void* const handed = current;
    scope_guard release_current([&] {
        if (current != handed) kind->free_fn(current);
    });
    if (current == nullptr) kind->create_fn(tag, &current);
    const bool equal = kind->equal_fn(recorded, current);
    if (!equal && host_debug_flag_set(KIND_DEBUG_SWITCH)) {
        hook_print_failure_block(kind->failure_block, recorded, current);
    }
    return equal;
}

Tarsel::ANNOT_annotation* annotation_of_object(Tarsel::OM::Object* object) {
    if (!object || !Tarsel::OM::IsSubClass(object->askClassId(), Tarsel::ANNOT_annotationClassId)) {
        return nullptr;
    }
    return static_cast<Tarsel::ANNOT_annotation*>(object);
}

/* ====================================================== the object snapshot */

/*
 * Makes the snapshot of entity tag and stores it through object before
 * anything can fail, so that the caller holds it even when a host error
 * interrupts it. Every field that free_draft_object reads is valid at every
 * point: the record array is zero-filled and its count set only together
 * with it, so a partly made snapshot can be released.
 */
void create_draft_object(HASH_HEAD* registry, tag_t tag, draft_object_s** object) {
    draft_object_s* snapshot = (draft_object_s*)SM_alloc_persistent(sizeof(draft_object_s));
    snapshot->registry = registry;
    snapshot->tag = tag;
    snapshot->type = 0;
    snapshot->subtype = 0;
    snapshot->record_count = 0;
    snapshot->records = nullptr;
    snapshot->type_data = nullptr;
    snapshot->status = OBJECT_NOTHING_WRONG;
    *object = snapshot;

    snapshot->type = RM_ask_entity_type(tag);
    snapshot->subtype = RM_ask_entity_subtype(tag);

    int type_count = 0;
    const int* record_types =
        ask_record_types(registry, snapshot->type, snapshot->subtype, &type_count);
    {
        int local_counts[OBJECT_LOCAL_TYPE_COUNTS];
        int* counts = local_counts;
        if (type_count > OBJECT_LOCAL_TYPE_COUNTS) {
            counts = (int*)SM_alloc(type_count * sizeof(int));
        }
        scope_guard release_counts([&] {
            if (counts != local_counts) SM_free(counts);
        });

        /* The records and their arrays in one block: the records, then every
         * record's reals, then every record's integers and tags, so that
         * only the reals need aligning. */
        int total = 0;
        size_t reals = 0, ints = 0, tags = 0;
        for (int i = 0; i < type_count; ++i) {
            counts[i] = rm503(&tag, &record_types[i]);
            total += counts[i];
            int type_ints = 0, type_reals = 0, type_tags = 0;
            record_layout_counts(record_types[i], &type_ints, &type_reals, &type_tags);
            if (counts[i] > 0) {
                ints += (size_t)counts[i] * (size_t)type_ints;
                reals += (size_t)counts[i] * (size_t)type_reals;
                tags += (size_t)counts[i] * (size_t)type_tags;
            }
        }
        const size_t head =
            ((size_t)(total > 0 ? total : 0) * sizeof(entity_record_s) + 7) & ~(size_t)7;
        const size_t bytes =
            head + reals * sizeof(double) + ints * sizeof(int) + tags * sizeof(tag_t);
        unsigned char* block = (unsigned char*)SM_calloc_persistent(1, (host_size_t)bytes);
        snapshot->records = (entity_record_s*)block;
        snapshot->record_count = total;

        record_room_s room;
        room.reals = (double*)(block + head);
        room.ints = (int*)(room.reals + reals);
        room.tags = (tag_t*)(room.ints + ints);
        int next = 0;
        for (int i = 0; i < type_count; ++i) {
            for (int occurrence = 1; occurrence <= counts[i]; ++occurrence) {
                capture_record_in(tag, record_types[i], occurrence, &snapshot->records[next++],
                                  &room);
            }
        }
    }

    create_type_data(snapshot);
}

/* Releases the records, the kind's data and the snapshot itself. The kind's
 * free callback is looked up first (as free_type_data would): when that
 * lookup raises, nothing has been released yet and the snapshot can still be
 * released whole. */
void free_draft_object(draft_object_s* object) {
    type_free_fn free_fn = nullptr;
    if (object->type_data) free_fn = ask_free_fn(object->registry, object->type, object->subtype);
    /* The records' arrays live in the records' block. Each release is
     * forgotten at once, so that a release that a host error interrupted can
     * be made again. */
    if (object->records) {
        SM_free(object->records);
        object->records = nullptr;
        object->record_count = 0;
    }
    if (free_fn) {
        free_fn(object->type_data);
        object->type_data = nullptr;
    }
    SM_free(object);
}

/* Compares the recorded snapshot with a current one made for the purpose,
 * which is released again also when a host error passes through; a release
 * that raises has released nothing, and the cleanup tries it again. */
bool compare_draft_object(draft_object_s* object) {
    draft_object_s* current = nullptr;
    scope_guard release_current([&] {
        if (current) free_draft_object(current);
    });
    create_draft_object(object->registry, object->tag, &current);
    const bool equal = compare_draft_objects(object, current);
    release_current.run();
    return equal;
}

/* ====================================================== comparison */

/*
 * Under the debug switch: writes to the host log a copy of the failure text
 * with the annotation's origin and its view of display, for the person
 * tracing an update. Only annotation-class objects have a location.
 */
static void log_object_location(const char* text, const draft_object_s* new_object) {
    if (new_object->tag == NULL_TAG) return;
    Tarsel::OM::Object* object = TAG_ask_pointer_of_tag(new_object->tag);
    const Tarsel::ANNOT_annotation* annotation = annotation_of_object(object);
    if (!annotation) return;
    double origin[3] = {0, 0, 0};
    annotation->askOrigin(origin);

    /* Every host query first, so that nothing of ours is held when one raises.
     * The view name and the composed text are ours from then on: a host error
     * while the text is composed or logged releases both. */
    tag_t view = NULL_TAG;
    char* view_name = nullptr;
    if (ES_VDG_ask_first_view(new_object->tag, &view) && view != NULL_TAG) {
        Tarsel::UString name = Tarsel::OM::UserObjectName::Get(view);
        view_name = name.to_locale();
    }
    scope_guard release_view_name([&] {
        if (view_name) SM_free(view_name);
    });

    char* composed = nullptr;
    scope_guard release_composed([&] {
        if (composed) SM_free(composed);
    });
    composed = message_append(nullptr, "%s", text);
    composed =
        message_append(composed, "   Object Location: %f %f %f\n", origin[0], origin[1], origin[2]);
    if (view_name) {
        composed = message_append(composed, "   Object View of Display: %u (%s)\n", (unsigned)view,
                                  view_name);
    }
    release_view_name.run();
    ERROR_lprintf("%s", composed);
    release_composed.run();
}

/* Prints the header and the failure text for the object and, where failures
 * are framed, the rules around them and the dimension kind line. */
static void print_generic_failure(int status, const char* text, const draft_object_s* old_object,
                                  const draft_object_s* new_object, bool debug) {
    if (!PROFILE_FRAMED_OBJECT_FAILURES) {
        message_print("\nObject Type: %d\nObject Subtype: %d\n", old_object->type,
                      old_object->subtype);
        message_print_object(old_object->tag, "%s", text);
        return;
    }
    const bool records_failure = status == OBJECT_RECS_WRONG;
    message_print("%s", OBJECT_RULE);
    if (records_failure) {
        message_print("Object Type: %d\nObject Subtype: %d", old_object->type, old_object->subtype);
    } else {
        message_print("\nObject Type: %d\nObject Subtype: %d\n", old_object->type,
                      old_object->subtype);
    }
    message_print_object(old_object->tag, "%s", text);
    print_dimension_info(old_object, new_object);
    if (debug) log_object_location(text, new_object);
    /* The records failure closes with the rule's characters and then a newline. */
    if (records_failure) {
        message_print("%s\n", OBJECT_RULE + 1);
    } else {
        message_print("%s", OBJECT_RULE);
    }
}

/* The generic checks in order (tag, type and subtype, record count,
 * records): the status of the first that fails, with its failure text (a new
 * heap string) through text; OBJECT_NOTHING_WRONG when all pass. */
static int check_generic(const draft_object_s* old_object, const draft_object_s* new_object,
                         char** text) {
    int status = OBJECT_NOTHING_WRONG;
    if (old_object->tag != new_object->tag) {
        status = OBJECT_EID_WRONG;
        *text = message_failure("Type of failure:  Object ID is different.\n",
                                "Data before update:  %d\nData after update: %d\n",
                                (int)old_object->tag, (int)new_object->tag);
    } else if (old_object->type != new_object->type || old_object->subtype != new_object->subtype) {
        status = OBJECT_TYPE_WRONG;
        *text = message_failure("Type of failure:  Object Type/Subtype is different.\n",
                                "Data before update:  %d, %d\nData after update: %d, %d\n",
                                old_object->type, old_object->subtype, new_object->type,
                                new_object->subtype);
    } else if (old_object->record_count != new_object->record_count) {
        status = OBJECT_REC_COUNT_WRONG;
        *text = message_failure("Type of failure:  Object record count is different.\n",
                                "Data before update:  %d\nData after update: %d\n",
                                old_object->record_count, new_object->record_count);
    } else if (!record_sets_equal(old_object->records, old_object->record_count,
                                  new_object->records, new_object->record_count)) {
        status = OBJECT_RECS_WRONG;
        *text = message_append(nullptr, "Type of failure:  Records are different.\n");
    }
    return status;
}

/*
 * Compares a recorded snapshot (old) with a current one of the same entity:
 * the generic checks in order (tag, type and subtype, record count, records),
 * the first failure printed and its status stored in both, then the kind's
 * own check. A sketch dimension outside drawing views counts as equal at
 * once, and under the debug switch the kind's check also runs after a generic
 * failure, its status replacing the generic one.
 */
bool compare_draft_objects(draft_object_s* old_object, draft_object_s* new_object) {
    if (is_model_sketch_dimension(old_object->tag)) {
        if (MACH__checking_level >= 1) message_print(" - Skipping sketch dimension");
        return true;
    }
    const bool debug = host_debug_flag_set(OBJECT_DEBUG_SWITCH);

    char* text = nullptr;
    const int status = check_generic(old_object, new_object, &text);
    const bool ok = status == OBJECT_NOTHING_WRONG;
    if (!ok) {
        /* The text is released before the kind's check, which may raise. */
        {
            scope_guard release_text([&] { SM_free(text); });
            print_generic_failure(status, text, old_object, new_object, debug);
        }
        old_object->status = status;
        new_object->status = status;
    }

    if (!ok && !debug) return false;
    /* Same registry, type and subtype: the same kind made the current data,
     * so its compare callback can take it rather than capture it again. */
    void* current = nullptr;
    if (new_object->registry == old_object->registry && new_object->tag == old_object->tag &&
        new_object->type == old_object->type && new_object->subtype == old_object->subtype) {
        current = new_object->type_data;
    }
    const bool same = compare_type_data(old_object, current);
    if (!same) {
        old_object->status = OBJECT_TYPE_SPECIFIC_WRONG;
        new_object->status = OBJECT_TYPE_SPECIFIC_WRONG;
    }
    return ok && same;
}

/* The kind of a failing dimension, printed after its failure text. */
void print_dimension_info(const draft_object_s* old_object, const draft_object_s* new_object) {
    if (new_object->tag == NULL_TAG || !DIM_is_dimension(old_object->tag)) return;
    if (DIM_is_sketch_dimension(old_object->tag)) {
        message_print(" Dimension Type: SKETCH\n");
    } else if (DIM_is_rpo_dimension(old_object->tag)) {
        message_print(" Dimension Type: RPO\n");
    }
}

/* The one sketch-dimension rule: a sketch dimension that lies in no drawing
 * view (no first view, or a modeling view) takes no part in the comparison;
 * a first view found with tag 0 counts as a drawing view. The earlier host
 * generation treats sketch dimensions like any other and lacks these
 * queries: none is one there, and the host is not asked. */
bool is_model_sketch_dimension(tag_t tag) {
    if (!PROFILE_SKIPS_MODEL_SKETCH_DIMENSIONS) return false;
    if (tag == NULL_TAG || !DIM_is_dimension(tag)) return false;
    if (!DIM_is_sketch_dimension(tag)) return false;
    tag_t view = NULL_TAG;
    if (!ES_VDG_ask_first_view(tag, &view)) return true;
    if (view == NULL_TAG) return false;
    return VIEW_is_modeling_type(view);
}

/* ====================================================== report lines */

/* One report line of this unit; a failed write raises the file manager's text. */
#define write_object_line(file, text) write_report_line(KESTAL_OBJ_SOURCE, __LINE__, (file), (text))

/* The object's report lines: its debug name, its origin when it has an
 * origin record, its status when not 0, then the kind's own lines. */
void report_draft_object(draft_object_s* object, const int* file) {
    char line[OBJECT_REPORT_LINE_SIZE];

    STR_snprintf(line, OBJECT_REPORT_LINE_SIZE, "%s", OM_ask_debug_object_name(object));
    write_object_line(file, line);

    for (int i = 0; i < object->record_count; ++i) {
        const entity_record_s* record = &object->records[i];
        if (record->record_type == OBJECT_ORIGIN_RECORD_TYPE) {
            STR_snprintf(line, OBJECT_REPORT_LINE_SIZE, "Origin %.15g %.15g", record->reals[4],
                         record->reals[5]);
            write_object_line(file, line);
            break;
        }
    }

    if (object->status != OBJECT_NOTHING_WRONG) {
        STR_snprintf(line, OBJECT_REPORT_LINE_SIZE, "Draft object compare status %s",
                     draft_object_status_names[object->status]);
        write_object_line(file, line);
    }

    report_type_data(object, file);
}
