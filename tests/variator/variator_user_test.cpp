/*
** The bit-string problem side, in process: the generator, the local parameter file, the
** individuals, the variation operators with their order of draws, the hooks and the output file.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>

#include "error_log.h"
#include "local_setting.h"
#include "modules.h"
#include "operator_table.h"
#include "reference.h"
#include "test_util.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

using test_util::exact;
using test_util::local_setting;
using test_util::read_file;
using test_util::ScopedChdir;
using test_util::TempDir;
using test_util::write_file;

/*
** Replaces the weak definition the program ships, so that the tests can see that an attempt
** allocates at all: a leak check that measures an attempt which allocates nothing proves nothing.
*/
static long allocation_calls;

// The count goes up before malloc is called, so a failed request is counted too.
// VariateThatIsNotReadyDoesNotGrowMemory takes the difference of two readings of the counter. The
// count is not reset between tests, so a single reading says nothing about one test.
void *allocate_bytes(std::size_t bytes) {
    ++allocation_calls;
    return std::malloc(bytes);
}

namespace {

/* The first values of the generator for seed 1, worked out by hand from its recurrence. */
const int seed1_values[] = {41, 18467, 6334, 26500, 19169, 15724};

/* The bits one int each, as the plain reference holds them. */
std::vector<int> unpacked(const individual *ind) {
    std::vector<int> bits;
    for (int i = 0; i < ind->bit_count; ++i)
        bits.push_back(bit_of(ind, i));
    return bits;
}

// Bit 0 becomes the first character, so the strings in the tests read in bit order: in "0110" bits
// 1 and 2 are set. An individual without bits gives the empty string.
std::string bits_of(const individual *ind) {
    std::string out;
    for (int i = 0; i < ind->bit_count; ++i)
        out += static_cast<char>('0' + bit_of(ind, i));
    return out;
}

using individual_ptr = std::unique_ptr<individual, decltype(&free_individual)>;

/* The draws an operation made since the generator was seeded with seed: the position in the
   sequence of seed of the next two values. */
int draws_since(std::uint32_t seed) {
    // Two consecutive values are taken because a single 15-bit value can turn up again at many
    // positions. After no draws with seed 1 the pair is 41, 18467, which matches on the first pass
    // and gives 0. The search reseeds the generator and leaves it two values past the match, so a
    // test that needs the generator's position afterwards has to seed again.
    const int first = next_random();
    const int second = next_random();
    seed_random(seed);
    int previous = next_random();
    // The bound ends the search when the pair is not met, as when the wrong seed was passed. The
    // -1 that follows can equal no real count, so the caller's comparison fails instead of the
    // loop running on.
    for (int made = 0; made < 10000; ++made) {
        int current = next_random();
        if (previous == first && current == second)
            return made;
        previous = current;
    }
    return -1;
}

std::string user_assertion(const std::string &text) {
    return test_util::assertion_regex(text, "variator_user.cpp");
}

// Gives each test a directory of its own as working directory and modules reset before and after.
// The helpers form a chain: the common parameters must be set before the local ones, which are
// refused or accepted by mu, lambda and dim, and the local ones before an individual is made,
// since they fix its length.
class UserSide : public ::testing::Test {
  protected:
    // The directory must be declared before cwd, which is initialised from its path. Members are
    // destroyed in reverse order, so cwd goes first and the directory after it.
    TempDir dir;
    ScopedChdir cwd{dir.path()};

    /* Whole paths, which the heap test of the hooks was written against: with short relative
       names it sees the heap in use move by one small block at some build paths. */
    void SetUp() override { test_util::reset_modules(dir.file("param"), dir.file("ex_")); }
    void TearDown() override { test_util::reset_modules(dir.file("param"), dir.file("ex_")); }

    // The modules keep what is read here in process-wide state, so a test may call this again
    // midway to change the dimension or mu under individuals and local parameters that already
    // exist.
    static void set_common(int alpha, int mu, int lambda, int dim) {
        write_file(cfg_file(), test_util::cfg_text(alpha, mu, lambda, dim));
        read_common_parameters();
    }
    // Gives 0 when the setting is taken and 1 when the common parameters rule it out. A malformed
    // text does not return at all: the process ends with exit code 3, so such texts belong inside
    // EXPECT_EXIT.
    static int read_local(const std::string &text) {
        write_file(parameter_file(), text);
        return read_local_parameters();
    }
    static void set_local(const local_setting &setting) {
        ASSERT_EQ(read_local(setting.text()), 0);
    }

    /* An individual of the current length with the given bits, its objectives evaluated. */
    static individual_ptr make(const std::string &bits) {
        // The length comes from the local parameters last read, and bits must not be longer than
        // that. Creating the individual uses up one draw per bit although the bits are then
        // overwritten, so tests that count draws seed the generator after calling this.
        individual_ptr ind(new_random_individual(), &free_individual);
        for (std::size_t i = 0; i < bits.size(); ++i)
            set_bit(ind.get(), static_cast<int>(i), bits[i] - '0');
        // The objectives set at creation belong to the random bits, so they have to be computed
        // again once the wanted bits are in place.
        ind->f1 = eval_f1(ind.get());
        ind->f2 = eval_f2(ind.get());
        return ind;
    }
    // The release hands the individual over to the population; keeping the unique_ptr as owner
    // would free it a second time. The result is the identity it was given, counted from 0 in an
    // empty population.
    static int add(const std::string &bits) { return add_individual(make(bits).release()); }

    /* Each log entry as "unit: message", after checking its date and line fields. */
    static std::vector<std::string> log_entries() {
        return test_util::log_entries(test_util::error_log_name);
    }
};

using Strings = std::vector<std::string>;

/* ---------------------------------------------------------------- random draws */

TEST(Generator, SequencesAreFixedBitForBit) {
    // The first value for seed 1 can be checked by hand: 1 * 214013 + 2531011 = 2745024, and bits
    // 16 to 30 of that are 41. For seed 0 the state becomes 2531011, which gives 38.
    seed_random(1);
    for (int expected : seed1_values)
        EXPECT_EQ(next_random(), expected);
    seed_random(0);
    for (int expected : {38, 7719, 21238, 2437})
        EXPECT_EQ(next_random(), expected);
    /* The largest seed wraps around: (2^32 - 1) * 214013 + 2531011 mod 2^32 = 2316998. */
    seed_random(UINT32_MAX);
    // The product does not fit in 32 bits, so this holds only if the state is unsigned and wraps.
    // The shift gives 35.
    EXPECT_EQ(next_random(), 2316998 >> 16);
}

TEST(Generator, SeedingAgainRepeatsTheWholeSequence) {
    seed_random(12345);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i)
        first.push_back(next_random());
    seed_random(12345);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(next_random(), first[i]) << "value " << i;
}

TEST(Generator, IrandTruncatesTheDoubleProduct) {
    seed_random(1);
    // A bound of 0 or 1 leaves just one possible result, yet each call must still take a value. If
    // irand returned early, the sequence of the following operations would shift, and the next
    // value here would be 41 instead of 6334.
    EXPECT_EQ(irand(0), 0); /* 41 */
    EXPECT_EQ(irand(1), 0); /* 18467: still used up */
    EXPECT_EQ(next_random(), 6334);

    seed_random(1);
    EXPECT_EQ(irand(2), 0); /* 41 < 16384 */
    EXPECT_EQ(irand(2), 1); /* 18467 >= 16384 */

    /* Products beyond 32 bits: the product is formed in double, not in int. */
    seed_random(1);
    // The expected product is formed in long long: 41 * 2147483647 is about 8.8e10, and dividing
    // by 32768 and truncating gives 2686975. The second product, 18467 * 200000 = 3693400000, is
    // also past INT_MAX and gives 112713.
    EXPECT_EQ(irand(INT_MAX), 41LL * INT_MAX / 32768);
    EXPECT_EQ(irand(200000), 18467LL * 200000 / 32768);

    /* A negative bound truncates toward zero: 41 * -10 / 32768 is -0.0125, 18467 gives -5.6. */
    seed_random(1);
    EXPECT_EQ(irand(-10), 0);
    EXPECT_EQ(irand(-10), -5);
}

TEST(Generator, DrandScalesTheValueInDouble) {
    seed_random(1);
    EXPECT_EQ(drand(1.0), 41 / 32768.0);
    EXPECT_EQ(drand(3.0), 18467 * 3.0 / 32768.0);

    /* Seeds whose first state has the value 0, and 32767, in bits 16 to 30. */
    seed_random(2708534849u);
    EXPECT_EQ(drand(1.0), 0.0);
    seed_random(4028364353u);
    double largest = drand(1.0);
    EXPECT_EQ(largest, 32767 / 32768.0);
    // Because the largest value stays below 1, irand with a positive bound n gives at most n - 1.
    // The operators rely on that when they use the result as a bit position.
    EXPECT_LT(largest, 1.0);
}

/* ---------------------------------------------------------------- local parameter file */

class LocalParameters : public UserSide {
  protected:
    // The base must run first, since it resets the modules and would wipe out the common
    // parameters. The values chosen, mu equal to lambda and two objectives, pass the refusals, so
    // that a test reaches the parameter text itself.
    void SetUp() override {
        UserSide::SetUp();
        set_common(2, 2, 2, 2);
    }
};

