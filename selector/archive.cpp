#include "archive.h"

#include "error.h"
#include "identity_set.h"
#include "random.h"
#include "ranking.h"

#include <algorithm>
#include <string>

namespace selector {

static archive_kind kind = archive_kind::nondominated;
static int capacity = 1;
static population members;
// For the crowding kind: each member's front and crowding distance, taken from the
// sorting of the pool that the member survived.
static std::vector<int> member_rank;
static std::vector<double> member_distance;

int archive_reset(archive_kind new_kind, int new_capacity) {
    if (new_capacity < 1)
        return fail("archive capacity must be at least 1, got " + std::to_string(new_capacity));
    kind = new_kind;
    capacity = new_capacity;
    archive_clear();
    return 0;
}

void archive_clear() {
    members.clear();
    member_rank.clear();
    member_distance.clear();
}

const population &archive_members() { return members; }

static int check_identities(const population &newcomers) {
    identity_set seen(members.size() + newcomers.size());
    for (const individual &x : members)
        seen.insert(x.id);
    for (const individual &x : newcomers)
        if (!seen.insert(x.id))
            return fail("identity " + std::to_string(x.id) +
                        " names two individuals at once (offered twice, or already archived)");
    return 0;
}

// Members stay sorted by rising f1, so their f2 values fall; a newcomer is weakly
// dominated exactly when the last member with f1 no larger than its own has an f2 no
// larger than its own, and the members it dominates form one run right after it.
static void insert_nondominated(const individual &x) {
    auto by_f1 = [](const individual &m, double f1) { return m.f1 < f1; };
    auto first_not_left = std::lower_bound(members.begin(), members.end(), x.f1, by_f1);
    auto after = std::upper_bound(members.begin(), members.end(), x.f1,
                                  [](double f1, const individual &m) { return f1 < m.f1; });
    if (after != members.begin() && std::prev(after)->f2 <= x.f2)
        return;
    auto dominated_end = first_not_left;
    while (dominated_end != members.end() && dominated_end->f2 >= x.f2)
        ++dominated_end;
    auto place = members.erase(first_not_left, dominated_end);
    members.insert(place, x);
}

// The pool is the members and the newcomers, in that order.
static void select_by_crowding(const population &newcomers) {
    population pool = members;
    pool.insert(pool.end(), newcomers.begin(), newcomers.end());
    std::vector<survivor> kept;
    survivors(pool, capacity, kept);
    archive_clear();
    for (const survivor &s : kept) {
        members.push_back(pool[s.index]);
        member_rank.push_back(s.rank);
        member_distance.push_back(s.distance);
    }
}

int archive_offer(const population &newcomers) {
    if (check_identities(newcomers) != 0)
        return 1;
    if (kind == archive_kind::crowding) {
        select_by_crowding(newcomers);
        return 0;
    }
    for (const individual &x : newcomers)
        insert_nondominated(x);
    return 0;
}

static std::size_t any_member() { return random_below(members.size()); }

static std::size_t tournament() {
    std::size_t a = any_member();
    std::size_t b = any_member();
    if (member_rank[b] < member_rank[a] ||
        (member_rank[b] == member_rank[a] && member_distance[b] > member_distance[a]))
        return b;
    return a;
}

int archive_choose_parents(int count, std::vector<int> &ids) {
    if (members.empty())
        return fail("cannot choose parents from an empty archive");
    ids.clear();
    for (int i = 0; i < count; ++i) {
        std::size_t chosen = kind == archive_kind::crowding ? tournament() : any_member();
        ids.push_back(members[chosen].id);
    }
    return 0;
}

} // namespace selector
