#include "ranking.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace selector {

// An individual of the pool beside its place, so that the sort moves the objectives with it.
struct placed {
    double f1;
    double f2;
    int index;
};

// A double's bits as an unsigned key in the order of the values: negative ones flipped whole,
// positive ones above them. Both zeros are one value and get one key.
static std::uint64_t order_key(double x) {
    if (x == 0)
        x = 0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits >> 63 ? ~bits : bits | std::uint64_t{1} << 63;
}

struct keyed {
    std::uint64_t key[2]; // f2's key, then f1's: the order of the passes
    int index;
};

enum { key_bytes = 16, buckets = 256 };

static unsigned key_byte(const keyed &x, int byte) {
    return (x.key[byte / 8] >> (8 * (byte % 8))) & (buckets - 1);
}

/*
** The one sort of the pool, lexicographic with equals in pool order, the order a stable sort
** by objectives gives. A comparison sort on doubles mispredicts a branch in about every other
** comparison; this one is a radix sort, least significant byte first and stable, so that the
** starting order by place breaks the ties. The counts of every byte come from one pass, and a
** byte that all keys share takes no pass: objectives of a few distinct exponents and short
** mantissas, like the counts of the bit-string problem, need a few passes of the sixteen.
*/
static std::vector<placed> lexicographic_order(const population &pool) {
    const std::size_t n = pool.size();
    std::vector<keyed> from(n), to(n);
    std::vector<std::uint32_t> count(key_bytes * buckets, 0);
    for (std::size_t i = 0; i < n; ++i) {
        from[i] = {{order_key(pool[i].f2), order_key(pool[i].f1)}, static_cast<int>(i)};
        for (int byte = 0; byte < key_bytes; ++byte)
            ++count[byte * buckets + key_byte(from[i], byte)];
    }
    for (int byte = 0; byte < key_bytes && n > 0; ++byte) {
        std::uint32_t *c = &count[byte * buckets];
        if (c[key_byte(from[0], byte)] == n)
            continue;
        std::uint32_t sum = 0;
        for (int b = 0; b < buckets; ++b)
            sum += std::exchange(c[b], sum);
        for (const keyed &x : from)
            to[c[key_byte(x, byte)]++] = x;
        from.swap(to);
    }
    std::vector<placed> order(n);
    for (std::size_t k = 0; k < n; ++k)
        order[k] = {pool[from[k].index].f1, pool[from[k].index].f2, from[k].index};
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

// A function object, not a function, so that the sorts inline it.
struct farther {
    bool operator()(const survivor &a, const survivor &b) const {
        return a.distance > b.distance || (a.distance == b.distance && a.index < b.index);
    }
};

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
            std::sort(kept.begin() + begin, kept.end(), farther());
        else
            std::partial_sort(kept.begin() + begin, kept.begin() + begin + wanted, kept.end(),
                              farther());
        kept.resize(begin + wanted);
    }
}

} // namespace selector