TEST_F(LocalParameters, ReadsTheNinePairsAndSeedsTheGenerator) {
    local_setting setting;
    // The path lies in a directory that nobody has created, and reading still succeeds without a
    // log entry. Seed 0 is a seed like any other: it gives 38 first, not the 41 of the default
    // seed 1.
    setting.set("seed", "0").set("length", "7").set("maxgen", "-3").set("outputfile", "o/p.txt");
    ASSERT_EQ(read_local(setting.text()), 0);
    EXPECT_EQ(length(), 7);
    EXPECT_EQ(maxgen(), -3);
    EXPECT_STREQ(outputfile(), "o/p.txt");
    EXPECT_EQ(next_random(), 38);
    EXPECT_TRUE(log_entries().empty());
}

TEST_F(LocalParameters, LayoutOfTheWordsIsFree) {
    local_setting setting;
    setting.set("seed", "5").set("length", "9").set("maxgen", "12");
    for (const std::string &text : {setting.text(" ", " "), setting.text("\n", "\n"),
                                    setting.text("\t\t", "\n\n  "), setting.text() + "rest"}) {
        // Without the reset, the values left by the previous layout would satisfy the checks even
        // if this layout were not read at all.
        reset_local_parameters();
        ASSERT_EQ(read_local(text), 0) << text;
        EXPECT_EQ(length(), 9);
        EXPECT_EQ(maxgen(), 12);
        EXPECT_STREQ(outputfile(), "out.txt");
        // The first value of seed 5 is taken as the expected one, which also moves the generator
        // on. The second reading must then seed again for the same value to come back.
        seed_random(5);
        int expected = next_random();
        ASSERT_EQ(read_local(text), 0);
        EXPECT_EQ(next_random(), expected);
    }
}

/* A refused setting is turned down before the file is read: its content does not matter. */
TEST_F(LocalParameters, RefusalsComeFirstAndChangeNothing) {
    struct refusal {
        int mu, lambda, dim;
        Strings log;
    };
    // A dimension of 1 is accepted, so the third case gets as far as the comparison of mu and
    // lambda. The fourth breaks both rules and logs just the dimension, which fixes the order of
    // the two checks.
    const refusal cases[] = {
        {2, 2, 3, {"variator_user.cpp: can't handle that dimension"}},
        {4, 6, 2, {"variator_user.cpp: can't handle mu != lambda"}},
        {6, 4, 1, {"variator_user.cpp: can't handle mu != lambda"}},
        {4, 6, 3, {"variator_user.cpp: can't handle that dimension"}},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE("mu " + std::to_string(c.mu) + " lambda " + std::to_string(c.lambda) +
                     " dim " + std::to_string(c.dim));
        seed_random(5);
        next_random();
        // The second value of seed 5 is the witness. After the accepted reading below one value is
        // used up, so an untouched generator gives this one next, while a generator seeded again
        // would give the first value.
        const int second = next_random();

        // The log is appended to across the cases, so it is removed here to leave just the entries
        // of the case at hand.
        std::remove("vadrun_error.log");
        set_common(2, 2, 2, 2);
        local_setting setting;
        setting.set("seed", "5").set("length", "7").set("maxgen", "9").set("outputfile", "a");
        ASSERT_EQ(read_local(setting.text()), 0);
        next_random();

        set_common(2, c.mu, c.lambda, c.dim);
        // This text would end the process at the first keyword check if it were parsed. A return
        // value of 1 therefore shows that the refusal came before the parsing.
        EXPECT_EQ(read_local("not a parameter file"), 1);
        EXPECT_EQ(log_entries(), c.log);
        EXPECT_EQ(length(), 7);
        EXPECT_EQ(maxgen(), 9);
        EXPECT_STREQ(outputfile(), "a");
        EXPECT_EQ(next_random(), second) << "the generator was seeded again";
    }
}

TEST_F(LocalParameters, MissingValueKeepsThePreviousValue) {
    /* At the first reading the previous value is zero: seed 0 gives 38 first. */
    local_setting setting;
    std::string text = setting.text();
    // With the number gone, the conversion of the seed meets the word "length" and fails without
    // using it up. That word is then read as the next keyword, so the reader stays in step and the
    // seed keeps its old value.
    text.replace(text.find("seed 1"), 6, "seed");
    ASSERT_EQ(read_local(text), 0);
    EXPECT_EQ(next_random(), 38);

    setting.set("maxgen", "9").set("length", "6");
    ASSERT_EQ(read_local(setting.text()), 0);
    text = setting.text();
    // After the number is removed, "outputfile" follows "maxgen" directly and is left for the next
    // keyword check. The previous accepted reading set 9 and 6, and these must survive.
    text.replace(text.find("maxgen 9"), 8, "maxgen");
    text.replace(text.find("length 6"), 8, "length");
    ASSERT_EQ(read_local(text), 0);
    EXPECT_EQ(maxgen(), 9);
    EXPECT_EQ(length(), 6);
}

TEST_F(LocalParameters, ValuesTheReaderTakesWithoutComplaint) {
    const std::string long_path = std::string(300, 'p');
    struct accepted {
        const char *keyword;
        std::string value;
    };
    // Operator types such as 7 and -1 are taken here, since a type is looked up only when an
    // operator is about to act. The integers are the ends of their ranges: 4294967295 is the
    // largest 32-bit unsigned value, and the two maxgen values are INT_MIN and INT_MAX.
    const accepted cases[] = {
        {"seed", "4294967295"},
        {"seed", "+7"},
        {"length", "0"},
        {"maxgen", "-2147483648"},
        {"maxgen", "2147483647"},
        {"mutation_type", "7"},
        {"recombination_type", "-1"},
        {"mutation_probability", "-1.5E-1"},
        {"outputfile", long_path},
        {"outputfile", std::string(127, 'q')},
        {"bit_turn_probability", "1"},
        {"recombination_probability", "+.5e+1"},
    };
    for (const accepted &c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + c.value);
        EXPECT_EQ(read_local(local_setting().set(c.keyword, c.value).text()), 0);
    }
    EXPECT_TRUE(log_entries().empty());

    // The loop shows just that the values are accepted. These readings show that two of the
    // extreme ones are also stored whole, the path with its 300 characters and INT_MIN with its
    // sign.
    ASSERT_EQ(read_local(local_setting().set("outputfile", long_path).text()), 0);
    EXPECT_EQ(outputfile(), long_path);
    ASSERT_EQ(read_local(local_setting().set("maxgen", "-2147483648").text()), 0);
    EXPECT_EQ(maxgen(), INT_MIN);
}

/* The last value is read by a conversion that may fail; only the end of the file stops it. */
TEST_F(LocalParameters, WordInPlaceOfTheLastValueKeepsItsValue) {
    // A failed conversion of "abc" differs from reaching the end of the file, and only the latter
    // is checked after the last keyword. As no keyword follows that could stumble over the
    // leftover word, the reading succeeds.
    ASSERT_EQ(read_local(local_setting().set("bit_turn_probability", "abc").text()), 0);
    individual_ptr ind = make("0000");
    seed_random(1);
    ASSERT_EQ(independent_bit_mutation(ind.get()), 0);
    EXPECT_EQ(bits_of(ind.get()), "0000") << "bit_turn_probability is still zero";

    set_local(local_setting().set("bit_turn_probability", "1.0"));
    ASSERT_EQ(read_local(local_setting().set("bit_turn_probability", "abc").text()), 0);
    // The largest draw is 32767 / 32768, so with a probability of 1.0 each draw lies below it and
    // all four bits flip. No seeding is needed for that.
    ASSERT_EQ(independent_bit_mutation(ind.get()), 0);
    EXPECT_EQ(bits_of(ind.get()), "1111") << "bit_turn_probability is still 1.0";
}

using LocalParameterDeathTest = LocalParameters;

TEST_F(LocalParameterDeathTest, MissingFileStopsBeforeTheRefusals) {
    // These values break both refusal rules, and no parameter file has been written in the fresh
    // directory. That the process ends instead of returning 1 shows that the file is opened before
    // the refusals are looked at, though its content is read after them.
    set_common(2, 4, 6, 3);
    EXPECT_EXIT(read_local_parameters(), ::testing::ExitedWithCode(3),
                user_assertion("fp != NULL"));
}

/* Each keyword in turn spelt with a capital letter: the check of that position stops. */
TEST_F(LocalParameterDeathTest, EveryKeywordIsCheckedExactly) {
    const local_setting reference;
    for (std::size_t k = 0; k < reference.pairs.size(); ++k) {
        local_setting spoilt = reference;
        std::string &keyword = spoilt.pairs[k].first;
        // The expected text has to be built before the keyword is spoilt, because the assertion
        // quotes the right spelling. The keyword variable is a reference into the setting, so the
        // next statement changes the text that is read.
        const std::string expected = "strcmp(str, \"" + keyword + "\") == 0";
        keyword[0] = static_cast<char>(keyword[0] - 'a' + 'A');
        SCOPED_TRACE(keyword);
        // The statement runs in a child process, so neither the exit nor the values read before it
        // touch the state of this process, and the loop can go on with the next keyword.
        EXPECT_EXIT(read_local(spoilt.text()), ::testing::ExitedWithCode(3),
                    user_assertion(expected));
    }
}

// One text that must end the process. The name becomes part of the test's name and so may hold
// only letters, digits and underscores; the condition is the source text of the assertion expected
// to stop the reading.
struct fatal_file {
    const char *name;
    std::string text;
    const char *condition;
};

