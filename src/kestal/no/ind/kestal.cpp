/*
 * The library's face to the host: every export but the 64-bit build's
 * diagnostics, each through one gate (the running-call guard and the catch
 * that the export needs), the two snapshot tables and their entries, the
 * handler sets of the two recording modes, which entities take part, the
 * constancy check with its verdict and violation lines, and the report file.
 *
 * Sections: state, registry lifetime, entries, the gate, recording, report
 * file, the check, exports.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <exception>

#include <kestal/kestal.h>

#include "kestal_ann.h"
#include "kestal_guard.h"
#include "kestal_messages.h"
#include "kestal_private.h"
#include "kestal_profile.h"
#include "kestal_rec.h"
#include "kestal_view.h"

/* ------------------------------------------------------------------ state */

/* Entity types scanned by each mode, in scan order. */
static const int record_types_list[] = {HOST_TYPE_ANNOTATION, HOST_TYPE_DIMENSION};
static const int additional_types_list[] = {HOST_TYPE_ANNOTATION, HOST_TYPE_DIMENSION,
                                            HOST_TYPE_VIEW};
#define RECORD_TYPE_COUNT 2
#define ADDITIONAL_TYPE_COUNT 3

/* The host records every annotation and dimension is captured with. */
static const int annotation_record_types[] = {1901218, 1787330};
#define ANNOTATION_RECORD_TYPE_COUNT 2

#define SNAPSHOT_TABLE_SIZE 1000
#define TYPE_XHATCH_SUBTYPE 6
#define TYPE_NEVER_COMPARED_SUBTYPE 37

/* Report file name suffix; the longest name that still gets it is the profile's. */
#define REPORT_SUFFIX "_drf"

/* File manager arguments of the report file. */
#define FM_CONVERSION_ABSOLUTE 2
#define FM_OPTION_SPLIT_NAME 0
#define FM_MODE_WRITE 4
#define FM_KIND_REPORT 47
#define FM_CLOSE_OPTION 0

#define REPORT_LINE_SIZE 264
#define TYPE_PIECE_SIZE 10
#define REPORT_BANNER "+++++++++++++++++++++++++++++++++++++++++++++++++++"

/* The two snapshot tables: slot 0 for the plain recording, 1 for the additional one. */
enum { TABLE_PLAIN = 0, TABLE_ADDITIONAL = 1, TABLE_SLOTS = 2 };
static HASH_HEAD snapshot_tables[TABLE_SLOTS];
/* Whether a slot holds a recorded table that has not been freed. */
static bool table_live[TABLE_SLOTS];
/* The registry that each live table's recording made. */
static HASH_HEAD* table_registry[TABLE_SLOTS];

HASH_HEAD* current_type_registry = nullptr;

/* The report file of the running check. */
static int report_file = 0;
static bool report_open = false;
static char line_buffer[REPORT_LINE_SIZE];

static int table_slot(const HASH_HEAD* table) {
    for (int slot = 0; slot < TABLE_SLOTS; ++slot) {
        if (table == &snapshot_tables[slot]) return slot;
    }
    return -1;
}

/* -------------------------------------------------------- registry lifetime
 *
 * A registry is released when nothing uses it any more: each live table holds
 * one use of the registry its recording made, and each table entry one use of
 * the registry its object was made with. In the ordinary run (record, checks,
 * free) that is exactly the free call releasing the current registry; when two
 * tables are alive at once, freeing one never pulls a registry from under the
 * other's objects, and no registry outlives its last user.
 */

typedef struct registry_use_s {
    HASH_HEAD* registry;
    int uses;
    /* The release of the registry has begun (its last use is gone); how far
     * it got, so that a release a host error interrupted can be made again. */
    bool releasing;
    bool registry_freed;
    registry_release_s progress;
    struct registry_use_s* next;
} registry_use_s;

static registry_use_s* registry_uses = nullptr;

/* The record of a live registry (a released one's address may be taken again). */
static registry_use_s* find_registry_use(const HASH_HEAD* registry) {
    for (registry_use_s* use = registry_uses; use; use = use->next) {
        if (use->registry == registry && !use->registry_freed) return use;
    }
    return nullptr;
}

