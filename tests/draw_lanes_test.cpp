/*
** The fast paths of the per-bit operators against plain references written one draw at a
** time: the integer flip count against the drand comparison for every draw, every pass of
** every instruction set the host runs (each called directly, not only the one chosen), and
** whole variations in one pass per pair against the plain variator of reference.h, which
** varies one step after the other.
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
#include "reference.h"
#include "test_util.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

namespace {

using namespace random_draws;
using namespace test_util;

/* ---------------------------------------------------------------- the draw's arithmetic */

TEST(FlipThreshold, EqualsTheDrandComparisonForEveryDraw) {
    // These values lie off the grid built below. No draw is below zero, a negative number or a
    // NaN, so none may count there; every draw is below 1.5 and infinity; only a draw that scales
    // to exactly 0 is below the smallest positive double.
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
    // Each k / 32768 is exact in a double, and its two neighbours catch a count that rounds the
    // wrong way. If draw r scales to r / 32768, then 3 / 32768 admits draws 0, 1 and 2, and the
    // next double above it admits draw 3 as well.
    for (int k = 0; k <= draw_range; ++k) {
        const double p = k / 32768.0;
        probabilities.push_back(p);
        probabilities.push_back(std::nextafter(p, -1.0));
        probabilities.push_back(std::nextafter(p, 2.0));
    }
    // The scaled draws do not depend on the probability, so they are worked out once and reused
    // for each of the many probabilities.
    std::vector<double> drawn(draw_range);
    for (int r = 0; r < draw_range; ++r)
        drawn[r] = scaled_real(r, 1.0);
    long mismatches = 0;
    for (double p : probabilities) {
        const int below = flip_threshold(p);
        long wrong = 0;
        for (int r = 0; r < draw_range; ++r)
            wrong += (r < below) != (drawn[r] < p);
        // The counter goes up once per wrong probability, however many draws disagree, and only
        // the first five are printed. The rest still fail the final check.
        if (wrong != 0 && mismatches++ < 5)
            ADD_FAILURE() << "probability " << p << " count " << below;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Coin, EqualsIrandOfTwoForEveryDraw) {
    // All 65536 upper halves are tried, each with one lower half spread by the multiplication, so
    // a coin that let the low bits leak in would likely show. For high = 1 the low half is 40503,
    // for high = 2 it is 81006 mod 65536 = 15470.
    for (std::uint32_t high = 0; high < 65536; ++high) {
        const std::uint32_t state = high << 16 | (high * 40503u & 0xFFFFu);
        ASSERT_EQ(coin(state), scaled_int(value(state), 2) == 1) << state;
    }
}

TEST(Jump, EqualsStepsOneByOne) {
    std::uint32_t state = 12345u;
    std::uint32_t stepped = state;
    // The comparison comes before the step, so k = 0 checks that a jump of nothing leaves the
    // state as it is.
    for (std::uint64_t k = 0; k <= 3000; ++k) {
        ASSERT_EQ(jump_of(k).apply(state), stepped) << k;
        stepped = step(stepped);
    }
}

/* ---------------------------------------------------------------- passes */

int flipped(int bit) { return bit == 0 ? 1 : 0; }

// The swap and the two flips each have their own stream, and all three step once per bit even when
// swaps is off or a count is 0. Bit i therefore always uses draw i + 1 of its stream, whatever the
// other settings are.
void reference_pair(const draw_lanes::pair_pass &p) {
    std::uint32_t s = p.swap_state, fa = p.flip_a_state, fb = p.flip_b_state;
    for (int i = 0; i < p.n; ++i) {
        s = step(s);
        fa = step(fa);
        fb = step(fb);
        // The swap comes before the flips, so a flip belongs to the offspring and not to the
        // source. With x = 1, y = 0, a swap and a flip of a only, a gets the flipped 0, which is
        // 1, and b gets 1.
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
        // Three values of r in 64 give an odd value, the others the parity of r. A pass that
        // flipped by exclusive or would turn 2 into 3, where the rule of flipped gives 0.
        const unsigned r = rng() % 64;
        b = r == 0 ? -1 : r == 1 ? 2 : r == 2 ? std::numeric_limits<int>::min() : int(r % 2);
    }
    return bits;
}

// Runs the same checks on each instruction set. GoogleTest builds a new fixture for every test, so
// the generator restarts from its fixed seed and each set meets the same data; a skip in SetUp
// keeps the test body from running on a host without the set.
class Passes : public ::testing::TestWithParam<draw_lanes::isa> {
  protected:
    void SetUp() override {
        if (!draw_lanes::host_runs(GetParam()))
            GTEST_SKIP() << "the host does not run " << draw_lanes::isa_name(GetParam());
    }
    std::mt19937 rng{20261224};
    // Every length from 0 to 70 covers each possible remainder after blocks of 8 or 16 ints, the
    // empty string included. The larger ones sit around 128 or make the main loop run long.
    std::vector<int> lengths() {
        std::vector<int> n;
        for (int i = 0; i <= 70; ++i)
            n.push_back(i);
        for (int i : {127, 128, 129, 1000, 1001, 4099})
            n.push_back(i);
        return n;
    }
    std::uint32_t next_state() { return static_cast<std::uint32_t>(rng()); }
    // Six picks in eight take a fixed count: 0 flips nothing, 32768 flips every bit, and 32767
    // spares only the draw 32767. The other two take any count from 0 to 32768.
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
            // Each output has one element more than the pass may write. The 7 in it must survive,
            // which the comparison of whole vectors checks.
            std::vector<int> a(n + 1, 7), b(n + 1, 7), ra(n + 1, 7), rb(n + 1, 7);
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
            // The reference gets the same sources, states and counts; only the outputs are
            // redirected.
            pass.a = ra.data();
            pass.b = rb.data();
            reference_pair(pass);
            ASSERT_EQ(a, ra);
            ASSERT_EQ(b, rb) << "and nothing past the n bits is written";
            /* In place: the offspring are their own sources. */
            std::vector<int> x = sa, y = sb;
            // Both pointers of a pair now name one buffer, so a pass that stored a bit before
            // reading its partner would spoil the swap. These buffers hold exactly n ints, so the
            // expected values drop the guard element.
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
            // The expected flips go through the real-number comparison rather than the integer
            // count. Dividing by 32768 is exact, so the probability stands for precisely that
            // count.
            if (scaled_real(value(s), 1.0) < below / 32768.0)
                bit = flipped(bit);
        }
        // The guard is added only after the expected flips are made, so that the loop above does
        // not draw for it.
        bits.push_back(7);
        expected.push_back(7);
        draw_lanes::flip_bits(GetParam(), bits.data(), n, state, below);
        ASSERT_EQ(bits, expected);

        std::vector<int> coins(n + 1, 7), drawn(n + 1, 7);
        // The coins start again from the state the flips started from, since each pass takes its
        // start as an argument.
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
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ from each other.
                             return std::string(draw_lanes::isa_name(info.param));
                         });

