// The selector's side of the turns, with the test playing the variator step by step.

#include "exchange.h"
#include "text.h"

#include <gtest/gtest.h>

#include "test_util.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace selector;
using namespace std::chrono_literals;
using test_util::Process;
using test_util::ProcessResult;
using test_util::TempDir;

namespace {

// There is no separate lambda: start writes mu for it too, so each generation has as many
// offspring as parents. The length bounds both objectives.
struct sizes {
    int alpha = 6;
    int mu = 4;
    int length = 8;
};

// What a variator does with the files, kept just far enough to check the selector:
// the live individuals, identities reused last freed first, and the states it writes.
class fake_variator {
  public:
    // A fixed seed, so every run of a test sees the same sequence of individuals.
    explicit fake_variator(sizes s = {}) : size(s), rng(3) {}

    // Writes the files the selector reads before launching it. No state file is made, so until
    // set_state is called read_state gives -1.
    void start(const std::string &selector_params, double timeout = 30) {
        dir.put("ex_cfg", "alpha " + std::to_string(size.alpha) + " mu " + std::to_string(size.mu) +
                              " lambda " + std::to_string(size.mu) + " dim 2");
        // The caller's parameters come last, after the ones every test needs.
        dir.put("selector.par", "length " + std::to_string(size.length) +
                                    " trace trace.csv timeout " + std::to_string(timeout) + " " +
                                    selector_params);
        for (const char *file : {"ex_var", "ex_sel", "ex_ini", "ex_arc"})
            dir.put(file, "0");
        // The last argument is the poll time in seconds: 2 ms keeps the many turns of a test
        // short.
        selector.emplace(std::vector<std::string>{SELECTOR_BIN, "selector.par", "ex_", "0.002"},
                         dir.path(), dir.file("selector.log"));
    }

    int state() { return read_state(dir.file("ex_sta")); }
    void set_state(int s) { ASSERT_EQ(write_state(dir.file("ex_sta"), s), 0); }

    // Waits, with a bound, for the selector to write the state.
    bool await(int wanted, std::chrono::seconds limit = 20s) {
        // Also stops when the selector has ended, so a crash fails the test at once and not after
        // the whole limit. The state is read again below, so one written just before the end still
        // counts.
        test_util::wait_until([&] { return state() == wanted || !selector->running(); }, limit);
        return state() == wanted;
    }

    int exit_status(std::chrono::seconds limit = 20s) {
        // Collects the exit code within the limit, so a selector that hangs fails the test and
        // does not block it.
        ProcessResult ended = selector->finish(limit);
        EXPECT_FALSE(ended.timed_out) << "the selector did not end";
        return ended.exit_code;
    }

    std::string log() { return dir.get("selector.log"); }

    individual random_individual() {
        // Objective vectors of the problem: f1 + f2 is at least the length.
        std::uniform_int_distribution<int> any(0, size.length);
        int f1 = any(rng);
        // With length 8 and f1 = 3, f2 is drawn from 5 to 8, so the sum cannot fall below the
        // length.
        int f2 = std::uniform_int_distribution<int>(size.length - f1, size.length)(rng);
        return {new_identity(), static_cast<double>(f1), static_cast<double>(f2)};
    }

    void write_population(const char *file, const population &pop) {
        // The count is of numbers, not of records: four individuals of three numbers each give 12.
        std::string text = std::to_string(3 * pop.size()) + "\n";
        char line[80];
        for (const individual &x : pop) {
            std::snprintf(line, sizeof line, "%d %E %E \n", x.id, x.f1, x.f2);
            text += line;
        }
        // END closes the file, so that a reader can tell a finished one from one still being
        // written.
        dir.put(file, text + "END");
    }

    // State 0: a new initial population, as after start-up or a reset.
    void initialise() {
        // Identities begin again at 0 after a reset, so those of the earlier run now name other
        // individuals.
        live.clear();
        free_ids.clear();
        next_id = 0;
        population pop;
        for (int i = 0; i < size.alpha; ++i)
            pop.push_back(random_individual());
        for (const individual &x : pop)
            live[x.id] = x;
        // The population goes before the state: the selector may read the file as soon as it sees
        // 1.
        write_population("ex_ini", pop);
        set_state(1);
    }

