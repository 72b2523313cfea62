/*
** The fast paths of the per-bit operators against plain references written one draw at a
** time: the integer flip count against the drand comparison for every draw, every pass of
** every instruction set the host runs (each called directly, not only the one chosen).
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bit_words.h"
#include "draw_lanes.h"
#include "random_draws.h"
#include "test_util.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

namespace {

using namespace random_draws;
using namespace test_util;

/* ---------------------------------------------------------------- the draw's arithmetic */

TEST(FlipThreshold, EqualsTheDrandComparisonForEveryDraw) {
    // Edge values for the count. Every comparison with NaN is false, so the count for NaN must
    // admit no draw, while infinity must admit all of them.
    std::vector<double> probabilities = {0.0,
                                         -0.0,
                                         -1.0,
                                         -1e-300,
                                         std::numeric_limits<double>::denorm_min(),
                                         1.5,
                                         1e300,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
    // The divisor is a power of two, so each k / 32768.0 is exact in a double. The neighbouring
    // doubles on either side catch a count that rounds the wrong way exactly at a step.
    for (int k = 0; k <= draw_range; ++k) {
        const double p = k / 32768.0;
        probabilities.push_back(p);
        probabilities.push_back(std::nextafter(p, -1.0));
        probabilities.push_back(std::nextafter(p, 2.0));
    }
    // The real of each draw does not depend on the probability, so it is computed once and reused
    // for the whole list.
    std::vector<double> drawn(draw_range);
    for (int r = 0; r < draw_range; ++r)
        drawn[r] = scaled_real(r, 1.0);
    long mismatches = 0;
    for (double p : probabilities) {
        const int below = flip_threshold(p);
        long wrong = 0;
        for (int r = 0; r < draw_range; ++r)
            wrong += (r < below) != (drawn[r] < p);
        // The increment runs only when some draw disagreed, so mismatches counts every bad
        // probability while just the first five are printed.
        if (wrong != 0 && mismatches++ < 5)
            ADD_FAILURE() << "probability " << p << " count " << below;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Coin, EqualsIrandOfTwoForEveryDraw) {
    // Runs through every upper half of the state once. The multiplier is odd, so modulo 65536 the
    // lower halves are all different too: high 1 gives 40503, high 2 gives 15470.
    for (std::uint32_t high = 0; high < 65536; ++high) {
        const std::uint32_t state = high << 16 | (high * 40503u & 0xFFFFu);
        ASSERT_EQ(coin(state), scaled_int(value(state), 2) == 1) << state;
    }
}

TEST(Jump, EqualsStepsOneByOne) {
    std::uint32_t state = 12345u;
    std::uint32_t stepped = state;
    // The comparison comes before the step, so k = 0 checks that a jump of no steps leaves the
    // state alone, and at each k stepped has taken exactly k steps.
    for (std::uint64_t k = 0; k <= 3000; ++k) {
        ASSERT_EQ(jump_of(k).apply(state), stepped) << k;
        stepped = step(stepped);
    }
}

/* ---------------------------------------------------------------- passes */

int flipped(int bit) { return bit == 0 ? 1 : 0; }

/* One int per bit, changed one draw at a time. */
void reference_pair(const std::vector<int> &sa, const std::vector<int> &sb, std::vector<int> &a,
                    std::vector<int> &b, const draw_lanes::pair_pass &p) {
    // Swap, flip of a and flip of b each have a stream of their own, and all three step once per
    // bit whether or not the draw is used. Bit i therefore depends on draw i + 1 of each stream,
    // whatever the other bits did.
    std::uint32_t s = p.swap_state, fa = p.flip_a_state, fb = p.flip_b_state;
    // Copying the sources whole leaves the bits from n on equal to the source's, which is what the
    // pass must produce in the rest of the last word.
    a = sa;
    b = sb;
    for (int i = 0; i < p.n; ++i) {
        s = step(s);
        fa = step(fa);
        fb = step(fb);
        int x = sa[i], y = sb[i];
        if (p.swaps && scaled_int(value(s), 2) == 1)
            std::swap(x, y);
        // The flip follows the swap and belongs to the offspring, not the parent: with x = 1, y =
        // 0, a swap and a flip in a, a gets flipped(0) = 1.
        a[i] = value(fa) < p.flip_a_below ? flipped(x) : x;
        b[i] = value(fb) < p.flip_b_below ? flipped(y) : y;
    }
}

/*
** The words of a string of n bits with a word more past its end. Random bits, now and then long
** runs of ones or zeros; the rest of the last word and the word past it are noise, which a
** pass must keep as it is (or, for new bits, clear in the last word).
*/
std::vector<std::uint64_t> words_of(std::mt19937 &rng, int n) {
    std::vector<std::uint64_t> words(static_cast<std::size_t>(bit_words::count(n)) + 1);
    // Kinds 0 and 1 fill the string with ones or zeros, the other two with random bits, so about
    // half the strings are uniform.
    const unsigned kind = rng() % 4;
    for (std::uint64_t &w : words)
        w = kind == 0 ? ~std::uint64_t{0} : kind == 1 ? 0 : (std::uint64_t{rng()} << 32) | rng();
    words.back() = 0x5A5A5A5A5A5A5A5Aull;
    // For n = 70 this sets alternate bits among 6 to 63 of the second word, so the tail is not
    // blank even when the string is all zeros. With n a multiple of 64, 0 included, there is no
    // tail to fill.
    if (n % 64 != 0)
        words[words.size() - 2] |= ~bit_words::last_mask(n) & 0xA5A5A5A5A5A5A5A5ull;
    return words;
}

/* Every bit of the words, the noise past the string included. */
std::vector<int> unpacked(const std::vector<std::uint64_t> &words) {
    std::vector<int> bits;
    for (int i = 0; i < static_cast<int>(words.size()) * 64; ++i)
        bits.push_back(bit_words::get(words.data(), i));
    return bits;
}

class Passes : public ::testing::TestWithParam<draw_lanes::isa> {
  protected:
    // A skip in SetUp keeps the test body from running, so no pass is called with instructions the
    // host lacks.
    void SetUp() override {
        if (!draw_lanes::host_runs(GetParam()))
            GTEST_SKIP() << "the host does not run " << draw_lanes::isa_name(GetParam());
    }
    // The fixture is built anew for each test, so every instruction set sees the same inputs,
    // whatever ran before.
    std::mt19937 rng{20261224};
    /* Every length up to three words, and lengths at and beside the blocks' sizes. */
    std::vector<int> lengths() {
        std::vector<int> n;
        for (int i = 0; i <= 200; ++i)
            n.push_back(i);
        for (int i : {255, 256, 257, 511, 512, 513, 1000, 1001, 4099})
            n.push_back(i);
        return n;
    }
    std::uint32_t next_state() { return static_cast<std::uint32_t>(rng()); }
    // Six picks in eight take a listed count, the rest any from 0 to 32768. A bit flips when its
    // draw is below the count, so 0 never flips and 32768 always does.
    int some_count() {
        const int counts[] = {0, 1, 33, 16384, 32767, 32768};
        const unsigned pick = rng() % 8;
        return pick < 6 ? counts[pick] : static_cast<int>(rng() % 32769);
    }
};

TEST_P(Passes, PairPassEqualsTheDrawsOneByOne) {
    for (int n : lengths()) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("n " + std::to_string(n) + " round " + std::to_string(round));
            const std::vector<std::uint64_t> sa = words_of(rng, n), sb = words_of(rng, n);
            // The offspring start as noise unrelated to the sources, so a word the pass fails to
            // write shows up as a difference.
            std::vector<std::uint64_t> a = words_of(rng, n), b = words_of(rng, n);
            const std::uint64_t past_a = a.back(), past_b = b.back();
            draw_lanes::pair_pass pass{};
            pass.source_a = sa.data();
            pass.source_b = sb.data();
            pass.a = a.data();
            pass.b = b.data();
            pass.n = n;
            // Rounds 2 and 5 run without swaps, the other four with them.
            pass.swaps = round % 3 != 2;
            pass.swap_state = next_state();
            pass.flip_a_state = next_state();
            pass.flip_b_state = next_state();
            pass.flip_a_below = some_count();
            pass.flip_b_below = some_count();
            draw_lanes::pass_pair(GetParam(), pass);
            std::vector<int> ra, rb;
            reference_pair(unpacked(sa), unpacked(sb), ra, rb, pass);
            std::vector<int> got_a = unpacked(a), got_b = unpacked(b);
            ASSERT_EQ(a.back(), past_a) << "no word past the string is written";
            ASSERT_EQ(b.back(), past_b);
            // The word past the end was compared on its own above, so its 64 entries are dropped
            // from both sides. The tail of the last word stays in the comparison.
            got_a.resize(got_a.size() - 64);
            got_b.resize(got_b.size() - 64);
            ra.resize(got_a.size());
            rb.resize(got_b.size());
            ASSERT_EQ(got_a, ra) << "and the rest of the last word is the source's";
            ASSERT_EQ(got_b, rb);
            /* In place: the offspring are their own sources. */
            std::vector<std::uint64_t> x = sa, y = sb;
            // States and counts are unchanged, so the words must equal those of the first call.
            // This fails if a pass overwrites a source word before it has finished reading it.
            pass.source_a = pass.a = x.data();
            pass.source_b = pass.b = y.data();
            draw_lanes::pass_pair(GetParam(), pass);
            ASSERT_EQ(std::vector<std::uint64_t>(x.begin(), x.end() - 1),
                      std::vector<std::uint64_t>(a.begin(), a.end() - 1));
            ASSERT_EQ(std::vector<std::uint64_t>(y.begin(), y.end() - 1),
                      std::vector<std::uint64_t>(b.begin(), b.end() - 1));
        }
    }
}

