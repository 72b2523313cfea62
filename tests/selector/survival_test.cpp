// The survival of the crowding archive against a plain reference written from the definitions
// of the fronts, the crowding distance and the order of the survivors, on random and hostile
// pools: many equal objectives, repeated vectors, one front, fronts of one, a single individual,
// pools of thousands and objectives at the ends of the doubles.

#include "archive.h"
#include "random.h"
#include "ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

using namespace selector;

namespace {

bool lexicographic(const individual &a, const individual &b) {
    return a.f1 < b.f1 || (a.f1 == b.f1 && a.f2 < b.f2);
}

// An individual's front is 0 when nothing dominates it, else one more than the highest front of
// those that dominate it; dominators come first in lexicographic order. Quadratic.
std::vector<int> reference_ranks(const population &pool, const std::vector<int> &by_objectives) {
    std::vector<int> rank(pool.size(), 0);
    for (std::size_t k = 0; k < by_objectives.size(); ++k)
        for (std::size_t j = 0; j < k; ++j)
            if (dominates(pool[by_objectives[j]], pool[by_objectives[k]]))
                rank[by_objectives[k]] =
                    std::max(rank[by_objectives[k]], rank[by_objectives[j]] + 1);
    return rank;
}

double reference_share(double low, double high, double first, double last) {
    double q = (high - low) / (last - first);
    if (std::isnan(q))
        q = (high / 2 - low / 2) / (last / 2 - first / 2);
    return q;
}

// Each front in lexicographic order (equals in pool order): the ends infinite, every other
// member the sum over both objectives of the gap between its neighbours over the front's span.
std::vector<double> reference_distances(const population &pool, const std::vector<int> &rank) {
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> distance(pool.size(), 0);
    const int fronts = pool.empty() ? 0 : *std::max_element(rank.begin(), rank.end()) + 1;
    for (int f = 0; f < fronts; ++f) {
        std::vector<int> m;
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (rank[i] == f)
                m.push_back(static_cast<int>(i));
        std::stable_sort(m.begin(), m.end(),
                         [&](int a, int b) { return lexicographic(pool[a], pool[b]); });
        const individual &first = pool[m.front()], &last = pool[m.back()];
        for (std::size_t k = 1; k + 1 < m.size(); ++k) {
            const individual &before = pool[m[k - 1]], &after = pool[m[k + 1]];
            if (last.f1 - first.f1 > 0)
                distance[m[k]] += reference_share(before.f1, after.f1, first.f1, last.f1);
            if (first.f2 - last.f2 > 0)
                distance[m[k]] += reference_share(after.f2, before.f2, last.f2, first.f2);
        }
        distance[m.front()] = distance[m.back()] = infinity;
    }
    return distance;
}

// The whole pool in a stable sort by front, then by larger distance, cut to the capacity.
std::vector<survivor> reference_survivors(const population &pool, std::size_t capacity) {
    std::vector<int> order(pool.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return lexicographic(pool[a], pool[b]); });
    const std::vector<int> rank = reference_ranks(pool, order);
    const std::vector<double> distance = reference_distances(pool, rank);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return rank[a] < rank[b] || (rank[a] == rank[b] && distance[a] > distance[b]);
    });
    order.resize(std::min(order.size(), capacity));
    std::vector<survivor> kept;
    for (int i : order)
        kept.push_back({i, rank[i], distance[i]});
    return kept;
}

// Distances compared bit for bit: the archive's order and its tournaments depend on them.
void expect_same(const std::vector<survivor> &got, const std::vector<survivor> &want,
                 const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].index, want[k].index) << what << ", survivor " << k;
        ASSERT_EQ(got[k].rank, want[k].rank) << what << ", survivor " << k;
        ASSERT_EQ(std::memcmp(&got[k].distance, &want[k].distance, sizeof(double)), 0)
            << what << ", survivor " << k << ": " << got[k].distance << " against "
            << want[k].distance;
    }
}

