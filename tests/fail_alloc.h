/*
** Makes chosen allocations of the variator fail. The test binaries that link fail_alloc.cpp
** replace the variator's allocate_bytes with one that counts its calls.
*/
#pragma once

/* The next `after` allocations succeed, then `count` fail, then all succeed again. */
void fail_allocations(int after, int count = 1);
/* Every allocation succeeds again. */
void stop_failing_allocations();
