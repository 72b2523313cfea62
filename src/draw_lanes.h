/*
** The passes over bit strings that take one draw per bit: the uniform exchange and the flips
** of a pair of offspring in one pass from their sources, the flips of one string, and the bits
** of a new string. Strings are packed, 64 bits to a word, bit i at bit i % 64 of word i / 64.
** Each stream of draws is the generator run from a given state, one draw per bit in order,
** exactly the values that calls of next_random would give; the passes compute many positions
** of a stream at once, in vector lanes, each lane jumping ahead by the number of bits a block
** covers, so the steps of the generator do not wait for each other. The caller advances the
** generator over the draws itself.
**
** Every pass exists for several instruction sets, each a whole implementation that can be
** called on its own; the plain one runs everywhere, the others where the host has them.
*/
#pragma once

#include <cstdint>

namespace draw_lanes {

enum isa { isa_plain, isa_avx2, isa_avx512, isa_count };

const char *isa_name(isa set);
bool host_runs(isa set);
/* The widest set the host runs. */
isa chosen_isa();

/*
** Offspring a and b from sources a and b over their first n bits. At bit i, when swaps is set
** and draw i of the swap stream gives irand(2) = 1, the two source bits are exchanged; then a's
** bit flips when draw i of its flip stream is below flip_a_below, and b's likewise. A flip count
** of 0 flips nothing. The words that hold bits 0 .. n - 1 are written, and in the last of them
** the bits from n on are the sources' own; no later word is touched. An offspring may be its
** own source.
*/
struct pair_pass {
    const std::uint64_t *source_a, *source_b;
    std::uint64_t *a, *b;
    int n;
    bool swaps;
    std::uint32_t swap_state, flip_a_state, flip_b_state;
    int flip_a_below, flip_b_below;
};

void pass_pair(isa set, const pair_pass &pass);
/* Bit i of words, for i below n, flips where draw i of the stream from state is below below. */
void flip_bits(isa set, std::uint64_t *words, int n, std::uint32_t state, int below);
/*
** Bit i := irand(2) of draw i of the stream from state, for i below n; the rest of the last
** word is 0.
*/
void coin_bits(isa set, std::uint64_t *words, int n, std::uint32_t state);

} // namespace draw_lanes