/* Starts counting the uses of a registry that recording just made, with use as
 * its record (allocated beforehand, so that nothing can fail here). */
static void track_registry(HASH_HEAD* registry, registry_use_s* use) {
    use->registry = registry;
    use->uses = 0;
    use->releasing = false;
    use->registry_freed = false;
    use->progress = {0, false};
    use->next = registry_uses;
    registry_uses = use;
}

static void acquire_registry(HASH_HEAD* registry) {
    registry_use_s* use = find_registry_use(registry);
    if (use) use->uses++;
}

/*
 * Drops one use; the last one releases the registry (and forgets it as the
 * current one), then its record. Each step is marked done before the next
 * begins, so that after a host error calling this again for the same record
 * goes on where it stopped and releases nothing twice.
 */
static void release_use(registry_use_s* use) {
    if (!use) return;
    if (!use->releasing) {
        if (--use->uses > 0) return;
        use->releasing = true;
        if (use->registry == current_type_registry) current_type_registry = nullptr;
    }
    if (!use->registry_freed) {
        release_type_registry(use->registry, &use->progress);
        use->registry_freed = true;
    }
    registry_use_s** link = &registry_uses;
    while (*link && *link != use) link = &(*link)->next;
    registry_use_s* next = use->next;
    SM_free(use);
    if (*link == use) *link = next;
}

static void release_registry(HASH_HEAD* registry) { release_use(find_registry_use(registry)); }

/* The registry use that each live table's recording holds. */
static registry_use_s* table_use[TABLE_SLOTS];

/* How far the free call of a table got: a free call that a host error
 * interrupted leaves the table refused by checks, and the next free call (or
 * recording into the slot) goes on from there. Entries that were released
 * are still in the host's table, which has no removal: they are skipped by
 * their number in the walk, whose order does not change while nothing is
 * added. */
typedef struct table_release_s {
    bool releasing;
    int entries;               /* entries released, in walk order */
    registry_use_s* entry_use; /* the use the entry being released still holds */
    bool erased;               /* the table's storage is dropped */
} table_release_s;

static table_release_s table_releases[TABLE_SLOTS];

/* ----------------------------------------------------------------- entries */

/* True when the entity takes no part in the comparison; the first rule that
 * applies decides. */
bool is_object_skipped(tag_t tag) {
    if (OCC_is_occurrence(tag)) return true;
    int type = 0;
    int subtype = 0;
    RM_ask_entity_type_and_subtype(tag, &type, &subtype);
    if (type == HOST_TYPE_ANNOTATION && subtype == TYPE_XHATCH_SUBTYPE) {
        return SXE_is_xhatch_of_sxview(tag);
    }
    if (type == HOST_TYPE_ANNOTATION && subtype == TYPE_NEVER_COMPARED_SUBTYPE) return true;
    if (type == HOST_TYPE_VIEW) return !VIEW_is_drafting_member(tag);
    return is_model_sketch_dimension(tag);
}

/* Makes an entry whose object is made with registry. When making the object
 * fails, the entry and what was made of it are released before the error goes
 * on, so a failed entry never leaks. */
static void create_entry_with(HASH_HEAD* registry, tag_t tag, int state, draft_entry_s** entry) {
    draft_entry_s* made = (draft_entry_s*)SM_alloc_persistent(sizeof(draft_entry_s));
    made->state = state;
    made->object = nullptr;
    acquire_registry(registry);
    scope_guard undo([&] {
        if (made->object) free_draft_object(made->object);
        SM_free(made);
        release_registry(registry);
    });
    create_draft_object(registry, tag, &made->object);
    undo.dismiss();
    *entry = made;
}

/* The entry stays ENTRY_CHANGED unless its object still equals the entity. */
bool compare_draft_entry(draft_entry_s* entry) {
    entry->state = ENTRY_CHANGED;
    if (!compare_draft_object(entry->object)) return false;
    entry->state = ENTRY_UNCHANGED;
    return true;
}

