// An individual as the selector knows it: an identity and two objective values, both
// minimised. The bit strings stay with the variator.
#pragma once

#include <vector>

namespace selector {

struct individual {
    int id;
    double f1;
    double f2;
};

using population = std::vector<individual>;

inline bool same_objectives(const individual &a, const individual &b) {
    return a.f1 == b.f1 && a.f2 == b.f2;
}

inline bool weakly_dominates(const individual &a, const individual &b) {
    return a.f1 <= b.f1 && a.f2 <= b.f2;
}

inline bool dominates(const individual &a, const individual &b) {
    return weakly_dominates(a, b) && !same_objectives(a, b);
}

// By f1, then by f2: the order in which a sweep over two objectives meets the fronts.
inline bool lexicographic_less(const individual &a, const individual &b) {
    return a.f1 < b.f1 || (a.f1 == b.f1 && a.f2 < b.f2);
}

} // namespace selector
