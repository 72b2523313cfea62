/*
** The global population store, shared by the two generic units that work on it: insertion,
** lookup and walk live in variator.cpp, removal, clearing and the free-identity stack in
** variator_internal.cpp. Nothing else includes this header.
**
** Invariants, as long as no allocation has failed:
**   - an identity is live when it lies in 0..last_identity and its slot is not null;
**     size counts the live identities;
**   - every stacked identity lies in 0..last_identity and has a null slot, and every null
**     slot in 0..last_identity is stacked, so size + free_ids.count == last_identity + 1;
**   - with a table, -1 <= last_identity < capacity; without one, size is 0, last_identity is
**     -1 and the stack is empty;
**   - slots above last_identity are null.
*/
#pragma once

#include "variator_internal.h"

struct individual;

struct population_store {
    individual **slots; /* none until the first insertion and after clear_population */
    int capacity;
    int size;
    int last_identity;
    free_id_stack free_ids;
};

extern population_store population;