/* The registry is let go only after the object, whose free callback it serves. */
void free_draft_entry(draft_entry_s* entry) {
    if (entry->object) {
        HASH_HEAD* registry = entry->object->registry;
        free_draft_object(entry->object);
        release_registry(registry);
    }
    SM_free(entry);
}

/* Makes an entry and files it under its tag; an entry that cannot be filed is
 * released again. */
static void insert_new_entry(HASH_HEAD* table, HASH_HEAD* registry, tag_t tag, int state) {
    draft_entry_s* entry = nullptr;
    create_entry_with(registry, tag, state, &entry);
    int hash_type = 0;
    int status = 0;
    uint32_t key = tag;
    void* data = entry;
    scope_guard release_entry([&] { free_draft_entry(entry); });
    hash_server(HASH_INSERT, table, &hash_type, &key, &data, &status);
    release_entry.dismiss();
}

/* The walk over a snapshot table's entries, in the host's walk order. */
static void rewind_entries(HASH_HEAD* table) {
    int hash_type = 0;
    int status = 0;
    uint32_t key = 0;
    void* data = nullptr;
    hash_server(HASH_REWIND, table, &hash_type, &key, &data, &status);
}

/* The next entry of the walk, null at its end. */
static draft_entry_s* next_entry(HASH_HEAD* table) {
    int hash_type = 0;
    int status = 0;
    uint32_t key = 0;
    void* data = nullptr;
    hash_server(HASH_NEXT, table, &hash_type, &key, &data, &status);
    return (draft_entry_s*)data;
}

/* Releases one entry of a table being freed: its object, the use of the
 * object's registry, the entry. Each step is marked done before the next, so
 * that after a host error it can be called again for the same entry. */
static void release_entry(draft_entry_s* entry, table_release_s* progress) {
    if (entry->object) {
        progress->entry_use = find_registry_use(entry->object->registry);
        free_draft_object(entry->object);
        entry->object = nullptr;
    }
    if (progress->entry_use) {
        release_use(progress->entry_use);
        progress->entry_use = nullptr;
    }
    SM_free(entry);
}

/*
 * Releases every entry of a live table, the table's storage and its use of
 * its registry. A host error on the way reaches the caller; the table is then
 * refused by checks until a free call (or a recording into the slot)
 * completes the release, releasing nothing twice.
 */
static void free_table(int slot) {
    table_release_s* progress = &table_releases[slot];
    progress->releasing = true;
    HASH_HEAD* table = &snapshot_tables[slot];
    if (!progress->erased) {
        rewind_entries(table);
        for (int i = 0; i < progress->entries; ++i) next_entry(table);
        for (draft_entry_s* entry = next_entry(table); entry; entry = next_entry(table)) {
            release_entry(entry, progress);
            ++progress->entries;
        }
        erase_hash_table(table);
        progress->erased = true;
    }
    release_use(table_use[slot]);
    table_use[slot] = nullptr;
    table_registry[slot] = nullptr;
    table_live[slot] = false;
    *progress = {false, 0, nullptr, false};
}

/* ---------------------------------------------------------------- the gate
 *
 * Every export but the diagnostics passes one gate. The library runs one call
 * at a time: a recording, a check or a free call marks the library running
 * for as long as it lasts, and any export called while it runs (from the
 * print function, or from the host while the library is calling it) is
 * refused: it logs the refusal, marks its host error handled as the exports
 * do for the codes they log, and returns its failure value at once. Nothing
 * unwinds through the caller's code, and the running call completes intact.
 */

/* Its log line. */
#define KESTAL_CALL_RUNNING_LINE "a call made while kestal is running is refused\n"

/* Whether a recording, check or free call is running. */
static bool call_running = false;

/* True when a call of the library is running; the refusal of the call asking
 * has then been logged and handled, and the caller returns at once. The
 * refusal is a host error of its own, raised and caught right here, so that
 * the host sees it caught, logged and handled like 733041 and 733042. */