    std::vector<int> read_identities(const char *file) {
        std::vector<std::string> words = split_words(dir.get(file));
        int count = -1;
        EXPECT_FALSE(words.empty()) << file;
        // A whole file has the count, that many identities and END, so "2 5 7 END" has four words.
        // The count is parsed before it is compared.
        if (words.empty() || parse_int(words[0], count) != 0 ||
            words.size() != static_cast<std::size_t>(count) + 2 || words.back() != "END") {
            // The failure is recorded and an empty list returned, so the caller's checks go on
            // without reading past the words.
            ADD_FAILURE() << file << " is malformed: " << dir.get(file);
            return {};
        }
        std::vector<int> ids(count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(parse_int(words[i + 1], ids[i]), 0) << file;
        return ids;
    }

    // The checks of one state 2: sel and arc complete and consistent with what the
    // variator holds, and the offspring taken.
    void check_selection(bool offspring_taken) {
        std::vector<int> arc = read_identities("ex_arc");
        std::vector<int> sel = read_identities("ex_sel");
        std::set<int> kept(arc.begin(), arc.end());
        // Repeats show as a set smaller than the list. Parents are not checked for this, since one
        // may be drawn more than once.
        EXPECT_EQ(kept.size(), arc.size()) << "the archive lists an identity twice";
        EXPECT_FALSE(arc.empty());
        EXPECT_EQ(sel.size(), static_cast<std::size_t>(size.mu));
        for (int id : arc)
            EXPECT_EQ(live.count(id), 1u) << "archived identity " << id << " is not held";
        for (int id : sel)
            EXPECT_EQ(kept.count(id), 1u) << "parent " << id << " is not archived";
        // Left out for the first selection after an initial population, when no offspring have
        // been handed over.
        if (offspring_taken) {
            EXPECT_EQ(dir.get("ex_var"), "0");
        }
        // Kept for reduce_to_archive and for comparing the final copy of the archive.
        last_archive = arc;
    }

    // The variator's read of the arc file: all else is removed, the freed identities
    // pushed in ascending order.
    void reduce_to_archive() {
        std::set<int> kept(last_archive.begin(), last_archive.end());
        // The map runs in ascending order and new_identity takes from the back, so after freeing 2
        // and 5 the next newcomer is called 5. erase returns the next position, because the erased
        // one may not be advanced.
        for (auto it = live.begin(); it != live.end();) {
            if (kept.count(it->first) == 0) {
                free_ids.push_back(it->first);
                it = live.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The order is the contract: offspring first, then the parents and the archive marked as read,
    // and the state last, since the selector may act as soon as it sees 3.
    void hand_back(const population &offspring) {
        for (const individual &x : offspring)
            live[x.id] = x;
        write_population("ex_var", offspring);
        dir.put("ex_sel", "0");
        dir.put("ex_arc", "0");
        set_state(3);
    }

    // One whole generation from the variator's side.
    void vary(bool offspring_taken = true) {
        ASSERT_TRUE(await(2)) << log();
        // Checked before the reduction, which removes individuals on the strength of this archive.
        // The reduction in turn comes before the offspring, so that they can take over the
        // identities just freed.
        check_selection(offspring_taken);
        reduce_to_archive();
        population offspring;
        for (int i = 0; i < size.mu; ++i)
            offspring.push_back(random_individual());
        hand_back(offspring);
    }

    // The selector's copy of an archive must name what the variator holds under
    // those identities now, not what an identity named before it was reused.
    void check_copy(const char *file, const std::vector<int> &arc) {
        std::vector<std::string> words = split_words(dir.get(file));
        // Three words a member, with neither count nor END. The check also keeps the reads at + 1
        // and at + 2 inside the list.
        ASSERT_EQ(words.size(), 3 * arc.size()) << file << ": " << dir.get(file);
        std::set<int> listed;
        for (std::size_t at = 0; at < words.size(); at += 3) {
            int id;
            double f1, f2;
            // The bitwise or runs all three conversions, and the sum is 0 only if each one
            // succeeded.
            ASSERT_EQ(parse_int(words[at], id) | parse_double(words[at + 1], f1) |
                          parse_double(words[at + 2], f2),
                      0);
            listed.insert(id);
            // Has to stop here for an unknown identity, since live[id] would quietly add an empty
            // individual under it.
            ASSERT_EQ(live.count(id), 1u) << id;
            EXPECT_EQ(live[id].f1, f1) << id;
            EXPECT_EQ(live[id].f2, f2) << id;
        }
        EXPECT_EQ(listed, std::set<int>(arc.begin(), arc.end()));
    }

    // The variator's end at its own generation limit: 4, then its output, then 5. It ends in
    // its own turn, at state 2: a 4 written while the selector still works on state 3 would
    // be overwritten by the selector's 2.
    void end_run() {
        ASSERT_TRUE(await(2)) << log();
        // The two writes follow each other at once, so a selector that polls may see 5 without
        // ever having seen 4.
        set_state(4);
        set_state(5);
    }

    sizes size;
    TempDir dir;
    // Optional because the process may start only once its files exist. Declared after the folder,
    // so it is destroyed before the folder is.
    std::optional<Process> selector;
    std::mt19937 rng;
    // What each identity names at this moment; check_copy compares the selector's files with it.
    std::map<int, individual> live;
    // Used as a stack: the identity freed last is given out first, which makes reuse as early as
    // possible.
    std::vector<int> free_ids;
    // The lowest identity not yet given out since the last initial population.
    int next_id = 0;
    std::vector<int> last_archive;
    // Lets a test prove that reuse really took place, without which its checks of identities would
    // show little.
    int reused = 0;

  private:
    int new_identity() {
        // Fresh numbers are used only when no freed one is left.
        if (free_ids.empty())
            return next_id++;
        int id = free_ids.back();
        free_ids.pop_back();
        ++reused;
        return id;
    }
};

// Weak dominance includes equality, so two members with the same vector fail this as well as a
// dominated one. The quadratic search is cheap at these sizes.
bool mutually_nondominated(const fake_variator &v, const std::vector<int> &ids) {
    for (int a : ids)
        for (int b : ids)
            if (a != b && weakly_dominates(v.live.at(a), v.live.at(b)))
                return false;
    return true;
}

class Generations : public ::testing::TestWithParam<const char *> {};

TEST_P(Generations, KeepTheContractAndReuseIdentitiesAsNames) {
    fake_variator v;
    v.start(std::string("algorithm ") + GetParam());
    // Nothing has written a state file yet, so the state must still read as -1.
    ASSERT_TRUE(v.await(-1, 1s)) << "the selector wrote a state before the variator started";
    v.initialise();
    v.vary(false);
    for (int g = 0; g < 30; ++g) {
        v.vary();
        if (std::string(GetParam()) == "semo")
            EXPECT_TRUE(mutually_nondominated(v, v.last_archive));
        else
            EXPECT_EQ(v.last_archive.size(), static_cast<std::size_t>(v.size.alpha));
    }
    // The last selection is checked but not answered: live still holds all that the archive names,
    // and end_run finds state 2 in place.
    ASSERT_TRUE(v.await(2)) << v.log();
    v.check_selection(true);
    EXPECT_GT(v.reused, 0) << "the test never reused an identity";
    v.end_run();
    EXPECT_EQ(v.exit_status(), 0) << v.log();
    v.check_copy("ex_archive", v.last_archive);
    // The trace holds a header and one line per generation taken.
    std::vector<std::string> lines = split_words(v.dir.get("trace.csv"));
    // Each line is free of blanks, so splitting into words gives the lines. The first vary, the 30
    // in the loop and the last unanswered selection make 32 generations after the header.
    EXPECT_EQ(lines.size(), 1u + 32u);
    EXPECT_EQ(lines.back().rfind("1,32,", 0), 0u) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(BothAlgorithms, Generations, ::testing::Values("semo", "nsga2"));

TEST(Contract, IgnoresAStaleStateUntilStateOne) {
    fake_variator v;
    // An earlier run left state 3 with offspring in the folder.
    v.set_state(3);
    // start sets the exchange files to 0, so the leftover offspring have to be written after it.
    v.start("");
    v.write_population("ex_var", {{0, 1, 7}, {1, 2, 6}, {2, 3, 5}, {3, 4, 4}});
    std::string stale_var = v.dir.get("ex_var");
    // Long enough for many polls at 2 ms each; the selector must neither act on the 3 nor end
    // because of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(v.selector->running()) << v.log();
    EXPECT_EQ(v.state(), 3);
    EXPECT_EQ(v.dir.get("ex_var"), stale_var);
    EXPECT_EQ(v.dir.get("ex_sel"), "0");
    EXPECT_EQ(v.dir.get("ex_arc"), "0");
    // Passes through 0 as a variator that starts up does; only the 1 set by initialise may wake
    // the selector.
    v.set_state(0);
    v.initialise();
    v.vary(false);
    v.end_run();
    EXPECT_EQ(v.exit_status(), 0) << v.log();
}

// Puts seconds and nanoseconds into one number, so that a rewrite with the same content still
// shows, even within the same second.
static long modified_ns(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec;
}

TEST(Contract, LeavesTheFilesAloneWhileTheVariatorRetries) {
    fake_variator v;
    v.start("");
    v.initialise();
    v.vary(false);
    ASSERT_TRUE(v.await(2)) << v.log();
    // The state file is among them: writing the same 2 again would count as touching it.
    const char *files[] = {"ex_sel", "ex_arc", "ex_var", "ex_sta", "ex_ini", "ex_cfg"};
    std::map<std::string, std::pair<std::string, long>> before;
    for (const char *f : files)
        before[f] = {v.dir.get(f), modified_ns(v.dir.file(f))};
    // The variator keeps state 2 while it finds its input not ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (const char *f : files) {
        EXPECT_EQ(v.dir.get(f), before[f].first) << f;
        EXPECT_EQ(modified_ns(v.dir.file(f)), before[f].second) << f << " was rewritten";
    }
    EXPECT_TRUE(v.selector->running()) << v.log();
    // After the pause the rest of a turn is played by hand, as state 2 has been awaited already;
    // the full turn that follows shows that the exchange goes on.
    v.check_selection(true);
    v.reduce_to_archive();
    population offspring;
    for (int i = 0; i < v.size.mu; ++i)
        offspring.push_back(v.random_individual());
    v.hand_back(offspring);
    v.vary();
    v.end_run();
    EXPECT_EQ(v.exit_status(), 0) << v.log();
}

TEST(Contract, NoticesAVariatorThatIsGone) {
    struct case_ {
        const char *name;
        // The number of selections answered before the variator falls silent.
        int generations; // -1: the variator never starts
        const char *state_held;
    } cases[] = {
        {"never started", -1, "held -1"},
        {"died after the initial population", 0, "held 2"},
        {"died mid-run", 3, "held 2"},
    };
    for (const case_ &c : cases) {
        fake_variator v;
        // Half a second, so that the selector gives up well within the 15 seconds allowed below.
        v.start("", 0.5);
        if (c.generations >= 0) {
            v.initialise();
            // With 0 no selection is answered: the selector has written its first 2 and waits on
            // it. In the other case it waits on the 2 that follows the third answer.
            for (int g = 0; g < c.generations; ++g)
                v.vary(g > 0);
        }
        // Status 2 tells a silent variator from a refused input, which ends with 1.
        EXPECT_EQ(v.exit_status(15s), 2) << c.name << ": " << v.log();
        EXPECT_NE(v.log().find("the variator seems to be gone"), std::string::npos) << v.log();
        EXPECT_NE(v.log().find(c.state_held), std::string::npos) << v.log();
    }
}

TEST(Contract, ResetsAndRestartsOnSchedule) {
    fake_variator v;
    // The initial population counts as generation 1, so two answered selections bring generation
    // 3, where the reset is due.
    v.start("reset_after 3 resets 1 maxgen 4");
    v.initialise();
    v.vary(false);
    v.vary();
    // Generation 3 is due for the reset: the archive goes to the arc file first.
    ASSERT_TRUE(v.await(8)) << v.log();
    std::vector<int> handed = v.read_identities("ex_arc");
    EXPECT_FALSE(handed.empty());
    // The copy made at a reset carries the number of the run it closes; the last one has no
    // number.
    v.check_copy("ex_archive1", handed);
    v.set_state(9);
    ASSERT_TRUE(v.await(11)) << v.log();
    // The 11 asks for a new start. Going through 0 to a new initial population opens the second
    // run.
    v.set_state(0);
    v.initialise();
    // The one reset is used up, so generation 3 of this run is answered like the others and the
    // limit of 4 is what ends it.
    v.vary(false);
    v.vary();
    v.vary();
    // Generation 4 of the second run meets the selector's own limit.
    ASSERT_TRUE(v.await(7)) << v.log();
    std::vector<int> last = v.read_identities("ex_arc");
    v.check_copy("ex_archive", last);
    v.set_state(4);
    v.set_state(5);
    EXPECT_EQ(v.exit_status(), 0) << v.log();
    std::string trace = v.dir.get("trace.csv");
    // The newline ties each pattern to the start of a line, as the run and the generation come
    // first. The first run must stop at 3, the second go from 1 to 4.
    EXPECT_NE(trace.find("\n1,3,"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\n2,1,"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\n2,4,"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("\n1,4,"), std::string::npos) << trace;
}

TEST(Contract, EndsTheRunAtItsLimitOrTarget) {
    // Length 3 and four offspring that make up the whole front.
    sizes s{4, 4, 3};
    struct case_ {
        const char *params;
        // With maxgen 3 the third population meets the limit, so two selections are answered. With
        // maxgen 1 the initial population meets it already and state 2 never comes.
        int generations_before_stop;
    } cases[] = {
        {"maxgen 3", 2},
        {"maxgen 1", 0},
        {"stop_on_front 1", 1},
    };
    for (const case_ &c : cases) {
        fake_variator v(s);
        v.start(c.params);
        v.initialise();
        for (int g = 0; g < c.generations_before_stop; ++g) {
            ASSERT_TRUE(v.await(2)) << c.params << ": " << v.log();
            v.check_selection(g > 0);
            // Frees identities first, so the new front can take them over.
            v.reduce_to_archive();
            // The four offspring are (3, 0), (2, 1), (1, 2) and (0, 3), all the vectors whose sum
            // is the length of 3. Only the identity of each random individual is used.
            population front;
            for (int i = 0; i < 4; ++i)
                front.push_back({v.random_individual().id, 3.0 - i, 1.0 * i});
            v.hand_back(front);
        }
        ASSERT_TRUE(v.await(7)) << c.params << ": " << v.log();
        v.check_copy("ex_archive", v.read_identities("ex_arc"));
        v.set_state(4);
        v.set_state(5);
        EXPECT_EQ(v.exit_status(), 0) << c.params << ": " << v.log();
    }
}

TEST(Contract, RefusesFilesThatBreakTheContract) {
    struct case_ {
        const char *name;
        bool bad_ini;
        const char *message;
    } cases[] = {
        {"incomplete initial population", true, "no END after 6 records"},
        {"offspring named like an archived individual", false, "names two individuals at once"},
    };
    for (const case_ &c : cases) {
        fake_variator v;
        v.start("");
        if (c.bad_ini) {
            // Announces 18 numbers, which is six records, but holds one record and no END.
            v.dir.put("ex_ini", "18\n0 1 1\n");
            v.set_state(1);
        } else {
            v.initialise();
            ASSERT_TRUE(v.await(2)) << v.log();
            v.check_selection(false);
            // The first offspring gets the identity of an archived member, the others lie 100
            // apart to avoid further clashes. Its vector (0, 0) cannot equal the archived one,
            // whose sum is at least 8, so the same identity must stand for two individuals.
            population offspring;
            for (int i = 0; i < v.size.mu; ++i)
                offspring.push_back({v.last_archive[0] + 100 * i, 0, 0});
            v.hand_back(offspring);
        }
        // A broken exchange file ends the selector with 1, and the message says which rule was
        // broken.
        EXPECT_EQ(v.exit_status(), 1) << c.name << ": " << v.log();
        EXPECT_NE(v.log().find(c.message), std::string::npos) << c.name << ": " << v.log();
    }
}

TEST(CommandLine, RefusesBadArgumentsWithAClearMessage) {
    struct case_ {
        std::vector<std::string> args;
        const char *param_text;
        const char *message;
    } cases[] = {
        {{"selector.par", "ex_"}, "length 4", "usage: selector <parameter file>"},
        {{"selector.par", "ex_", "0.0001"}, "length 4", "poll seconds must be a number from 0.001"},
        {{"selector.par", "ex_", "soon"}, "length 4", "got 'soon'"},
        {{"selector.par", "ex_", "0.01"},
         "length 4 maxgen many",
         "keyword 'maxgen' needs a whole number of 0 or more, got 'many'"},
        {{"missing.par", "ex_", "0.01"}, "length 4", "cannot open 'missing.par'"},
        {{"selector.par", "nowhere/ex_", "0.01"}, "length 4", "cannot open 'nowhere/ex_cfg'"},
    };
    for (const case_ &c : cases) {
        // A new folder for each case, so no state file or log is left from the one before.
        TempDir dir;
        // Always written under this name, so the row that asks for another parameter file finds
        // none.
        dir.put("selector.par", c.param_text);
        dir.put("ex_cfg", "alpha 2 mu 2 lambda 2 dim 2");
        std::vector<std::string> argv = c.args;
        // The program itself goes in front, as the rows list only what follows it.
        argv.insert(argv.begin(), SELECTOR_BIN);
        Process selector(argv, dir.path(), dir.file("log"));
        ProcessResult ended = selector.finish(20s);
        ASSERT_FALSE(ended.timed_out);
        EXPECT_EQ(ended.exit_code, 1) << c.message;
        EXPECT_NE(dir.get("log").find(c.message), std::string::npos) << dir.get("log");
        // No case here writes a state, so empty text means that the selector made none either.
        EXPECT_EQ(dir.get("ex_sta"), "") << "a refused start must not touch the state";
    }
}

} // namespace
