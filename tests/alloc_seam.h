/*
** Makes a chosen one of the variator's own allocations fail and counts the blocks it holds.
** A test binary that links alloc_seam.cpp replaces the weak allocate_bytes and release_bytes
** of the library; the shipped program never has this.
*/
#pragma once

namespace alloc_seam {

/* The n-th allocation from now fails (1 is the next one), once; 0 makes none fail. */
void fail_nth(long n);
/* Allocations asked for since the last fail_nth, the failed one included. */
long allocations();
/* Blocks allocated and not yet released. */
long live_blocks();

} // namespace alloc_seam