static bool refuse_if_running(void) {
    if (!call_running) return false;
    try {
        ERROR_raise("kestal", __LINE__, KESTAL_ERR_CALL_RUNNING,
                    "a call made while kestal is running is refused");
    } catch (std::exception& caught) {
        Tarsel::Error::Severe holder;
        Tarsel::Error::Exception* error = dynamic_cast<Tarsel::Error::Exception*>(&caught);
        if (!error) error = &holder.Convert(caught);
        error->setCatchLocation("kestal", __LINE__, nullptr);
        ERROR_lprintf(KESTAL_CALL_RUNNING_LINE);
        error->setHandled(0);
    }
    return true;
}

/* What the exports do with an exception that reached them: tell it where it
 * was caught, log and mark handled the two codes the library knows, rethrow
 * any other. line is the line of the catch. */
static void handle_caught_exception(std::exception& caught, int line) {
    Tarsel::Error::Severe holder;
    Tarsel::Error::Exception* error = dynamic_cast<Tarsel::Error::Exception*>(&caught);
    if (!error) error = &holder.Convert(caught);
    error->setCatchLocation(KESTAL_SOURCE, line, nullptr);
    const int code = error->askCode();
    if (code == KESTAL_ERR_UNKNOWN_RECORD_TYPE) {
        ERROR_lprintf("record type is not known to kestal_rec\n");
    } else if (code == KESTAL_ERR_UNKNOWN_OBJECT_TYPE) {
        ERROR_lprintf("object type is not known to kestal\n");
    } else if (code == KESTAL_ERR_CALL_RUNNING) {
        ERROR_lprintf(KESTAL_CALL_RUNNING_LINE);
    } else {
        host_rethrow(error);
    }
    error->setHandled(0);
}

/* How an export passes the gate. */
typedef struct gate_s {
    bool runs;    /* it is the library's running call while it lasts */
    bool catches; /* host errors end here (handle_caught_exception) */
} gate_s;

/* The recordings and the check: they run, and catch what reaches them. */
static const gate_s GATE_CATCHING = {true, true};
/* The free call: it runs; its host errors reach the caller. */
static const gate_s GATE_PASSING = {true, false};
/* The print function and the tolerance: a setting, made at once. */
static const gate_s GATE_SETTING = {false, false};

/*
 * Runs body as the export's work, unless a call of the library is running:
 * then the refusal is logged and handled and body does not run, so that the
 * export returns the value it started with. With gate.catches an exception
 * leaving body is first given to unwind, then handled as the exports handle
 * it (a code the library does not log goes on to the caller).
 */
template <typename Body, typename Unwind>
static void pass_gate(const gate_s& gate, Body body, Unwind unwind) {
    if (refuse_if_running()) return;
    if (!gate.runs) {
        body();
        return;
    }
    call_running = true;
    scope_guard end_call([&] { call_running = false; });
    if (!gate.catches) {
        body();
        return;
    }
    try {
        body();
    } catch (std::exception& caught) {
        unwind();
        handle_caught_exception(caught, __LINE__);
    }
}

/* The gate for an export that has nothing to undo when a host error ends it. */
template <typename Body>
static void pass_gate(const gate_s& gate, Body body) {
    pass_gate(gate, body, [] {});
}

/* --------------------------------------------------------------- recording */

/* Registers the handler sets of a recording mode: the annotation set of the
 * plain or the additional mode for types 26 and 25, and with views the view
 * set for type 60. */
static void register_mode_handlers(HASH_HEAD* registry, bool plain, bool views) {
    type_callbacks_s annotations;
    if (plain) {
        annotations = {ann_create, ann_compare_callback, ann_free, ann_report};
    } else {
        annotations = {ann_create_additional, ann_compare_callback_additional, ann_free_additional,
                       ann_report_additional};
    }
    register_type_handler(registry, HOST_TYPE_DIMENSION, TYPE_WILDCARD_SUBTYPE,
                          annotation_record_types, ANNOTATION_RECORD_TYPE_COUNT, &annotations);
    register_type_handler(registry, HOST_TYPE_ANNOTATION, TYPE_WILDCARD_SUBTYPE,
                          annotation_record_types, ANNOTATION_RECORD_TYPE_COUNT, &annotations);
    if (views) {
        const type_callbacks_s view_callbacks = {view_create, view_compare_callback, view_free,
                                                 view_report};
        register_type_handler(registry, HOST_TYPE_VIEW, TYPE_WILDCARD_SUBTYPE, nullptr, 0,
                              &view_callbacks);
    }
}

