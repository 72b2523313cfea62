/*
** The generic unit "variator_internal": the state file and the polling wait, removal and
** clearing of the global population, the free-identity stack, the cfg reader, the var and ini
** checks, the order of identities, the state error stop and the precondition report.
*/
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "local_setting.h"
#include "reference.h"
#include "variator_fixture.h"

using namespace std::chrono_literals;
using test_util::read_file;
using test_util::write_file;

namespace {

/* ---------------------------------------------------------------- text files and numbers */

using TextFile = VariatorFixture;

/* Around the first guess of a file without a length, and well past it. */
TEST_F(TextFile, IsReadWholeWhateverItsSize) {
    // The letters repeat with period 23, which does not divide 65536 (the remainder is 9). A block
    // of that size that was dropped, repeated or put in the wrong place would therefore change the
    // text and not only its length.
    for (std::size_t size : {0, 1, 65535, 65536, 65537, 300001}) {
        std::string text(size, ' ');
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + i % 23);
        write_file("x_text", text);
        text_reader in;
        // A stale position stands in for a reader used before: load_text must set it back to 0, or
        // the first scan would skip the start of the new text.
        in.pos = 7;
        ASSERT_TRUE(load_text("x_text", in));
        EXPECT_EQ(in.text, text) << size << " bytes";
        EXPECT_EQ(in.pos, 0u);
    }
    // A file that cannot be opened is reported by the return value here, not by a stop; the
    // readers built on top turn it into a stop or a -1 of their own.
    text_reader in;
    EXPECT_FALSE(load_text("x_missing", in));
}

/* A pipe has no length to size the text by, so the text grows as the bytes come. */
TEST_F(TextFile, FromAPipeIsReadWhole) {
    // Opening a pipe blocks until its other end is opened too, so the writer has to be a process
    // of its own, started before load_text. The 200003 bytes are more than a Linux pipe holds by
    // default, so they cannot arrive in a single read.
    ASSERT_EQ(mkfifo("x_pipe", 0600), 0);
    const std::string text(200003, '7');
    test_util::Process writer([&] { write_file("x_pipe", text); });
    text_reader in;
    ASSERT_TRUE(load_text("x_pipe", in));
    EXPECT_EQ(writer.finish(10s).exit_code, 0);
    EXPECT_EQ(in.text.size(), text.size());
    EXPECT_EQ(in.text, text);
}

// Compares format_int with std::to_string around each change in the number of digits. The function
// returns a length and the string is built from it, so the test does not rely on a terminating
// zero.
TEST(Decimal, IsTheLibrarysForEveryLength) {
    std::vector<long long> values = {LLONG_MIN, LLONG_MAX, INT_MIN, INT_MAX, 0};
    // The bound keeps p *= 10 from overflowing: the last p is 10^17, and LLONG_MAX itself covers
    // 19 digits. For p = 100 the values are 99, 100, 101 and 703, each with both signs. LLONG_MIN
    // must be listed by hand, since it is not the negative of any long long.
    for (long long p = 1; p <= LLONG_MAX / 10; p *= 10)
        for (long long v : {p - 1, p, p + 1, 7 * p + 3})
            values.insert(values.end(), {v, -v});
    for (long long v : values) {
        // The longest text is that of LLONG_MIN, a sign and 19 digits, so 24 characters are
        // enough.
        char out[24];
        std::size_t n = out_buffer::format_int(out, v);
        EXPECT_EQ(std::string(out, n), std::to_string(v));
    }
}

/* ---------------------------------------------------------------- state file */

using StateFile = VariatorFixture;

// Each write must replace the whole file. The long first content and the step from "11" to "3"
// would both leave a tail behind if the file were only overwritten from its start.
TEST_F(StateFile, IsWrittenAsBareDigits) {
    const std::pair<int, const char *> cases[] = {{0, "0"}, {5, "5"}, {11, "11"}, {3, "3"}};
    write_file(sta_file(), "a longer earlier content\n");
    for (const auto &[state, text] : cases) {
        EXPECT_EQ(write_state(state), 0);
        EXPECT_EQ(read_file(sta_file()), text);
    }
}

// EXPECT_EXIT runs the call in a child process, so the stop ends the child alone and the loop goes
// on. The values lie just outside the range 0 to 11 on both sides, with INT_MIN as the extreme.
TEST_F(StateFile, WritingAStateOutsideTheProtocolStops) {
    for (int state : {-1, 12, INT_MIN}) {
        SCOPED_TRACE(state);
        EXPECT_EXIT(write_state(state), ::testing::ExitedWithCode(3),
                    assertion_regex("0 <= state <= 11", "variator_internal.cpp"));
    }
}

// A directory under the file's name makes opening for writing fail whatever the permissions of the
// user who runs the tests.
TEST_F(StateFile, WritingAFileThatCannotBeOpenedStops) {
    test_util::fs::create_directory(sta_file());
    EXPECT_EXIT(write_state(1), ::testing::ExitedWithCode(3),
                assertion_regex("fp != NULL", "variator_internal.cpp"));
}

// The logged field is needed because the returned state alone is ambiguous: -1 comes back both
// when no integer is found, which is silent, and when the file really holds "-1", which is logged
// as invalid.
struct read_state_case {
    const char *name;
    const char *content; /* none: no file */
    int state;
    bool logged; /* "invalid state read" */
};

