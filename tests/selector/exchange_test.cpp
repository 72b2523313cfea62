#include "error.h"
#include "exchange.h"

#include <gtest/gtest.h>

#include "test_util.h"

using namespace selector;
using test_util::TempDir;

TEST(StateFile, ReadsTheFirstIntegerOrMinusOne) {
    TempDir dir;
    struct case_ {
        const char *content;
        int state;
    } cases[] = {
        {"3", 3}, {" 3\n", 3}, {"11 and more", 11}, {"", -1}, {"x3", -1}, {"3x", -1}, {"-1", -1},
    };
    for (const case_ &c : cases) {
        dir.put("sta", c.content);
        EXPECT_EQ(read_state(dir.file("sta")), c.state) << "'" << c.content << "'";
    }
    EXPECT_EQ(read_state(dir.file("missing")), -1);
    ASSERT_EQ(write_state(dir.file("sta"), 11), 0);
    EXPECT_EQ(dir.get("sta"), "11");
}

TEST(PopulationFile, ReadsTheVariatorsLayout) {
    TempDir dir;
    // Exponents of three digits as the variator writes them, and two as C does.
    dir.put("ini", "6\n0 7.000000E+000 3.000000E+000 \n5 1.000000E+01 1.000000E+001 \nEND");
    population read;
    ASSERT_EQ(read_population(dir.file("ini"), 2, read), 0) << last_error();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, 0);
    EXPECT_EQ(read[0].f1, 7);
    EXPECT_EQ(read[0].f2, 3);
    EXPECT_EQ(read[1].id, 5);
    EXPECT_EQ(read[1].f1, 10);
    EXPECT_EQ(read[1].f2, 10);
}

TEST(PopulationFile, RefusesIncompleteOrMalformedFiles) {
    TempDir dir;
    struct case_ {
        const char *content;
        const char *message;
    } cases[] = {
        {"0", "head 0, expected 6"},
        {"", "no count of numbers"},
        {"6\n0 1 2\n1 2 1\n", "no END after 2 records"},
        {"6\n0 1 2\n1 2 1\nEN", "no END after 2 records"},
        {"9\n0 1 2\n1 2 1\n2 0 3\nEND", "head 9, expected 6"},
        {"6\n0 1 2\n1 x 1\nEND", "bad record '1 x 1'"},
        {"6\n0 1 2\n0 2 1\nEND", "identity 0 is negative or listed twice"},
        {"6\n0 1 2\n-4 2 1\nEND", "identity -4 is negative or listed twice"},
        {"6\n0 1 2\n1 inf 1\nEND", "bad record '1 inf 1'"},
    };
    for (const case_ &c : cases) {
        dir.put("var", c.content);
        population read;
        EXPECT_EQ(read_population(dir.file("var"), 2, read), 1) << c.content;
        EXPECT_NE(last_error().find(c.message), std::string::npos)
            << "for " << c.content << " got: " << last_error();
        EXPECT_NE(last_error().find(dir.file("var")), std::string::npos) << last_error();
    }
}

TEST(IdentityFile, HoldsCountIdentitiesAndTag) {
    TempDir dir;
    ASSERT_EQ(write_identities(dir.file("sel"), {5, 9, 5}), 0);
    EXPECT_EQ(dir.get("sel"), "3\n5\n9\n5\nEND");
    ASSERT_EQ(mark_taken(dir.file("var")), 0);
    EXPECT_EQ(dir.get("var"), "0");
}

// A device that takes no byte: every writer fails, and the reason says why.
TEST(ExchangeFiles, WritesThatDoNotReachTheFileFail) {
    const std::string reason = "cannot write '/dev/full': No space left on device";
    EXPECT_EQ(write_state("/dev/full", 2), 1);
    EXPECT_EQ(last_error(), reason);
    EXPECT_EQ(write_identities("/dev/full", {5, 9}), 1);
    EXPECT_EQ(last_error(), reason);
    EXPECT_EQ(mark_taken("/dev/full"), 1);
    EXPECT_EQ(last_error(), reason);
}
