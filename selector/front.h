// Measures of a set of individuals against the known front of the bit-string
// problem: the length + 1 objective vectors (length - i, i), i = 0 ... length.
#pragma once

#include "individual.h"

namespace selector {

// Every measure uses the reference point (length + 1, length + 1), which every
// objective vector of the problem dominates.
double reference_coordinate(int length);

// The area dominated by the set and bounded by the reference point. Dominated and
// repeated individuals add nothing.
double hypervolume(const population &set, int length);

// How many distinct vectors of the true front the set holds.
int front_points(const population &set, int length);

// How many individuals no other individual of the set dominates.
int count_nondominated(const population &set);

// The true front itself, ordered by rising f2.
population true_front(int length);

} // namespace selector