class LocalParameterFileDeathTest : public LocalParameters,
                                    public ::testing::WithParamInterface<fatal_file> {};

TEST_P(LocalParameterFileDeathTest, StopsAtTheNamedCheck) {
    EXPECT_EXIT(read_local(GetParam().text), ::testing::ExitedWithCode(3),
                user_assertion(GetParam().condition));
}

/* The text of a setting cut right after the given word. */
std::string cut_after(const std::string &word) {
    std::string text = local_setting().text();
    // The search includes the blank after the word, but the cut falls before it, so the text ends
    // with the keyword itself. The word must be a keyword of the default setting.
    return text.substr(0, text.find(word + " ") + word.size());
}

std::string with(const char *keyword, const std::string &value) {
    return local_setting().set(keyword, value).text();
}

/* A file with the first pair dropped, so it begins with "length". */
std::string without_seed() {
    std::string text = local_setting().text();
    return text.substr(text.find('\n') + 1);
}

// Apart from the range checks, a bad value shows up one step late. "four" is not taken as a length
// and is then compared with "maxgen". With an empty path the reader takes the word "mutation_type"
// as the path and compares that keyword's value with "mutation_type". A file that ends after
// "maxgen" is stopped at the following keyword, and just the last value has a check for the end of
// the file. A seed of -1 must not turn into 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Files, LocalParameterFileDeathTest,
    ::testing::Values(
        fatal_file{"Empty", "", "strcmp(str, \"seed\") == 0"},
        fatal_file{"BeginsWithLength", without_seed(), "strcmp(str, \"seed\") == 0"},
        fatal_file{"OverlongKeyword", "seed" + std::string(200, 'x') + " 1",
                   "strcmp(str, \"seed\") == 0"},
        fatal_file{"EndsAfterMaxgen", cut_after("maxgen"), "strcmp(str, \"outputfile\") == 0"},
        fatal_file{"EndsAfterLastKeyword", cut_after("bit_turn_probability"), "result != EOF"},
        fatal_file{"WordForLength", with("length", "four"), "strcmp(str, \"maxgen\") == 0"},
        fatal_file{"WordForMutationProbability", with("mutation_probability", "high"),
                   "strcmp(str, \"recombination_probability\") == 0"},
        fatal_file{"NoOutputPath", with("outputfile", ""), "strcmp(str, \"mutation_type\") == 0"},
        fatal_file{"NegativeLength", with("length", "-1"), "length >= 0"},
        fatal_file{"LengthBeyondInt", with("length", "2147483648"), "length fits in int"},
        fatal_file{"MaxgenBeyondInt", with("maxgen", "-2147483649"), "maxgen fits in int"},
        fatal_file{"MutationTypeBeyondInt", with("mutation_type", "99999999999"),
                   "mutation_type fits in int"},
        fatal_file{"RecombinationTypeBeyondInt", with("recombination_type", "4294967296"),
                   "recombination_type fits in int"},
        fatal_file{"SeedBeyondUnsigned", with("seed", "4294967296"), "seed fits in unsigned int"},
        fatal_file{"NegativeSeed", with("seed", "-1"), "seed fits in unsigned int"}),
    [](const ::testing::TestParamInfo<fatal_file> &info) { return std::string(info.param.name); });

/* ---------------------------------------------------------------- individuals */

class Individuals : public UserSide {
  protected:
    // No local parameters are read here: the tests differ in the length they need and set it
    // before making an individual.
    void SetUp() override {
        UserSide::SetUp();
        set_common(2, 2, 2, 2);
    }
};

TEST_F(Individuals, NewIndividualDrawsItsBitsFirstToLast) {
    set_local(local_setting().set("length", "6"));
    individual_ptr ind(new_random_individual(), &free_individual);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->bit_count, 6);
    // Each bit is irand(2), so it is 1 from 16384 upwards: 41 gives 0, 18467 gives 1, 6334 gives
    // 0, 26500 and 19169 give 1, 15724 gives 0.
    EXPECT_EQ(bits_of(ind.get()), "010110"); /* 41 18467 6334 26500 19169 15724 */
    // The objectives are the length less a count. "010110" has no leading one, so f1 is 6 - 0, and
    // one trailing zero, so f2 is 6 - 1.
    EXPECT_EQ(ind->f1, 6.0);
    EXPECT_EQ(ind->f2, 5.0);
    EXPECT_EQ(draws_since(1), 6);
}

TEST_F(Individuals, ObjectivesCountLeadingOnesAndTrailingZeros) {
    set_local(local_setting().set("length", "5"));
    struct objectives {
        const char *bits;
        int f1, f2;
    };
    // The uniform strings are the edge cases where a count covers the whole string: "11111" has
    // five leading ones and f1 is 0, "00000" has five trailing zeros and f2 is 0. In "11001" the
    // last one must not be counted, since a zero comes before it, so f1 is 5 - 2 = 3.
    for (const objectives &c :
         {objectives{"11111", 0, 5}, objectives{"00000", 5, 0}, objectives{"10000", 4, 1},
          objectives{"01010", 5, 4}, objectives{"11001", 3, 5}, objectives{"01100", 5, 3}}) {
        individual_ptr ind = make(c.bits);
        EXPECT_EQ(eval_f1(ind.get()), c.f1) << c.bits;
        EXPECT_EQ(eval_f2(ind.get()), c.f2) << c.bits;
    }
}

TEST_F(Individuals, EmptyStringHasNoBitsAndZeroObjectives) {
    set_local(local_setting().set("length", "0"));
    // Creation must succeed with no bits at all: a null result would be taken for a failed
    // allocation. With nothing to draw, the generator stays where the seed put it.
    individual_ptr ind(new_random_individual(), &free_individual);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->bit_count, 0);
    EXPECT_EQ(ind->f1, 0.0);
    EXPECT_EQ(ind->f2, 0.0);
    EXPECT_EQ(draws_since(1), 0);
}

TEST_F(Individuals, CopyIsEqualSharesNothingAndDrawsNothing) {
    set_local(local_setting().set("length", "4"));
    individual_ptr source = make("1101");
    // No string of four bits can have an f1 of 17, so finding it in the copy proves that the value
    // was carried over and not computed.
    source->f1 = 17.0; /* taken over as it is, not evaluated */
    seed_random(1);
    individual_ptr copy(copy_individual(source.get()), &free_individual);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(draws_since(1), 0);
    EXPECT_EQ(bits_of(copy.get()), "1101");
    EXPECT_EQ(copy->bit_count, 4);
    EXPECT_EQ(copy->f1, 17.0);
    EXPECT_EQ(copy->f2, source->f2);
    EXPECT_NE(copy->words, source->words);
    // Changing the copy and then reading the source is the real test that the bits are not shared;
    // the pointer comparison before it covers just the start of the storage.
    set_bit(copy.get(), 0, 0);
    EXPECT_EQ(bits_of(source.get()), "1101");

    // Null in gives null out, so a caller can pass on the result of a failed lookup and test once,
    // on the copy.
    EXPECT_EQ(copy_individual(nullptr), nullptr);
    free_individual(nullptr);
}

TEST_F(Individuals, ObjectiveValueByIdentity) {
    set_local(local_setting().set("length", "4"));
    ASSERT_EQ(add("1000"), 0);
    ASSERT_EQ(add("0111"), 1);
    ASSERT_EQ(add("1111"), 2);
    // Index 0 is f1 and index 1 is f2. "0111" has neither a leading one nor a trailing zero, so
    // both are 4; "1000" has one leading one and three trailing zeros, which gives 3 and 1.
    EXPECT_EQ(get_objective_value(1, 0), 4.0);
    EXPECT_EQ(get_objective_value(1, 1), 4.0);
    EXPECT_EQ(get_objective_value(0, 0), 3.0);
    EXPECT_EQ(get_objective_value(0, 1), 1.0);
    ASSERT_EQ(remove_individual(1), 0);
    // The list covers an identity that was freed, a negative one, the first one not yet handed out
    // and one far beyond. The answer -1.0 cannot be mistaken for an objective, since those lie
    // between 0 and the length.
    for (int identity : {1, -1, 3, 1000})
        EXPECT_EQ(get_objective_value(identity, 0), -1.0) << identity;
}

using IndividualDeathTest = Individuals;

TEST_F(IndividualDeathTest, PreconditionsOfEvaluationAndLookup) {
    set_local(local_setting());
    ASSERT_EQ(add("1000"), 0);
    const std::string index_check = user_assertion("0 <= i && i < dimension");
    EXPECT_EXIT(get_objective_value(0, 2), ::testing::ExitedWithCode(3), index_check);
    EXPECT_EXIT(get_objective_value(0, -1), ::testing::ExitedWithCode(3), index_check);
    // Index 1 was valid a moment ago and is not once the dimension is 1: the check follows the
    // common parameters in force at the call, not those under which the individual was made. Index
    // 0 still works on the same individual.
    set_common(2, 2, 2, 1);
    EXPECT_EQ(get_objective_value(0, 0), 3.0);
    EXPECT_EXIT(get_objective_value(0, 1), ::testing::ExitedWithCode(3), index_check);
    EXPECT_EXIT(eval_f1(nullptr), ::testing::ExitedWithCode(3), user_assertion("ind != NULL"));
    EXPECT_EXIT(eval_f2(nullptr), ::testing::ExitedWithCode(3), user_assertion("ind != NULL"));
}

