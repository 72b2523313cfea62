#include "ranking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace selector {

// An individual of the pool beside its place, so that the sort moves the objectives with it.
struct placed {
    double f1;
    double f2;
    int index;
};

// The one sort of the pool: lexicographic, equals by their place, which is the order a stable
// sort by objectives gives.
static std::vector<placed> lexicographic_order(const population &pool) {
    std::vector<placed> order(pool.size());
    for (std::size_t i = 0; i < pool.size(); ++i)
        order[i] = {pool[i].f1, pool[i].f2, static_cast<int>(i)};
    std::sort(order.begin(), order.end(), [](const placed &a, const placed &b) {
        if (a.f1 != b.f1)
            return a.f1 < b.f1;
        if (a.f2 != b.f2)
            return a.f2 < b.f2;
        return a.index < b.index;
    });
    return order;
}

// In lexicographic order every earlier individual has an f1 no larger than the current
// one, so it is dominated by a front exactly when that front's lowest f2 so far is no
// larger than its own f2. Those lowest values never fall from one front to the next,
// which lets a binary search find the first front that does not dominate it.
// rank[k] is the front of order[k]; returns the number of fronts.
static int sweep_ranks(const std::vector<placed> &order, std::vector<int> &rank) {
    std::vector<double> lowest_f2;
    rank.assign(order.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && order[k].f1 == order[k - 1].f1 && order[k].f2 == order[k - 1].f2) {
            rank[k] = rank[k - 1];
            continue;
        }
        auto front = std::upper_bound(lowest_f2.begin(), lowest_f2.end(), order[k].f2);
        rank[k] = static_cast<int>(front - lowest_f2.begin());
        if (front == lowest_f2.end())
            lowest_f2.push_back(order[k].f2);
        else
            *front = order[k].f2;
    }
    return static_cast<int>(lowest_f2.size());
}

void nondominated_ranks(const population &pool, std::vector<int> &rank) {
    std::vector<placed> order = lexicographic_order(pool);
    std::vector<int> sorted_rank;
    sweep_ranks(order, sorted_rank);
    rank.assign(pool.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k)
        rank[order[k].index] = sorted_rank[k];
}

// The step from low to high as a share of the span from first to last. A front wider than a
// double reaches overflows both to infinity, and their quotient, no number, would leave the
// order of the survivors undefined; halved, neither overflows.
static double share(double low, double high, double first, double last) {
    const double q = (high - low) / (last - first);
    return std::isnan(q) ? (high / 2 - low / 2) / (last / 2 - first / 2) : q;
}

// Within one front sorted by f1 the f2 values fall, so one order serves both objectives.
static void crowd_front(const placed *member, std::size_t size, int rank,
                        std::vector<survivor> &out) {
    const double infinity = std::numeric_limits<double>::infinity();
    const placed &first = member[0], &last = member[size - 1];
    const bool spread1 = last.f1 - first.f1 > 0, spread2 = first.f2 - last.f2 > 0;
    out.push_back({first.index, rank, infinity});
    for (std::size_t k = 1; k + 1 < size; ++k) {
        const placed &before = member[k - 1], &after = member[k + 1];
        double d = 0;
        if (spread1)
            d += share(before.f1, after.f1, first.f1, last.f1);
        if (spread2)
            d += share(after.f2, before.f2, last.f2, first.f2);
        out.push_back({member[k].index, rank, d});
    }
    if (size > 1)
        out.push_back({last.index, rank, infinity});
}

static bool better(const survivor &a, const survivor &b) {
    return a.distance > b.distance || (a.distance == b.distance && a.index < b.index);
}

/*
** Fronts are taken whole while they fit, each ordered by distance; of the front that does not
** fit only the best are ordered, and the fronts after it are never crowded. The fronts come
** from the lexicographic order by a count of each front's size, which keeps that order within
** a front.
*/
void survivors(const population &pool, std::size_t capacity, std::vector<survivor> &kept) {
    kept.clear();
    const std::vector<placed> order = lexicographic_order(pool);
    std::vector<int> rank;
    const int fronts = sweep_ranks(order, rank);
    std::vector<std::size_t> front_start(fronts + 1, 0);
    for (int r : rank)
        ++front_start[r + 1];
    for (int f = 0; f < fronts; ++f)
        front_start[f + 1] += front_start[f];
    std::vector<placed> by_front(order.size());
    std::vector<std::size_t> next(front_start.begin(), front_start.end() - 1);
    for (std::size_t k = 0; k < order.size(); ++k)
        by_front[next[rank[k]]++] = order[k];
    kept.reserve(std::min(capacity, pool.size()));
    for (int f = 0; f < fronts && kept.size() < capacity; ++f) {
        const std::size_t begin = kept.size(), size = front_start[f + 1] - front_start[f];
        crowd_front(by_front.data() + front_start[f], size, f, kept);
        const std::size_t wanted = std::min(size, capacity - begin);
        if (wanted == size)
            std::sort(kept.begin() + begin, kept.end(), better);
        else
            std::partial_sort(kept.begin() + begin, kept.begin() + begin + wanted, kept.end(),
                              better);
        kept.resize(begin + wanted);
    }
}

} // namespace selector
