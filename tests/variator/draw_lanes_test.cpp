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
    for (int k = 0; k <= draw_range; ++k) {
        const double p = k / 32768.0;
        probabilities.push_back(p);
        probabilities.push_back(std::nextafter(p, -1.0));
        probabilities.push_back(std::nextafter(p, 2.0));
    }
    std::vector<double> drawn(draw_range);
    for (int r = 0; r < draw_range; ++r)
        drawn[r] = scaled_real(r, 1.0);
    long mismatches = 0;
    for (double p : probabilities) {
        const int below = flip_threshold(p);
        long wrong = 0;
        for (int r = 0; r < draw_range; ++r)
            wrong += (r < below) != (drawn[r] < p);
        if (wrong != 0 && mismatches++ < 5)
            ADD_FAILURE() << "probability " << p << " count " << below;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Coin, EqualsIrandOfTwoForEveryDraw) {
    for (std::uint32_t high = 0; high < 65536; ++high) {
        const std::uint32_t state = high << 16 | (high * 40503u & 0xFFFFu);
        ASSERT_EQ(coin(state), scaled_int(value(state), 2) == 1) << state;
    }
}

TEST(Jump, EqualsStepsOneByOne) {
    std::uint32_t state = 12345u;
    std::uint32_t stepped = state;
    for (std::uint64_t k = 0; k <= 3000; ++k) {
        ASSERT_EQ(jump_of(k).apply(state), stepped) << k;
        stepped = step(stepped);
    }
}

/* ---------------------------------------------------------------- passes */

int flipped(int bit) { return bit == 0 ? 1 : 0; }

void reference_pair(const draw_lanes::pair_pass &p) {
    std::uint32_t s = p.swap_state, fa = p.flip_a_state, fb = p.flip_b_state;
    for (int i = 0; i < p.n; ++i) {
        s = step(s);
        fa = step(fa);
        fb = step(fb);
        int x = p.source_a[i], y = p.source_b[i];
        if (p.swaps && scaled_int(value(s), 2) == 1)
            std::swap(x, y);
        p.a[i] = value(fa) < p.flip_a_below ? flipped(x) : x;
        p.b[i] = value(fb) < p.flip_b_below ? flipped(y) : y;
    }
}

/* Mostly 0 and 1, and now and then a value no bit should hold, which a flip makes 0. */
std::vector<int> hostile_bits(std::mt19937 &rng, int n) {
    std::vector<int> bits(static_cast<std::size_t>(n));
    for (int &b : bits) {
        const unsigned r = rng() % 64;
        b = r == 0 ? -1 : r == 1 ? 2 : r == 2 ? std::numeric_limits<int>::min() : int(r % 2);
    }
    return bits;
}

class Passes : public ::testing::TestWithParam<draw_lanes::isa> {
  protected:
    void SetUp() override {
        if (!draw_lanes::host_runs(GetParam()))
            GTEST_SKIP() << "the host does not run " << draw_lanes::isa_name(GetParam());
    }
    std::mt19937 rng{20261224};
    std::vector<int> lengths() {
        std::vector<int> n;
        for (int i = 0; i <= 70; ++i)
            n.push_back(i);
        for (int i : {127, 128, 129, 1000, 1001, 4099})
            n.push_back(i);
        return n;
    }
    std::uint32_t next_state() { return static_cast<std::uint32_t>(rng()); }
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
            const std::vector<int> sa = hostile_bits(rng, n), sb = hostile_bits(rng, n);
            std::vector<int> a(n + 1, 7), b(n + 1, 7), ra(n + 1, 7), rb(n + 1, 7);
            draw_lanes::pair_pass pass{};
            pass.source_a = sa.data();
            pass.source_b = sb.data();
            pass.a = a.data();
            pass.b = b.data();
            pass.n = n;
            pass.swaps = round % 3 != 2;
            pass.swap_state = next_state();
            pass.flip_a_state = next_state();
            pass.flip_b_state = next_state();
            pass.flip_a_below = some_count();
            pass.flip_b_below = some_count();
            draw_lanes::pass_pair(GetParam(), pass);
            pass.a = ra.data();
            pass.b = rb.data();
            reference_pair(pass);
            ASSERT_EQ(a, ra);
            ASSERT_EQ(b, rb) << "and nothing past the n bits is written";
            /* In place: the offspring are their own sources. */
            std::vector<int> x = sa, y = sb;
            pass.source_a = pass.a = x.data();
            pass.source_b = pass.b = y.data();
            draw_lanes::pass_pair(GetParam(), pass);
            ASSERT_EQ(x, std::vector<int>(ra.begin(), ra.begin() + n));
            ASSERT_EQ(y, std::vector<int>(rb.begin(), rb.begin() + n));
        }
    }
}

TEST_P(Passes, FlipsAndCoinsEqualTheDrawsOneByOne) {
    for (int n : lengths()) {
        SCOPED_TRACE("n " + std::to_string(n));
        const std::uint32_t state = next_state();
        const int below = some_count();
        std::vector<int> bits = hostile_bits(rng, n);
        std::vector<int> expected = bits;
        std::uint32_t s = state;
        for (int &bit : expected) {
            s = step(s);
            if (scaled_real(value(s), 1.0) < below / 32768.0)
                bit = flipped(bit);
        }
        bits.push_back(7);
        expected.push_back(7);
        draw_lanes::flip_bits(GetParam(), bits.data(), n, state, below);
        ASSERT_EQ(bits, expected);

        std::vector<int> coins(n + 1, 7), drawn(n + 1, 7);
        s = state;
        for (int i = 0; i < n; ++i) {
            s = step(s);
            drawn[i] = scaled_int(value(s), 2);
        }
        draw_lanes::coin_bits(GetParam(), coins.data(), n, state);
        ASSERT_EQ(coins, drawn);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, Passes,
                         ::testing::Values(draw_lanes::isa_plain, draw_lanes::isa_avx2,
                                           draw_lanes::isa_avx512),
                         [](const auto &info) {
                             return std::string(draw_lanes::isa_name(info.param));
                         });

} // namespace
