/*
 * Feeds small hand-made populations into the selector's archive and compares what survives, and
 * which parents are drawn, with results worked out by hand. The archive is shared state behind
 * free functions, so each test starts with archive_reset, which picks the kind and empties it.
 * Offers then change the members, and archive_choose_parents draws identities from them. Both
 * objectives are minimised, and the functions report success as 0 and refusal as 1.
 */
#include "archive.h"
#include "error.h"
#include "random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace selector;

// Drops the identities and sorts, so that a comparison does not depend on the order in which the
// archive holds its members.
static std::vector<std::pair<double, double>> vectors_of(const population &set) {
    std::vector<std::pair<double, double>> v;
    for (const individual &x : set)
        v.push_back({x.f1, x.f2});
    std::sort(v.begin(), v.end());
    return v;
}

// The size of 1 given to archive_reset does not bind this kind: the incomparable case keeps three
// members. In the last case (3, 4) removes (3, 6), (4, 5) and (5, 4) at once and leaves both ends.
TEST(NondominatedArchive, OffersInTurn) {
    struct case_ {
        const char *name;
        population offered;
        std::vector<std::pair<double, double>> kept;
    } cases[] = {
        {"a newcomer with an equal vector stays out", {{0, 2, 2}, {1, 2, 2}}, {{2, 2}}},
        {"a dominated newcomer stays out", {{0, 2, 2}, {1, 3, 2}, {2, 2, 3}}, {{2, 2}}},
        {"a dominating newcomer removes what it dominates",
         {{0, 3, 3}, {1, 2, 4}, {2, 4, 2}, {3, 2, 2}},
         {{2, 2}}},
        {"incomparable vectors all stay",
         {{0, 0, 4}, {1, 4, 0}, {2, 2, 2}},
         {{0, 4}, {2, 2}, {4, 0}}},
        {"same f1 with lower f2 replaces", {{0, 1, 5}, {1, 1, 3}}, {{1, 3}}},
        {"removal of a run in the middle",
         {{0, 0, 9}, {1, 3, 6}, {2, 4, 5}, {3, 5, 4}, {4, 9, 0}, {5, 3, 4}},
         {{0, 9}, {3, 4}, {9, 0}}},
    };
    for (const case_ &c : cases) {
        ASSERT_EQ(archive_reset(archive_kind::nondominated, 1), 0);
        // One at a time and all at once must agree.
        for (const individual &x : c.offered)
            ASSERT_EQ(archive_offer({x}), 0) << c.name;
        EXPECT_EQ(vectors_of(archive_members()), c.kept) << c.name;
        // Emptied again so that the batch does not meet the members left by the single offers.
        ASSERT_EQ(archive_reset(archive_kind::nondominated, 1), 0);
        ASSERT_EQ(archive_offer(c.offered), 0) << c.name;
        EXPECT_EQ(vectors_of(archive_members()), c.kept) << c.name;
    }
}

TEST(NondominatedArchive, KeepsTheFirstOfEqualVectors) {
    ASSERT_EQ(archive_reset(archive_kind::nondominated, 1), 0);
    ASSERT_EQ(archive_offer({{4, 1, 1}, {9, 1, 1}}), 0);
    // Has to hold before the member at index 0 is read.
    ASSERT_EQ(archive_members().size(), 1u);
    EXPECT_EQ(archive_members()[0].id, 4);
}

TEST(Archive, RefusesAnIdentityThatNamesTwoIndividuals) {
    for (archive_kind kind : {archive_kind::nondominated, archive_kind::crowding}) {
        ASSERT_EQ(archive_reset(kind, 4), 0);
        // The two vectors are incomparable, so dominance cannot drop one of them before the shared
        // identity is noticed.
        EXPECT_EQ(archive_offer({{1, 0, 3}, {1, 3, 0}}), 1);
        EXPECT_NE(last_error().find("identity 1"), std::string::npos) << last_error();
        // No reset comes between: the refused pair must not block a valid offer, and the next
        // clash is then with a held member instead of within one batch.
        ASSERT_EQ(archive_offer({{1, 0, 3}}), 0);
        EXPECT_EQ(archive_offer({{1, 3, 0}}), 1);
    }
}

