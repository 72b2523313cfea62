/*
 * Serves allocations from malloc and free while counting them, and returns null for a chosen run
 * of them. Arming sets a countdown that later allocations use up, successes first, then failures.
 * Rearming or stopping clears the count of requests but not that of live blocks.
 */
#include "fail_alloc.h"

#include <cstdlib>

#include "variator_internal.h"

static int succeed_before_failing = -1; /* -1: never fail */
static int failures_left = 0;
static long asked = 0;
static long live = 0;

void fail_allocations(int after, int count) {
    succeed_before_failing = after;
    failures_left = count;
    asked = 0;
}

void stop_failing_allocations() {
    succeed_before_failing = -1;
    failures_left = 0;
    asked = 0;
}

long allocations_asked() { return asked; }

long live_blocks() { return live; }

/* Override the weak definitions the variator ships with. */
void *allocate_bytes(std::size_t bytes) {
    ++asked;
    if (succeed_before_failing == 0 && failures_left > 0) {
        // After fail_allocations(2, 1) two calls succeed, the third returns null and restores -1,
        // and the fourth succeeds.
        if (--failures_left == 0)
            succeed_before_failing = -1;
        return nullptr;
    }
    if (succeed_before_failing > 0)
        --succeed_before_failing;
    void *block = std::malloc(bytes);
    if (block != nullptr)
        ++live;
    return block;
}

void release_bytes(void *block) {
    if (block != nullptr)
        --live;
    std::free(block);
}
