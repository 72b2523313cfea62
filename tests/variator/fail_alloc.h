/*
** Makes chosen allocations of the variator fail and counts the blocks it holds. The test
** binaries that link fail_alloc.cpp replace the variator's allocate_bytes and release_bytes
** with these, which count their calls.
*/
#pragma once

/* The next `after` allocations succeed, then `count` fail, then all succeed again. */
void fail_allocations(int after, int count = 1);
/* Every allocation succeeds again. */
void stop_failing_allocations();
/* Allocations asked for since the last of the two calls above, failed ones included. */
long allocations_asked();
/* Blocks allocated and not yet released. */
long live_blocks();
