#include "random.h"

namespace selector {

static std::uint64_t state[4];

static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// splitmix64 spreads one seed over the four words, so that seeds 0 and 1 give
// unrelated streams and the state is never all zero.
static std::uint64_t splitmix64(std::uint64_t &x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

void random_seed(std::uint64_t seed) {
    for (auto &word : state)
        word = splitmix64(seed);
}

static std::uint64_t next_word() {
    std::uint64_t result = rotl(state[1] * 5, 7) * 9;
    std::uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotl(state[3], 45);
    return result;
}

std::uint64_t random_below(std::uint64_t bound) {
    // Rejecting the top, incomplete stretch of the range keeps every value equally likely.
    std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t word;
    do
        word = next_word();
    while (word >= limit);
    return word % bound;
}

} // namespace selector