void expect_as_reference(const population &pool, const std::string &what) {
    for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, pool.size() / 3 + 1,
                                 pool.size() / 2, pool.size() - 1, pool.size(), pool.size() + 5}) {
        std::vector<survivor> got;
        survivors(pool, capacity, got);
        expect_same(got, reference_survivors(pool, capacity),
                    what + ", capacity " + std::to_string(capacity));
    }
}

double draw(int range) { return static_cast<double>(random_below(range)); }

// The kinds of pool that have split sorts and sweeps: few distinct values (ties everywhere),
// many (many fronts), every vector repeated, one front (on a line of slope -1), a chain (fronts of
// one), a line of equal f1 or f2, and the extremes of the doubles, signed zeros included.
population hostile_pool(int kind, int size) {
    const double big = std::numeric_limits<double>::max();
    const double extremes[] = {-big, -big / 2, -1e300, -0.0, 0.0, 1e-300, 1.0, 1e300, big / 2, big};
    population pool;
    for (int i = 0; i < size; ++i) {
        double f1 = 0, f2 = 0;
        switch (kind) {
        case 0:
            f1 = draw(3), f2 = draw(3);
            break;
        case 1:
            f1 = draw(1 << 20), f2 = draw(1 << 20);
            break;
        case 2:
            f1 = draw(size / 4 + 1), f2 = f1 + draw(2);
            break;
        case 3:
            f1 = draw(size), f2 = size - f1;
            break;
        case 4:
            f1 = f2 = draw(size);
            break;
        case 5:
            f1 = 7, f2 = draw(5);
            break;
        case 6:
            f1 = draw(4), f2 = -1.5;
            break;
        case 7:
            f1 = extremes[random_below(10)], f2 = extremes[random_below(10)];
            break;
        default: {
            const int point = static_cast<int>(random_below(1001));
            f1 = 1000 - point, f2 = point + draw(3) * draw(2);
        }
        }
        pool.push_back({1000 + i, f1, f2});
    }
    return pool;
}

} // namespace

TEST(Survival, MatchesTheReferenceOnHostilePools) {
    random_seed(25);
    for (int kind = 0; kind <= 8; ++kind)
        for (int size : {1, 2, 3, 4, 7, 16, 61, 200})
            for (int trial = 0; trial < 3; ++trial)
                expect_as_reference(hostile_pool(kind, size), "kind " + std::to_string(kind) +
                                                                  " size " + std::to_string(size));
}

TEST(Survival, MatchesTheReferenceOnLargePools) {
    random_seed(26);
    for (int kind : {0, 2, 3, 4, 8})
        for (int size : {1000, 2000, 2001})
            expect_as_reference(hostile_pool(kind, size),
                                "kind " + std::to_string(kind) + " size " + std::to_string(size));
}

TEST(Survival, EmptyPoolKeepsNothing) {
    std::vector<survivor> kept = {{1, 1, 1}};
    survivors({}, 4, kept);
    EXPECT_TRUE(kept.empty());
}

// Generation after generation the archive takes the survivors of its members and the newcomers
// in the reference's order, which is what its arc file and its tournaments follow.
TEST(Survival, TheArchiveKeepsTheReferenceOrderOverGenerations) {
    random_seed(27);
    const std::size_t capacity = 300;
    ASSERT_EQ(archive_reset(archive_kind::crowding, capacity), 0);
    population held;
    int next_id = 0;
    for (int generation = 0; generation < 12; ++generation) {
        population newcomers = hostile_pool(generation % 9, 300);
        for (individual &x : newcomers)
            x.id = next_id++;
        population pool = held;
        pool.insert(pool.end(), newcomers.begin(), newcomers.end());
        held.clear();
        for (const survivor &s : reference_survivors(pool, capacity))
            held.push_back(pool[s.index]);
        ASSERT_EQ(archive_offer(newcomers), 0);
        const population &members = archive_members();
        ASSERT_EQ(members.size(), held.size()) << "generation " << generation;
        for (std::size_t k = 0; k < held.size(); ++k)
            ASSERT_EQ(members[k].id, held[k].id) << "generation " << generation << ", member " << k;
    }
}