class ReadState : public VariatorFixture, public ::testing::WithParamInterface<read_state_case> {};

TEST_P(ReadState, GivesTheFirstIntegerOrMinusOne) {
    const read_state_case &c = GetParam();
    if (c.content != nullptr)
        write_file(sta_file(), c.content);
    EXPECT_EQ(read_state(), c.state);
    if (c.logged) {
        EXPECT_EQ(logged(), std::vector<std::string>{"variator_internal.cpp: invalid state read"});
    } else {
        // The fixture starts each test in a fresh directory, so the mere existence of the log
        // would mean that something was written.
        EXPECT_FALSE(test_util::fs::exists(error_log));
    }
}

// A number outside 0 to 11 is logged but still returned, so "12" gives 12 and the caller has to
// deal with it. Numbers beyond int are clamped to the nearest limit instead of wrapping:
// 99999999999 gives INT_MAX. Text after the number is ignored, even directly against it, as in
// "4x".
INSTANTIATE_TEST_SUITE_P(
    Files, ReadState,
    ::testing::Values(
        read_state_case{"digit", "3", 3, false},
        read_state_case{"blank_before_line_end_after", " 3\n", 3, false},
        read_state_case{"text_after", "3 and more", 3, false},
        read_state_case{"letter_after", "4x", 4, false},
        read_state_case{"lines_before", "\n\t \n11\n", 11, false},
        read_state_case{"plus_sign", "+7", 7, false}, read_state_case{"zero", "0", 0, false},
        read_state_case{"empty", "", -1, false}, read_state_case{"blanks_only", " \n\t", -1, false},
        read_state_case{"letter_first", "a3", -1, false},
        read_state_case{"sign_only", "-", -1, false},
        read_state_case{"no_file", nullptr, -1, false}, read_state_case{"above_11", "12", 12, true},
        read_state_case{"minus_one", "-1", -1, true},
        read_state_case{"beyond_32_bits", "99999999999", INT_MAX, true},
        read_state_case{"below_32_bits", "-99999999999", INT_MIN, true}),
    [](const auto &info) { return std::string(info.param.name); });

/* ---------------------------------------------------------------- wait */

using Wait = VariatorFixture;

TEST_F(Wait, IntervalsBelowTenMillisecondsStop) {
    const std::pair<double, const char *> cases[] = {{0, "sec > 0"},        {-1, "sec > 0"},
                                                     {NAN, "sec > 0"},      {0.0099, "msec >= 10"},
                                                     {0.005, "msec >= 10"}, {1e-300, "msec >= 10"}};
    for (const auto &[sec, check] : cases) {
        SCOPED_TRACE(sec);
        EXPECT_EXIT(wait(sec), ::testing::ExitedWithCode(3),
                    assertion_regex(check, "variator_internal.cpp"));
    }
}

// Only a lower bound is checked, because a loaded machine may sleep longer. The fraction of a
// millisecond may be dropped, so 0.0125 seconds has to last 12 ms, not 12.5. The steady clock is
// used since it cannot be set back during the sleep.
TEST_F(Wait, SleepsAtLeastTheWholeMilliseconds) {
    const std::pair<double, std::chrono::milliseconds> cases[] = {{0.01, 10ms}, {0.0125, 12ms}};
    for (const auto &[sec, least] : cases) {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(wait(sec), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, least) << sec;
    }
}

/* ---------------------------------------------------------------- removal and clearing */

using Removal = VariatorFixture;

// The table is compared by address, so a reallocated table counts as a change even with equal
// contents. The stack is copied out as identities in order, which makes a reordering visible as
// well.
struct store_snapshot {
    individual **slots;
    int size, last_identity, count;
    std::vector<int> stacked;
    bool operator==(const store_snapshot &) const = default;
};

store_snapshot snapshot() {
    std::vector<int> stacked;
    for (const free_id_node *n = population.free_ids.top; n != nullptr; n = n->next)
        stacked.push_back(n->identity);
    return {population.slots, population.size, population.last_identity, population.free_ids.count,
            stacked};
}

// Identity 1 is in the list because it has already been removed: a second removal must not stack
// it again, or two later insertions would get the same identity. Identity 4 is one past the
// highest live one, and the first call comes before any table exists.
TEST_F(Removal, OfAnIdentityThatIsNotLiveChangesNothing) {
    EXPECT_EQ(remove_individual(0), 1) << "no table";
    fill(4);
    ASSERT_EQ(remove_individual(1), 0);
    const store_snapshot before = snapshot();
    for (int id : {-1, 1, 4, INT_MAX, INT_MIN}) {
        EXPECT_EQ(remove_individual(id), 1) << id;
        EXPECT_TRUE(snapshot() == before) << id;
    }
    EXPECT_FALSE(test_util::fs::exists(error_log));
}

