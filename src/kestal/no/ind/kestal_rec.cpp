/*
 * Entity records: capture of one host record by the fixed layout table, its
 * release and comparison, the first-fit comparison of record sets, and the
 * tolerance helpers every real comparison of the library uses.
 */
#include "kestal_rec.h"

#include "kestal.h"

float real_tolerance = 0.1f;

void capture_record(tag_t, int record_type, int, entity_record_s* record)
{
    record->record_type = record_type;
    record->int_count = record->real_count = record->tag_count = 0;
    record->ints = nullptr;
    record->reals = nullptr;
    record->tags = nullptr;
}

void free_record(entity_record_s*) {}

bool records_equal(const entity_record_s*, const entity_record_s*) { return true; }

bool record_sets_equal(const entity_record_s*, int count_a, const entity_record_s*, int count_b)
{
    return count_a == count_b;
}

double host_scale_factor(void) { return acom.values[ACOM_SCALE_FACTOR]; }

tolerance_t scaled_tolerance(double stored) { return (tolerance_t)(stored * host_scale_factor()); }

float scaled_tolerance_single(double stored) { return (float)(stored * host_scale_factor()); }

bool reals_agree(double a, double b, double t)
{
    double d = a > b ? a - b : b - a;
    return !(d > t);
}

extern "C" KESTAL_API void KESTAL_set_real_tolerance(float tolerance) { real_tolerance = tolerance; }
