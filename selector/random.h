// The selector's own pseudo-random generator (xoshiro256**), seeded from one number
// so that a run with the same seeds repeats exactly.
#pragma once

#include <cstdint>

namespace selector {

void random_seed(std::uint64_t seed);

// Uniform over 0 ... bound - 1; bound must be at least 1.
std::uint64_t random_below(std::uint64_t bound);

} // namespace selector
