/*
 * Checks the measures of a set of objective vectors against areas and counts worked out by hand. A
 * repeated vector adds no area and no front point, yet counts again among the nondominated.
 */
#include "front.h"

#include <gtest/gtest.h>

using namespace selector;

TEST(Hypervolume, WholeTrueFrontScoresTheTriangleNumber) {
    for (int length : {0, 1, 2, 7, 32, 100}) {
        // Length 2 has (0, 2), (1, 1) and (2, 0), which cover 3 + 2 + 1 = 6 up to (3, 3), and 3 *
        // 4 / 2 is also 6.
        double want = (length + 1.0) * (length + 2.0) / 2;
        EXPECT_DOUBLE_EQ(hypervolume(true_front(length), length), want) << "length " << length;
        EXPECT_EQ(front_points(true_front(length), length), length + 1);
    }
}

TEST(Hypervolume, HandMadeSets) {
    // length 4, so the reference point is (5, 5).
    struct case_ {
        const char *name;
        population set;
        double volume;
        int front;
        int nondominated;
    } cases[] = {
        {"empty", {}, 0, 0, 0},
        {"worst corner", {{0, 4, 4}}, 1, 0, 1},
        {"one front end", {{0, 0, 4}}, 5, 1, 1},
        {"dominated point adds nothing", {{0, 0, 4}, {1, 1, 4}}, 5, 1, 1},
        {"repeated point adds nothing", {{0, 2, 2}, {1, 2, 2}}, 9, 1, 2},
        {"two front points", {{0, 0, 4}, {1, 4, 0}}, 9, 2, 2},
        {"off the front, overlapping", {{0, 1, 4}, {1, 3, 3}}, 4 + 4 - 2, 0, 2},
        {"outside the reference box", {{0, 5, 0}, {1, 0, 6}}, 0, 0, 2},
        {"both zeros are one point, apart in the set",
         {{0, 4, 0}, {1, 0, 4}, {2, 4, -0.0}},
         9,
         2,
         3},
    };
    for (const case_ &c : cases) {
        EXPECT_DOUBLE_EQ(hypervolume(c.set, 4), c.volume) << c.name;
        EXPECT_EQ(front_points(c.set, 4), c.front) << c.name;
        EXPECT_EQ(count_nondominated(c.set), c.nondominated) << c.name;
    }
}

TEST(FrontPoints, CountsDistinctVectorsOnly) {
    // Both (2.5, 0.5) and (4, -1) add up to 3 but do not count: the first is not whole, the second
    // leaves the range 0 to 3.
    population set = {{0, 3, 0}, {1, 3, 0}, {2, 2, 1}, {3, 2.5, 0.5}, {4, 4, -1}};
    EXPECT_EQ(front_points(set, 3), 2);
}
