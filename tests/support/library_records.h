/*
 * Test-side helpers over the library's record capture and edline matching:
 * a record captured with arrays of its own (one host block each, as a record
 * that owns its arrays) and its release by counts, and the edline comparison
 * of two lines. The library itself captures records into storage of its
 * snapshots and compares edlines only inside a line comparison; the suites
 * reach those through these.
 */
#ifndef KESTAL_TESTS_LIBRARY_RECORDS_H
#define KESTAL_TESTS_LIBRARY_RECORDS_H

#include "kestal_ann.h"
#include "kestal_rec.h"

// Fills record from the occurrence-th (1-based) record of that type on the
// entity through the library's capture, each nonzero array then in a
// persistent host block of its own; raises 733041 for a type outside the
// layout table, leaving the record with its type, counts 0 and no arrays.
void capture_record(tag_t entity, int record_type, int occurrence, entity_record_s* record);

// Releases the arrays of a record made by capture_record, decided by the
// counts, not by the pointers; the record itself stays its owner's.
void free_record(entity_record_s* record);

// Whether two lines of equal edline count have the same edlines, in any
// order and either orientation: the library's comparison of two one-line
// lists without type and sequence, for a dimension (no exemption applies).
// A difference is reported as the line comparison reports it.
bool ann_edlines_equal(const ann_line_s* a, const ann_line_s* b);

#endif
