/*
** The real variator against selectors that misbehave: slow writers, a state written before
** its files are complete, garbage of every kind, files deleted or emptied under it. Each fault
** must end in the stop, the logged retry or the wait that the fault calls for, the run must
** complete once the peer writes valid files, and nothing may show on standard error but the
** report of a failed check: no sanitizer report, no crash.
*/
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "robust_util.h"
#include "variator_fixture.h"

using namespace robust;
using namespace std::chrono_literals;

namespace {

constexpr int length = 8;

const std::string not_live = "variator.cpp: identity in arc_file not in global population!";

std::string params(int maxgen) {
    return local_setting().set("seed", 5).set("length", length).set("maxgen", maxgen).text();
}

/* Writes a file in small pieces, flushing after each and pausing between them. */
void write_slowly(const std::string &path, const std::string &content) {
    std::FILE *fp = std::fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    for (std::size_t i = 0; i < content.size(); i += 2) {
        std::fwrite(content.data() + i, 1, std::min<std::size_t>(2, content.size() - i), fp);
        std::fflush(fp);
        std::this_thread::sleep_for(1ms);
    }
    std::fclose(fp);
}

void append(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

std::string after_blank(int id) {
    std::string text = " ";
    text += std::to_string(id);
    return text;
}

/* Consecutive equal entries as one: the retries of one fault. */
std::vector<std::string> runs_of(const std::vector<std::string> &entries) {
    std::vector<std::string> runs;
    for (const std::string &e : entries)
        if (runs.empty() || runs.back() != e)
            runs.push_back(e);
    return runs;
}

class Peer : public ::testing::Test {
  protected:
    void start(int maxgen, const char *poll = "0.01") {
        run.put_setting(cfg_text(5, 2, 2, 2), params(maxgen));
        variator = &run.start(poll);
        ASSERT_TRUE(ex.await(1, *variator)) << variator->finish(1s).err;
    }

    /*
    ** The entries, without the counts of repeats: a retried turn logs its failure once, and
    ** the count follows when the message changes or the retries end (checked on its own in
    ** handover_test.cpp).
    */
    std::vector<std::string> log() const {
        static const std::regex count(".* \\(repeated [0-9]+ more times\\)");
        std::vector<std::string> entries;
        for (std::string &e : run.log())
            if (!std::regex_match(e, count))
                entries.push_back(std::move(e));
        return entries;
    }
    std::size_t log_size() const { return log().size(); }

    /* Waits until the log holds at least count entries, the last of them this message. */
    bool logged(std::size_t count, const std::string &message) const {
        return wait_until(
            [&] {
                auto entries = log();
                return entries.size() >= count && entries.back() == message;
            },
            10s);
    }

    /*
    ** Takes the turn back from a variator that retries state 2 on every write, before valid
    ** files are handed over: state 6 is the selector's, and once no attempt has been logged for 100
    *ms
    ** none is under way. Handed over while the variator retries, the files could be read by an
    ** attempt that then writes state 3, only for the 2 that ends the hand-over to overwrite it;
    ** the variator would then wait for its var file to be taken, and the test for state 3.
    */
    void take_turn_back() {
        ex.put("sta", "6");
        std::size_t seen = log_size();
        auto quiet_since = std::chrono::steady_clock::now();
        wait_until(
            [&] {
                const std::size_t now = log_size();
                if (now != seen) {
                    seen = now;
                    quiet_since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - quiet_since >= 100ms;
            },
            10s);
    }

    /* Waits for the end of the run: its exit status, with its output kept in result. */
    std::optional<int> finish() {
        result = variator->finish(20s);
        return exit_status(result);
    }

    std::optional<int> run_to_end(const std::vector<int> &ids,
                                  const exchange::writer &write = replace_file,
                                  int restart_at = -1) {
        play_honestly(ex, *variator, ids, write, restart_at);
        return finish();
    }

    void expect_clean_end(std::optional<int> status) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ex.read("sta"), "5");
        EXPECT_EQ(ex.output_fault(dir.file("out.txt")), "");
        EXPECT_EQ(result.err, "");
    }

    variator_run run;
    const TempDir &dir = run.dir();
    exchange ex{dir, length};
    Process *variator = nullptr; /* the run's, once started */
    ProcessResult result;
};

/* A restart is asked for too, its state written a digit at a time: "1" alone is the peer's. */
TEST_F(Peer, SlowWriterThatKeepsTheContract) {
    start(4);
    const auto slowly = [](const std::string &path, const std::string &content) {
        write_slowly(path, content + "\n");
    };
    expect_clean_end(run_to_end(ex.take("ini"), slowly, 2));
    EXPECT_EQ(log(), std::vector<std::string>{});
}

/* State 2 before the sel file is complete, then before the arc file is: each attempt fails with
   the message of what it found, again on each write, until the file is complete. */
TEST_F(Peer, StateBeforeItsFilesAreComplete) {
    start(3);
    std::vector<int> ids = ex.take("ini");
    ex.put("var", "0");
    write_file(ex.path("sel"), "2 " + std::to_string(ids[0]));
    ex.put("arc", "0");
    ex.put("sta", "2");
    const std::string sel_short = "variator.cpp: EOF reached before array filled";
    const std::string arc_empty = "variator.cpp: size<=0 in arc file!";
    const std::string arc_short = "variator.cpp: EOF before END tag";
    ASSERT_TRUE(logged(1, sel_short));
    std::size_t before = log_size();
    append(ex.path("sel"), after_blank(ids[1]) + " END");
    ASSERT_TRUE(logged(before + 1, arc_empty));
    before = log_size();
    write_file(ex.path("arc"), "5");
    for (std::size_t i = 0; i < 4; ++i)
        append(ex.path("arc"), after_blank(ids[i]));
    ASSERT_TRUE(logged(before + 1, arc_short));
    append(ex.path("arc"), after_blank(ids[4]) + " END");
    ASSERT_TRUE(ex.await(3, *variator));
    /* A reader may meet a file in the middle of a write: only these messages can come of it. */
    for (const std::string &e : log())
        EXPECT_TRUE(e == sel_short || e == arc_empty || e == arc_short ||
                    e == "variator.cpp: couldn't find END tag" || e == "variator.cpp: no END tag")
            << e;
    const auto runs = runs_of(log());
    EXPECT_EQ(runs.front(), sel_short);
    EXPECT_EQ(runs.back(), arc_short);
    expect_clean_end(run_to_end(ex.take("var")));
}

/*
** With a polling interval of a minute: the retry waits for the next write, and the files
** handed over end that wait at once. The failure stands in the log once, with its count.
*/
TEST_F(Peer, RetryWaitsForTheNextWriteAndLogsOnce) {
    start(3, "60");
    std::vector<int> ids = ex.take("ini");
    ex.put("sel", "2 " + std::to_string(ids[0]));
    ex.put("sta", "2");
    ASSERT_TRUE(logged(1, "variator.cpp: EOF reached before array filled"));
    ex.put_archive(ids);
    ex.put("sel", id_list({ids[0], ids[1]}));
    ASSERT_TRUE(ex.await(3, *variator));
    const std::vector<std::string> raw = run.log();
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0], "variator.cpp: EOF reached before array filled");
    EXPECT_TRUE(std::regex_match(
        raw[1],
        std::regex("variator\\.cpp: EOF reached before array filled \\(repeated [1-9][0-9]* "
                   "more times\\)")))
        << raw[1];
    ex.put_archive(ids);
    ex.put("sta", "7");
    expect_clean_end(finish());
}

