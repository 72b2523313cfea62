// Non-dominated sorting and crowding distance for two objectives, both in
// O(N log N), so that large pools stay cheap.
#pragma once

#include "individual.h"

#include <vector>

namespace selector {

// rank[i] is the index of the front of pool[i], 0 for the non-dominated ones.
// Individuals with equal objectives share a front.
void nondominated_ranks(const population &pool, std::vector<int> &rank);

// The crowding distance of each individual within its own front; the two ends of a
// front get infinity.
void crowding_distances(const population &pool, const std::vector<int> &rank,
                        std::vector<double> &distance);

} // namespace selector
