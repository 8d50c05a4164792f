/*
 * Entity records: capture of one host record by the fixed layout table, its
 * release and comparison, the first-fit comparison of record sets, the
 * tolerance helpers every real comparison of the library uses, and the
 * read-once customer default.
 */
#include "kestal_rec.h"

#include <math.h>
#include <string.h>

#include "kestal_match.h"

/* The float nearest 0.1; changed only by KESTAL_set_real_tolerance. */
float real_tolerance = 0.1f;

/* Bit field of the first integer of a 0x1B45C2 record that the capture
 * clears, so that it never counts in a comparison. */
static const int RECORD_CLEARED_POSITION = 16;
static const int RECORD_CLEARED_WIDTH = 16;
static const int RECORD_CLEARED_VALUE = 0;
static const int RECORD_TYPE_WITH_CLEARED_FIELD = 0x1B45C2;

/* Size of the buffer the unsupported-type message is formatted into. */
#define RECORD_MESSAGE_SIZE 100

/* One row of the record layout table: the host is never asked for counts. */
typedef struct record_layout_s {
    int record_type;
    int int_count;
    int real_count;
    int tag_count;
} record_layout_s;

static const record_layout_s record_layouts[] = {
    {0x1D02A2, 1, 7, 0},    {0x4C0F0223, 2, 3, 1},  {0x1B45C2, 3, 6, 0},  {0x4C0302C3, 2, 0, 1},
    {0x4C2E4B23, 5, 10, 1}, {0x182E6EC3, 5, 10, 1}, {0x4030263, 2, 0, 1}, {0x10040, 2, 0, 0},
    {0xC080660, 0, 2, 0},   {0xC100640, 0, 4, 0},   {0x4015661, 0, 0, 1}, {0x1C056BE3, 4, 0, 1},
};

static const record_layout_s* find_layout(int record_type) {
    for (size_t i = 0; i < sizeof record_layouts / sizeof record_layouts[0]; ++i) {
        if (record_layouts[i].record_type == record_type) return &record_layouts[i];
    }
    return nullptr;
}

bool record_layout_counts(int record_type, int* ints, int* reals, int* tags) {
    const record_layout_s* layout = find_layout(record_type);
    *ints = layout ? layout->int_count : 0;
    *reals = layout ? layout->real_count : 0;
    *tags = layout ? layout->tag_count : 0;
    return layout != nullptr;
}

/*
 * Fills record from the occurrence-th record of record_type on entity. For a
 * type outside the table the record is left holding its type and no arrays
 * (counts 0, pointers null, so that releasing it later is harmless) and host
 * error 733041 is raised.
 */
void capture_record_in(tag_t entity, int record_type, int occurrence, entity_record_s* record,
                       record_room_s* room) {
    record->record_type = record_type;
    record->int_count = 0;
    record->real_count = 0;
    record->tag_count = 0;
    record->ints = nullptr;
    record->reals = nullptr;
    record->tags = nullptr;

    const record_layout_s* layout = find_layout(record_type);
    if (!layout) {
        char message[RECORD_MESSAGE_SIZE];
        STR_snprintf(message, RECORD_MESSAGE_SIZE,
                     "Record type %d not supported in record comparison", record_type);
        ERROR_raise(KESTAL_REC_SOURCE, __LINE__, KESTAL_ERR_UNKNOWN_RECORD_TYPE, message);
    }

    record->int_count = layout->int_count;
    record->real_count = layout->real_count;
    record->tag_count = layout->tag_count;

    const int first = 1;
    if (record->int_count > 0) {
        record->ints = room->ints;
        room->ints += record->int_count;
        rm422(&entity, &record_type, &occurrence, &first, &record->int_count, record->ints);
    }
    if (record->real_count > 0) {
        record->reals = room->reals;
        room->reals += record->real_count;
        rm423(&entity, &record_type, &occurrence, &first, &record->real_count, record->reals);
    }
    if (record->tag_count > 0) {
        record->tags = room->tags;
        room->tags += record->tag_count;
        /* The host numbers tag fields 1 up to the count, whatever the occurrence. */
        for (int i = 1; i <= record->tag_count; ++i) {
            rm424(&entity, &record_type, &i, &record->tags[i - 1]);
        }
    }
    if (record_type == RECORD_TYPE_WITH_CLEARED_FIELD) {
        mbtin(record->ints, &RECORD_CLEARED_POSITION, &RECORD_CLEARED_WIDTH, &RECORD_CLEARED_VALUE);
    }
}

/* Layout first, then integers and tags exactly and reals within the real
 * tolerance times the scale factor, worked out once per comparison. */
bool records_equal(const entity_record_s* a, const entity_record_s* b) {
    if (a->record_type != b->record_type) return false;
    if (a->int_count != b->int_count) return false;
    if (a->real_count != b->real_count) return false;
    if (a->tag_count != b->tag_count) return false;

    for (int i = 0; i < a->int_count; ++i) {
        if (a->ints[i] != b->ints[i]) return false;
    }
    const double t = scaled_tolerance(real_tolerance);
    for (int i = 0; i < a->real_count; ++i) {
        if (!reals_agree(a->reals[i], b->reals[i], t)) return false;
    }
    for (int i = 0; i < a->tag_count; ++i) {
        if (a->tags[i] != b->tags[i]) return false;
    }
    return true;
}

static bool record_test(const void* context, int i, int j) {
    const entity_record_s* const* sets = (const entity_record_s* const*)context;
    return records_equal(&sets[0][i], &sets[1][j]);
}

/* True when every record of a takes an equal record of b of its own, by the
 * first-fit rule: a set can be judged unequal although some other pairing
 * would have matched. */
bool record_sets_equal(const entity_record_s* a, int count_a, const entity_record_s* b,
                       int count_b) {
    if (count_a != count_b) return false;
    if (count_a == 0) return true;
    const entity_record_s* sets[2] = {a, b};
    return first_fit_match(count_a, record_test, sets, false, nullptr, nullptr) ==
           MATCH_ALL_MATCHED;
}

double host_scale_factor(void) { return acom.values[ACOM_SCALE_FACTOR]; }

/* The build's tolerance type decides: a double product, or rounded to single. */
tolerance_t scaled_tolerance(double stored) { return (tolerance_t)(stored * host_scale_factor()); }

float scaled_tolerance_single(double stored) { return (float)(stored * host_scale_factor()); }

/*
 * The one tolerance rule. A difference that is not a number (a NaN on either
 * side, or the same infinity on both) is decided by what the values are: they
 * agree when both are NaN or both are that infinity. Otherwise the build's
 * rule holds: the current host's build fails a difference greater than t, the
 * earlier host's build agrees when t is not below it; a difference equal to t
 * passes in both, and a negative t fails every real. A t that is not a finite
 * number (a NaN, an infinity, or a product that overflowed) fails every real
 * as a negative one does: it would otherwise let every difference pass.
 */
bool reals_agree(double a, double b, double t) {
    const double d = fabs(a - b);
    if (isnan(d)) {
        if (isnan(a) && isnan(b)) return true;
        return isinf(a) && a == b;
    }
    if (!isfinite(t)) return false;
    if (PROFILE_AGREE_WHEN_TOLERANCE_NOT_BELOW) return t >= d;
    return !(d > t);
}

double read_default_once(default_cache_s* cache, const char* name, double fallback) {
    if (!cache->read) {
        if (cdUIgetDefault(name, 1, 0, &cache->value) == 0) cache->value = fallback;
        cache->read = true;
    }
    return cache->value;
}
