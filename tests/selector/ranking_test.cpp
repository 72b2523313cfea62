/*
 * Checks the front ranks and crowding distances of a pool against slow, direct computations and
 * against cases worked out by hand. Ranks come first, since a distance only has meaning among the
 * members of one front. The random tests seed the generator before drawing pools, so a failure can
 * be repeated. Distances are reached through survivors(), with room for the whole pool so that
 * nobody is cut.
 */
#include "random.h"
#include "ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace selector;

// Peels fronts off one at a time, straight from the definition.
static std::vector<int> ranks_by_definition(const population &pool) {
    // -1 marks an individual not yet on a front; only those can still dominate others in the loop
    // below.
    std::vector<int> rank(pool.size(), -1);
    std::size_t left = pool.size();
    for (int front = 0; left > 0; ++front) {
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            if (rank[i] != -1)
                continue;
            bool dominated = false;
            for (std::size_t j = 0; j < pool.size(); ++j)
                dominated |= (rank[j] == -1 && dominates(pool[j], pool[i]));
            if (!dominated)
                members.push_back(i);
        }
        // Ranks are written only after the whole scan. Set during it, they would hide a member
        // from the individuals it dominates, and these would join the same front.
        for (std::size_t i : members)
            rank[i] = front;
        // Some individual left is always undominated, as dominance has no cycles, so left shrinks
        // in each round and the loop ends.
        left -= members.size();
    }
    return rank;
}

// Every individual of the pool survives, so each gets its distance.
static std::vector<double> distances_of(const population &pool) {
    std::vector<survivor> kept;
    survivors(pool, pool.size(), kept);
    std::vector<double> distance(pool.size());
    // Survivors come in their own order; index leads back to the place in the pool.
    for (const survivor &s : kept)
        distance[s.index] = s.distance;
    return distance;
}

// Identities equal positions in the pool, and both objectives are whole numbers from 0 to range -
// 1.
static population random_pool(int size, int range) {
    population pool;
    for (int i = 0; i < size; ++i)
        pool.push_back({i, static_cast<double>(random_below(range)),
                        static_cast<double>(random_below(range))});
    return pool;
}

TEST(Ranking, MatchesTheDefinitionOnRandomPools) {
    random_seed(7);
    // Small ranges make many ties and repeated vectors; large ones many fronts.
    for (int range : {2, 5, 20, 1000}) {
        for (int trial = 0; trial < 20; ++trial) {
            // Sizes run from 1 to 134.
            population pool = random_pool(1 + trial * 7, range);
            std::vector<int> rank;
            nondominated_ranks(pool, rank);
            EXPECT_EQ(rank, ranks_by_definition(pool)) << "range " << range << " trial " << trial;
        }
    }
}

TEST(Ranking, HandMadeCases) {
    struct case_ {
        const char *name;
        population pool;
        std::vector<int> rank;
    } cases[] = {
        {"empty", {}, {}},
        {"one", {{0, 3, 3}}, {0}},
        {"equal vectors share a front", {{0, 1, 1}, {1, 1, 1}, {2, 2, 2}}, {0, 0, 1}},
        {"chain", {{0, 3, 3}, {1, 2, 2}, {2, 1, 1}}, {2, 1, 0}},
        {"same f1, lower f2 dominates", {{0, 1, 5}, {1, 1, 4}}, {1, 0}},
        {"same f2, lower f1 dominates", {{0, 2, 4}, {1, 1, 4}}, {1, 0}},
        {"trade-off", {{0, 0, 4}, {1, 4, 0}, {2, 2, 2}, {3, 3, 3}}, {0, 0, 0, 1}},
    };
    for (const case_ &c : cases) {
        std::vector<int> rank;
        nondominated_ranks(c.pool, rank);
        EXPECT_EQ(rank, c.rank) << c.name;
    }
}

TEST(Crowding, EndsAreInfiniteAndInnerPointsSumNormalisedGaps) {
    // One front of four points and a second front of two.
    population pool = {{0, 0, 10}, {1, 2, 6}, {2, 6, 2}, {3, 10, 0}, {4, 5, 11}, {5, 11, 5}};
    // The first front spans 10 in both objectives, so (2, 6) gets 6 / 10 + 8 / 10 = 1.4 from its
    // neighbours (0, 10) and (6, 2). The second front holds only its two ends.
    std::vector<double> distance = distances_of(pool);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(distance[0], inf);
    EXPECT_EQ(distance[3], inf);
    EXPECT_DOUBLE_EQ(distance[1], (6.0 - 0.0) / 10 + (10.0 - 2.0) / 10);
    EXPECT_DOUBLE_EQ(distance[2], (10.0 - 2.0) / 10 + (6.0 - 0.0) / 10);
    EXPECT_EQ(distance[4], inf);
    EXPECT_EQ(distance[5], inf);
}

TEST(Crowding, MatchesADirectComputationOnRandomPools) {
    random_seed(11);
    for (int trial = 0; trial < 30; ++trial) {
        // At least three individuals, so the largest rank below is never taken from an empty
        // vector.
        population pool = random_pool(3 + trial * 5, 50);
        std::vector<int> rank;
        nondominated_ranks(pool, rank);
        std::vector<double> distance = distances_of(pool);
        int fronts = *std::max_element(rank.begin(), rank.end()) + 1;
        for (int f = 0; f < fronts; ++f) {
            std::vector<int> members;
            for (std::size_t i = 0; i < pool.size(); ++i)
                if (rank[i] == f)
                    members.push_back(static_cast<int>(i));
            // Equal vectors stay in pool order, which settles which of them are the ends with
            // infinite distance and which lie inside.
            std::stable_sort(members.begin(), members.end(), [&](int a, int b) {
                return pool[a].f1 < pool[b].f1 ||
                       (pool[a].f1 == pool[b].f1 && pool[a].f2 < pool[b].f2);
            });
            double span1 = pool[members.back()].f1 - pool[members.front()].f1;
            // Within a front f2 falls as f1 rises, so the first member has the largest f2 and the
            // span is not negative.
            double span2 = pool[members.front()].f2 - pool[members.back()].f2;
            for (std::size_t k = 1; k + 1 < members.size(); ++k) {
                // A front made of one repeated vector has both spans 0; its inner members then get
                // 0 instead of the NaN of 0 / 0.
                double want =
                    (span1 > 0 ? (pool[members[k + 1]].f1 - pool[members[k - 1]].f1) / span1 : 0) +
                    (span2 > 0 ? (pool[members[k - 1]].f2 - pool[members[k + 1]].f2) / span2 : 0);
                EXPECT_DOUBLE_EQ(distance[members[k]], want);
            }
            // For a front of one, both checks look at the same individual.
            EXPECT_TRUE(std::isinf(distance[members.front()]));
            EXPECT_TRUE(std::isinf(distance[members.back()]));
        }
    }
}