/* ---------------------------------------------------------------- operators */

class Operators : public UserSide {
  protected:
    // The steps depend on each other in this order: reset, common parameters, then the default
    // local ones, which give a length of 4. The strings in these tests have that length.
    void SetUp() override {
        UserSide::SetUp();
        set_common(2, 2, 2, 2);
        set_local(local_setting());
    }
    /* Seeds with 1 and uses up the given number of values first. */
    static void seed_and_skip(int skip) {
        // An operator takes its random position from the next value, so skipping picks the
        // position: after one skipped value irand(4) sees 18467 and gives 2. Draw counts are
        // compared with the skipped values included.
        seed_random(1);
        for (int i = 0; i < skip; ++i)
            next_random();
    }
    /* Stale objective values, so that a missing evaluation shows. */
    static void spoil(individual *ind) { ind->f1 = ind->f2 = -9.0; }
};

TEST_F(Operators, OnePointCrossoverExchangesTheBitsBeforeThePoint) {
    struct crossing {
        int skip; /* the point is irand(4) of value skip + 1 of seed 1 */
        int point;
        const char *a, *b, *a_after, *b_after;
    };
    // The point is 4 times the value over 32768, truncated: 18467 gives 2, 41 gives 0, 26500 gives
    // 3 and 15724 gives 1. It can never be 4, so the last bit always stays where it is. At point 1
    // "1010" and "0101" exchange just their first bits and become "0010" and "1101".
    const crossing cases[] = {
        {1, 2, "1111", "0000", "0011", "1100"}, /* 18467 */
        {0, 0, "1111", "0000", "1111", "0000"}, /* 41: nothing exchanged, still evaluated */
        {3, 3, "1111", "0000", "0001", "1110"}, /* 26500 */
        {5, 1, "1010", "0101", "0010", "1101"}, /* 15724 */
    };
    for (const crossing &c : cases) {
        SCOPED_TRACE("point " + std::to_string(c.point));
        individual_ptr a = make(c.a), b = make(c.b);
        spoil(a.get());
        spoil(b.get());
        seed_and_skip(c.skip);
        ASSERT_EQ(one_point_crossover(a.get(), b.get()), 0);
        // Exactly one value is used, also for point 0. A shortcut that skipped the draw when
        // nothing is exchanged would change the rest of a seeded run.
        EXPECT_EQ(draws_since(1), c.skip + 1);
        EXPECT_EQ(bits_of(a.get()), c.a_after);
        EXPECT_EQ(bits_of(b.get()), c.b_after);
        EXPECT_EQ(a->f1, eval_f1(a.get()));
        EXPECT_EQ(a->f2, eval_f2(a.get()));
        EXPECT_EQ(b->f1, eval_f1(b.get()));
        EXPECT_EQ(b->f2, eval_f2(b.get()));
    }
}

TEST_F(Operators, UniformCrossoverDrawsOncePerBit) {
    individual_ptr a = make("1111"), b = make("0000");
    spoil(a.get());
    spoil(b.get());
    seed_random(1); /* irand(2): 0 1 0 1 */
    ASSERT_EQ(uniform_crossover(a.get(), b.get()), 0);
    EXPECT_EQ(draws_since(1), 4);
    // A drawn 1 exchanges the bits at that position and a 0 leaves them. Positions 1 and 3 are
    // exchanged here, so "1111" against "0000" becomes "1010" against "0101".
    EXPECT_EQ(bits_of(a.get()), "1010");
    EXPECT_EQ(bits_of(b.get()), "0101");
    EXPECT_EQ(a->f1, 3.0);
    EXPECT_EQ(a->f2, 3.0);
    EXPECT_EQ(b->f1, 4.0);
    EXPECT_EQ(b->f2, 4.0);
}

TEST_F(Operators, OneBitMutationFlipsTheDrawnBit) {
    individual_ptr ind = make("0110");
    spoil(ind.get());
    seed_and_skip(1); /* irand(4) of 18467 is 2 */
    ASSERT_EQ(one_bit_mutation(ind.get()), 0);
    EXPECT_EQ(draws_since(1), 2);
    // Bit 2 of "0110" goes from 1 to 0. The result has no leading one and two trailing zeros,
    // hence f1 = 4 and f2 = 4 - 2.
    EXPECT_EQ(bits_of(ind.get()), "0100");
    EXPECT_EQ(ind->f1, 4.0);
    EXPECT_EQ(ind->f2, 2.0);
    EXPECT_EQ(one_bit_mutation(nullptr), 1);
}

// irand(0) gives 0, but there is no bit 0 to flip, so the operator must not touch the words. It
// still uses one value and still evaluates, which is what turns the spoilt objectives into 0.
TEST_F(Operators, OneBitMutationOfAnEmptyStringStillDraws) {
    set_local(local_setting().set("length", "0"));
    individual_ptr ind(new_random_individual(), &free_individual);
    spoil(ind.get());
    seed_random(1);
    ASSERT_EQ(one_bit_mutation(ind.get()), 0);
    EXPECT_EQ(draws_since(1), 1);
    EXPECT_EQ(ind->f1, 0.0);
    EXPECT_EQ(ind->f2, 0.0);
}

/* The per-bit draw flips only when strictly below the probability. */
TEST_F(Operators, IndependentBitMutationDrawsForEveryBit) {
    // The thresholds are built from the very values the generator will give, so the comparison is
    // tested at equality and one representable step above it. They have to pass through the
    // parameter text unchanged, which is why exact writes them.
    const double first = seed1_values[0] / 32768.0;
    struct flipping {
        std::string probability;
        const char *after;
    };
    // For the string "0110" the draws are 41, 18467, 6334 and 26500. One step above 41 / 32768
    // just the first lies below, so bit 0 flips and gives "1110". At 18467 / 32768 the first and
    // third lie below, so bits 0 and 2 flip and give "1100".
    const flipping cases[] = {
        {"0.0", "0110"},
        {"1.0", "1001"},
        {exact(first), "0110"}, /* the first draw equals the probability: no flip */
        {exact(std::nextafter(first, 1.0)), "1110"},
        {exact(seed1_values[1] / 32768.0), "1100"}, /* 41 and 6334 lie below, 18467 on it */
        {"-1", "0110"},
    };
    for (const flipping &c : cases) {
        SCOPED_TRACE("bit_turn_probability " + c.probability);
        set_local(local_setting().set("bit_turn_probability", c.probability));
        individual_ptr ind = make("0110");
        spoil(ind.get());
        seed_random(1);
        ASSERT_EQ(independent_bit_mutation(ind.get()), 0);
        // One value is used per bit even when the probability is 0 or negative and nothing can
        // flip, so the amount of randomness used does not depend on the setting.
        EXPECT_EQ(draws_since(1), 4);
        EXPECT_EQ(bits_of(ind.get()), c.after);
        EXPECT_EQ(ind->f1, eval_f1(ind.get()));
        EXPECT_EQ(ind->f2, eval_f2(ind.get()));
    }
    EXPECT_EQ(independent_bit_mutation(nullptr), 1);
}

/* ---------------------------------------------------------------- variation */

class Variation : public UserSide {
  protected:
    /* A population from initialize, then the generator seeded with 1 again. */
    void start(int mu, const local_setting &setting) {
        set_common(mu, mu, mu, 2);
        write_file(parameter_file(), setting.text());
        ASSERT_EQ(initialize(), 0);
        seed_random(1);
    }
    static local_setting operators(const char *recombination_type, const char *mutation_type,
                                   const char *recombination_probability,
                                   const char *mutation_probability) {
        local_setting setting;
        setting.set("recombination_type", recombination_type)
            .set("mutation_type", mutation_type)
            .set("recombination_probability", recombination_probability)
            .set("mutation_probability", mutation_probability);
        return setting;
    }
    static std::vector<int> parents_of(int mu) {
        std::vector<int> parents;
        for (int i = 0; i < mu; ++i)
            parents.push_back(i);
        return parents;
    }
};

/*
** Seed 1, length 4: values 1 to 8 make identity 0 = 0101 and 1 = 1001. Values 9 (26962) and 10
** (24464) recombine the pair at point 2; 11 and 12 (5705, 28145) flip bit 3 of offspring 2, 13
** and 14 (23281, 16827) bit 2 of offspring 3.
*/
TEST_F(Variation, WorkedExampleThroughTheHooks) {
    set_common(2, 2, 2, 2);
    write_file(parameter_file(), local_setting().text());
    // The 8 bits of the two individuals are the first draws of seed 1, and the generator is
    // deliberately not seeded again here: the draws of the variation have to continue the same
    // sequence, and the total below covers both.
    ASSERT_EQ(initialize(), 0);
    EXPECT_EQ(bits_of(get_individual(0)), "0101");
    EXPECT_EQ(bits_of(get_individual(1)), "1001");
    write_file(sel_file(), "2 0 1 END");
    write_file(arc_file(), "2 0 1 END");
    ASSERT_EQ(variate(), 0);
    // The sum is 8 for the bits, 1 to decide on the recombination and 1 for its point, then for
    // each of the two offspring 1 to decide on the mutation and 1 for its bit.
    EXPECT_EQ(draws_since(1), 14);

    const individual *two = get_individual(2), *three = get_individual(3);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
    // Point 2 turns the copies of "0101" and "1001" into "1001" and "0101" for offspring 2 and 3.
    // Flipping bit 3 of the first gives "1000", and flipping bit 2 of the second gives "0111".
    EXPECT_EQ(bits_of(two), "1000");
    EXPECT_EQ(two->f1, 3.0);
    EXPECT_EQ(two->f2, 1.0);
    EXPECT_EQ(bits_of(three), "0111");
    EXPECT_EQ(three->f1, 4.0);
    EXPECT_EQ(three->f2, 4.0);
    EXPECT_EQ(bits_of(get_individual(0)), "0101") << "parents stay as they were";
    EXPECT_EQ(bits_of(get_individual(1)), "1001");
    EXPECT_EQ(get_size(), 4);
    EXPECT_EQ(generation(), 2);
    // The leading 6 counts the numbers that follow, not the individuals: two offspring with an
    // identity and two objectives each.
    EXPECT_EQ(read_file(var_file()),
              "6\n2 3.000000E+000 1.000000E+000 \n3 4.000000E+000 4.000000E+000 \nEND");
}

