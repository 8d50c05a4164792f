/*
 * First-fit matching: in order while each recorded element passes with the
 * current one at its index, then either every unused candidate in index
 * order (short lists, or lists without keys) or the candidates that a grid
 * of the keys gives, the unused ones whose key lies in the element's cell or
 * a neighbouring one, and those without a usable key.
 */
#include "kestal_match.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "host/host.h"
#include "kestal_guard.h"

unsigned long long match_test_count = 0;
int match_lookup_min = 24;
bool match_quadratic = false;

/* Lists up to this length keep their flags on the stack. */
#define MATCH_STACK_FLAGS 64

/* Cells beyond this many widths from 0 are not told apart by the division:
 * such keys count as none. */
static const double MATCH_CELL_LIMIT = 1099511627776.0; /* 2^40 */

static inline bool match_try(match_test_fn test, const void* context, int i, int j) {
    ++match_test_count;
    return test(context, i, j);
}

/* A block of at least size bytes from the scratch, or a new one in *own
 * (null scratch). */
static void* match_room(match_scratch_s* scratch, size_t size, void** own) {
    if (scratch == nullptr) {
        *own = SM_alloc((host_size_t)size);
        return *own;
    }
    if (scratch->size < size) {
        const size_t grown = size < 2 * scratch->size ? 2 * scratch->size : size;
        if (scratch->block != nullptr) SM_free(scratch->block);
        scratch->block = nullptr;
        scratch->size = 0;
        scratch->block = SM_alloc((host_size_t)grown);
        scratch->size = grown;
    }
    return scratch->block;
}

void match_scratch_free(match_scratch_s* scratch) {
    if (scratch->block != nullptr) SM_free(scratch->block);
    scratch->block = nullptr;
    scratch->size = 0;
}

double match_sum_reach(int terms, double t, double magnitude) {
    /* Each pair differs by at most t (computed) and so by t(1 + 2^-53); each
     * sum of terms values is off by at most terms * terms * 2^-53 * magnitude. */
    const double n = (double)terms;
    return n * t * (1.0 + 1e-12) + 2e-15 * n * n * magnitude;
}

/* ------------------------------------------------------------ every candidate */

/* From recorded element first on, each takes the first unused current one
 * that passes, trying them all in index order. */
static int match_every(int n, int first, unsigned char* used, match_test_fn test,
                       const void* context, bool first_may_fail) {
    for (int i = first; i < n; ++i) {
        bool found = false;
        for (int j = 0; j < n; ++j) {
            if (used[j]) continue;
            if (match_try(test, context, i, j)) {
                used[j] = 1;
                found = true;
                break;
            }
        }
        if (!found && !(first_may_fail && i == 0)) return i;
    }
    return MATCH_ALL_MATCHED;
}

/* ------------------------------------------------------------ lookup by key */

typedef struct match_entry_s {
    uint64_t exact;
    int64_t cx;
    int64_t cy;
    int j;
} match_entry_s;

static int match_entry_order(const match_entry_s* a, const match_entry_s* b) {
    if (a->exact != b->exact) return a->exact < b->exact ? -1 : 1;
    if (a->cx != b->cx) return a->cx < b->cx ? -1 : 1;
    if (a->cy != b->cy) return a->cy < b->cy ? -1 : 1;
    return a->j < b->j ? -1 : (a->j > b->j ? 1 : 0);
}

static int match_entry_compare(const void* a, const void* b) {
    return match_entry_order((const match_entry_s*)a, (const match_entry_s*)b);
}

/* The cell of a key in a grid of cells width wide; false when the key has
 * none (not a number, infinite, or too far out to be told apart). */
static bool match_cell(const match_key_s* key, double width, bool exact_only, int64_t* cx,
                       int64_t* cy) {
    if (exact_only) {
        *cx = 0;
        *cy = 0;
        return true;
    }
    const double qx = key->x / width, qy = key->y / width;
    if (!(fabs(qx) < MATCH_CELL_LIMIT) || !(fabs(qy) < MATCH_CELL_LIMIT)) return false;
    *cx = (int64_t)floor(qx);
    *cy = (int64_t)floor(qy);
    return true;
}

/* The first position from p on whose entry is still unused (next[] skips
 * used entries; the path is shortened on the way). */
static int match_next_unused(int* next, int p) {
    int root = p;
    while (next[root] != root) root = next[root];
    while (next[p] != root) {
        int q = next[p];
        next[p] = root;
        p = q;
    }
    return root;
}

typedef struct match_grid_s {
    match_entry_s* entries; /* current elements with a cell, sorted */
    int count;
    int* next;  /* count + 1: skips entries taken */
    int* at;    /* n: position of current j among the entries, or -1 */
    int* loose; /* current elements without a cell, in index order */
    int loose_count;
} match_grid_s;

static void match_take(match_grid_s* grid, unsigned char* used, int j) {
    used[j] = 1;
    int p = grid->at[j];
    if (p >= 0) grid->next[p] = p + 1;
}