/*
** An archive naming an identity that is not live removes every live one below it first. The
** removals stay: the next attempts, with a population now smaller than the archive's head,
** fail at the same entry, then at the identity removed; and the offspring take the numbers
** freed.
*/
TEST_F(Peer, RemovalsBeforeAFailedArchiveStayMade) {
    start(3);
    EXPECT_EQ(ex.take("ini"), (std::vector<int>{0, 1, 2, 3, 4}));
    ex.put("sel", id_list({0, 2}));
    ex.put("arc", id_list({0, 2, 99}));
    ex.put("sta", "2");
    ASSERT_TRUE(logged(1, not_live));
    /* Logged again by the attempt it wakes, and so only counted. */
    ex.put("arc", id_list({0, 1}));
    take_turn_back();
    ex.hand_back({0, 2}, {0, 2});
    ASSERT_TRUE(ex.await(3, *variator));
    EXPECT_EQ(ex.take("var"), (std::vector<int>{1, 3})) << "1 and 3 were freed, 4 taken back";
    EXPECT_EQ(runs_of(log()), (std::vector<std::string>{not_live}));
    expect_clean_end(run_to_end({1, 3}));
}

/* The same fault, but a parent is among the removed: the variation cannot copy it. */
TEST_F(Peer, ParentNoLongerLiveEndsTheRun) {
    start(3);
    ex.take("ini");
    ex.put("sel", id_list({0, 1}));
    ex.put("arc", id_list({0, 99}));
    ex.put("sta", "2");
    ASSERT_TRUE(logged(1, not_live));
    ex.put("arc", id_list({0}));
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(result.out, "error in state 2 \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(runs_of(log()),
              (std::vector<std::string>{not_live, "variator_user.cpp: copying + adding failed",
                                        "-: error in state 2 "}));
    EXPECT_EQ(ex.read("sta"), "2");
}

