/*
** The random generator's arithmetic, in one place for the program and for anything that has to
** reproduce its draws: a 32-bit linear congruential generator whose draw is bits 16 to 30 of
** the state, the arithmetic of irand and drand on a draw, and the generator's later positions
** reached in one step.
*/
#pragma once

#include <cstdint>

namespace random_draws {

inline constexpr std::uint32_t multiplier = 214013u;
inline constexpr std::uint32_t increment = 2531011u;
/* A draw is one of this many values, 0 to draw_range - 1. */
inline constexpr int draw_range = 32768;

constexpr std::uint32_t step(std::uint32_t state) { return state * multiplier + increment; }

/* The draw of a state that the generator has just reached: bits 16 to 30. */
inline constexpr int value_shift = 16;
inline constexpr std::uint32_t value_mask = 0x7FFF;
constexpr int value(std::uint32_t state) {
    return static_cast<int>((state >> value_shift) & value_mask);
}

/* irand(n) and drand(x) of the draw r: r scaled from the draw range to n or x. */
inline constexpr double draw_scale = draw_range;
inline int scaled_int(int r, int n) {
    return static_cast<int>(r * static_cast<double>(n) / draw_scale);
}
inline double scaled_real(int r, double x) { return r * x / draw_scale; }

/*
** k steps of the generator at once: k steps of state -> a state + c are again one map
** state -> mul state + add (mod 2^32), composed by squaring in log2(k) rounds.
*/
struct jump {
    std::uint32_t mul = 1, add = 0;
    constexpr std::uint32_t apply(std::uint32_t state) const { return mul * state + add; }
};

constexpr jump jump_of(std::uint64_t k) {
    jump result;
    jump power{multiplier, increment};
    for (; k != 0; k >>= 1) {
        if (k & 1)
            result = {power.mul * result.mul, power.mul * result.add + power.add};
        power = {power.mul * power.mul, power.mul * power.add + power.add};
    }
    return result;
}

/*
** The number of draws r for which drand(1.0) < p, that is r / 32768 < p; they are exactly the
** draws below this count, so the comparison becomes r < flip_threshold(p). r / 32768 and
** 32768 p are exact in double, so r / 32768 < p holds exactly when r < 32768 p: the count is
** 32768 p rounded up, within 0 .. 32768. A p that is not above 0 (NaN, -0 and negatives
** included) lets no draw through, one of 1 or more every draw.
*/
inline int flip_threshold(double p) {
    if (!(p > 0.0))
        return 0;
    if (p >= 1.0)
        return draw_range;
    const double scaled = p * draw_range;
    const int below = static_cast<int>(scaled);
    return below == scaled ? below : below + 1;
}

/* irand(2) = 1 of a state's draw: the draw is 16384 or more, its top bit, bit 30 of the state. */
inline constexpr int coin_bit = 30;
constexpr bool coin(std::uint32_t state) { return (state >> coin_bit) & 1u; }

} // namespace random_draws