/* The position of the first entry not ordered before (exact, cx, cy). */
static int match_lower_bound(const match_grid_s* grid, uint64_t exact, int64_t cx, int64_t cy) {
    match_entry_s probe = {exact, cx, cy, -1};
    int lo = 0, hi = grid->count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (match_entry_order(&grid->entries[mid], &probe) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

/* The first unused current element, by index, that passes with recorded i
 * among those in cell (exact, cx, cy) with an index below best; best else. */
static int match_in_cell(match_grid_s* grid, uint64_t exact, int64_t cx, int64_t cy, int best,
                         int i, match_test_fn test, const void* context) {
    int p = match_next_unused(grid->next, match_lower_bound(grid, exact, cx, cy));
    while (p < grid->count) {
        const match_entry_s* e = &grid->entries[p];
        if (e->exact != exact || e->cx != cx || e->cy != cy || e->j >= best) break;
        if (match_try(test, context, i, e->j)) return e->j;
        p = match_next_unused(grid->next, p + 1);
    }
    return best;
}

static int match_by_grid(int n, int first, unsigned char* used, match_test_fn test,
                         const void* context, bool first_may_fail, const match_keys_s* keys,
                         match_grid_s* grid, double width) {
    const bool exact_only = keys->reach == nullptr;
    const int reach = exact_only ? 0 : 1;
    for (int i = first; i < n; ++i) {
        match_key_s key = {0, 0.0, 0.0};
        int64_t cx = 0, cy = 0;
        int best = n;
        if (!keys->key(context, false, i, &key) || !match_cell(&key, width, exact_only, &cx, &cy)) {
            /* No cell to look in: every unused one, in index order. */
            for (int j = 0; j < n; ++j) {
                if (!used[j] && match_try(test, context, i, j)) {
                    best = j;
                    break;
                }
            }
        } else {
            for (int dx = -reach; dx <= reach; ++dx) {
                for (int dy = -reach; dy <= reach; ++dy) {
                    best = match_in_cell(grid, key.exact, cx + dx, cy + dy, best, i, test, context);
                }
            }
            for (int k = 0; k < grid->loose_count && grid->loose[k] < best; ++k) {
                const int j = grid->loose[k];
                if (!used[j] && match_try(test, context, i, j)) {
                    best = j;
                    break;
                }
            }
        }
        if (best < n) {
            match_take(grid, used, best);
        } else if (!(first_may_fail && i == 0)) {
            return i;
        }
    }
    return MATCH_ALL_MATCHED;
}

/* Rounds a size up to a multiple of 8, so that the parts of one block stay aligned. */
static size_t match_align(size_t size) { return (size + 7) & ~(size_t)7; }

int first_fit_match(int n, match_test_fn test, const void* context, bool first_may_fail,
                    const match_keys_s* keys, match_scratch_s* scratch) {
    /* While each recorded element passes with the current one at its own
     * index, first fit takes exactly that one: every earlier current element
     * is already taken. */
    int first = 0;
    if (!match_quadratic) {
        while (first < n && match_try(test, context, first, first)) ++first;
        if (first == n) return MATCH_ALL_MATCHED;
    }

    /* Cells a little wider than the reach: two keys within it lie in the
     * same or in neighbouring cells, whatever the division rounds. */
    double width = 0.0;
    bool lookup = !match_quadratic && keys != nullptr && n >= match_lookup_min;
    const bool exact_only = keys == nullptr || keys->reach == nullptr;
    if (lookup && !exact_only) {
        width = keys->reach(context) * 1.0625;
        lookup = isfinite(width) && width >= 1e-300;
    }

    const size_t flags_size = match_align((size_t)n);
    size_t size = n > MATCH_STACK_FLAGS ? flags_size : 0;
    size_t grid_at = size;
    if (lookup) {
        size += (size_t)n * sizeof(match_entry_s) + match_align((size_t)(n + 1) * sizeof(int)) +
                2 * match_align((size_t)n * sizeof(int));
    }
    unsigned char stack_flags[MATCH_STACK_FLAGS];
    void* own = nullptr;
    unsigned char* room = size > 0 ? (unsigned char*)match_room(scratch, size, &own) : nullptr;
    unsigned char* used = n > MATCH_STACK_FLAGS ? room : stack_flags;
    memset(used, 0, (size_t)n);
    memset(used, 1, (size_t)first);

    scope_guard release_room([&] {
        if (own != nullptr) SM_free(own);
    });
    int unmatched;
    {
        if (!lookup) {
            unmatched = match_every(n, first, used, test, context, first_may_fail);
        } else {
            match_grid_s grid;
            unsigned char* p = room + grid_at;
            grid.entries = (match_entry_s*)p;
            p += (size_t)n * sizeof(match_entry_s);
            grid.next = (int*)p;
            p += match_align((size_t)(n + 1) * sizeof(int));
            grid.at = (int*)p;
            p += match_align((size_t)n * sizeof(int));
            grid.loose = (int*)p;
            grid.count = 0;
            grid.loose_count = 0;
            for (int j = 0; j < n; ++j) {
                match_key_s key = {0, 0.0, 0.0};
                int64_t cx = 0, cy = 0;
                if (keys->key(context, true, j, &key) &&
                    match_cell(&key, width, exact_only, &cx, &cy)) {
                    grid.entries[grid.count++] = {key.exact, cx, cy, j};
                } else {
                    grid.loose[grid.loose_count++] = j;
                }
            }
            qsort(grid.entries, (size_t)grid.count, sizeof(match_entry_s), match_entry_compare);
            for (int j = 0; j < n; ++j) grid.at[j] = -1;
            for (int k = 0; k < grid.count; ++k) {
                grid.next[k] = k;
                grid.at[grid.entries[k].j] = k;
            }
            grid.next[grid.count] = grid.count;
            for (int j = 0; j < first; ++j) match_take(&grid, used, j);
            unmatched =
                match_by_grid(n, first, used, test, context, first_may_fail, keys, &grid, width);
        }
    }
    return unmatched;
}