std::string megabyte_word() { return std::string(1 << 20, 'E'); }
std::string binary() { return std::string("\x00\x01\xfe\xff\x7f\r\x80", 7); }

/* Each bad file in turn, the other one valid; neighbours differ in their message. */
struct garbage {
    const char *file;
    std::string content;
    const char *message;
};

TEST_F(Peer, GarbageInTheSelAndArcFiles) {
    start(3);
    std::vector<int> ids = ex.take("ini");
    const std::vector<garbage> cases = {
        {"sel", "2 0 x END", "identity in sel file is not a number"},
        {"sel", "2 0 4294967296 END", "number out of range in sel file"},
        {"sel", "3 0 1 2 END", "count in sel file is not mu"},
        {"sel", "2 0 1 " + megabyte_word(), "couldn't find END tag"},
        {"sel", "4294967298 0 1 END", "number out of range in sel file"},
        {"sel", binary() + " END", "couldn't find END tag"},
        {"arc", "2 0 x END", "identity in arc file is not a number"},
        {"arc", "2 0 4294967297 END", "number out of range in arc file"},
        {"arc", "2 0 1 " + megabyte_word(), "no END tag"},
        {"arc", "99999999999 0 1 END", "number out of range in arc file"},
        {"arc", binary(), "size<=0 in arc file!"},
        {"arc", "1000000 0 1 END", "identity in arc file is not a number"},
        {"arc", "1000000 0 1", "EOF before END tag"},
        {"arc", "-5 0 1 END", "size<=0 in arc file!"},
    };
    ex.put("var", "0");
    ex.put_archive(ids);
    std::vector<std::string> expected;
    for (const garbage &g : cases) {
        const std::size_t before = log_size();
        ex.put(g.file, g.content);
        if (std::string(g.file) == "arc")
            ex.put("sel", id_list({0, 1}));
        ex.put("sta", "2");
        expected.push_back(std::string("variator.cpp: ") + g.message);
        ASSERT_TRUE(logged(before + 1, expected.back())) << g.message;
    }
    take_turn_back();
    ex.hand_back({0, 1}, ids);
    ASSERT_TRUE(ex.await(3, *variator));
    EXPECT_EQ(runs_of(log()), expected);
    EXPECT_EQ(ex.take("var"), (std::vector<int>{5, 6})) << "nothing was removed";
    expect_clean_end(run_to_end({5, 6}));
}

/*
** States outside 0 to 11 are waited on, 2 plus 2^32 among them, and logged once: the reads
** after the first are counted, and the count goes to the log before the next state written. A
** state file without a number is waited on silently. A var file whose first number is 2^32 is
** not taken as 0: the variator retries without a word until the offspring are taken.
*/
TEST_F(Peer, StatesOutOfRangeAndAVarFileNotTaken) {
    start(3);
    std::vector<int> ids = ex.take("ini");
    ex.put("var", "0");
    ex.put("sel", id_list({ids[0], ids[1]}));
    ex.put_archive(ids);
    const std::string invalid = "variator_internal.cpp: invalid state read";
    for (const char *state : {"12", "-7", "4294967298", "99999999999999999999"}) {
        ex.put("sta", state);
        ASSERT_TRUE(logged(1, invalid)) << state;
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ex.read("sta"), state) << "the variator only waited";
    }
    EXPECT_EQ(log(), std::vector<std::string>{invalid}) << "five polls a state, one entry";
    for (std::string state : {binary(), megabyte_word(), std::string()}) {
        ex.put("sta", state);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ex.read("sta"), state) << "the variator only waited";
    }
    EXPECT_EQ(log(), std::vector<std::string>{invalid});
    ex.put("var", "4294967296");
    ex.put("sta", "2");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ex.read("sta"), "2");
    EXPECT_EQ(ex.read("var"), "4294967296") << "no offspring while the last are not taken";
    EXPECT_EQ(log(), std::vector<std::string>{invalid});
    ex.put("var", "0");
    ASSERT_TRUE(ex.await(3, *variator));
    const std::vector<std::string> all = run.log();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(std::regex_match(all[1], std::regex(invalid + " \\(repeated [0-9]+ more times\\)")))
        << all[1];
    expect_clean_end(run_to_end(ex.take("var")));
}