/* Calls visit with every entity of the types that takes part in the
 * comparison, type by type in the host's scan order. */
template <typename Visit>
static void for_each_compared_entity(const int* types, int type_count, Visit visit) {
    for (int i = 0; i < type_count; ++i) {
        int type = types[i];
        tag_t tag = NULL_TAG;
        es0064(&type, &tag);
        while (tag != NULL_TAG) {
            if (!is_object_skipped(tag)) visit(tag);
            es0064(&type, &tag);
        }
    }
}

/* Files an entry for every compared entity of the types, in scan order,
 * with the current registry. */
static void record_work_part(HASH_HEAD* table, const int* types, int type_count) {
    for_each_compared_entity(types, type_count, [&](tag_t tag) {
        insert_new_entry(table, current_type_registry, tag, ENTRY_RECORDED);
    });
}

/* Records every compared entity of the work part into the slot's table, with
 * the handler sets of the mode. A table recorded into again without being
 * freed is released first: its old entries could not be reached any more.
 * The caller is given the table before anything can fail, so that what a
 * failed recording made (registry, handlers, entries) is released by the free
 * call like the rest. */
static void record_draft_objects(int slot, bool views, HASH_HEAD** table_out) {
    if (!table_out) {
        ERROR_raise(KESTAL_SOURCE, __LINE__, KESTAL_ERR_NULL_TABLE_OUT,
                    "the address that receives the table is null");
    }
    HASH_HEAD* table = &snapshot_tables[slot];
    *table_out = table;
    if (table_live[slot]) free_table(slot);

    init_hash_table(table, SNAPSHOT_TABLE_SIZE, 1, 0);
    table_live[slot] = true;

    registry_use_s* use = (registry_use_s*)SM_alloc_persistent(sizeof(registry_use_s));
    scope_guard release_use([&] { SM_free(use); });
    create_type_registry(&current_type_registry);
    release_use.dismiss();
    track_registry(current_type_registry, use);
    table_use[slot] = use;
    table_registry[slot] = current_type_registry;
    acquire_registry(current_type_registry);

    register_mode_handlers(current_type_registry, slot == TABLE_PLAIN, views);
    if (views) {
        record_work_part(table, additional_types_list, ADDITIONAL_TYPE_COUNT);
    } else {
        record_work_part(table, record_types_list, RECORD_TYPE_COUNT);
    }
}

/* ------------------------------------------------------------- report file */

/* Raises the file manager's text for a negative status of this unit. */
#define check_file_status(status) raise_file_status(KESTAL_SOURCE, __LINE__, (status))

/* One line into the report file of the running check. */
#define write_check_line(text) write_report_line(KESTAL_SOURCE, __LINE__, &report_file, (text))

/* Closes the report file if one is open. A close that fails at the end of a
 * check (the file manager could not keep what was written) raises its status
 * as a failed write does; on the way out of a failed check the first error is
 * the one that counts, and the close's status is not looked at. */
static void close_report_file(bool check_status) {
    if (!report_open) return;
    report_open = false;
    const int option = FM_CLOSE_OPTION;
    int status = 0;
    fm1400(&report_file, &option, &status);
    if (check_status) check_file_status(status);
}

/* The report's date line: ctime's text of the current time, or, when
 * SOURCE_DATE_EPOCH holds a number of seconds since 1970 (the reproducible-builds
 * convention), that time in UTC in the same format, so that two runs can give the
 * same report. A value that is not such a number is ignored. The text ends with
 * ctime's newline; buffer holds at least 26 bytes. */
