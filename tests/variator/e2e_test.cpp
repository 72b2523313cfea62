/*
** Whole runs of the real variator program: the test plays the selector through the exchange
** files and the state file, and checks every file the variator writes, byte for byte.
**
** Every run uses seed 1, length 4, alpha = mu = lambda = 2, both operators of type 1 acting
** always. The expected files were worked out by hand from the generator's values for seed 1
** (41 18467 6334 26500 19169 15724 11478 29358 26962 24464 5705 28145 23281 16827 9961 491 2995
** 11942 4827 5436 32391 14604 3902 153 292 12382 ...): a bit is irand(2), 1 for a value of
** 16384 or more; a crossover point or a mutated bit is irand(4), the value divided by 8192.
*/
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "local_setting.h"
#include "selector_peer.h"
#include "test_util.h"
#include "variator_run.h"

using namespace std::chrono_literals;
using test_util::cfg_text;
using test_util::local_setting;

namespace {

/* What a run left behind, in the order the test saw it. */
using Snapshots = std::vector<std::pair<std::string, std::string>>;

/*
** The selector's side of the protocol, in a run of the variator of its own. Every wait is
** bounded; on a timeout it throws, and the run kills and reaps the variator on the way out.
*/
class Selector {
  public:
    Selector(std::vector<std::string> launcher, std::chrono::milliseconds timeout)
        : launcher_(std::move(launcher)), timeout_(timeout) {}

    /* Seed 1, four bits, alpha = mu = lambda = 2, both operators of type 1 acting always. */
    void start(int maxgen) {
        run_.put_setting(cfg_text(2, 2, 2, 2), local_setting().set("maxgen", maxgen).text());
        run_.start("0.01", launcher_);
        await(1, "the first initialisation");
    }

    /* The offspring of the last generation, consumed as the selector does: the var file gets a
       first number of 0. */
    std::string take_var() {
        std::string var = file("var");
        peer_.put("var", "0");
        return var;
    }

    void generation(const std::string &sel, const std::string &arc) {
        peer_.put("sel", sel);
        peer_.put("arc", arc);
        peer_.set_state(2);
        await(3, "a generation with sel \"" + sel + "\" and arc \"" + arc + "\"");
    }

    void reset(const std::string &arc) {
        peer_.put("arc", arc);
        peer_.set_state(8);
        await(9, "a reset");
    }

    /* The variator answers 11 with 0 and initialises again at once, so 1 comes next. */
    void restart() {
        peer_.set_state(11);
        await(1, "a restart");
    }

    /* Ends the run through the given state (7, or 2 at the generation limit); the exit status. */
    int finish(const std::string &arc, int state) {
        peer_.put("arc", arc);
        peer_.set_state(state);
        await(5, "the end of the run");
        ended_ = run_.finish(timeout_);
        if (ended_.timed_out)
            fail("the variator did not exit after state 5");
        return ended_.exit_code;
    }

    std::string file(const std::string &suffix) const { return peer_.read(suffix); }
    std::string output() const { return run_.dir().get("out.txt"); }
    /* What the variator printed on both streams, once it has ended. */
    std::string printed() const { return ended_.out + ended_.err; }
    std::string error_log() const { return run_.dir().get(test_util::error_log_name); }

  private:
    void await(int state, const std::string &after) {
        if (!peer_.await(state, run_.process(), timeout_))
            fail("no state " + std::to_string(state) + " after " + after);
    }
    [[noreturn]] void fail(const std::string &what) {
        test_util::ProcessResult ended = run_.finish(std::chrono::milliseconds(0));
        throw std::runtime_error(what + "; state file holds \"" + file("sta") +
                                 "\"; the variator printed:\n" + ended.out + ended.err);
    }

