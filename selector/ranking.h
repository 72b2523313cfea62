// Non-dominated sorting and crowding distance for two objectives, both in
// O(N log N), so that large pools stay cheap.
#pragma once

#include "individual.h"

#include <cstddef>
#include <vector>

namespace selector {

// rank[i] is the index of the front of pool[i], 0 for the non-dominated ones.
// Individuals with equal objectives share a front.
void nondominated_ranks(const population &pool, std::vector<int> &rank);

// An individual that survives, by its place in the pool, with its front and its crowding
// distance within that front (the two ends of a front get infinity).
struct survivor {
    int index;
    int rank;
    double distance;
};

// The best capacity individuals of the pool, best first: by front, then by larger crowding
// distance; equals keep their order in the pool, so that runs repeat exactly.
void survivors(const population &pool, std::size_t capacity, std::vector<survivor> &kept);

} // namespace selector
