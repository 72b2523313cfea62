/*
** The hand-over between the real programs: a selector's write ends the variator's long wait at
** once; a stuck selector costs the variator little processor time and the log one entry and
** its count; a second variator or selector on a prefix stops at once and changes nothing, while
** the variator and the selector of one run hold their locks side by side; and whole runs give
** the same files byte for byte with the wake and with the plain sleep.
*/
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "local_setting.h"
#include "selector_peer.h"
#include "test_util.h"
#include "variator_run.h"

using namespace std::chrono_literals;
using test_util::id_list;
using test_util::listed_ids;
using test_util::Process;
using test_util::SelectorPeer;
using test_util::TempDir;
using test_util::variator_run;

namespace {

namespace fs = std::filesystem;

const std::string params =
    test_util::local_setting().set("seed", 5).set("length", 8).set("maxgen", 1000).text();

/* Every file of a directory with its content. */
std::map<std::string, std::string> snapshot(const TempDir &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir.path()))
        files[entry.path().filename().string()] = test_util::read_file(entry.path().string());
    return files;
}

/* The processor time the process has used so far, from /proc. */
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class Handover : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("VARIATOR_WAIT");
        program.put_setting(test_util::cfg_text(5, 2, 2, 2), params);
    }
    void TearDown() override { unsetenv("VARIATOR_WAIT"); }

    /* A variator of its own: a test may start two on the same prefix. */
    std::unique_ptr<Process> variator(const char *poll = "0.01") const {
        return std::make_unique<Process>(program.command(poll), dir.path());
    }

    variator_run program;
    const TempDir &dir = program.dir();
    SelectorPeer peer{dir, variator_run::prefix};
};

TEST_F(Handover, ASelectorsWriteEndsTheVariatorsLongWait) {
    auto v = variator("600");
    ASSERT_TRUE(peer.await(1, *v));
    std::vector<int> ids = listed_ids(peer.read("ini"));
    for (int generation = 0; generation < 3; ++generation) {
        peer.put("sel", id_list({ids[0], ids[1]}));
        peer.put("arc", id_list(ids));
        peer.set_state(2);
        ASSERT_TRUE(peer.await(3, *v, 20s)) << "the variator slept its interval";
        ids = listed_ids(peer.read("var"));
        peer.put("var", "0");
    }
    peer.put("arc", id_list(ids));
    peer.set_state(7);
    ASSERT_TRUE(peer.await(5, *v, 20s));
    EXPECT_EQ(v->finish(10s).exit_code, 0);
}

/*
** A selector that stopped after state 2 with an archive cut short, or before it took the
** offspring: the variator retries for three seconds on a processor time that is a small part
** of them, and logs the failure once; its count follows once the files are put right.
*/
struct stuck_case {
    const char *name;
    const char *var;
    const char *arc_short;
    const char *logged; /* none when the retries are silent */
};

void PrintTo(const stuck_case &c, std::ostream *os) { *os << c.name; }

class StuckSelector : public Handover, public ::testing::WithParamInterface<stuck_case> {};

