/*
** A bit string packed 64 bits to a word: bit i is bit i % 64 of word i / 64, so the first bits
** of the string are the low bits of its first word. The bits of the last word past the string's
** end are 0, so that whole words can be copied, compared and counted.
*/
#pragma once

#include <cstdint>

namespace bit_words {

inline constexpr int word_bits = 64;

/* The words that hold n bits; none for n = 0. */
constexpr int count(int n) { return n > 0 ? (n + word_bits - 1) / word_bits : 0; }

/* The bits of a string of n bits that its last word holds, as a mask. */
constexpr std::uint64_t last_mask(int n) {
    const int used = n % word_bits;
    return used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

/* Bits below position n of a word, for n from 0 to 64. */
constexpr std::uint64_t low_mask(int n) {
    return n >= word_bits ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

inline int get(const std::uint64_t *words, int i) {
    return static_cast<int>((words[i / word_bits] >> (i % word_bits)) & 1u);
}

inline void flip(std::uint64_t *words, int i) {
    words[i / word_bits] ^= std::uint64_t{1} << (i % word_bits);
}

inline void set(std::uint64_t *words, int i, int value) {
    if (get(words, i) != (value != 0))
        flip(words, i);
}

} // namespace bit_words