// After 1 and then 2 are removed, last_identity is 1 although slot 1 is empty, and 1 stays on the
// stack. The balance still holds: one live plus one free equals last_identity + 1. Lowering
// last_identity further would leave a stacked identity above it.
TEST_F(Removal, OfTheHighestLowersLastIdentityByOneEvenOverAnEmptySlot) {
    fill(3);
    ASSERT_EQ(remove_individual(1), 0);
    EXPECT_EQ(stacked_ids(), std::vector<int>{1});
    ASSERT_EQ(remove_individual(2), 0);
    EXPECT_EQ(population.last_identity, 1);
    EXPECT_EQ(stacked_ids(), std::vector<int>{1});
    expect_store_consistent();
    EXPECT_EQ(add_individual(make_individual(0, 0)), 1);
    EXPECT_EQ(add_individual(make_individual(0, 0)), 2);
    expect_store_consistent();
}

// Removing 1 stacks it, removing 2 lowers last_identity to 1, and removing 0 stacks it because 0
// is not the highest. The store is then empty with last_identity still 1 and the stack holding 0
// above 1, so the next insertion gets 0. Only clear_population drops the table.
TEST_F(Removal, EmptyingTheStoreKeepsTableAndStack) {
    fill(3);
    individual **slots = population.slots;
    for (int id : {1, 2, 0})
        ASSERT_EQ(remove_individual(id), 0);
    EXPECT_EQ(get_size(), 0);
    EXPECT_EQ(population.slots, slots);
    EXPECT_EQ(population.last_identity, 1);
    EXPECT_EQ(stacked_ids(), (std::vector<int>{0, 1}));
    expect_store_consistent();
    EXPECT_EQ(add_individual(make_individual(0, 0)), 0);
}

// The individual is released even though the call returns 1, so a caller must not use or free it
// after this failure. Afterwards three are live, none is free and last_identity is 3; the usual
// balance of live and free identities no longer holds, which is why expect_store_consistent is not
// called here.
TEST_F(Removal, AFailedPushLosesTheIdentityButReleasesTheIndividual) {
    fill(4);
    fail_allocations(0);
    EXPECT_EQ(remove_individual(1), 1);
    EXPECT_EQ(get_individual(1), nullptr);
    EXPECT_EQ(get_size(), 3);
    EXPECT_EQ(population.last_identity, 3);
    EXPECT_TRUE(stacked_ids().empty());
    EXPECT_EQ(logged(), std::vector<std::string>{
                            "variator_internal.cpp: Pushing a free identity to stack failed."});
    EXPECT_EQ(add_individual(make_individual(0, 0)), 4) << "1 is never handed out again";
}

/*
** Random insertions and removals against the plain reference's store, which keeps the rules as
** they are defined: a removed identity is stacked unless it is the highest, which lowers
** last_identity instead; an insertion takes the top of the stack, else the next fresh number.
*/
TEST_F(Removal, RandomOperationsFollowTheModel) {
    reference::variator model; /* its store alone */
    unsigned state = 12345;
    // A small generator with a fixed seed, so a failure repeats at the same step. Unsigned
    // arithmetic wraps by definition, and the result is taken from bit 16 upwards because the low
    // bits of such a generator have short periods.
    auto draw = [&](int n) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
    };
    for (int step = 0; step < 3000; ++step) {
        // Three draws in five insert, so the store tends to grow and removals find something to
        // remove.
        if (draw(5) < 3) {
            ASSERT_EQ(add_individual(make_individual(0, 0)), model.add({})) << step;
        } else {
            // The identity ranges from -2 to last_identity + 1, so some removals miss on either
            // side and others hit empty slots. For an empty model with last_identity -1 the draw
            // is from three values, giving -2 to 0, so the divisor in draw is not zero.
            const int id = draw(model.last_identity + 4) - 2;
            const bool is_live = model.live.count(id) != 0;
            ASSERT_EQ(remove_individual(id), is_live ? 0 : 1) << step;
            if (is_live)
                model.remove(id);
        }
        ASSERT_EQ(population.size + population.free_ids.count, population.last_identity + 1);
        ASSERT_EQ(population.last_identity, model.last_identity);
        std::vector<int> live;
        for (const auto &entry : model.live)
            live.push_back(entry.first);
        ASSERT_EQ(live_ids(), live) << step;
        // The model keeps the top of its stack at the back while stacked_ids starts at the top,
        // hence the reversed iterators. The order matters: it decides which identity the next
        // insertion gets.
        ASSERT_EQ(stacked_ids(), std::vector<int>(model.stack.rbegin(), model.stack.rend()))
            << step;
    }
    // The full check walks all slots up to the capacity, so it runs once at the end; the loop
    // checks the balance, the live identities and the stack at each step.
    expect_store_consistent();
}

using Clearing = VariatorFixture;

TEST_F(Clearing, WithoutATableChangesNothing) {
    EXPECT_EQ(clear_population(), 0);
    EXPECT_EQ(population.slots, nullptr);
    EXPECT_EQ(population.last_identity, -1);
    expect_store_consistent();
}

