/*
 * Feeds text straight to the two parameter parsers and checks the values they store or the reason
 * they refuse. The selector's parser takes keyword and value pairs in any order, with comments and
 * defaults; the common one wants four pairs in a fixed order. Both return 0 on success and 1 on
 * refusal, leaving the reason in last_error().
 */
#include "error.h"
#include "params.h"

#include <gtest/gtest.h>

using namespace selector;

// Blanks, tabs and newlines all separate words, and a # hides the rest of its line. The seed is
// 2^64 - 1, the largest unsigned 64-bit value, which a signed or 32-bit parse could not hold.
TEST(SelectorParams, ReadsEveryKeywordInAnyOrderWithComments) {
    selector_params p;
    ASSERT_EQ(parse_selector_params("# a comment line\n"
                                    "length 32 # bits\n"
                                    "algorithm nsga2\tseed 18446744073709551615\n"
                                    "maxgen 100 stop_on_front 1 reset_after 5 resets 2\n"
                                    "timeout 2.5 trace t.csv",
                                    p),
              0)
        << last_error();
    EXPECT_EQ(p.length, 32);
    EXPECT_EQ(p.archive, archive_kind::crowding);
    EXPECT_EQ(p.seed, 18446744073709551615ULL);
    EXPECT_EQ(p.maxgen, 100);
    EXPECT_TRUE(p.stop_on_front);
    EXPECT_EQ(p.reset_after, 5);
    EXPECT_EQ(p.resets, 2);
    EXPECT_DOUBLE_EQ(p.timeout, 2.5);
    EXPECT_EQ(p.trace, "t.csv");
}

TEST(SelectorParams, DefaultsNeedOnlyTheLength) {
    selector_params p;
    ASSERT_EQ(parse_selector_params("length 8", p), 0) << last_error();
    EXPECT_EQ(p.archive, archive_kind::nondominated);
    EXPECT_EQ(p.maxgen, 0);
    EXPECT_FALSE(p.stop_on_front);
    EXPECT_EQ(p.resets, 0);
    // Only a lower bound is checked, so the default can change without breaking this test as long
    // as it stays above 60 seconds.
    EXPECT_GT(p.timeout, 60);
}

// The seed 18446744073709551616 is one more than the largest value that fits. "resets 2" is a
// valid pair on its own but clashes with the default reset_after of 0. In the last case the
// comment hides the first maxgen, so the second is not a repeat but a keyword without a value.
TEST(SelectorParams, RefusesBadInputNamingKeywordAndValue) {
    struct case_ {
        const char *text;
        // A fragment of the reason, found anywhere in the full message.
        const char *message;
    } cases[] = {
        {"", "'length' is missing"},
        {"length", "keyword 'length' has no value"},
        {"length 0", "keyword 'length' needs a whole number of 1 or more, got '0'"},
        {"length 8x", "keyword 'length' needs a whole number of 1 or more, got '8x'"},
        {"length 8 length 9", "keyword 'length' is given twice"},
        {"length 8 Seed 3", "unknown keyword 'Seed' (with value '3')"},
        {"length 8 seed -1", "keyword 'seed' needs a whole number from 0"},
        {"length 8 seed 18446744073709551616", "keyword 'seed' needs a whole number from 0"},
        {"length 8 algorithm SEMO", "keyword 'algorithm' needs 'semo' or 'nsga2', got 'SEMO'"},
        {"length 8 maxgen -3", "keyword 'maxgen' needs a whole number of 0 or more, got '-3'"},
        {"length 8 stop_on_front yes", "keyword 'stop_on_front' needs 0 or 1, got 'yes'"},
        {"length 8 timeout 0", "keyword 'timeout' needs a number of seconds above 0, got '0'"},
        {"length 8 timeout nan", "keyword 'timeout' needs a number of seconds above 0, got 'nan'"},
        {"length 8 resets 2", "keyword 'resets' is 2 but 'reset_after' is 0"},
        {"length 8 # maxgen 5\nmaxgen", "keyword 'maxgen' has no value"},
    };
    for (const case_ &c : cases) {
        // A new object for each case keeps values stored by an earlier parse out of the next.
        selector_params p;
        EXPECT_EQ(parse_selector_params(c.text, p), 1) << c.text;
        EXPECT_NE(last_error().find(c.message), std::string::npos)
            << "for " << c.text << " got: " << last_error();
    }
}

// Reading ends with the value of dim, so the words after it cause no refusal. A newline may stand
// between or inside pairs.
TEST(CommonParams, ReadsTheFourPairsAndIgnoresTheRest) {
    common_params c;
    ASSERT_EQ(parse_common_params("alpha 10\nmu 4 lambda 4\n dim 2 anything after", c), 0)
        << last_error();
    EXPECT_EQ(c.alpha, 10);
    EXPECT_EQ(c.mu, 4);
    EXPECT_EQ(c.lambda, 4);
    EXPECT_EQ(c.dim, 2);
}

// Order matters here: "mu 4 alpha 10" is refused at its first word, although both keywords are
// known. Keywords are also case-sensitive.
TEST(CommonParams, RefusesBadInputNamingKeywordAndValue) {
    struct case_ {
        const char *text;
        // The reason tells a missing keyword from a missing value: empty text gives "the end of
        // the file", while a dim with nothing after it gives "got nothing".
        const char *message;
    } cases[] = {
        {"", "expected keyword 'alpha', got the end of the file"},
        {"mu 4 alpha 10 lambda 4 dim 2", "expected keyword 'alpha', got 'mu'"},
        {"alpha 10 mu 4 LAMBDA 4 dim 2", "expected keyword 'lambda', got 'LAMBDA'"},
        {"alpha 0 mu 4 lambda 4 dim 2",
         "keyword 'alpha' needs a whole number of 1 or more, got '0'"},
        {"alpha 10 mu four lambda 4 dim 2",
         "keyword 'mu' needs a whole number of 1 or more, got 'four'"},
        {"alpha 10 mu 4 lambda 4 dim",
         "keyword 'dim' needs a whole number of 1 or more, got nothing"},
        {"alpha 10 mu 4 lambda 4 dim 3", "keyword 'dim' is 3, but this selector handles two"},
    };
    for (const case_ &c : cases) {
        common_params p;
        EXPECT_EQ(parse_common_params(c.text, p), 1) << c.text;
        EXPECT_NE(last_error().find(c.message), std::string::npos)
            << "for " << c.text << " got: " << last_error();
    }
}

TEST(CommonParams, AMissingFileIsNamed) {
    common_params p;
    EXPECT_EQ(read_common_params("/nonexistent/dir/cfg", p), 1);
    EXPECT_NE(last_error().find("/nonexistent/dir/cfg"), std::string::npos) << last_error();
}
