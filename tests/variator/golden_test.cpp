/*
** Golden files: the real variator, driven through a fixed scripted selector, must write the same
** ini, var and output files, byte for byte, as the committed copies under
** tests/variator/golden/. They pin down every byte the program writes and the order of its
** random draws, so that no change made for speed can alter either unnoticed.
**
** The scripted selector keeps, after each population file, every identity that file lists plus
** every other identity of its previous archive, and takes the first mu listed identities as the
** parents, in file order (cycling when fewer are listed). Each run goes: initialise, three
** generations, reset, restart, initialise again, two generations, stop.
**
** Setting VARIATOR_GOLDEN_UPDATE=1 rewrites the golden files from the current program instead
** of comparing with them.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "local_setting.h"
#include "selector_peer.h"
#include "test_util.h"
#include "variator_run.h"

using namespace test_util;

namespace {

struct golden_case {
    const char *name;
    unsigned seed;
    int length;
    int alpha;
    int mu;
    int mutation_type;
    int recombination_type;
    const char *mutation_probability;
    const char *recombination_probability;
    const char *bit_turn_probability;
};

/* Names the case in test reports instead of dumping its bytes. */
void PrintTo(const golden_case &c, std::ostream *os) { *os << c.name; }

/*
** The scripted selector: after each population file its archive is every identity the file
** lists plus every other identity of its previous archive, and its parents are the first mu
** listed identities, in file order.
*/
class scripted_selector {
  public:
    scripted_selector(const variator_run &run, Process &variator, int mu)
        : peer_(run.dir(), variator_run::prefix), variator_(variator), mu_(mu) {}

    /* Waits for the state, at most 30 seconds; false when it does not come. */
    bool await(int state) { return peer_.await(state, variator_, std::chrono::seconds(30)); }
    void set_state(int state) { peer_.set_state(state); }

    /* Takes in a population file: the new archive and the parents. */
    void take(const std::string &population) {
        std::vector<int> listed = listed_ids(population);
        std::set<int> kept(listed.begin(), listed.end());
        for (std::size_t i = 0; i < archive_.size(); i += 2)
            kept.insert(archive_[i]);
        archive_.assign(kept.begin(), kept.end());
        parents_.clear();
        for (int i = 0; i < mu_; ++i)
            parents_.push_back(listed[static_cast<std::size_t>(i) % listed.size()]);
    }

    void write_selection() {
        peer_.put("sel", id_list(parents_));
        write_archive();
    }
    void write_archive() { peer_.put("arc", id_list(archive_)); }
    void forget_archive() { archive_.clear(); }

  private:
    SelectorPeer peer_;
    Process &variator_;
    int mu_;
    std::vector<int> archive_;
    std::vector<int> parents_;
};

class golden_test : public ::testing::TestWithParam<golden_case> {
  protected:
    void write_parameters(const golden_case &c) {
        run_.put_setting(cfg_text(c.alpha, c.mu, c.mu, 2),
                         local_setting()
                             .set("seed", c.seed)
                             .set("length", c.length)
                             .set("outputfile", "output.txt")
                             .set("mutation_type", c.mutation_type)
                             .set("recombination_type", c.recombination_type)
                             .set("mutation_probability", c.mutation_probability)
                             .set("recombination_probability", c.recombination_probability)
                             .set("bit_turn_probability", c.bit_turn_probability)
                             .text());
    }

    /* Keeps a copy of a file the variator wrote, under the name it has in the golden set. */
    void collect(const std::string &path, const std::string &name) {
        collected_.emplace_back(name, read_file(path));
    }
    void collect_output(const std::string &name) { collect(run_.dir().file("output.txt"), name); }

    /* Hands the selector's answer to the variator and takes in the offspring. */
    bool generation(scripted_selector &selector, const std::string &name) {
        selector.write_selection();
        selector.set_state(2);
        if (!selector.await(3))
            return false;
        collect(run_.file("var"), name);
        selector.take(read_file(run_.file("var")));
        replace_file(run_.file("var"), "0");
        return true;
    }

    variator_run run_{"variator_golden"};
    std::vector<std::pair<std::string, std::string>> collected_;
};

TEST_P(golden_test, run_writes_the_golden_files) {
    const golden_case &c = GetParam();
    write_parameters(c);
    Process &variator = run_.start();
    scripted_selector selector(run_, variator, c.mu);

    ASSERT_TRUE(selector.await(1));
    collect(run_.file("ini"), "ini.1");
    selector.take(read_file(run_.file("ini")));
    for (int g = 1; g <= 3; ++g)
        ASSERT_TRUE(generation(selector, "var." + std::to_string(g)));

    selector.write_archive();
    selector.set_state(8);
    ASSERT_TRUE(selector.await(9));
    collect_output("output.reset");
    selector.set_state(11);
    ASSERT_TRUE(selector.await(1));
    collect(run_.file("ini"), "ini.2");
    selector.forget_archive();
    selector.take(read_file(run_.file("ini")));
    for (int g = 4; g <= 5; ++g)
        ASSERT_TRUE(generation(selector, "var." + std::to_string(g)));

    selector.write_archive();
    selector.set_state(7);
    const ProcessResult ended = variator.finish(std::chrono::seconds(30));
    ASSERT_FALSE(ended.timed_out);
    ASSERT_EQ(ended.exit_code, 0);
    EXPECT_EQ(read_file(run_.file("sta")), "5");
    collect_output("output.end");
    EXPECT_FALSE(fs::exists(run_.dir().file(error_log_name))) << run_.dir().get(error_log_name);

    const fs::path golden = fs::path(GOLDEN_DIR) / c.name;
    if (std::getenv("VARIATOR_GOLDEN_UPDATE") != nullptr) {
        fs::create_directories(golden);
        for (const auto &[name, content] : collected_)
            replace_file(golden / name, content);
        return;
    }
    for (const auto &[name, content] : collected_) {
        ASSERT_TRUE(fs::exists(golden / name)) << golden / name;
        const std::string expected = read_file(golden / name);
        auto diff = std::mismatch(content.begin(), content.end(), expected.begin(), expected.end());
        EXPECT_TRUE(content == expected)
            << name << " differs from the golden file at byte " << (diff.first - content.begin())
            << " (" << content.size() << " bytes written, " << expected.size() << " expected)";
    }
}

/*
** worked_example has the setting whose first generation is worked out by hand: seed 1, four
** bits, two parents, one-point crossover at 2 and one-bit mutations at 3 and 2, giving offspring
** 2 = 1000 and 3 = 0111. The others cover both operator pairs at a small size with an odd
** number of parents and probabilities below one, and at strings of a thousand bits.
*/
const golden_case cases[] = {
    {"worked_example", 1, 4, 2, 2, 1, 1, "1.0", "1.0", "0.25"},
    {"small_one_point", 7, 64, 12, 7, 1, 1, "0.6", "0.8", "0.015625"},
    {"small_uniform", 7, 64, 12, 7, 2, 2, "0.6", "0.8", "0.015625"},
    {"long_one_point", 12345, 1000, 20, 20, 1, 1, "1.0", "1.0", "0.001"},
    {"long_uniform", 12345, 1000, 20, 20, 2, 2, "1.0", "1.0", "0.001"},
};

INSTANTIATE_TEST_SUITE_P(runs, golden_test, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