TEST_F(Variation, DecisionDrawsAreMadeWhateverTheOperator) {
    struct drawing {
        int mu;
        const char *recombination_type, *mutation_type;
        const char *recombination_probability, *mutation_probability;
        int draws;
    };
    // Each pair costs one decision and each offspring another. With mu 2 and no operators that is
    // 1 + 2 = 3. With mu 1 there is no pair, which leaves 1 decision and 1 bit position. With mu 3
    // the third offspring has no partner but is still mutated: 1 + 3 = 4, and 5 with a crossover
    // point. A probability of -1 saves just the operator's own draws.
    const drawing cases[] = {
        {2, "0", "0", "1.0", "1.0", 3},  {2, "0", "0", "-1", "-1", 3},
        {2, "7", "-1", "-1", "-1", 3},   {1, "1", "1", "1.0", "1.0", 2},
        {3, "0", "0", "1.0", "1.0", 4},  {3, "1", "0", "1.0", "1.0", 5},
        {2, "1", "1", "1.0", "-1", 4},   {2, "1", "1", "-1", "1.0", 5},
        {2, "2", "2", "1.0", "1.0", 15}, /* 1 + 4, then 2 x (1 + 4) */
    };
    for (const drawing &c : cases) {
        SCOPED_TRACE("mu " + std::to_string(c.mu) + " types " + c.recombination_type + "/" +
                     c.mutation_type + " probabilities " + c.recombination_probability + "/" +
                     c.mutation_probability);
        // The population must be emptied between cases so that the identities start from 0 again,
        // because the parents are always 0 to mu - 1.
        clear_population();
        const local_setting setting =
            operators(c.recombination_type, c.mutation_type, c.recombination_probability,
                      c.mutation_probability);
        start(c.mu, setting);
        std::vector<int> offspring(c.mu, -1);
        ASSERT_EQ(variation(parents_of(c.mu).data(), offspring.data()), 0);
        EXPECT_EQ(draws_since(1), c.draws);
        for (int j = 0; j < c.mu; ++j) {
            const individual *child = get_individual(offspring[j]);
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->f1, eval_f1(child));
            EXPECT_EQ(child->f2, eval_f2(child));
        }
    }
    EXPECT_TRUE(log_entries().empty());
}

/* A pair or an offspring is acted on when the draw is at most the probability. */
TEST_F(Variation, DrawEqualToTheProbabilityActs) {
    // The first draw after start is 41, and it falls to the first decision of the variation: that
    // of the single offspring when mu is 1, that of the pair when mu is 2.
    const double first = seed1_values[0] / 32768.0;
    struct sense {
        int mu;
        const char *keyword;
        double probability;
        int draws;
    };
    // Whether the operator acted is read from the draws. For one offspring, 2 means decision and
    // bit position, 1 just the decision. For a pair, two mutation decisions come on top. The
    // comparison includes equality, unlike the per-bit one of independent_bit_mutation, and the
    // two must not be made alike.
    const sense cases[] = {
        {1, "mutation_probability", first, 2},
        {1, "mutation_probability", std::nextafter(first, 0.0), 1},
        {2, "recombination_probability", first, 2 + 2},
        {2, "recombination_probability", std::nextafter(first, 0.0), 1 + 2},
    };
    for (const sense &c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + exact(c.probability));
        clear_population();
        local_setting setting;
        setting.set("mutation_probability", "-1").set("recombination_probability", "-1");
        start(c.mu, setting.set(c.keyword, exact(c.probability)));
        std::vector<int> offspring(c.mu, -1);
        ASSERT_EQ(variation(parents_of(c.mu).data(), offspring.data()), 0);
        EXPECT_EQ(draws_since(1), c.draws);
    }
}

TEST_F(Variation, ProbabilityZeroActsOnlyOnADrawOfZero) {
    // The first seed gives 0 as its first value, and 0 is at most 0.0, so the mutation acts and
    // draws a position. Seed 1 gives 41 and does not act. This is why the tests use -1 and not 0
    // to rule an operator out.
    for (std::uint32_t seed : {2708534849u, 1u}) {
        clear_population();
        start(1, local_setting().set("mutation_probability", "0.0"));
        seed_random(seed);
        int offspring = -1;
        const int parent = 0;
        ASSERT_EQ(variation(&parent, &offspring), 0);
        EXPECT_EQ(draws_since(seed), seed == 1 ? 1 : 2) << "seed " << seed;
    }
}

TEST_F(Variation, OperatorTypeOutsideTheRangeFailsOnlyWhenSelected) {
    struct failing {
        std::string recombination_type, mutation_type;
        const char *recombination_probability, *mutation_probability;
        int result;
        Strings log;
    };
    // The first number past the known operators is taken from the operator table, so this case
    // keeps testing the edge when an operator is added there.
    const std::string past = std::to_string(test_util::no_such_operator("recombination"));
    // The same bad type fails with probability 1.0 and goes unnoticed with -1, since it is looked
    // up only after the decision to act. A recombination failure ends the variation before any
    // mutation, so each failing case logs one entry.
    const failing cases[] = {
        {"-1", "0", "1.0", "1.0", 1, {"variator_user.cpp: recombination failed!"}},
        {past, "0", "1.0", "1.0", 1, {"variator_user.cpp: recombination failed!"}},
        {"-1", "0", "-1", "1.0", 0, {}},
        {"0", "7", "1.0", "1.0", 1, {"variator_user.cpp: mutation failed!"}},
        {"0", "7", "1.0", "-1", 0, {}},
        {"1", "-2", "1.0", "1.0", 1, {"variator_user.cpp: mutation failed!"}},
    };
    for (const failing &c : cases) {
        SCOPED_TRACE("types " + c.recombination_type + "/" + c.mutation_type + " probabilities " +
                     c.recombination_probability + "/" + c.mutation_probability);
        std::remove("vadrun_error.log");
        clear_population();
        const local_setting setting =
            operators(c.recombination_type.c_str(), c.mutation_type.c_str(),
                      c.recombination_probability, c.mutation_probability);
        start(2, setting);
        // Operators work on the copies, so a failure halfway must leave the parents' bits as they
        // were.
        const std::string before0 = bits_of(get_individual(0)),
                          before1 = bits_of(get_individual(1));
        int offspring[2] = {-1, -1};
        EXPECT_EQ(variation(parents_of(2).data(), offspring), c.result);
        EXPECT_EQ(log_entries(), c.log);
        EXPECT_EQ(bits_of(get_individual(0)), before0);
        EXPECT_EQ(bits_of(get_individual(1)), before1);
    }
}

/*
** tools/runs/operators.tsv, which the run tools and the tests read, against the variator's own
** numbers: each name there has the variator's number, every operator the variator has is there,
** a kind's numbers run from 0 without a gap, and each of them varies a pair without failing.
*/
TEST_F(Variation, TheOperatorTableGivesTheVariatorsNumbers) {
    const std::map<std::string, std::pair<std::string, int>> variator = {
        {"mutation_none", {"mutation", mutation_none}},
        {"mutation_one_bit", {"mutation", mutation_one_bit}},
        {"mutation_independent_bits", {"mutation", mutation_independent_bits}},
        {"recombination_none", {"recombination", recombination_none}},
        {"recombination_one_point", {"recombination", recombination_one_point}},
        {"recombination_uniform", {"recombination", recombination_uniform}},
    };
    std::map<std::string, std::pair<std::string, int>> listed;
    // The insertion reports false for a name that is already there, so a row listed twice fails
    // here instead of being dropped silently by the map.
    for (const test_util::operator_row &r : test_util::operator_table())
        EXPECT_TRUE(listed.emplace(r.name, std::make_pair(r.kind, r.code)).second) << r.name;
    // Comparing whole maps works in both directions: a missing operator, an additional one, a
    // wrong number and a wrong kind all show.
    EXPECT_EQ(listed, variator);
    for (const char *kind : {"mutation", "recombination"}) {
        std::vector<int> codes;
        for (const test_util::operator_row &r : test_util::operator_table())
            if (r.kind == kind)
                codes.push_back(r.code);
        // Once sorted, a list that runs from 0 without gaps or repeats has each number equal to
        // its index. The number past the end is then the size of the list, which the other tests
        // use as the first invalid type.
        std::sort(codes.begin(), codes.end());
        for (std::size_t i = 0; i < codes.size(); ++i)
            EXPECT_EQ(codes[i], static_cast<int>(i)) << kind;
        EXPECT_EQ(test_util::no_such_operator(kind), static_cast<int>(codes.size())) << kind;
    }
    for (const test_util::operator_row &r : test_util::operator_table()) {
        SCOPED_TRACE(r.name);
        std::remove("vadrun_error.log");
        clear_population();
        const std::string code = std::to_string(r.code);
        // The operator under test is paired with type 0 of the other kind, which changes nothing,
        // so a failure can be put down to this row.
        start(2, r.kind == "mutation" ? operators("0", code.c_str(), "1.0", "1.0")
                                      : operators(code.c_str(), "0", "1.0", "1.0"));
        int offspring[2] = {-1, -1};
        EXPECT_EQ(variation(parents_of(2).data(), offspring), 0);
        EXPECT_EQ(log_entries(), Strings{});
    }
}

