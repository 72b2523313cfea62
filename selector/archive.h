// The selector's archive, the individuals it keeps from generation to generation,
// and the choice of parents from it. One archive per process, reached only through
// these functions.
#pragma once

#include "individual.h"

#include <vector>

namespace selector {

enum class archive_kind {
    // Every non-dominated individual seen, at most one per objective vector; parents
    // drawn uniformly from it.
    nondominated,
    // A fixed number of individuals kept by non-dominated sorting and crowding
    // distance; parents chosen by binary tournament.
    crowding,
};

// Empties the archive and sets how it works; capacity matters to the crowding kind.
int archive_reset(archive_kind kind, int capacity);

// Empties the archive and keeps its kind and capacity.
void archive_clear();

// Offers the newcomers to the archive: the initial population or a generation's
// offspring. Their identities must differ from each other and from the members'.
int archive_offer(const population &newcomers);

const population &archive_members();

// Chooses count parents among the members, by the rule of the archive's kind.
int archive_choose_parents(int count, std::vector<int> &ids);

} // namespace selector
