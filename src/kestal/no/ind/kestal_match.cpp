/*
 * First-fit matching. The flags of lists up to 64 elements live on the
 * stack; longer lists take one scratch block.
 */
#include "kestal_match.h"

#include <string.h>

#include "host/host.h"

/* Lists up to this length keep their flags on the stack. */
#define MATCH_STACK_FLAGS 64

int first_fit_match(int n, match_test_fn test, const void* context, bool first_may_fail)
{
    unsigned char stack_flags[MATCH_STACK_FLAGS];
    unsigned char* used =
        n <= MATCH_STACK_FLAGS ? stack_flags : (unsigned char*)SM_alloc((host_size_t)n);
    memset(used, 0, (size_t)n);
    int unmatched = MATCH_ALL_MATCHED;
    try {
        for (int i = 0; i < n; ++i) {
            bool found = false;
            for (int j = 0; j < n; ++j) {
                if (used[j]) continue;
                if (test(context, i, j)) {
                    used[j] = 1;
                    found = true;
                    break;
                }
            }
            if (!found && !(first_may_fail && i == 0)) {
                unmatched = i;
                break;
            }
        }
    } catch (...) {
        if (used != stack_flags) SM_free(used);
        throw;
    }
    if (used != stack_flags) SM_free(used);
    return unmatched;
}
