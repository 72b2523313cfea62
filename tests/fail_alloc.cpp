/*
 * A replacement allocator counts down two shared statics: first the calls to let through, then the
 * calls to fail.
 */
#include "fail_alloc.h"

#include <cstdlib>

#include "variator_internal.h"

static int succeed_before_failing = -1; /* -1: never fail */
static int failures_left = 0;

void fail_allocations(int after, int count) {
    succeed_before_failing = after;
    failures_left = count;
}

void stop_failing_allocations() {
    succeed_before_failing = -1;
    failures_left = 0;
}

/* Overrides the weak definition the variator ships with. */
void *allocate_bytes(std::size_t bytes) {
    // After fail_allocations(1, 2), one call succeeds, two return null, and the second null
    // restores -1.
    if (succeed_before_failing == 0 && failures_left > 0) {
        if (--failures_left == 0)
            succeed_before_failing = -1;
        return nullptr;
    }
    // Skips -1, which must not change.
    if (succeed_before_failing > 0)
        --succeed_before_failing;
    return std::malloc(bytes);
}
