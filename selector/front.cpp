#include "front.h"

#include "ranking.h"

#include <algorithm>
#include <vector>

namespace selector {

double reference_coordinate(int length) { return length + 1.0; }

// Sorted by f1, each individual that lowers the best f2 so far adds the strip between
// the old and the new best f2, reaching from its f1 to the reference point.
double hypervolume(const population &set, int length) {
    double ref = reference_coordinate(length);
    population inside;
    for (const individual &x : set)
        if (x.f1 < ref && x.f2 < ref)
            inside.push_back(x);
    // A lambda, not the function itself, so that the sort inlines the comparison.
    std::sort(inside.begin(), inside.end(),
              [](const individual &a, const individual &b) { return lexicographic_less(a, b); });
    double volume = 0;
    double best_f2 = ref;
    for (const individual &x : inside) {
        if (x.f2 < best_f2) {
            volume += (ref - x.f1) * (best_f2 - x.f2);
            best_f2 = x.f2;
        }
    }
    return volume;
}

static bool on_true_front(const individual &x, int length) {
    return x.f1 >= 0 && x.f2 >= 0 && x.f1 + x.f2 == length && x.f2 == static_cast<int>(x.f2);
}

// Counted in a sorted vector rather than a tree: one allocation, not one per point.
int front_points(const population &set, int length) {
    std::vector<double> found;
    for (const individual &x : set)
        if (on_true_front(x, length))
            found.push_back(x.f2);
    std::sort(found.begin(), found.end());
    return static_cast<int>(std::unique(found.begin(), found.end()) - found.begin());
}

int count_nondominated(const population &set) {
    std::vector<int> rank;
    nondominated_ranks(set, rank);
    return static_cast<int>(std::count(rank.begin(), rank.end(), 0));
}

population true_front(int length) {
    population front;
    for (int i = 0; i <= length; ++i)
        front.push_back({i, static_cast<double>(length - i), static_cast<double>(i)});
    return front;
}

} // namespace selector