/* ---------------------------------------------------------------- whole variations */

class Variations : public ::testing::Test {
  protected:
    // The order of the members matters: cwd is built from dir, so dir has to come first, and it is
    // destroyed after cwd.
    TempDir dir;
    ScopedChdir cwd{dir.path()};
    std::mt19937 rng{1224};

    void SetUp() override {
        // The population and the parameters are process-wide, so they are cleared both before and
        // after each test; otherwise one test's individuals would take part in the next.
        form_file_names(dir.file("param").c_str(), dir.file("ex_").c_str());
        clear_population();
        reset_common_parameters();
        reset_local_parameters();
    }
    void TearDown() override {
        clear_population();
        reset_common_parameters();
        reset_local_parameters();
    }
    /* The settings of a variation as the reference holds them, written where the program
       reads them. */
    static void set_parameters(const reference::parameters &p) {
        write_file(cfg_file(), "alpha " + std::to_string(p.alpha) + " mu " + std::to_string(p.mu) +
                                   " lambda " + std::to_string(p.lambda) + " dim " +
                                   std::to_string(p.dimension));
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_EQ(read_common_parameters(), 0);
        char text[512];
        // Seventeen significant digits bring a double back unchanged. With six decimals 1.0 / 3
        // would be read as 0.333333, and the program and the reference could then decide
        // differently on the same draw.
        std::snprintf(text, sizeof text,
                      "seed %u length %d maxgen 100 outputfile out.txt mutation_type %d "
                      "recombination_type %d mutation_probability %.17g "
                      "recombination_probability %.17g bit_turn_probability %.17g",
                      p.seed, p.length, p.mutation_type, p.recombination_type,
                      p.mutation_probability, p.recombination_probability, p.bit_turn_probability);
        write_file(parameter_file(), text);
    }
    /* The reference holding the program's population, identities included, and its settings. */
    static void copy_population(reference::variator &model, const reference::parameters &p) {
        model.params = p;
        for (int id = get_first(); id != -1; id = get_next(id)) {
            /* Identities handed out in order and none freed: no stack to copy. */
            ASSERT_EQ(id, model.last_identity + 1);
            const individual *ind = get_individual(id);
            model.live[id] = {std::vector<int>(ind->bits, ind->bits + ind->bit_count), ind->f1,
                              ind->f2};
            // The last identity is carried over so that the reference numbers its offspring on
            // from the same place, which lets the identities be compared directly.
            model.last_identity = id;
        }
    }
    double some_probability() {
        const double p[] = {1.0, 0.5, 0.0, -1.0, 0.9};
        return p[rng() % 5];
    }
};