TEST(CrowdingArchive, KeepsTheBestFrontsAndTheLeastCrowded) {
    ASSERT_EQ(archive_reset(archive_kind::crowding, 4), 0);
    // The first front has five points, of which (5, 5) is the most crowded; (5, 7) is
    // dominated by (4, 6).
    ASSERT_EQ(archive_offer({{0, 0, 10}, {1, 4, 6}, {2, 5, 5}, {3, 10, 0}, {4, 5, 7}, {5, 8, 2}}),
              0);
    // On the first front the gaps between the neighbours of (4, 6) and of (8, 2) add up to 5 + 5 =
    // 10, but those around (5, 5) only to 4 + 4 = 8.
    std::vector<std::pair<double, double>> want = {{0, 10}, {4, 6}, {8, 2}, {10, 0}};
    EXPECT_EQ(vectors_of(archive_members()), want);
}

TEST(CrowdingArchive, FillsUpWithLaterFronts) {
    ASSERT_EQ(archive_reset(archive_kind::crowding, 3), 0);
    // Each point dominates the next, which makes four fronts of one point; the last finds no room
    // among three.
    ASSERT_EQ(archive_offer({{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 4, 4}}), 0);
    std::vector<std::pair<double, double>> want = {{1, 1}, {2, 2}, {3, 3}};
    EXPECT_EQ(vectors_of(archive_members()), want);
    // The survivors compete with the next newcomers.
    ASSERT_EQ(archive_offer({{7, 0, 0}}), 0);
    want = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_EQ(vectors_of(archive_members()), want);
}

TEST(Parents, AreMembersAndRepeatWithTheSeed) {
    for (archive_kind kind : {archive_kind::nondominated, archive_kind::crowding}) {
        ASSERT_EQ(archive_reset(kind, 10), 0);
        population offered;
        // The objectives add up to 9 throughout, so no point dominates another and all ten stay in
        // either kind. Identities are multiples of 3, which lets a draw that returns an index be
        // told from one that returns an identity.
        for (int i = 0; i < 10; ++i)
            offered.push_back({i * 3, static_cast<double>(i), static_cast<double>(9 - i)});
        ASSERT_EQ(archive_offer(offered), 0);
        std::vector<int> first, second;
        random_seed(5);
        ASSERT_EQ(archive_choose_parents(200, first), 0);
        random_seed(5);
        ASSERT_EQ(archive_choose_parents(200, second), 0);
        EXPECT_EQ(first, second);
        ASSERT_EQ(first.size(), 200u);
        std::set<int> distinct(first.begin(), first.end());
        for (int id : distinct)
            EXPECT_EQ(id % 3, 0) << "parent " << id << " is no member";
        EXPECT_GT(distinct.size(), 5u) << "the draws do not spread over the archive";
    }
}

TEST(Parents, TournamentPrefersLowerFronts) {
    // Members of two fronts: a tournament between one of each must pick the first
    // front, so it wins more than half of all draws.
    ASSERT_EQ(archive_reset(archive_kind::crowding, 4), 0);
    ASSERT_EQ(archive_offer({{0, 0, 1}, {1, 1, 0}, {2, 2, 3}, {3, 3, 2}}), 0);
    std::vector<int> parents;
    random_seed(9);
    ASSERT_EQ(archive_choose_parents(4000, parents), 0);
    // Identities 0 and 1 form the first front. The tolerance below is over four standard
    // deviations of a share of 0.75 in 4000 draws, about 0.007 each.
    long first_front = std::count_if(parents.begin(), parents.end(), [](int id) { return id < 2; });
    // Exactly 3/4 are expected: only two draws from the second front lose.
    EXPECT_NEAR(first_front / 4000.0, 0.75, 0.03);
}

TEST(Parents, NoneFromAnEmptyArchive) {
    ASSERT_EQ(archive_reset(archive_kind::nondominated, 1), 0);
    std::vector<int> parents;
    // Even a single parent is refused, since there is no member to name.
    EXPECT_EQ(archive_choose_parents(1, parents), 1);
}