// The first table has 32200 slots, so 32201 insertions force it to grow, while 5 do not.
// Identities 1 and 3 are removed first so that there are stack nodes to clear as well.
TEST_F(Clearing, EmptiesStoreAndStackAndTheNextInsertionStartsAfresh) {
    for (int n : {5, 32201}) {
        SCOPED_TRACE(n);
        fill(n);
        for (int id : {1, 3})
            ASSERT_EQ(remove_individual(id), 0);
        const int capacity = population.capacity;
        EXPECT_EQ(clear_population(), 0);
        EXPECT_EQ(population.slots, nullptr);
        EXPECT_EQ(get_size(), 0);
        EXPECT_EQ(population.last_identity, -1);
        EXPECT_EQ(population.free_ids.count, 0);
        EXPECT_EQ(population.free_ids.top, nullptr);
        // The capacity keeps its old value although the table is gone, so code that asks whether
        // there is a table must look at slots, not at capacity. The next insertion starts again
        // with 32200 slots, also after a grown table.
        EXPECT_EQ(population.capacity, capacity);
        EXPECT_EQ(get_first(), -1);
        EXPECT_EQ(add_individual(make_individual(0, 0)), 0);
        EXPECT_EQ(population.capacity, 32200);
        expect_store_consistent();
        clear_population();
    }
}

TEST_F(Clearing, GoesOnPastRemovalsThatFail) {
    fill(5);
    // The failures must last through several pushes, because clearing removes the individuals one
    // by one in ascending order. Identities 0 to 3 each need a node when their turn comes, and
    // each failure is logged, yet the clearing itself returns 0.
    fail_allocations(0, 100);
    EXPECT_EQ(clear_population(), 0);
    EXPECT_EQ(population.slots, nullptr);
    EXPECT_EQ(get_size(), 0);
    EXPECT_EQ(population.last_identity, -1);
    /* 4 is the highest when its turn comes, so it needs no node. */
    EXPECT_EQ(logged(), std::vector<std::string>(
                            4, "variator_internal.cpp: Pushing a free identity to stack failed."));
}

/* ---------------------------------------------------------------- free-identity stack */

TEST(FreeIdStack, LastInFirstOut) {
    // An empty stack answers -1, which cannot be mistaken for an identity since those start at 0.
    // The links are followed by hand as well, because the fixture and the store read the nodes
    // directly.
    free_id_stack stack{nullptr, 0};
    EXPECT_EQ(pop_free_id(&stack), -1);
    for (int id : {3, 7, 5}) {
        EXPECT_EQ(push_free_id(&stack, id), 0);
        EXPECT_EQ(stack.top->identity, id);
    }
    EXPECT_EQ(stack.count, 3);
    EXPECT_EQ(stack.top->next->identity, 7);
    EXPECT_EQ(stack.top->next->next->identity, 3);
    EXPECT_EQ(stack.top->next->next->next, nullptr);
    for (int id : {5, 7, 3})
        EXPECT_EQ(pop_free_id(&stack), id);
    EXPECT_EQ(stack.count, 0);
    EXPECT_EQ(stack.top, nullptr);
    EXPECT_EQ(pop_free_id(&stack), -1);
}

// A push that gets no memory must leave top and count alone, so that the caller can go on with the
// stack it had.
TEST(FreeIdStack, FailedPushLeavesTheStackAsItWas) {
    free_id_stack stack{nullptr, 0};
    ASSERT_EQ(push_free_id(&stack, 1), 0);
    free_id_node *top = stack.top;
    fail_allocations(0);
    EXPECT_EQ(push_free_id(&stack, 2), 1);
    // This test has no fixture whose TearDown would end the failures, so it has to end them
    // itself, or they could reach allocations made by later tests.
    stop_failing_allocations();
    EXPECT_EQ(stack.top, top);
    EXPECT_EQ(stack.count, 1);
    EXPECT_EQ(clear_free_ids(&stack), 0);
}

TEST(FreeIdStack, ClearingPopsEverything) {
    free_id_stack stack{nullptr, 0};
    EXPECT_EQ(clear_free_ids(&stack), 0);
    for (int id = 0; id < 100; ++id)
        push_free_id(&stack, id);
    EXPECT_EQ(clear_free_ids(&stack), 0);
    EXPECT_EQ(stack.count, 0);
    EXPECT_EQ(stack.top, nullptr);
}

/* ---------------------------------------------------------------- cfg file */

struct cfg_values {
    int alpha, mu, lambda, dimension;
    bool operator==(const cfg_values &) const = default;
};

cfg_values common_parameters() { return {alpha(), mu(), lambda(), dimension()}; }

struct cfg_case {
    const char *name;
    const char *content;
    cfg_values values;
};

using CfgFile = VariatorFixture;

class CfgAccepted : public VariatorFixture, public ::testing::WithParamInterface<cfg_case> {};

TEST_P(CfgAccepted, SetsTheFourParameters) {
    // The fixture resets the modules before each test, so the read below is a first read. The
    // zeros matter: a value missing at the first read stays 0 and is caught by the positivity
    // check.
    EXPECT_EQ(common_parameters(), (cfg_values{0, 0, 0, 0})) << "0 until the first read";
    write_file(cfg_file(), GetParam().content);
    EXPECT_EQ(read_common_parameters(), 0);
    EXPECT_EQ(common_parameters(), GetParam().values);
}