/*
** Random settings, populations with one length or two (a restart with another length keeps
** the individuals made before it), parents listed in any order and more than once.
*/
TEST_F(Variations, OnePassPerPairEqualsTheVariationStepAfterStep) {
    for (int round = 0; round < 80; ++round) {
        clear_population();
        const int mu = 1 + static_cast<int>(rng() % 9);
        // About a third of the rounds use a length from 0 to 4, where crossover and mutation have
        // little or no room; the others go up to 299.
        const int length = static_cast<int>(rng() % 3 == 0 ? rng() % 5 : rng() % 300);
        // Type 2, the per-bit operators, has three chances in seven. Type 3 is no operator, so a
        // round that selects it is expected to fail in both variators.
        const int types[] = {0, 1, 2, 2, 2, 1, 3};
        reference::parameters p;
        p.alpha = p.mu = p.lambda = mu;
        p.dimension = 2;
        p.seed = 7;
        p.recombination_type = types[rng() % 7];
        p.mutation_type = types[rng() % 7];
        p.recombination_probability = some_probability();
        p.mutation_probability = some_probability();
        // The added 1 keeps the division defined when the length is 0.
        const double bit_turns[] = {1.0 / (length + 1), 0.5, 0.0, 1.0, 0.01};
        p.bit_turn_probability = bit_turns[rng() % 5];
        SCOPED_TRACE("round " + std::to_string(round) + " mu " + std::to_string(mu) + " length " +
                     std::to_string(length) + " types " + std::to_string(p.recombination_type) +
                     "/" + std::to_string(p.mutation_type));
        // The first initialize uses the length or the length plus 17, the second the length
        // itself, so about half the rounds mix two lengths. The last setting written is also the
        // one the reference receives.
        p.length = length + static_cast<int>(rng() % 2) * 17;
        set_parameters(p);
        ASSERT_EQ(initialize(), 0);
        p.length = length;
        set_parameters(p);
        ASSERT_EQ(initialize(), 0);
        reference::variator model;
        copy_population(model, p);
        // Stops the round if one of the helpers above failed, since their assertions return only
        // from themselves.
        ASSERT_FALSE(HasFatalFailure());
        std::vector<int> parents(static_cast<std::size_t>(mu));
        // The two initializations give 2 * mu individuals with identities from 0, so each parent
        // drawn here exists. Nothing prevents repeats.
        for (int &parent : parents)
            parent = static_cast<int>(rng() % (2 * mu));
        const std::uint32_t seed = static_cast<std::uint32_t>(rng());
        // Both generators are seeded only now, because making the population uses up draws of the
        // program's generator.
        seed_random(seed);
        model.seed(seed);
        std::vector<int> expected_offspring;
        const int expected = model.variation(parents, expected_offspring);

        std::vector<int> offspring(static_cast<std::size_t>(mu), -1);
        ASSERT_EQ(variation(parents.data(), offspring.data()), expected);
        if (expected != 0)
            continue; /* where a failure leaves each copy is held by the tests of variation */
        // Equal next draws show that both sides used up the same number of draws, which equal
        // offspring alone would not prove.
        EXPECT_EQ(next_random(), model.next_random())
            << "the generator stands where the reference's does";
        // This has to stop the test on a difference, because the loop below looks up the
        // reference's copies by the program's identities.
        ASSERT_EQ(offspring, expected_offspring);
        for (int j = 0; j < mu; ++j) {
            const individual *child = get_individual(offspring[j]);
            ASSERT_NE(child, nullptr);
            const reference::individual &copy = model.live.at(offspring[j]);
            ASSERT_EQ(std::vector<int>(child->bits, child->bits + child->bit_count), copy.bits)
                << "offspring " << j;
            EXPECT_EQ(child->f1, copy.f1) << "offspring " << j;
            EXPECT_EQ(child->f2, copy.f2) << "offspring " << j;
        }
    }
}

} // namespace