static const char* report_date_text(char* buffer, size_t size) {
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch >= '0' && *epoch <= '9') {
        char* end = nullptr;
        errno = 0;
        const long long seconds = strtoll(epoch, &end, 10);
        const time_t when = (time_t)seconds;
        struct tm utc;
        /* Years beyond 9999 would not fit ctime's 24 characters. */
        if (errno == 0 && *end == '\0' && (long long)when == seconds && gmtime_r(&when, &utc) &&
            utc.tm_year <= 9999 - 1900) {
            static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
            static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            const int length = snprintf(buffer, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                                        days[utc.tm_wday], months[utc.tm_mon], utc.tm_mday,
                                        utc.tm_hour, utc.tm_min, utc.tm_sec, 1900 + utc.tm_year);
            /* Always fits for such years; a text cut short is never given. */
            if (length > 0 && (size_t)length < size) return buffer;
        }
    }
    const time_t now = time(nullptr);
    const char* date = ctime(&now);
    return date ? date : "\n";
}

/* The report file's fspec: the file-name part of the part's
 * absolute name, with the suffix when the name is short enough for it. */
static void report_spec_of_part(const char* part_name, size_t part_name_length,
                                FSPEC* report_spec) {
    FSPEC fspec;
    memcpy(fspec.text, part_name, part_name_length + 1);
    fspec.length = (int)part_name_length;
    const int conversion = FM_CONVERSION_ABSOLUTE;
    int status = 0;
    fm1831(&fspec, &conversion, &fspec, &status);
    check_file_status(status);

    const int option = FM_OPTION_SPLIT_NAME;
    FSPEC directory;
    FNAME name;
    fm1861(&fspec, &option, &directory, &name, &status);
    check_file_status(status);
    if (name.length < 0) name.length = 0;
    if (name.length > FM_NAME_MAX - 1) name.length = FM_NAME_MAX - 1;
    name.text[name.length] = '\0';
    if (name.length <= PROFILE_REPORT_SUFFIX_MAX_NAME) {
        strcat(name.text, REPORT_SUFFIX);
        name.length = (int)strlen(name.text);
    }

    memcpy(report_spec->text, name.text, (size_t)name.length + 1);
    report_spec->length = name.length;
}

/* The report's header: banners, date, part and version. */
static void write_report_header(const char* part_name) {
    ENV_version_s version;
    memset(&version, 0, sizeof version);
    ENV_ask_version(&version);
    char date[32];
    const char* date_line = report_date_text(date, sizeof date);

    write_check_line(REPORT_BANNER);
    write_check_line(REPORT_BANNER);
    /* The date text ends with a newline, which is written with it. */
    write_check_line(date_line);
    STR_snprintf(line_buffer, REPORT_LINE_SIZE, "Drafting object comparison for part %s",
                 part_name);
    write_check_line(line_buffer);
    STR_snprintf(line_buffer, REPORT_LINE_SIZE, "%s Version %s",
                 version.product_name ? version.product_name : "",
                 version.version ? version.version : "");
    write_check_line(line_buffer);
    write_check_line(REPORT_BANNER);
}

/* Opens the report file named after the work part and writes its header.
 * False without a work part: then nothing is opened or written. */
static bool open_report_file(void) {
    const tag_t part = CONTEXT_ask_work_part();
    if (part == NULL_TAG) return false;

    char* part_name = PART_ask_filename_of_part(part);
    scope_guard release_name([&] { SM_free(part_name); });
    /* The name must fit the file specification; a longer one is refused rather
     * than copied past its end. */
    const size_t part_name_length = strlen(part_name);
    if (part_name_length >= FM_SPEC_MAX) {
        ERROR_raise(KESTAL_SOURCE, __LINE__, KESTAL_ERR_PART_NAME_TOO_LONG,
                    "the part file name is too long for a file specification");
    }
    FSPEC report_spec;
    report_spec_of_part(part_name, part_name_length, &report_spec);
    const int mode = FM_MODE_WRITE;
    const int kind = FM_KIND_REPORT;
    int handle = 0;
    fm1010(&report_spec, &mode, &kind, &handle);
    check_file_status(handle);
    report_file = handle;
    report_open = true;

    write_report_header(part_name);
    return true;
}

/* --------------------------------------------------------------- the check */

static bool is_xhatch_object(const draft_object_s* object) {
    return object && object->type == HOST_TYPE_ANNOTATION && object->subtype == TYPE_XHATCH_SUBTYPE;
}