/*
** SIGTERM and SIGINT end a variator that waits on a state outside the protocol's with its log
** complete: the entry, then the count of the reads after it. The signal still ends the program,
** and at once: its polling interval of 30 s is cut short.
*/
TEST_F(Peer, AStopSignalWritesTheCountStillPending) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        test_util::fs::remove(run.dir().file(test_util::error_log_name));
        start(3, "30");
        ex.put("sta", "12");
        ASSERT_TRUE(logged(1, "variator_internal.cpp: invalid state read"));
        ex.put("sta", "13");
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(kill(variator->pid(), signal_number), 0);
        const test_util::ProcessResult r = variator->finish(5s);
        EXPECT_EQ(r.term_signal, signal_number);
        EXPECT_EQ(run.log(),
                  (std::vector<std::string>{
                      "variator_internal.cpp: invalid state read",
                      "variator_internal.cpp: invalid state read (repeated 1 more times)"}));
    }
}

/* An exchange file deleted under the variator: the open that needs it stops the program. */
struct deletion {
    const char *name;
    const char *file;
    const char *state;
    const char *unit;
    const char *last_state; /* what the variator wrote before the open, if anything */
};

class Deleted : public Peer, public ::testing::WithParamInterface<deletion> {};

TEST_P(Deleted, StopsAtTheOpen) {
    const deletion &d = GetParam();
    start(3);
    std::vector<int> ids = ex.take("ini");
    ex.put("var", "0");
    ex.put("sel", id_list({ids[0], ids[1]}));
    ex.put_archive(ids);
    fs::remove(dir.file(d.file));
    ex.put("sta", d.state);
    EXPECT_EQ(finish(), 3);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(assertion_regex("fp != NULL", d.unit))))
        << result.err;
    EXPECT_EQ(log(), std::vector<std::string>{}) << "a failed check logs nothing";
    EXPECT_EQ(ex.read("sta"), d.last_state) << "nor writes a state after it";
}

INSTANTIATE_TEST_SUITE_P(
    ExchangeFile, Deleted,
    ::testing::Values(deletion{"Sel", "x_sel", "2", "variator.cpp", "2"},
                      deletion{"Arc", "x_arc", "2", "variator.cpp", "2"},
                      deletion{"Var", "x_var", "2", "variator_internal.cpp", "2"},
                      deletion{"CfgBeforeRestart", "x_cfg", "11", "variator_internal.cpp", "0"},
                      deletion{"ParamsBeforeRestart", "params", "11", "variator_user.cpp", "0"},
                      deletion{"ArcBeforeStop", "x_arc", "7", "variator.cpp", "4"}),
    [](const auto &info) { return std::string(info.param.name); });

/*
** Files emptied under the variator, and the state file deleted: the sel and arc files are
** retried with their messages; a missing state file and an empty var file are waited on and
** retried without a word.
*/
TEST_F(Peer, EmptiedFilesAndADeletedStateFile) {
    start(3);
    std::vector<int> ids = ex.take("ini");
    ex.put("var", "0");
    ex.put_archive(ids);
    ex.put("sel", "");
    ex.put("sta", "2");
    ASSERT_TRUE(logged(1, "variator.cpp: couldn't find END tag"));
    const std::size_t before = log_size();
    ex.put("arc", "");
    ex.put("sel", id_list({ids[0], ids[1]}));
    ASSERT_TRUE(logged(before + 1, "variator.cpp: size<=0 in arc file!"));
    fs::remove(ex.path("sta"));
    /* An attempt under way when the file went may still log once; then the log stays. */
    std::this_thread::sleep_for(50ms);
    const std::size_t entries = log_size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log_size(), entries);
    EXPECT_FALSE(fs::exists(ex.path("sta"))) << "no state written while none can be read";
    ex.put_archive(ids);
    ex.put("var", "");
    ex.put("sta", "2");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ex.read("var"), "") << "an empty var file is not taken as 0";
    EXPECT_EQ(log_size(), entries) << "and not logged";
    ex.put("var", "0");
    ASSERT_TRUE(ex.await(3, *variator));
    EXPECT_EQ(runs_of(log()), (std::vector<std::string>{"variator.cpp: couldn't find END tag",
                                                        "variator.cpp: size<=0 in arc file!"}));
    expect_clean_end(run_to_end(ex.take("var")));
}

/* A number beyond 32 bits in the cfg file of a restart stops at its check, not as another. */
TEST_F(Peer, HugeNumberInTheCfgFileOfARestart) {
    start(3);
    ex.take("ini");
    write_file(dir.file("x_cfg"), "alpha 4294967301 mu 2 lambda 2 dim 2");
    ex.put("sta", "11");
    EXPECT_EQ(finish(), 3);
    EXPECT_TRUE(std::regex_match(
        result.err, std::regex(assertion_regex("alpha fits in int", "variator_internal.cpp"))))
        << result.err;
}

} // namespace