TEST_P(StuckSelector, CostsLittleProcessorTimeAndABoundedLog) {
    const stuck_case &c = GetParam();
    auto v = variator();
    ASSERT_TRUE(peer.await(1, *v));
    const std::vector<int> ids = listed_ids(peer.read("ini"));
    peer.put("var", c.var);
    peer.put("sel", id_list({ids[0], ids[1]}));
    peer.put("arc", c.arc_short);
    const double cpu_before = cpu_seconds(v->pid());
    const auto begin = std::chrono::steady_clock::now();
    peer.set_state(2);
    std::this_thread::sleep_for(3s);
    const double cpu = cpu_seconds(v->pid()) - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(cpu, 0.2 * wall) << "the retries spin: " << cpu << " s of processor time in " << wall
                               << " s";
    const std::string log = dir.get("vadrun_error.log");
    const std::string entry =
        R"(\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2} in file variator\.cpp at line \d+: )";
    if (c.logged != nullptr)
        EXPECT_TRUE(std::regex_match(log, std::regex(entry + c.logged + "\n"))) << log;
    else
        EXPECT_EQ(log, "");

    peer.put("var", "0");
    peer.put("arc", id_list(ids));
    ASSERT_TRUE(peer.await(3, *v));
    if (c.logged != nullptr) {
        EXPECT_TRUE(std::regex_match(dir.get("vadrun_error.log"),
                                     std::regex(entry + c.logged + "\n" + entry + c.logged +
                                                R"( \(repeated [1-9]\d* more times\)\n)")))
            << dir.get("vadrun_error.log");
    }
    peer.put("arc", id_list(ids));
    peer.set_state(7);
    ASSERT_TRUE(peer.await(5, *v));
    EXPECT_EQ(v->finish(10s).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, StuckSelector,
    ::testing::Values(stuck_case{"archive_cut_short", "0", "5 0 1 2", "EOF before END tag"},
                      stuck_case{"offspring_not_taken", "6 9 1 1 END", "5 0 1 2 3 4 END", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Handover, ASecondVariatorOnThePrefixStopsAndChangesNothing) {
    auto first = variator();
    ASSERT_TRUE(peer.await(1, *first));
    const auto before = snapshot(dir);
    const test_util::ProcessResult second =
        test_util::run_process(program.command(), dir.path(), 10s);
    EXPECT_EQ(second.exit_code, 3);
    EXPECT_NE(second.err.find("one variator on the prefix 'x_' (another one holds "
                              "x_variator.lock)"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(snapshot(dir), before);
    peer.put("arc", id_list(listed_ids(peer.read("ini"))));
    peer.set_state(7);
    ASSERT_TRUE(peer.await(5, *first));
    EXPECT_EQ(first->finish(10s).exit_code, 0);
}

/* Another prefix in the same folder is another run. */
TEST_F(Handover, ASecondSelectorOnThePrefixStopsAndChangesNothing) {
    test_util::write_file(dir.file("selector.par"), "length 8\nmaxgen 3\n");
    test_util::write_file(dir.file("y_cfg"), "alpha 5 mu 2 lambda 2 dim 2");
    Process first({SELECTOR_BINARY, "selector.par", "x_", "0.01"}, dir.path());
    Process other({SELECTOR_BINARY, "selector.par", "y_", "0.01"}, dir.path());
    ASSERT_TRUE(test_util::wait_until(
        [&] {
            return fs::exists(dir.file("x_selector.lock")) &&
                   fs::exists(dir.file("y_selector.lock"));
        },
        10s));
    std::this_thread::sleep_for(100ms);
    const auto before = snapshot(dir);
    const test_util::ProcessResult second =
        test_util::run_process({SELECTOR_BINARY, "selector.par", "x_", "0.01"}, dir.path(), 10s);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "selector: another selector runs on the prefix 'x_' (it holds "
                          "'x_selector.lock'): nothing was changed\n");
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(other.running());
}

/* A whole run of both programs in a folder of its own; its files, the trace without its times. */
std::map<std::string, std::string> whole_run(bool plain_sleep) {
    if (plain_sleep)
        setenv("VARIATOR_WAIT", "sleep", 1);
    else
        unsetenv("VARIATOR_WAIT");
    variator_run program;
    const TempDir &dir = program.dir();
    program.put_setting(test_util::cfg_text(3, 2, 2, 2), params);
    test_util::write_file(dir.file("selector.par"),
                          "length 8\nseed 3\nmaxgen 60\nreset_after 25\nresets 1\n");
    Process selector({SELECTOR_BINARY, "selector.par", "x_", "0.001"}, dir.path());
    const test_util::ProcessResult v = program.start().finish(60s), s = selector.finish(60s);
    unsetenv("VARIATOR_WAIT");
    EXPECT_EQ(v.exit_code, 0) << v.err;
    EXPECT_EQ(s.exit_code, 0) << s.err;
    EXPECT_EQ(v.err + s.err, "");
    std::map<std::string, std::string> files = snapshot(dir);
    std::string trace;
    std::istringstream lines(files["selector_trace.csv"]);
    for (std::string line; std::getline(lines, line);)
        trace += line.substr(0, line.rfind(',')) + "\n";
    files["selector_trace.csv"] = trace;
    return files;
}

TEST(WholeRuns, TheWakeAndThePlainSleepWriteTheSameFiles) {
    const auto woken = whole_run(false);
    const auto slept = whole_run(true);
    EXPECT_EQ(woken, slept);
    EXPECT_GT(woken.at("out.txt").size(), 0u);
    EXPECT_EQ(woken.count("x_archive1"), 1u) << "the run went through a reset";
}

} // namespace