/* Objects of type 25 subtype 6 that were deleted and made anew, as many new
 * ones as old, keep constancy; any other deletion, creation or change breaks it. */
static int decide_verdict(int deleted, int changed, int created, int deleted_xhatch,
                          int created_xhatch) {
    if (created == 0 && changed == 0) return deleted == 0 ? 1 : 0;
    return created == deleted && created_xhatch == deleted_xhatch && created_xhatch == deleted &&
                   changed == 0
               ? 1
               : 0;
}

/* What the walk of a table counts. */
typedef struct check_counts_s {
    int total;
    int deleted;
    int changed;
    int created;
    int deleted_xhatch;
    int created_xhatch;
} check_counts_s;

/* Scans the work part again: each compared entity that the table holds is
 * compared with its entry; any other is filed as created, its object made
 * with registry. */
static void rescan_work_part(HASH_HEAD* table, HASH_HEAD* registry, const int* types,
                             int type_count) {
    int hash_type = 0;
    int status = 0;
    for_each_compared_entity(types, type_count, [&](tag_t tag) {
        uint32_t key = tag;
        void* data = nullptr;
        hash_server(HASH_FIND, table, &hash_type, &key, &data, &status);
        if (data) {
            compare_draft_entry((draft_entry_s*)data);
        } else {
            insert_new_entry(table, registry, tag, ENTRY_CREATED);
        }
    });
}

/* Walks the table: counts every entry by its state and, when reporting,
 * writes the block of each deleted, changed or created object. */
static void count_entries(HASH_HEAD* table, bool reporting, check_counts_s* counts) {
    rewind_entries(table);
    for (draft_entry_s* entry = next_entry(table); entry; entry = next_entry(table)) {
        ++counts->total;
        const char* heading = nullptr;
        switch (entry->state) {
        case ENTRY_RECORDED:
            heading = "drafting object deleted:";
            ++counts->deleted;
            if (is_xhatch_object(entry->object)) counts->deleted_xhatch++;
            break;
        case ENTRY_CHANGED:
            heading = "drafting object changed:";
            ++counts->changed;
            break;
        case ENTRY_CREATED:
            heading = "drafting object created:";
            ++counts->created;
            if (is_xhatch_object(entry->object)) counts->created_xhatch++;
            break;
        default: break;
        }
        if (heading && reporting) {
            write_check_line(heading);
            if (entry->object) report_draft_object(entry->object, &report_file);
            write_check_line("");
        }
    }
}

/* The check's closing lines: the compared types and the total into the
 * report, the counts into the report and, when constancy is violated, with
 * the violation lines to the message channel. Closes the report. */
static void finish_check(const int* types, int type_count, const check_counts_s* counts,
                         int verdict, bool reporting) {
    STR_snprintf(line_buffer, REPORT_LINE_SIZE, "%s",
                 "Types of drafting objects supported for compare: ");
    for (int i = 0; i < type_count; ++i) {
        char piece[TYPE_PIECE_SIZE];
        STR_snprintf(piece, TYPE_PIECE_SIZE, "%d ", types[i]);
        if (strlen(line_buffer) + strlen(piece) < REPORT_LINE_SIZE) {
            strcat(line_buffer, piece);
        }
    }
    if (reporting) {
        write_check_line(line_buffer);
        STR_snprintf(line_buffer, REPORT_LINE_SIZE, "Total number of drafting objects tested %d\n",
                     counts->total);
        write_check_line(line_buffer);
    }

    STR_snprintf(line_buffer, REPORT_LINE_SIZE,
                 "%d obj deleted, %d obj changed, %d obj created after update", counts->deleted,
                 counts->changed, counts->created);
    if (verdict == 0) {
        message_print("KESTAL - Total number of drafting objects compared %d\n", counts->total);
        message_print("KESTAL - %s\n", line_buffer);
        message_print("%s\n", "ERROR: Drafting object constancy is violated");
    }
    if (reporting) {
        write_check_line(line_buffer);
        close_report_file(true);
    }
}

