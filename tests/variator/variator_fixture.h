/*
** What the tests of the two generic units share: a fixture that runs each test in a fresh
** directory with the module state as at program start, individuals with chosen objective
** values, a look into the store, and readers for the error log and precondition reports.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "error_log.h"
#include "fail_alloc.h"
#include "local_setting.h"
#include "modules.h"
#include "store.h"
#include "test_util.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

/*
** An individual that carries only its objective values. It is made with plain malloc, so that
** allocation faults count the store's own allocations alone; free_individual releases it.
*/
inline individual *make_individual(double f1, double f2) {
    auto *ind = static_cast<individual *>(std::malloc(sizeof(individual)));
    ind->words = static_cast<std::uint64_t *>(std::malloc(sizeof(std::uint64_t)));
    ind->bit_count = 0;
    ind->f1 = f1;
    ind->f2 = f2;
    return ind;
}

/* An individual's bits, one int each, first bit first. */
inline std::vector<int> unpacked_bits(const individual *ind) {
    std::vector<int> bits(static_cast<std::size_t>(ind->bit_count));
    for (int i = 0; i < ind->bit_count; ++i)
        bits[static_cast<std::size_t>(i)] = bit_of(ind, i);
    return bits;
}

using test_util::assertion_regex;
using test_util::escape_regex;

/* "dd.mm.yyyy hh:mm:ss", the date every log entry begins with. */
inline const std::string date_pattern = R"(\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2})";

namespace {
/* Tables of cases name each case; the test names show the name rather than raw bytes. */
template <class Case>
requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }
} // namespace

class VariatorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        stop_failing_allocations();
        test_util::reset_modules();
    }
    void TearDown() override {
        stop_failing_allocations();
        clear_population();
    }

    /* Writes the cfg file and reads it, as a state-0 turn does. */
    void set_common(int alpha, int mu, int lambda, int dim) {
        test_util::write_file(cfg_file(), test_util::cfg_text(alpha, mu, lambda, dim));
        read_common_parameters();
    }

    /* n insertions; individual k gets the objectives k and 100 + k. */
    std::vector<int> fill(int n) {
        std::vector<int> ids;
        for (int k = 0; k < n; ++k)
            ids.push_back(add_individual(make_individual(k, 100 + k)));
        return ids;
    }

    static std::vector<int> live_ids() {
        std::vector<int> ids;
        for (int id = get_first(); id != -1; id = get_next(id))
            ids.push_back(id);
        return ids;
    }

    /* The free identities from the top of the stack down. */
    static std::vector<int> stacked_ids() {
        std::vector<int> ids;
        for (const free_id_node *n = population.free_ids.top; n != nullptr; n = n->next)
            ids.push_back(n->identity);
        return ids;
    }

    /* The store's invariants, which hold as long as no allocation has failed. */
    static void expect_store_consistent() {
        const population_store &s = population;
        EXPECT_EQ(s.size + s.free_ids.count, s.last_identity + 1);
        std::vector<int> stacked = stacked_ids();
        EXPECT_EQ(static_cast<int>(stacked.size()), s.free_ids.count);
        std::set<int> distinct(stacked.begin(), stacked.end());
        EXPECT_EQ(distinct.size(), stacked.size()) << "an identity stacked twice";
        if (s.slots == nullptr) {
            EXPECT_EQ(s.size, 0);
            EXPECT_EQ(s.last_identity, -1);
            EXPECT_EQ(s.free_ids.count, 0);
            return;
        }
        EXPECT_GE(s.last_identity, -1);
        EXPECT_LT(s.last_identity, s.capacity);
        for (int id : stacked) {
            EXPECT_TRUE(id >= 0 && id <= s.last_identity) << id;
            if (id >= 0 && id <= s.last_identity) {
                EXPECT_EQ(s.slots[id], nullptr) << id;
            }
        }
        EXPECT_EQ(static_cast<int>(live_ids().size()), s.size);
        for (int id = s.last_identity + 1; id < s.capacity; ++id)
            if (s.slots[id] != nullptr) {
                ADD_FAILURE() << "slot " << id << " above last_identity is not null";
                break;
            }
    }

    /*
    ** The log entries as "unit: message"; an entry that is not of the form
    ** "date in file unit at line n: message", or a log whose last line has no end, fails the
    ** test.
    */
    static std::vector<std::string> logged() {
        const std::string text = test_util::read_file(error_log);
        if (!text.empty() && text.back() != '\n')
            ADD_FAILURE() << "log entry without a line end: " << text.substr(text.rfind('\n') + 1);
        std::vector<std::string> out;
        for (const std::string &entry : test_util::log_entries(error_log)) {
            if (entry.starts_with("malformed: ") || entry.starts_with("-: "))
                ADD_FAILURE() << "not a log entry: " << entry;
            else
                out.push_back(entry);
        }
        return out;
    }

    test_util::TempDir dir;
    test_util::ScopedChdir in_dir{dir.path()};
};
