/*
 * First-fit matching of two unordered lists: each recorded element in index
 * order takes the first unused current element, in index order, that passes
 * the element test, and keeps it (no backtracking). The result does not
 * depend on how the candidates are found: a list whose elements pass at their
 * own index is matched in one pass, and a caller that can say where an
 * element lies (a key) has its candidates looked up instead of tried one by
 * one, so long lists in another order cost about their length.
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

/* Where an element lies: two elements can pass the element test only when
 * their exact parts are equal and their x and their y each differ by at most
 * the list's reach. */
typedef struct match_key_s {
    uint64_t exact;
    double x;
    double y;
} match_key_s;

/* Fills the key of recorded (current false) or current element i; false for
 * an element without a key, which is then tried against every element. */
typedef bool (*match_key_fn)(const void* context, bool current, int i, match_key_s* key);

/* Bound on the difference of x (and of y) of two elements that pass; asked
 * only when a lookup is about to be made. Not a finite number, or 0: no
 * lookup, every candidate is tried. */
typedef double (*match_reach_fn)(const void* context);

typedef struct match_keys_s {
    match_key_fn key;
    match_reach_fn reach; /* null: only the exact parts count */
} match_keys_s;

/* Scratch memory a caller lends to many matchings in a row, so that they
 * allocate nothing each (grown when too small; the caller releases block
 * with SM_free). Zero-filled: nothing lent yet. */
typedef struct match_scratch_s {
    void* block;
    size_t size;
} match_scratch_s;

/*
 * Matches two lists of n elements (n > 0). Answers the index of the first
 * recorded element left unmatched, or MATCH_ALL_MATCHED. With first_may_fail,
 * recorded element 0 may stay unmatched and matching goes on. keys and
 * scratch may be null. A host error raised by a test passes through; what
 * the matching took goes back (a lent scratch stays the caller's).
 */
int first_fit_match(int n, match_test_fn test, const void* context, bool first_may_fail,
                    const match_keys_s* keys, match_scratch_s* scratch);

/* Releases a lent scratch. */
void match_scratch_free(match_scratch_s* scratch);

/* Element tests made by the matchings of this process, and the least list
 * length for which candidates are looked up by key: what a matching costs
 * can be counted, and a test can reach the lookup with short lists. */
extern unsigned long long match_test_count;
extern int match_lookup_min;

/* Test support: when set, every matching tries every candidate in index
 * order from the first recorded element on, as the matcher did before it
 * took lists in order or looked anything up; the oracle that the faster
 * paths are held against. */
extern bool match_quadratic;

/* The reach of lists whose keys are sums of `terms` coordinates that pass
 * each within tolerance t, where no coordinate is larger than magnitude:
 * terms times t, widened by what rounding can add to the sums. */
double match_sum_reach(int terms, double t, double magnitude);

#endif