    test_util::variator_run run_;
    test_util::SelectorPeer peer_{run_.dir(), test_util::variator_run::prefix};
    std::vector<std::string> launcher_;
    std::chrono::milliseconds timeout_;
    test_util::ProcessResult ended_;
};

const char first_ini[] = "6\n0 4.000000E+000 4.000000E+000 \n1 3.000000E+000 4.000000E+000 \nEND";
const char first_var[] = "6\n2 3.000000E+000 1.000000E+000 \n3 4.000000E+000 4.000000E+000 \nEND";

/*
** Start, three generations, a reset, a restart, two more generations and a stop.
**
** Values 1 to 8 make 0 = 0101 and 1 = 1001; values 9 to 14 turn the copies 2 and 3 into 1000
** and 0111. The second archive drops 1; the copies of 3 and 2 take the freed 1 and the fresh 4
** and become 0011 (point 0, bit 1) and 0000 (bit 0). The third archive keeps 1 and 4 and drops
** 0, 2 and 3 in ascending order, so the freed identities come back highest first: the copies of
** 4 and 1 are 3 and 2, and become 1000 (point 1 exchanges equal bits, bit 0) and 0111 (bit 1).
** The reset writes the archive 1, 2, 3 in ascending order and empties the store; the restart
** seeds again and repeats the first population and generation. Then parent 2 is chosen twice:
** the copies take the freed 0 and the fresh 3 (dropping the highest identity frees no slot on
** the stack) and become 1100 and 0000.
*/
Snapshots whole_run(const std::vector<std::string> &launcher, std::chrono::milliseconds timeout,
                    int &exit_status) {
    Selector selector(launcher, timeout);
    Snapshots seen;
    selector.start(100);
    seen.emplace_back("ini", selector.file("ini"));

    selector.generation("2 0 1 END", "2 0 1 END");
    seen.emplace_back("var 1", selector.take_var());
    seen.emplace_back("sel after a generation", selector.file("sel"));
    seen.emplace_back("arc after a generation", selector.file("arc"));
    selector.generation("2 3 2 END", "3 0 2 3 END");
    seen.emplace_back("var 2", selector.take_var());
    selector.generation("2 4 1\nEND\n", "2\n4\n1\nEND");
    seen.emplace_back("var 3", selector.take_var());

    selector.reset("3 3 1 2 END");
    seen.emplace_back("output at the reset", selector.output());

    selector.restart();
    seen.emplace_back("ini after the restart", selector.file("ini"));
    selector.generation("2 0 1 END", "2 1 0 END");
    seen.emplace_back("var 1 after the restart", selector.take_var());
    selector.generation("2 2 2 END", "2 2 1 END");
    seen.emplace_back("var 2 after the restart", selector.take_var());

    exit_status = selector.finish("3 0 3 1 END", 7);
    seen.emplace_back("output at the end", selector.output());
    seen.emplace_back("state at the end", selector.file("sta"));
    seen.emplace_back("error log", selector.error_log());
    seen.emplace_back("printed by the variator", selector.printed());
    return seen;
}

const Snapshots expected_whole_run = {
    {"ini", first_ini},
    {"var 1", first_var},
    {"sel after a generation", "0"},
    {"arc after a generation", "0"},
    {"var 2", "6\n1 4.000000E+000 4.000000E+000 \n4 4.000000E+000 0.000000E+000 \nEND"},
    {"var 3", "6\n3 3.000000E+000 1.000000E+000 \n2 4.000000E+000 4.000000E+000 \nEND"},
    {"output at the reset", "1 0.0 0.0 0011\n2 0.0 0.0 0111\n3 1.0 3.0 1000\n"},
    {"ini after the restart", first_ini},
    {"var 1 after the restart", first_var},
    {"var 2 after the restart",
     "6\n0 2.000000E+000 2.000000E+000 \n3 4.000000E+000 0.000000E+000 \nEND"},
    {"output at the end", "0 2.0 2.0 1100\n1 1.0 0.0 1001\n3 0.0 4.0 0000\n"},
    {"state at the end", "5"},
    {"error log", ""},
    {"printed by the variator", ""},
};

void expect_snapshots(const Snapshots &seen, const Snapshots &expected) {
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i].first);
        EXPECT_EQ(seen[i].second, expected[i].second) << seen[i].first;
    }
}

TEST(WholeRun, FilesAreExactlyAsWorkedOut) {
    int status = -1;
    Snapshots seen = whole_run({}, 20s, status);
    EXPECT_EQ(status, 0);
    expect_snapshots(seen, expected_whole_run);
}

TEST(WholeRun, SameSeedGivesTheSameFiles) {
    int first_status = -1, second_status = -1;
    Snapshots first = whole_run({}, 20s, first_status);
    Snapshots second = whole_run({}, 20s, second_status);
    EXPECT_EQ(first_status, 0);
    EXPECT_EQ(second_status, 0);
    EXPECT_EQ(first, second);
}

/* valgrind's status 9 means a leak or a memory error anywhere in the run; its report is what
   the variator printed. */
TEST(WholeRun, LeaksNothingUnderValgrind) {
#ifdef VARIATOR_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a sanitized program; its sanitizers check this run";
#endif
    const std::string valgrind = test_util::find_program("valgrind");
    if (valgrind.empty())
        GTEST_SKIP() << "valgrind is not installed";
    int status = -1;
    Snapshots seen =
        whole_run({valgrind, "-q", "--leak-check=full", "--error-exitcode=9"}, 180s, status);
    EXPECT_EQ(status, 0);
    expect_snapshots(seen, expected_whole_run);
}

/*
** With a limit of one generation or less the first state 2 ends the run without a variation:
** the var file still holds the "0" of start-up, the sel and arc files are not cleared, and the
** output is the archive chosen from the initial population.
*/
class GenerationLimit : public ::testing::TestWithParam<int> {};

TEST_P(GenerationLimit, FirstStateTwoEndsTheRun) {
    Selector selector({}, 20s);
    selector.start(GetParam());
    EXPECT_EQ(selector.file("ini"), first_ini);
    EXPECT_EQ(selector.finish("1 1 END", 2), 0);
    EXPECT_EQ(selector.output(), "1 1.0 0.0 1001\n");
    EXPECT_EQ(selector.file("var"), "0");
    EXPECT_EQ(selector.file("arc"), "1 1 END");
    EXPECT_EQ(selector.error_log(), "");
}

INSTANTIATE_TEST_SUITE_P(OneOrLess, GenerationLimit, ::testing::Values(1, 0, -3),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param < 0 ? "Negative" : std::to_string(info.param);
                         });

} // namespace
