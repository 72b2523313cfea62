/*
** The wake on the state file: a write of the peer ends a long wait at once, whether it lands
** during the wait or between the last read and the wait; a file replaced by a rename, or made
** after the watch, is watched again; the other files of the prefix end a wait only while they
** are asked for. VARIATOR_WAIT=sleep and a process without room for an inotify instance get
** the plain sleep, the second said once on standard error. The limit of each wait here is long
** enough that a wait that missed its wake would fail the test by its result, not by its time.
*/
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "state_watch.h"
#include "test_util.h"

using namespace std::chrono_literals;
using test_util::TempDir;

namespace {

class StateWatch : public ::testing::Test {
  protected:
    void SetUp() override { unsetenv("VARIATOR_WAIT"); }
    void TearDown() override { watch_stop(); }

    std::string prefix() const { return dir.file("x_"); }
    void start() { watch_start("test", prefix(), "sta"); }
    void put(const char *suffix, const std::string &content) const {
        test_util::write_file(prefix() + suffix, content);
    }
    /* Written after a pause from another thread, while the wait is under way. */
    std::thread put_later(const char *suffix, const std::string &content) const {
        return std::thread([this, suffix, content] {
            std::this_thread::sleep_for(50ms);
            put(suffix, content);
        });
    }

    TempDir dir;
};

TEST_F(StateWatch, APeersWriteEndsALongWait) {
    put("sta", "1");
    start();
    ASSERT_TRUE(watch_active());
    std::thread peer = put_later("sta", "2");
    EXPECT_EQ(watch_wait(60s), 1);
    peer.join();
}

/* The write lands after the read of the state and before the wait: the wait ends at once. */
TEST_F(StateWatch, AWriteBeforeTheWaitIsNotLost) {
    put("sta", "1");
    start();
    EXPECT_EQ(test_util::read_file(prefix() + "sta"), "1");
    put("sta", "2");
    EXPECT_EQ(watch_wait(60s), 1);
    EXPECT_EQ(watch_wait(10ms), 0) << "one write, one wake";
}

TEST_F(StateWatch, AFileReplacedOrMadeLaterIsWatchedAgain) {
    start();
    put("sta", "0"); /* made after the watch */
    EXPECT_EQ(watch_wait(60s), 1);
    test_util::replace_file(prefix() + "sta", "1");
    EXPECT_EQ(watch_wait(60s), 1);
    watch_wait(10ms);                         /* the end of the old file's watch */
    std::thread peer = put_later("sta", "2"); /* in place, on the new file */
    EXPECT_EQ(watch_wait(60s), 1);
    peer.join();
}

TEST_F(StateWatch, OtherFilesEndAWaitOnlyWhileAskedFor) {
    put("sta", "2");
    start();
    put("var", "7");
    test_util::write_file(dir.file("y_sta"), "2");
    EXPECT_EQ(watch_wait(100ms), 0) << "neither another file of the prefix nor another prefix";
    watch_exchange_files(true);
    put("var", "0");
    EXPECT_EQ(watch_wait(60s), 1);
    test_util::write_file(dir.file("y_var"), "0");
    EXPECT_EQ(watch_wait(100ms), 0) << "another prefix";
    watch_exchange_files(false);
    put("arc", "0");
    EXPECT_EQ(watch_wait(100ms), 0);
}

TEST_F(StateWatch, TheSwitchGivesThePlainSleep) {
    setenv("VARIATOR_WAIT", "sleep", 1);
    start();
    EXPECT_FALSE(watch_active());
    put("sta", "2");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(watch_wait(30ms), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 30ms) << "the whole limit slept";
}

/* No descriptor left for an instance: the plain sleep, said once however often it is met. */
TEST_F(StateWatch, WithoutInotifyTheWaitSleepsAndSaysSoOnce) {
    put("sta", "1");
    test_util::Process child([this] {
        const int lowest = dup(0);
        close(lowest);
        const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(2);
        for (int i = 0; i < 2; ++i) {
            start();
            if (watch_active())
                _exit(3);
            if (watch_wait(20ms) != 0)
                _exit(4);
        }
        _exit(0);
    });
    const test_util::ProcessResult r = child.finish(10s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "test: no wake on the state file (inotify: Too many open files; see "
                     "fs.inotify.max_user_instances): each wait sleeps its whole polling "
                     "interval\n");
}

} // namespace
