#include "ranking.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace selector {

static std::vector<int> lexicographic_order(const population &pool) {
    std::vector<int> order(pool.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return lexicographic_less(pool[a], pool[b]); });
    return order;
}

// In lexicographic order every earlier individual has an f1 no larger than the current
// one, so it is dominated by a front exactly when that front's lowest f2 so far is no
// larger than its own f2. Those lowest values never fall from one front to the next,
// which lets a binary search find the first front that does not dominate it.
void nondominated_ranks(const population &pool, std::vector<int> &rank) {
    std::vector<int> order = lexicographic_order(pool);
    std::vector<double> lowest_f2;
    rank.assign(pool.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k) {
        int i = order[k];
        if (k > 0 && same_objectives(pool[i], pool[order[k - 1]])) {
            rank[i] = rank[order[k - 1]];
            continue;
        }
        auto front = std::upper_bound(lowest_f2.begin(), lowest_f2.end(), pool[i].f2);
        rank[i] = static_cast<int>(front - lowest_f2.begin());
        if (front == lowest_f2.end())
            lowest_f2.push_back(pool[i].f2);
        else
            *front = pool[i].f2;
    }
}

// Within one front sorted by f1 the f2 values fall, so one order serves both objectives.
static void crowd_front(const population &pool, const int *member, std::size_t size,
                        std::vector<double> &distance) {
    const double infinity = std::numeric_limits<double>::infinity();
    distance[member[0]] = infinity;
    distance[member[size - 1]] = infinity;
    double span1 = pool[member[size - 1]].f1 - pool[member[0]].f1;
    double span2 = pool[member[0]].f2 - pool[member[size - 1]].f2;
    for (std::size_t k = 1; k + 1 < size; ++k) {
        const individual &before = pool[member[k - 1]];
        const individual &after = pool[member[k + 1]];
        double d = 0;
        if (span1 > 0)
            d += (after.f1 - before.f1) / span1;
        if (span2 > 0)
            d += (before.f2 - after.f2) / span2;
        distance[member[k]] = d;
    }
}

void crowding_distances(const population &pool, const std::vector<int> &rank,
                        std::vector<double> &distance) {
    std::vector<int> order = lexicographic_order(pool);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rank[a] < rank[b]; });
    distance.assign(pool.size(), 0);
    std::size_t start = 0;
    while (start < order.size()) {
        std::size_t end = start;
        while (end < order.size() && rank[order[end]] == rank[order[start]])
            ++end;
        crowd_front(pool, order.data() + start, end - start, distance);
        start = end;
    }
}

} // namespace selector
