/*
 * Wraps malloc and free with counters that the arming function and the allocation pair share
 * without any locking.
 */
#include "alloc_seam.h"

#include <cstdlib>

#include "variator_internal.h"

static long fail_at;
static long asked;
static long live;

namespace alloc_seam {

void fail_nth(long n) {
    fail_at = n;
    asked = 0;
}

long allocations() { return asked; }

long live_blocks() { return live; }

} // namespace alloc_seam

void *allocate_bytes(std::size_t bytes) {
    // Counting starts at 1 after arming, so a fail_at of 0 matches no request.
    if (++asked == fail_at) {
        fail_at = 0;
        return nullptr;
    }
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