TEST_F(Variation, ParentNotLiveFailsTheCopy) {
    start(2, local_setting());
    // The population holds 0 and 1. Parent 0 is copied and takes identity 2, then 5 is not found
    // and the call fails. No value has been drawn by then, which shows that the copies are made
    // before the first decision.
    const int parents[2] = {0, 5};
    int offspring[2] = {-1, -1};
    EXPECT_EQ(variation(parents, offspring), 1);
    EXPECT_EQ(log_entries(), Strings{"variator_user.cpp: copying + adding failed"});
    EXPECT_EQ(offspring[0], 2) << "the first copy stays in the population";
    EXPECT_EQ(get_size(), 3);
    EXPECT_EQ(draws_since(1), 0);
}

/*
** Copies are stored first and get their bits later, pair by pair: whatever stops the variation,
** each copy in the population holds its parent's bits and objectives. Five parents, so that
** one copy is left without a pair.
*/
TEST_F(Variation, CopiesLeftByAFailureAreWhole) {
    struct failing {
        const char *name;
        int parents[5];
        std::string recombination_type, mutation_type;
        int copies;
        const char *log;
    };
    const std::string past = std::to_string(test_util::no_such_operator("recombination"));
    // In the first case 4, 3 and 2 are copied before 9 proves not to be live, so three copies
    // remain. In the other two the copies are complete and the failure comes with the first
    // operator, before it has changed a bit, so five remain.
    const failing cases[] = {
        {"copy", {4, 3, 2, 9, 0}, "1", "1", 3, "copying + adding failed"},
        {"recombination", {4, 3, 2, 1, 0}, past, "1", 5, "recombination failed!"},
        {"mutation", {4, 3, 2, 1, 0}, "0", "7", 5, "mutation failed!"},
    };
    for (const failing &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("vadrun_error.log");
        clear_population();
        start(5, operators(c.recombination_type.c_str(), c.mutation_type.c_str(), "1.0", "1.0")
                     .set("length", "40"));
        int offspring[5] = {-1, -1, -1, -1, -1};
        EXPECT_EQ(variation(c.parents, offspring), 1);
        EXPECT_EQ(log_entries(), Strings{std::string("variator_user.cpp: ") + c.log});
        // The size is checked with an assertion because the loop below uses offspring, which is
        // filled just for the copies that were made.
        ASSERT_EQ(get_size(), 5 + c.copies);
        for (int i = 0; i < c.copies; ++i) {
            const individual *copy = get_individual(offspring[i]);
            const individual *parent = get_individual(c.parents[i]);
            ASSERT_NE(copy, nullptr) << "copy " << i;
            EXPECT_EQ(bits_of(copy), bits_of(parent)) << "copy " << i;
            EXPECT_EQ(copy->f1, parent->f1) << "copy " << i;
            EXPECT_EQ(copy->f2, parent->f2) << "copy " << i;
        }
    }
}

TEST_F(Variation, ParentListedTwiceIsCopiedTwice) {
    // With mutation ruled out and recombination of type 0 the offspring stay exact copies. Both
    // then equal identity 1, which is "1001" for seed 1, and they are separate individuals with
    // identities of their own.
    start(2, local_setting().set("mutation_probability", "-1").set("recombination_type", "0"));
    const int parents[2] = {1, 1};
    int offspring[2] = {-1, -1};
    ASSERT_EQ(variation(parents, offspring), 0);
    EXPECT_EQ(offspring[0], 2);
    EXPECT_EQ(offspring[1], 3);
    EXPECT_EQ(bits_of(get_individual(2)), "1001");
    EXPECT_EQ(bits_of(get_individual(3)), "1001");
}

/*
** A parent the archive drops frees its identity, the first copy takes it, and a later parent
** naming that identity names the copy as it was made: its bits and objectives are those of its
** own source, whatever the crossover of the first pair did to it afterwards.
*/
TEST_F(Variation, ParentNamingAnEarlierCopyGetsThatCopysSource) {
    // Alpha 4 gives the identities 0 to 3, one more than the archive keeps. With mu 3 the first
    // two offspring form a pair and the third stays alone, so the crossover cannot touch it.
    set_common(4, 3, 3, 2);
    write_file(parameter_file(), local_setting()
                                     .set("seed", "7")
                                     .set("length", "12")
                                     .set("mutation_type", "0")
                                     .set("recombination_type", "1")
                                     .set("recombination_probability", "1.0")
                                     .text());
    ASSERT_EQ(initialize(), 0);
    const std::string parent_one = bits_of(get_individual(1));
    write_file(arc_file(), "3 1 2 3 END");
    // The archive is applied first and frees 0. The copy of 1 then takes 0, the copy of 2 becomes
    // 4, and the third parent, 0, now names the copy of 1, so 5 must equal 1. Had the crossover of
    // 0 and 4 been done before this copy was taken, 5 would hold mixed bits.
    write_file(sel_file(), "3 1 2 0 END");
    ASSERT_EQ(variate(), 0);
    ASSERT_NE(get_individual(5), nullptr);
    EXPECT_EQ(bits_of(get_individual(5)), parent_one);
    EXPECT_EQ(get_individual(5)->f1, get_individual(1)->f1);
    EXPECT_EQ(get_individual(5)->f2, get_individual(1)->f2);
    // Copies get their bits after they are stored, so stored objectives could fall out of step
    // with them. Evaluating the whole population afresh catches that in any individual, not just
    // the offspring.
    for (int id = get_first(); id != -1; id = get_next(id)) {
        EXPECT_EQ(get_individual(id)->f1, eval_f1(get_individual(id))) << id;
        EXPECT_EQ(get_individual(id)->f2, eval_f2(get_individual(id))) << id;
    }
    write_file(arc_file(), "6 0 1 2 3 4 5 END");
    ASSERT_EQ(on_end(), 0);
    const std::string out = read_file("out.txt");
    // The line starts with a line break in the search so that the 5 is the whole identity. The
    // bits have two leading ones and one trailing zero, which are the two numbers before them.
    EXPECT_NE(out.find("\n5 2.0 1.0 110001000010\n"), std::string::npos) << out;
}

/* ---------------------------------------------------------------- hooks and output */

class Hooks : public UserSide {
  protected:
    void SetUp() override {
        UserSide::SetUp();
        set_common(2, 2, 2, 2);
    }
    // This just writes the file. The new limit takes effect with the next initialize, which reads
    // it.
    static void set_maxgen(int generations) {
        write_file(parameter_file(),
                   local_setting().set("maxgen", std::to_string(generations)).text());
    }
    /* The worked example: parents 0 and 1 give the offspring 2 = 1000 and 3 = 0111. */
    static void first_generation() {
        set_maxgen(10);
        ASSERT_EQ(initialize(), 0);
        write_file(sel_file(), "2 0 1 END");
        write_file(arc_file(), "2 0 1 END");
        ASSERT_EQ(variate(), 0);
    }
};

TEST_F(Hooks, InitializeCreatesAlphaIndividualsFromIdentityZero) {
    set_common(3, 2, 2, 2);
    set_maxgen(10);
    ASSERT_EQ(initialize(), 0);
    EXPECT_EQ(generation(), 1);
    EXPECT_EQ(get_size(), 3);
    EXPECT_EQ(get_first(), 0);
    EXPECT_EQ(get_next(0), 1);
    EXPECT_EQ(get_next(1), 2);
    // Three individuals of four bits. The number created is alpha and not mu, which is 2 here, and
    // the 9 at the head of the ini file counts three numbers for each of them.
    EXPECT_EQ(draws_since(1), 12);
    EXPECT_EQ(read_file(ini_file()), "9\n0 4.000000E+000 4.000000E+000 \n"
                                     "1 3.000000E+000 4.000000E+000 \n"
                                     "2 2.000000E+000 4.000000E+000 \nEND");
}

TEST_F(Hooks, InitializeFailsWhenTheSettingIsRefused) {
    set_common(2, 2, 2, 3);
    set_maxgen(10);
    EXPECT_EQ(initialize(), 1);
    // The refusal is logged first, by the reading itself, and initialize adds its own entry as the
    // failure comes back to it. It gives up before creating anything, so there is neither an
    // individual nor an ini file.
    EXPECT_EQ(log_entries(), (Strings{"variator_user.cpp: can't handle that dimension",
                                      "variator_user.cpp: couldn't read local parameters"}));
    EXPECT_EQ(get_size(), 0);
    EXPECT_FALSE(std::filesystem::exists(ini_file()));
}

