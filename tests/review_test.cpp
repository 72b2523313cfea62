/*
** Regressions found by reading the program against its own rules, one group per fault: each
** case shows the behaviour the fault broke.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "variator_fixture.h"

using test_util::read_file;
using test_util::write_file;

namespace {

/* ---------------------------------------------------------------- a sign or point alone */

/*
** A lone sign (or, for a real, a lone point) where a number should stand is an item that is
** not a number, also when nothing follows it: the C library's conversions report no value
** converted, not the end of the input. Only the checks of the end of input could tell.
*/
using LoneSign = VariatorFixture;

const char *const lone_items[] = {"-", "+", " -\n"};

TEST_F(LoneSign, AsTheDimValueIsNotTheEndOfTheInput) {
    for (const char *item : lone_items) {
        SCOPED_TRACE(item);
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
    write_file(cfg_file(), "alpha 4 mu 2 lambda 2 dim \n ");
    EXPECT_EXIT(read_common_parameters(), ::testing::ExitedWithCode(3),
                assertion_regex("result != EOF", "variator_internal.cpp"));
}

const std::string local_head = "seed 1 length 4 maxgen 3 outputfile out mutation_type 1 "
                               "recombination_type 1 mutation_probability 1 "
                               "recombination_probability 1 bit_turn_probability ";

TEST_F(LoneSign, AsTheLastLocalValueIsAWordThatIsNotANumber) {
    set_common(2, 2, 2, 2);
    for (const char *item : {"-", "+", ".", "-.", "+."}) {
        SCOPED_TRACE(item);
        write_file("params", local_head + "0.25");
        ASSERT_EQ(read_local_parameters(), 0);
        write_file("params", local_head + item);
        EXPECT_EQ(read_local_parameters(), 0);
        EXPECT_EQ(next_random(), 41) << "seeded again with 1";
    }
    write_file("params", local_head + " \n");
    EXPECT_EXIT(read_local_parameters(), ::testing::ExitedWithCode(3),
                assertion_regex("result != EOF", "variator_user.cpp"));
}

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
    double value = -99;
    ASSERT_EQ(scan_double(in, value), SCAN_OK);
    EXPECT_EQ(value, c.value);
    std::string word;
    EXPECT_EQ(scan_word(in, word, 127), SCAN_OK);
    EXPECT_EQ(word, c.next_word);
}

INSTANTIATE_TEST_SUITE_P(Reals, DanglingExponent,
                         ::testing::Values(dangling_case{"mark", "1e x", 1, "x"},
                                           dangling_case{"mark_and_plus", "2.5E+ y", 2.5, "y"},
                                           dangling_case{"mark_and_minus", "-3e-z", -3, "z"},
                                           dangling_case{"mark_against_word", "1ex", 1, "x"},
                                           dangling_case{"with_digits", "1e5x", 1e5, "x"},
                                           dangling_case{"point_then_mark", "4.e w", 4, "w"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DanglingExponent, BeforeTheNextKeywordOfTheLocalFile) {
    set_common(2, 2, 2, 2);
    write_file("params", "seed 1 length 4 maxgen 3 outputfile out mutation_type 1 "
                         "recombination_type 1 mutation_probability 1e "
                         "recombination_probability 0.5E+ bit_turn_probability 0.25e-");
    EXPECT_EQ(read_local_parameters(), 0);
}

} // namespace