TEST_P(Passes, FlipsAndCoinsEqualTheDrawsOneByOne) {
    for (int n : lengths()) {
        SCOPED_TRACE("n " + std::to_string(n));
        const std::uint32_t state = next_state();
        const int below = some_count();
        std::vector<std::uint64_t> words = words_of(rng, n);
        std::vector<int> expected = unpacked(words);
        std::uint32_t s = state;
        for (int i = 0; i < n; ++i) {
            s = step(s);
            // The expected flip goes through the real comparison rather than value < below, so it
            // also ties the integer count to the probability it stands for.
            if (scaled_real(value(s), 1.0) < below / 32768.0)
                expected[i] = flipped(expected[i]);
        }
        draw_lanes::flip_bits(GetParam(), words.data(), n, state, below);
        ASSERT_EQ(unpacked(words), expected) << "bits past the string stay as they were";

        std::vector<std::uint64_t> coins = words_of(rng, n);
        std::vector<int> drawn = unpacked(coins);
        const int words_used = bit_words::count(n);
        s = state;
        // Covers whole words, not just n bits: for n = 70, bits 70 to 127 are expected to be 0,
        // and bits 128 to 191 keep their noise.
        for (int i = 0; i < words_used * 64; ++i) {
            s = step(s);
            drawn[i] = i < n ? scaled_int(value(s), 2) : 0;
        }
        draw_lanes::coin_bits(GetParam(), coins.data(), n, state);
        ASSERT_EQ(unpacked(coins), drawn) << "the rest of the last word 0, the next untouched";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, Passes,
                         ::testing::Values(draw_lanes::isa_plain, draw_lanes::isa_avx2,
                                           draw_lanes::isa_avx512),
                         [](const auto &info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(draw_lanes::isa_name(info.param));
                         });

} // namespace