TEST_F(Hooks, MaxgenThreeAllowsExactlyTwoVariations) {
    set_maxgen(3);
    ASSERT_EQ(initialize(), 0);
    std::vector<int> generations = {generation()};
    int variations = 0;
    int parents[2] = {0, 1};
    // The generation is 1 after initialize and rises by one with each variation. The run ends once
    // it reaches maxgen, so a limit of 3 leaves room for the steps to 2 and to 3.
    while (check_termination() == 0) {
        // Keeps the test from looping for ever if the termination check never reports the end.
        ASSERT_LT(variations, 10);
        const std::string kept =
            std::to_string(parents[0]) + " " + std::to_string(parents[1]) + " END";
        write_file(sel_file(), "2 " + kept);
        write_file(arc_file(), "2 " + kept);
        ASSERT_EQ(variate(), 0);
        ++variations;
        generations.push_back(generation());
        // The next selection and archive must name live identities, so they are taken from the
        // population as the variation left it. Naming a dead one would make variate report that
        // its input is not ready.
        parents[0] = get_first();
        parents[1] = get_next(parents[0]);
    }
    EXPECT_EQ(variations, 2);
    EXPECT_EQ(generations, (std::vector<int>{1, 2, 3}));
}

TEST_F(Hooks, MaxgenOneOrLessEndsAtOnce) {
    for (int limit : {1, 0, -4, INT_MIN}) {
        clear_population();
        set_maxgen(limit);
        ASSERT_EQ(initialize(), 0);
        EXPECT_EQ(check_termination(), 1) << limit;
        // The second call shows that asking does not change the answer or the generation. INT_MIN
        // is among the limits so that a comparison written as a subtraction, which would overflow,
        // cannot pass unnoticed.
        EXPECT_EQ(check_termination(), 1) << limit;
        EXPECT_EQ(generation(), 1);
    }
    // The smallest limit that permits a variation: generation 1 is still below 2. The earlier
    // individuals stay in the population, which does not matter for this check.
    set_maxgen(2);
    ASSERT_EQ(initialize(), 0);
    EXPECT_EQ(check_termination(), 0);
}

TEST_F(Hooks, StopAndRestartChangeNothing) {
    // A failed assertion inside a helper returns from the helper only. The wrapper stops this test
    // as well, so it does not go on with a half-built generation.
    ASSERT_NO_FATAL_FAILURE(first_generation());
    EXPECT_EQ(on_stop(), 0);
    EXPECT_EQ(on_restart(), 0);
    EXPECT_EQ(generation(), 2);
    EXPECT_EQ(get_size(), 4);
    EXPECT_FALSE(std::filesystem::exists(outputfile()));
}

TEST_F(Hooks, ResetSetsGenerationOneAndWritesTheArchive) {
    ASSERT_NO_FATAL_FAILURE(first_generation());
    ASSERT_EQ(generation(), 2);
    // The archive names 3 before 0, drops 1 and 2, and comes out in ascending order. The output
    // holds the counts themselves, not the objectives: "0101" and "0111" have no leading ones and
    // no trailing zeros, hence 0.0 where f1 and f2 are 4.
    write_file(arc_file(), "2 3 0 END");
    EXPECT_EQ(on_reset(), 0);
    EXPECT_EQ(generation(), 1);
    EXPECT_EQ(get_size(), 2);
    EXPECT_EQ(read_file(outputfile()), "0 0.0 0.0 0101\n3 0.0 0.0 0111\n");
    EXPECT_EQ(read_file(arc_file()), "2 3 0 END") << "the arc file is left as it was";
}

TEST_F(Hooks, EndWithoutAnArchiveWritesNoOutput) {
    set_maxgen(10);
    ASSERT_EQ(initialize(), 0);
    // A size of 0 stands for a file without an archive. The end of the run is still reported as a
    // success, with the reason in the log and the population not reduced.
    write_file(arc_file(), "0");
    EXPECT_EQ(on_end(), 0);
    EXPECT_FALSE(std::filesystem::exists(outputfile()));
    EXPECT_EQ(log_entries(), Strings{"variator.cpp: size<=0 in arc file!"});

    // An existing file must keep its content when there is no archive to write, so the output may
    // not be opened for writing before the archive has been read.
    write_file(outputfile(), "an earlier run\n");
    EXPECT_EQ(on_end(), 0);
    EXPECT_EQ(on_reset(), 0);
    EXPECT_EQ(read_file(outputfile()), "an earlier run\n");
    EXPECT_EQ(get_size(), 2);
}

TEST_F(Hooks, OutputLinesHoldIdentityCountsAndBits) {
    struct line {
        std::string bits;
        const char *expected;
    };
    const line cases[] = {
        {"110100", "3 2.0 2.0 110100\n"}, {"111111", "3 6.0 0.0 111111\n"},
        {"000000", "3 0.0 6.0 000000\n"}, {"010001", "3 0.0 0.0 010001\n"},
        {"1111", "3 4.0 0.0 1111\n"},
    };
    // Alpha 4 is needed for identity 3 to exist, which is the one the lines name.
    set_common(4, 2, 2, 2);
    for (const line &c : cases) {
        clear_population();
        write_file(parameter_file(),
                   local_setting().set("length", std::to_string(c.bits.size())).text());
        ASSERT_EQ(initialize(), 0);
        individual *three = get_individual(3);
        // The bits of a live individual are replaced in place, and its objectives have to follow
        // by hand: the counts in the output come from f1 and f2, so stale values would give a
        // wrong line for the right bits.
        for (std::size_t i = 0; i < c.bits.size(); ++i)
            set_bit(three, static_cast<int>(i), c.bits[i] - '0');
        three->f1 = eval_f1(three);
        three->f2 = eval_f2(three);
        write_file(arc_file(), "1 3 END");
        ASSERT_EQ(on_end(), 0);
        EXPECT_EQ(read_file(outputfile()), c.expected);
    }
}

/*
** Lines of many lengths side by side, as after a restart with another length: bits are
** written a word at a time, in pieces of at most 4096.
*/
TEST_F(Hooks, OutputLinesOfEveryLengthHoldAllTheirBits) {
    // The lengths lie on and beside multiples of 16 and the piece size of 4096, and 9000 needs
    // more than two pieces. Short lines follow long ones, so that anything left over from an
    // earlier line would show up in a later one.
    const int lengths[] = {17, 0, 1, 15, 16, 33, 4095, 4096, 4097, 9000, 5, 31, 48};
    set_maxgen(10);
    ASSERT_EQ(initialize(), 0);
    // The individuals made by initialize are not wanted, but the call is: it reads the local
    // parameters, output path included, which on_end needs.
    clear_population();
    std::uint32_t noise = 12345;
    std::string expected, arc = std::to_string(std::size(lengths));
    for (int length : lengths) {
        // Built by hand because new_random_individual knows just the one length of the current
        // parameters. The memory comes from malloc and calloc, matching what allocate_bytes
        // returns, since the population takes the individual over and frees it.
        auto *ind = static_cast<individual *>(std::malloc(sizeof(individual)));
        // One word more than needed keeps the block from having size 0 when the length is 0. The
        // zero fill makes the unused bits defined, as set_bit writes just the positions below the
        // length.
        ind->words = static_cast<std::uint64_t *>(
            std::calloc(static_cast<std::size_t>(bit_words::count(length) + 1), 8));
        ind->bit_count = length;
        std::string text;
        for (int i = 0; i < length; ++i) {
            // A small generator of its own, so that the bits do not depend on the one under test.
            // The multiplication wraps in unsigned arithmetic, and bit 16 of the state is used as
            // the next bit.
            noise = noise * 1103515245u + 12345u;
            set_bit(ind, i, (noise >> 16) & 1);
            text += static_cast<char>('0' + bit_of(ind, i));
        }
        // Without a zero the search gives npos, which the minimum turns into the full length. An
        // empty text gives 0 here and, through the test for npos below, 0 trailing zeros as well.
        const std::size_t ones = std::min(text.find('0'), text.size());
        const std::size_t last_one = text.rfind('1');
        const std::size_t zeros =
            last_one == std::string::npos ? text.size() : text.size() - 1 - last_one;
        ind->f1 = static_cast<double>(length - ones);
        ind->f2 = static_cast<double>(length - zeros);
        const int id = add_individual(ind);
        arc += ' ';
        arc += std::to_string(id);
        // The expected lines are joined in the order of adding. That equals the file's ascending
        // order as long as the identities rise from one individual to the next.
        expected += std::to_string(id) + " " + std::to_string(ones) + ".0 " +
                    std::to_string(zeros) + ".0 " + text + "\n";
    }
    write_file(arc_file(), arc + " END");
    ASSERT_EQ(on_end(), 0);
    EXPECT_EQ(read_file(outputfile()), expected);
}

/*
** Seed 1, alpha 4: 0 = 0101, 1 = 1001, 2 = 1101, 3 = 1100, listed in ascending order whatever
** the order of the archive. With one objective the selector never sees f2, and the trailing
** zeros are counted from it all the same.
*/
/* A lost output file does not end the run, but the run remembers it for its exit status. */
TEST_F(Hooks, OutputThatCannotBeWrittenIsLoggedAndRemembered) {
    // On Linux a write to this device fails for lack of space although opening it succeeds, so the
    // error appears only when the data is written out. The program has to notice it there and not
    // just at the opening.
    write_file(parameter_file(), local_setting().set("outputfile", "/dev/full").text());
    ASSERT_EQ(initialize(), 0);
    write_file(arc_file(), "2 0 1 END");
    EXPECT_FALSE(output_lost());
    EXPECT_EQ(write_output(), 1);
    EXPECT_TRUE(output_lost());
    EXPECT_EQ(on_end(), 0);
    // Two identical entries are expected, one from the direct call of write_output and one from
    // on_end, which reports success in spite of the loss.
    EXPECT_EQ(log_entries(),
              Strings(2, "variator_user.cpp: couldn't write output file /dev/full: No space left "
                         "on device"));
    reset_local_parameters();
    EXPECT_FALSE(output_lost()) << "a new program starts without the loss";
}