/* Rescans the work part against the table, counts, decides (the verdict goes
 * into *verdict at once), prints the violation lines and writes the report. */
static void run_check(HASH_HEAD* table, const int* types, int type_count, bool write_report,
                      int* verdict) {
    const int slot = table_slot(table);
    if (slot < 0 || !table_live[slot] || table_releases[slot].releasing) {
        ERROR_raise(KESTAL_SOURCE, __LINE__, KESTAL_ERR_TABLE_NOT_RECORDED,
                    "the snapshot table is not recorded or already freed");
    }
    /* Created entries use the current registry; once that is gone (its
     * last user freed), the table's own. */
    HASH_HEAD* registry = current_type_registry ? current_type_registry : table_registry[slot];

    const bool reporting = write_report && open_report_file();
    rescan_work_part(table, registry, types, type_count);

    check_counts_s counts = {0, 0, 0, 0, 0, 0};
    count_entries(table, reporting, &counts);
    *verdict = decide_verdict(counts.deleted, counts.changed, counts.created, counts.deleted_xhatch,
                              counts.created_xhatch);
    finish_check(types, type_count, &counts, *verdict, reporting);
}

/* The check through the gate. Host errors 733041 and 733042 end it with the
 * verdict as far as it was reached; others go on to the caller. The report
 * file is closed on every way out. */
int check_draft_objects(HASH_HEAD* table, const int* types, int type_count, bool write_report) {
    int verdict = 0;
    pass_gate(
        GATE_CATCHING, [&] { run_check(table, types, type_count, write_report, &verdict); },
        [] { close_report_file(false); });
    return verdict;
}

/* ----------------------------------------------------------------- exports */

extern "C" {

KESTAL_API int KESTAL_record_draft_objects(HASH_HEAD** table_out) {
    pass_gate(GATE_CATCHING, [&] { record_draft_objects(TABLE_PLAIN, false, table_out); });
    return 0;
}

KESTAL_API int KESTAL_record_draft_objects_additional(HASH_HEAD** table_out, kestal_flag views) {
    pass_gate(GATE_CATCHING,
              [&] { record_draft_objects(TABLE_ADDITIONAL, views != 0, table_out); });
    return 0;
}

/* Frees a table that a recording returned; any other address, and a table
 * already freed, are left alone. A host error reaches the caller; calling
 * again completes the release. */
KESTAL_API void KESTAL_free_draft_objects(HASH_HEAD* table) {
    pass_gate(GATE_PASSING, [&] {
        const int slot = table_slot(table);
        if (slot >= 0 && table_live[slot]) free_table(slot);
    });
}

KESTAL_API int KESTAL_are_draft_objects_const(HASH_HEAD* table, kestal_flag write_report) {
    return check_draft_objects(table, record_types_list, RECORD_TYPE_COUNT, write_report != 0);
}

KESTAL_API int KESTAL_are_draft_objects_const_additional(HASH_HEAD* table, kestal_flag views,
                                                         kestal_flag write_report) {
    if (views) {
        return check_draft_objects(table, additional_types_list, ADDITIONAL_TYPE_COUNT,
                                   write_report != 0);
    }
    return check_draft_objects(table, record_types_list, RECORD_TYPE_COUNT, write_report != 0);
}

/* The same operation as KESTAL_are_draft_objects_const_additional. */
KESTAL_API int KESTAL_record_not_const_draft_objects(HASH_HEAD* table, kestal_flag views,
                                                     kestal_flag write_report) {
    return KESTAL_are_draft_objects_const_additional(table, views, write_report);
}

/* Replaces any earlier print function; null unregisters it. */
KESTAL_API void KESTAL_register_tvx_printf_fn(KESTAL_print_fn print_fn) {
    pass_gate(GATE_SETTING, [&] { message_set_print_function(print_fn); });
}

/* Stores the tolerance as given: no check of sign or size, no scaling (a
 * tolerance that is not a finite number fails every real when compared). */
KESTAL_API void KESTAL_set_real_tolerance(float tolerance) {
    pass_gate(GATE_SETTING, [&] { real_tolerance = tolerance; });
}

}  // extern "C"
