/*
** The archive reduction against its definition, as the plain reference's store makes it: sort
** the archive, walk it beside the live identities, remove every live identity below the next
** archive entry, fail at an entry that is not the current live identity. read_arc gets there
*another way, so random stores and archives
** (with repeats, removed identities, identities out of range and negative ones) must leave the
** same live identities, the same free-identity stack, the same result and the same log.
*/
#include <string>
#include <vector>

#include "reference.h"
#include "variator_fixture.h"

namespace {

/* The live identities of the plain reference's store, ascending. */
std::vector<int> live_of(const reference::variator &model) {
    std::vector<int> ids;
    for (const auto &entry : model.live)
        ids.push_back(entry.first);
    return ids;
}

class Reduction : public VariatorFixture {
  protected:
    unsigned state = 2024;
    int draw(int n) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
    }
};

TEST_F(Reduction, RemovesWhatTheSortedWalkRemoves) {
    const std::string not_live = "variator.cpp: identity in arc_file not in global population!";
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        clear_population();
        std::remove(error_log);
        reference::variator model;
        const int n = 1 + draw(60);
        set_common(n, 1, 1, 2);
        for (int id : fill(n))
            ASSERT_EQ(model.add({}), id);
        /* Some identities die first, so the archive can name dead ones and the stack is mixed. */
        for (int k = draw(n / 2 + 1); k > 0; --k) {
            const int id = draw(n);
            if (model.live.count(id) != 0 && model.live.size() > 1) {
                ASSERT_EQ(remove_individual(id), 0);
                model.remove(id);
            }
        }
        std::vector<int> archive;
        const int size = 1 + draw(static_cast<int>(model.live.size()));
        const std::vector<int> live = live_of(model);
        for (int k = 0; k < size; ++k) {
            const int kind = draw(40);
            if (kind == 0)
                archive.push_back(-1 - draw(3));
            else if (kind == 1)
                archive.push_back(n + draw(5));
            else if (kind == 2)
                archive.push_back(draw(n));
            else if (kind == 3 && !archive.empty())
                archive.push_back(archive[static_cast<std::size_t>(draw(k))]);
            else
                archive.push_back(
                    live[static_cast<std::size_t>(draw(static_cast<int>(live.size())))]);
        }
        std::string text = std::to_string(archive.size());
        for (int id : archive) {
            text += ' ';
            text += std::to_string(id);
        }
        test_util::write_file(arc_file(), text + " END");

        const bool ok = model.read_arc(text + " END") == 0;
        EXPECT_EQ(read_arc(), ok ? 0 : 1) << text;
        EXPECT_EQ(live_ids(), live_of(model)) << text;
        EXPECT_EQ(stacked_ids(), std::vector<int>(model.stack.rbegin(), model.stack.rend()))
            << text;
        EXPECT_EQ(population.last_identity, model.last_identity) << text;
        EXPECT_EQ(logged(), ok ? std::vector<std::string>{} : std::vector<std::string>{not_live})
            << text;
        expect_store_consistent();
    }
}

} // namespace