TEST_F(Hooks, OutputListsTheArchiveInAscendingOrder) {
    struct archive {
        int dim;
        const char *arc, *expected;
    };
    // In the one-objective case identity 3 is "1100" and still has to show its 2.0 trailing zeros.
    // The archive order 1 3 2 0 would come through unchanged if the output simply followed the
    // file.
    const archive cases[] = {
        {2, "3 3 0 2 END", "0 0.0 0.0 0101\n2 2.0 0.0 1101\n3 2.0 2.0 1100\n"},
        {1, "4 1 3 2 0 END", "0 0.0 0.0 0101\n1 1.0 0.0 1001\n2 2.0 0.0 1101\n3 2.0 2.0 1100\n"},
    };
    for (const archive &c : cases) {
        SCOPED_TRACE(std::string("dimension ") + std::to_string(c.dim) + ", arc " + c.arc);
        clear_population();
        set_common(4, 2, 2, c.dim);
        set_maxgen(10);
        ASSERT_EQ(initialize(), 0);
        write_file(arc_file(), c.arc);
        ASSERT_EQ(on_end(), 0);
        EXPECT_EQ(read_file(outputfile()), c.expected);
    }
}

/*
** A variate whose input is not ready is tried again on every turn, possibly for hours: each
** attempt must give back all it took. The first attempt may settle caches of the C library
** (the time zone for the log's date) and, for an archive that names a dead identity, reduce the
** population once; after it, the heap in use must stay the same however often it is repeated.
*/
TEST_F(Hooks, VariateThatIsNotReadyDoesNotGrowMemory) {
    struct not_ready {
        const char *sel, *arc;
        int size_after;
    };
    // The first four cases each have one file that is empty of data or lacks its END, so nothing
    // is changed. The last has a complete archive that names identity 7, which does not exist: the
    // population is reduced to 0 alone, and the attempt still counts as not ready.
    const not_ready cases[] = {
        {"0", "2 0 1 END", 2},     {"2 0 1", "2 0 1 END", 2},     {"2 0 1 END", "0", 2},
        {"2 0 1 END", "2 0 1", 2}, {"2 0 1 END", "2 0 7 END", 1},
    };
    for (const not_ready &c : cases) {
        SCOPED_TRACE(std::string("sel \"") + c.sel + "\", arc \"" + c.arc + "\"");
        clear_population();
        set_maxgen(10);
        ASSERT_EQ(initialize(), 0);
        write_file(sel_file(), c.sel);
        write_file(arc_file(), c.arc);
        // This attempt is made before the measuring starts, so that the one-time effects fall
        // outside it. The result 2 means not ready, as opposed to 0 for done and 1 for failed.
        ASSERT_EQ(variate(), 2);
        // The field holds the bytes in allocated blocks as the C library counts them. It is
        // compared for equality, so even one small block kept by a single attempt out of 200 would
        // fail the test.
        const std::size_t heap_before = mallinfo2().uordblks;
        const long calls_before = allocation_calls;
        for (int attempt = 0; attempt < 200; ++attempt)
            ASSERT_EQ(variate(), 2);
        EXPECT_EQ(mallinfo2().uordblks, heap_before);
        // An unchanged heap would also result from attempts that allocate nothing. At least two
        // allocations per attempt, so 400 in total, show that there was memory to give back.
        EXPECT_GE(allocation_calls - calls_before, 2 * 200) << "each attempt allocates";
        EXPECT_EQ(generation(), 1);
        EXPECT_EQ(get_size(), c.size_after);
    }
}

/* ---------------------------------------------------------------- whole variations */

/*
** Whole variations in one pass per pair against the plain variator of reference.h, which
** varies one step after the other.
*/
class Variations : public UserSide {
  protected:
    // A fixed seed gives the same rounds on each run, so a failing round can be repeated. The
    // values are reduced with the remainder operator and not with the library's distributions,
    // whose results may differ between implementations.
    std::mt19937 rng{1224};

    /* The settings of a variation as the reference holds them, written where the program
       reads them. */
    static void set_parameters(const reference::parameters &p) {
        write_file(cfg_file(), "alpha " + std::to_string(p.alpha) + " mu " + std::to_string(p.mu) +
                                   " lambda " + std::to_string(p.lambda) + " dim " +
                                   std::to_string(p.dimension));
        ASSERT_EQ(read_common_parameters(), 0);
        write_file(parameter_file(), reference::local_parameter_text(p, 100, "out.txt"));
    }
    /* The reference holding the program's population, identities included, and its settings. */
    static void copy_population(reference::variator &model, const reference::parameters &p) {
        // The settings have to be copied along with the individuals, since the model takes the
        // operator types and probabilities from them. The identities must be without gaps, because
        // the model continues from the last one when it adds the offspring.
        model.params = p;
        for (int id = get_first(); id != -1; id = get_next(id)) {
            /* Identities handed out in order and none freed: no stack to copy. */
            ASSERT_EQ(id, model.last_identity + 1);
            const individual *ind = get_individual(id);
            model.live[id] = {unpacked(ind), ind->f1, ind->f2};
            model.last_identity = id;
        }
    }
    double some_probability() {
        // 1.0 acts on each draw, -1.0 on none, and 0.0 just on a draw of zero; the rest leave it
        // to the generator. Mixing them makes rounds in which some pairs or offspring are varied
        // and others are not.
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
        // About a third of the rounds use a length from 0 to 4, where the empty string and single
        // bits occur; the others go up to 299 and span several words.
        const int length = static_cast<int>(rng() % 3 == 0 ? rng() % 5 : rng() % 300);
        // Type 2 appears three times because it draws once per bit and has the most to get wrong.
        // Type 3 is past the known operators and makes some rounds fail, provided a decision to
        // act is reached.
        const int types[] = {0, 1, 2, 2, 2, 1, 3};
        reference::parameters p;
        p.alpha = p.mu = p.lambda = mu;
        p.dimension = 2;
        p.seed = 7;
        p.recombination_type = types[rng() % 7];
        p.mutation_type = types[rng() % 7];
        p.recombination_probability = some_probability();
        p.mutation_probability = some_probability();
        // The added 1 keeps the division defined for length 0.
        const double bit_turns[] = {1.0 / (length + 1), 0.5, 0.0, 1.0, 0.01};
        p.bit_turn_probability = bit_turns[rng() % 5];
        SCOPED_TRACE("round " + std::to_string(round) + " mu " + std::to_string(mu) + " length " +
                     std::to_string(length) + " types " + std::to_string(p.recombination_type) +
                     "/" + std::to_string(p.mutation_type));
        // The first population is made with the length itself or with 17 more. The added 17 puts
        // the ends of paired strings at different places in their words.
        p.length = length + static_cast<int>(rng() % 2) * 17;
        set_parameters(p);
        ASSERT_EQ(initialize(), 0);
        p.length = length;
        set_parameters(p);
        // The population is not cleared in between, so this adds mu individuals of the second
        // length to those of the first and the identities run from 0 to 2 * mu - 1. The parents
        // below are drawn from that whole range, so pairs of unequal length can occur.
        ASSERT_EQ(initialize(), 0);
        reference::variator model;
        copy_population(model, p);
        // Assertions in the helpers return from the helpers only. This stops the round if writing
        // the settings or copying the population failed, before the model is compared.
        ASSERT_FALSE(HasFatalFailure());
        std::vector<int> parents(static_cast<std::size_t>(mu));
        for (int &parent : parents)
            parent = static_cast<int>(rng() % (2 * mu));
        const std::uint32_t seed = static_cast<std::uint32_t>(rng());
        // Both generators get the same seed after the populations are complete, so the draws used
        // up by initialize do not matter and both variations start from the same point.
        seed_random(seed);
        model.seed(seed);
        std::vector<int> expected_offspring;
        const int expected = model.variation(parents, expected_offspring);

        std::vector<int> offspring(static_cast<std::size_t>(mu), -1);
        ASSERT_EQ(variation(parents.data(), offspring.data()), expected);
        if (expected != 0)
            continue; /* where a failure leaves each copy is held by the tests of variation */
        // Equal offspring do not prove equal use of the generator, since a draw too many at the
        // very end would leave them unchanged. Comparing the next value catches that.
        EXPECT_EQ(next_random(), model.next_random())
            << "the generator stands where the reference's does";
        ASSERT_EQ(offspring, expected_offspring);
        for (int j = 0; j < mu; ++j) {
            const individual *child = get_individual(offspring[j]);
            ASSERT_NE(child, nullptr);
            const reference::individual &copy = model.live.at(offspring[j]);
            ASSERT_EQ(unpacked(child), copy.bits) << "offspring " << j;
            EXPECT_EQ(child->f1, copy.f1) << "offspring " << j;
            EXPECT_EQ(child->f2, copy.f2) << "offspring " << j;
        }
    }
}

} // namespace
