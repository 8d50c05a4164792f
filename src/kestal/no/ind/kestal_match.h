/*
 * First-fit matching of two unordered lists: each recorded element in index
 * order takes the first unused current element, in index order, that passes
 * the element test, and keeps it (no backtracking).
 */
#ifndef KESTAL_MATCH_H
#define KESTAL_MATCH_H

#include <stddef.h>
#include <stdint.h>

/* Element test of a first-fit matching: recorded element i against current
 * element j. */
typedef bool (*match_test_fn)(const void* context, int i, int j);

/* first_fit_match's answer when every recorded element found its partner. */
#define MATCH_ALL_MATCHED (-1)

/*
 * Matches two lists of n elements (n > 0). Answers the index of the first
 * recorded element left unmatched, or MATCH_ALL_MATCHED. With first_may_fail,
 * recorded element 0 may stay unmatched and matching goes on. A host error
 * raised by a test passes through; what the matching took goes back.
 */
int first_fit_match(int n, match_test_fn test, const void* context, bool first_may_fail);

#endif