// The number scan stops at the first character that cannot belong to the number, so "2mu" gives 2
// and then the keyword "mu". Nothing after the value of dim is looked at, not even a second alpha
// without a number.
INSTANTIATE_TEST_SUITE_P(
    Files, CfgAccepted,
    ::testing::Values(
        cfg_case{"one_line", "alpha 2 mu 3 lambda 4 dim 2", {2, 3, 4, 2}},
        cfg_case{"token_per_line", "alpha\n2\nmu\n3\nlambda\n4\ndim\n2\n", {2, 3, 4, 2}},
        cfg_case{"tabs_and_blank_lines", "\n\talpha\t2\n\n mu 3 lambda 4\r\ndim 1", {2, 3, 4, 1}},
        cfg_case{"content_after_dim", "alpha 2 mu 3 lambda 4 dim 2 alpha x END", {2, 3, 4, 2}},
        cfg_case{"value_against_keyword", "alpha 2mu 3lambda 4dim 1", {2, 3, 4, 1}},
        cfg_case{"signs_and_dim_3", "alpha +2 mu 3 lambda 4 dim 3", {2, 3, 4, 3}},
        cfg_case{"largest_int", "alpha 2147483647 mu 1 lambda 1 dim 1", {INT_MAX, 1, 1, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

struct cfg_stop_case {
    const char *name;
    const char *content; /* none: no file */
    const char *condition;
};

class CfgRefused : public VariatorFixture, public ::testing::WithParamInterface<cfg_stop_case> {};

// The condition in each case tells which check must stop the run, so the order of the checks is
// fixed too. With "alpha mu 2", alpha has no number and stays 0, and the run stops at "alpha > 0"
// before the keyword mu is looked at.
TEST_P(CfgRefused, AtTheFirstReadStopsAtItsCheck) {
    const cfg_stop_case &c = GetParam();
    if (c.content != nullptr)
        write_file(cfg_file(), c.content);
    EXPECT_EXIT(read_common_parameters(), ::testing::ExitedWithCode(3),
                assertion_regex(c.condition, "variator_internal.cpp"));
}

const char *const alpha_keyword = "strcmp(str, \"alpha\") == 0";
// The cases below hold bare pointers into these strings, so the strings must outlive the tests and
// stay unchanged. The lengths lie on both sides of 127, with one far beyond it; none may be taken
// for a keyword.
const std::string word_127(127, 'a'), word_128(128, 'a'), word_huge(100000, 'a');

// The range must be checked before the value is narrowed to int: 4294967298 is 2^32 + 2 and would
// come out as a valid dimension of 2. For dim, a word that is not a number and the end of the file
// stop at different checks, while a file that ends before the keyword stops at the keyword check.
INSTANTIATE_TEST_SUITE_P(
    Files, CfgRefused,
    ::testing::Values(
        cfg_stop_case{"no_file", nullptr, "fp != NULL"}, cfg_stop_case{"empty", "", alpha_keyword},
        cfg_stop_case{"mu_first", "mu 2 alpha 2 lambda 2 dim 2", alpha_keyword},
        cfg_stop_case{"alpha_capitals", "ALPHA 2 mu 2 lambda 2 dim 2", alpha_keyword},
        cfg_stop_case{"mu_capitals", "alpha 2 MU 2 lambda 2 dim 2", "strcmp(str, \"mu\") == 0"},
        cfg_stop_case{"lambda_capital", "alpha 2 mu 2 Lambda 2 dim 2",
                      "strcmp(str, \"lambda\") == 0"},
        cfg_stop_case{"dim_capitals", "alpha 2 mu 2 lambda 2 DIM 2", "strcmp(str, \"dim\") == 0"},
        cfg_stop_case{"dim_longer", "alpha 2 mu 2 lambda 2 dim2", "strcmp(str, \"dim\") == 0"},
        cfg_stop_case{"ends_before_dim", "alpha 2 mu 2 lambda 2", "strcmp(str, \"dim\") == 0"},
        cfg_stop_case{"word_of_127", word_127.c_str(), alpha_keyword},
        cfg_stop_case{"word_of_128", word_128.c_str(), alpha_keyword},
        cfg_stop_case{"huge_word", word_huge.c_str(), alpha_keyword},
        cfg_stop_case{"alpha_zero", "alpha 0 mu 2 lambda 2 dim 2", "alpha > 0"},
        cfg_stop_case{"alpha_negative", "alpha -5 mu 2 lambda 2 dim 2", "alpha > 0"},
        cfg_stop_case{"alpha_missing", "alpha mu 2 lambda 2 dim 2", "alpha > 0"},
        cfg_stop_case{"alpha_not_a_number", "alpha x mu 2 lambda 2 dim 2", "alpha > 0"},
        cfg_stop_case{"mu_zero", "alpha 2 mu 0 lambda 2 dim 2", "mu > 0"},
        cfg_stop_case{"mu_at_end", "alpha 2 mu", "mu > 0"},
        cfg_stop_case{"lambda_negative", "alpha 2 mu 2 lambda -1 dim 2", "lambda > 0"},
        cfg_stop_case{"dim_zero", "alpha 2 mu 2 lambda 2 dim 0", "dimension > 0"},
        cfg_stop_case{"dim_not_a_number", "alpha 2 mu 2 lambda 2 dim x", "dimension > 0"},
        cfg_stop_case{"ends_after_dim", "alpha 2 mu 2 lambda 2 dim", "result != EOF"},
        cfg_stop_case{"blanks_after_dim", "alpha 2 mu 2 lambda 2 dim \n\t", "result != EOF"},
        cfg_stop_case{"alpha_too_large", "alpha 2147483648 mu 2 lambda 2 dim 2",
                      "alpha fits in int"},
        cfg_stop_case{"alpha_too_small", "alpha -2147483649 mu 2 lambda 2 dim 2",
                      "alpha fits in int"},
        cfg_stop_case{"mu_too_large", "alpha 2 mu 99999999999 lambda 2 dim 2", "mu fits in int"},
        cfg_stop_case{"lambda_too_large", "alpha 2 mu 2 lambda 4294967296 dim 2",
                      "lambda fits in int"},
        cfg_stop_case{"dim_too_large", "alpha 2 mu 2 lambda 2 dim 4294967298",
                      "dimension fits in int"}),
    [](const auto &info) { return std::string(info.param.name); });

// From the second read on, a missing number leaves the earlier value in place, so the positivity
// check passes: "alpha mu 5" keeps alpha at 2 and reads on with mu.
TEST_F(CfgFile, ReadAgainKeepsEarlierValuesWhereOneIsMissing) {
    write_file(cfg_file(), "alpha 2 mu 3 lambda 4 dim 2");
    read_common_parameters();
    write_file(cfg_file(), "alpha mu 5 lambda 6 dim 1");
    EXPECT_EQ(read_common_parameters(), 0);
    EXPECT_EQ(common_parameters(), (cfg_values{2, 5, 6, 1}));
    write_file(cfg_file(), "alpha 7 mu 5 lambda 6 dim x");
    EXPECT_EQ(read_common_parameters(), 0);
    EXPECT_EQ(common_parameters(), (cfg_values{7, 5, 6, 1}));
    // The item that is not a number is not skipped. The "x" is still next when the keyword mu is
    // expected, so the read stops there; the "dim x" above got through only because no keyword
    // follows dim.
    write_file(cfg_file(), "alpha x mu 5 lambda 6 dim 1");
    EXPECT_EXIT(read_common_parameters(), ::testing::ExitedWithCode(3),
                assertion_regex("strcmp(str, \"mu\") == 0", "variator_internal.cpp"));
    write_file(cfg_file(), "alpha 7 mu 5 lambda 6 dim");
    EXPECT_EXIT(read_common_parameters(), ::testing::ExitedWithCode(3),
                assertion_regex("result != EOF", "variator_internal.cpp"));
}

/* ---------------------------------------------------------------- var and ini checks */

struct first_number_case {
    const char *content;
    int result;
    // Taken from content when a case gives only two values, so that the fixture's PrintTo, which
    // asks for a name, also accepts these cases.
    const char *name = content;
};

using FirstNumberCheck = VariatorFixture;

class FirstNumber : public VariatorFixture,
                    public ::testing::WithParamInterface<first_number_case> {};

// Both checks give 0 only for a first number equal to zero and 1 for anything else, including an
// empty file. The last line makes sure that looking at the var file does not change it.
TEST_P(FirstNumber, IsZeroOrNot) {
    write_file(var_file(), GetParam().content);
    write_file(ini_file(), GetParam().content);
    EXPECT_EQ(check_var(), GetParam().result);
    EXPECT_EQ(check_ini(), GetParam().result);
    EXPECT_EQ(read_file(var_file()), GetParam().content);
}

// Zero is judged by value, not by text, so "00" and "-0" count. 4294967296 is 2^32 and would
// become 0 if cut to 32 bits. In the case that begins with 6, the 0 on the second line must not be
// taken for the first number.
INSTANTIATE_TEST_SUITE_P(
    Files, FirstNumber,
    ::testing::Values(first_number_case{"0", 0}, first_number_case{"\n\n \t0", 0},
                      first_number_case{"0 END and more", 0}, first_number_case{"00", 0},
                      first_number_case{"-0", 0}, first_number_case{"+0\n", 0},
                      first_number_case{"", 1}, first_number_case{"  \n", 1},
                      first_number_case{"END", 1}, first_number_case{"-3", 1},
                      first_number_case{"1", 1}, first_number_case{"6\n0 7.000000E+000 \nEND", 1},
                      first_number_case{"4294967296", 1}, first_number_case{"x0", 1}));

// The var file works as a signal between the two programs: write_var puts a count other than zero
// at its start, and the selector overwrites the file with "0" once it has taken the offspring.
// Lambda is 1 here, so the array passed on has one identity.
TEST_F(FirstNumberCheck, CheckVarSeesTheOffspringUntilTheSelectorTakesThem) {
    set_common(1, 1, 1, 2);
    fill(1);
    const int ids[] = {0};
    ASSERT_EQ(write_var(ids), 0);
    EXPECT_EQ(check_var(), 1);
    write_file(var_file(), "0");
    EXPECT_EQ(check_var(), 0);
}

// A missing file is not treated like an empty one, which gives 1: both checks stop the run, so the
// files must exist before they are called.
TEST_F(FirstNumberCheck, MissingFileStops) {
    EXPECT_EXIT(check_var(), ::testing::ExitedWithCode(3),
                assertion_regex("fp != NULL", "variator_internal.cpp"));
    EXPECT_EXIT(check_ini(), ::testing::ExitedWithCode(3),
                assertion_regex("fp != NULL", "variator_internal.cpp"));
}

/* ---------------------------------------------------------------- order of identities */

TEST(CompareIds, AscendingOrder) {
    // The pairs of INT_MIN and INT_MAX rule out comparing by subtraction: INT_MIN - INT_MAX
    // overflows, and wrapped to 32 bits it would be 1, the wrong sign.
    struct {
        int first, second, result;
    } const cases[] = {{1, 2, -1},           {2, 1, 1},  {3, 3, 0},
                       {-1, 0, -1},          {0, -1, 1}, {INT_MIN, INT_MAX, -1},
                       {INT_MAX, INT_MIN, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(compare_ids(&c.first, &c.second), c.result) << c.first << " " << c.second;
}

/* ---------------------------------------------------------------- stops */

using Stops = VariatorFixture;

// The status is 1 here, against 3 for a failed check. The message ends its own line and the log
// adds another line end, which gives the empty line. This entry has no file name, so the raw text
// is matched instead of going through logged().
TEST_F(Stops, StateErrorPrintsLogsWithAnEmptyLineAndExitsWithOne) {
    for (int state : {0, 2, 4, 7, 8, 11, INT_MIN}) {
        SCOPED_TRACE(state);
        // Each round must find only its own entry, since the pattern covers the whole log.
        std::remove(error_log);
        test_util::Process child([state] { state_error(state, 77); });
        test_util::ProcessResult r = child.finish(10s);
        const std::string text = "error in state " + std::to_string(state) + " \n";
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, text);
        EXPECT_EQ(r.err, "");
        const std::string log = read_file(error_log);
        EXPECT_TRUE(
            std::regex_match(log, std::regex("^" + date_pattern + " at line 77: " + text + "\n$")))
            << log;
    }
}

// With the log not to be opened, the check on the file pointer ends the run, so the status is 3
// and not 1. The message still comes out because it is printed before the log is tried.
TEST_F(Stops, StateErrorWithALogThatCannotBeOpenedStillPrints) {
    test_util::fs::create_directory(error_log);
    test_util::Process child([] { state_error(2, 77); });
    test_util::ProcessResult r = child.finish(10s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "error in state 2 \n") << "standard output is flushed before the stop";
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("Assertion failed: fp != NULL, file variator\\.cpp, line \\d+\n")))
        << r.err;
}

// It writes to standard error so that a run of it would show up in the text that the next test
// compares exactly.
void exit_handler() { std::fputs("exit handler ran\n", stderr); }

TEST_F(Stops, FailedCheckReportsItsTextFileAndLineAndEndsAtOnce) {
    const int value = 0;
    // The offset counts from this line to the CHECK line inside the child, so any line added or
    // removed between the two must be matched here.
    const int line = __LINE__ + 5;
    test_util::Process child([&] {
        std::atexit(exit_handler);
        std::printf("printed before");
        LOG_ERROR("logged before");
        CHECK(value == 1);
    });
    test_util::ProcessResult r = child.finish(10s);
    EXPECT_EQ(r.exit_code, 3) << "an exit status, not a signal";
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.err, "Assertion failed: value == 1, file variator_internal_test.cpp, line " +
                         std::to_string(line) + "\n")
        << "no exit handler runs after the report";
    EXPECT_EQ(r.out, "printed before") << "standard output is flushed before the stop";
    EXPECT_EQ(logged(), std::vector<std::string>{"variator_internal_test.cpp: logged before"})
        << "the check itself logs nothing";
}

TEST_F(Stops, ConditionTextShowsInnerQuotesPlain) {
    // The same kind of offset: the checked line has to stay directly below this one.
    const int line = __LINE__ + 1;
    test_util::Process child([] { CHECK_AS(false, "strcmp(str, \"alpha\") == 0"); });
    test_util::ProcessResult r = child.finish(10s);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "Assertion failed: strcmp(str, \"alpha\") == 0, file "
                     "variator_internal_test.cpp, line " +
                         std::to_string(line) + "\n");
}

/* ---------------------------------------------------------------- reading numbers: a sign or point
 * alone */

/*
** A lone sign (or, for a real, a lone point) where a number should stand is an item that is
** not a number, also when nothing follows it: the C library's conversions report no value
** converted, not the end of the input. Only the checks of the end of input could tell.
*/
using LoneSign = VariatorFixture;

const char *const lone_items[] = {"-", "+", " -\n"};

// Each item is tried as a first read and as a later one, because the two end differently: the
// first has no earlier dimension to fall back on and stops, the later one keeps the 2 it had.
TEST_F(LoneSign, AsTheDimValueIsNotTheEndOfTheInput) {
    for (const char *item : lone_items) {
        SCOPED_TRACE(item);
        // The previous round left a dimension of 2 behind; without the reset this read would keep
        // it and would not stop.
        reset_common_parameters();
        write_file(cfg_file(), std::string("alpha 3 mu 2 lambda 2 dim ") + item);
        EXPECT_EXIT(read_common_parameters(), ::testing::ExitedWithCode(3),
                    assertion_regex("dimension > 0", "variator_internal.cpp"))
            << "the first read stops at the positivity check, not at the end-of-input one";
        set_common(3, 2, 2, 2);
        write_file(cfg_file(), std::string("alpha 4 mu 2 lambda 2 dim ") + item);
        EXPECT_EQ(read_common_parameters(), 0) << "a later read keeps the earlier dimension";
        EXPECT_EQ(alpha(), 4);
        EXPECT_EQ(dimension(), 2);
    }
    // With only blanks after dim, the input really is at its end, and then even a later read stops
    // although an earlier dimension is there.
    write_file(cfg_file(), "alpha 4 mu 2 lambda 2 dim \n ");
    EXPECT_EXIT(read_common_parameters(), ::testing::ExitedWithCode(3),
                assertion_regex("result != EOF", "variator_internal.cpp"));
}

/* The local parameter file with this last value. */
std::string with_last_value(const std::string &item) {
    return test_util::local_setting()
        .set("maxgen", 3)
        .set("outputfile", "out")
        .set("bit_turn_probability", item)
        .text();
}

TEST_F(LoneSign, AsTheLastLocalValueIsAWordThatIsNotANumber) {
    set_common(2, 2, 2, 2);
    for (const char *item : {"-", "+", ".", "-.", "+."}) {
        SCOPED_TRACE(item);
        // A complete file is read first, so the item that is not a number meets a module that
        // already holds a valid value.
        write_file("params", with_last_value("0.25"));
        ASSERT_EQ(read_local_parameters(), 0);
        write_file("params", with_last_value(item));
        EXPECT_EQ(read_local_parameters(), 0);
        // Reading the file seeds the generator, so the first draw afterwards is the same in each
        // round, whatever was drawn before.
        EXPECT_EQ(next_random(), 41) << "seeded again with 1";
    }
    write_file("params", with_last_value(" \n"));
    EXPECT_EXIT(read_local_parameters(), ::testing::ExitedWithCode(3),
                assertion_regex("result != EOF", "variator_user.cpp"));
}

// Both files announce two identities and give a good one before the bad item. The refusal has to
// cover the whole file, not just the bad entry.
TEST_F(LoneSign, WhereAnIdentityShouldStandIsNotANumber) {
    set_common(3, 2, 2, 2);
    fill(3);
    for (const char *item : lone_items) {
        SCOPED_TRACE(item);
        std::remove(error_log);
        int parents[2] = {-7, -7};
        write_file(sel_file(), std::string("2 1 ") + item);
        EXPECT_EQ(read_sel(parents), 1);
        write_file(arc_file(), std::string("2 1 ") + item);
        EXPECT_EQ(read_arc(), 1);
        EXPECT_EQ(logged(),
                  (std::vector<std::string>{"variator.cpp: identity in sel file is not a number",
                                            "variator.cpp: identity in arc file is not a number"}));
        // The archive names only identity 1 before it breaks off. If read_arc removed individuals
        // while still reading, or acted on the part it had, 0 and 2 would be lost.
        EXPECT_EQ(get_size(), 3) << "a refused archive removes nothing";
    }
}

/* ---------------------------------------------------------------- a dangling exponent mark */

/*
** "%le" takes an exponent mark and its sign even when no digit follows them, and converts the
** digits before them: "1e" reads as 1, and the next item begins after the "e".
*/
struct dangling_case {
    const char *name;
    const char *text;
    double value;
    const char *next_word;
};

class DanglingExponent : public VariatorFixture,
                         public ::testing::WithParamInterface<dangling_case> {};

TEST_P(DanglingExponent, IsConsumedWithTheNumber) {
    const dangling_case &c = GetParam();
    text_reader in;
    in.text = c.text;
    // None of the cases has this value, so a scan that reports success without storing a number
    // would be noticed.
    double value = -99;
    ASSERT_EQ(scan_double(in, value), SCAN_OK);
    EXPECT_EQ(value, c.value);
    std::string word;
    EXPECT_EQ(scan_word(in, word, 127), SCAN_OK);
    EXPECT_EQ(word, c.next_word);
}

// The C function strtod would stop before the mark, leaving "ex" of "1ex" to be read next, so its
// end position cannot be used as it stands. Here the mark and a sign after it are taken too:
// "-3e-z" gives -3 and leaves "z". With digits the exponent counts as usual, as in "1e5x".
INSTANTIATE_TEST_SUITE_P(Reals, DanglingExponent,
                         ::testing::Values(dangling_case{"mark", "1e x", 1, "x"},
                                           dangling_case{"mark_and_plus", "2.5E+ y", 2.5, "y"},
                                           dangling_case{"mark_and_minus", "-3e-z", -3, "z"},
                                           dangling_case{"mark_against_word", "1ex", 1, "x"},
                                           dangling_case{"with_digits", "1e5x", 1e5, "x"},
                                           dangling_case{"point_then_mark", "4.e w", 4, "w"}),
                         [](const auto &info) { return std::string(info.param.name); });

// An "e" left over from one value would be read as the next keyword and the file refused. This
// test shares the fixture class of the cases above but runs without a parameter, so it must not
// call GetParam.
TEST_F(DanglingExponent, BeforeTheNextKeywordOfTheLocalFile) {
    set_common(2, 2, 2, 2);
    write_file("params", test_util::local_setting()
                             .set("mutation_probability", "1e")
                             .set("recombination_probability", "0.5E+")
                             .set("bit_turn_probability", "0.25e-")
                             .text());
    EXPECT_EQ(read_local_parameters(), 0);
}

} // namespace
