/*
** Whole runs of the real variator program on files that cannot be written whole: /dev/full,
** which takes no byte, for the files a user names (the output file, the error log); and, when
** the tests run as root, a small memory file system mounted in a private mount namespace and
** filled, so that a file can be rewritten as long as it does not grow, and one that grows is
** cut short (skipped, with the reason, where no such namespace can be made). An exchange file
** meets the full disk at its own name, a file of the full file system mounted over it: a
** symbolic link there is refused. The test plays the selector; the error log always stays on
** an ordinary file system.
*/
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "error_log.h"
#include "filled_fs.h"
#include "local_setting.h"
#include "selector_peer.h"
#include "test_util.h"
#include "variator_run.h"

using namespace std::chrono_literals;
using test_util::FilledFileSystem;
using test_util::read_file;
using test_util::TempDir;
using test_util::variator_run;
using test_util::write_file;
using test_util::fs::create_symlink;

namespace {

const std::string no_space = "No space left on device";

class FullDisk : public ::testing::Test {
  protected:
    variator_run run;
    const TempDir &dir = run.dir();

    /* The ids 0 .. n - 1 in the layout of a sel or arc file. */
    static std::string ids(int n) {
        std::vector<int> all(static_cast<std::size_t>(n));
        std::iota(all.begin(), all.end(), 0);
        return test_util::id_list(all);
    }

    void setting(int alpha, const std::string &outputfile, int maxgen = 10) {
        run.put_setting(test_util::cfg_text(alpha, alpha, alpha, 2),
                        test_util::local_setting()
                            .set("seed", 3)
                            .set("length", 20)
                            .set("maxgen", maxgen)
                            .set("outputfile", outputfile)
                            .text());
    }

    void start() { run.start(); }

    bool await(int state) { return test_util::wait_for_state(run.file("sta"), state, 10s); }

    test_util::ProcessResult finish() { return run.finish(10s); }

    std::string log() const { return dir.get(test_util::error_log_name); }

    /* The log entries as "unit: message", dates and lines aside. */
    std::vector<std::string> entries() const { return run.log(); }

    /*
    ** A run of one generation whose output file cannot be written: the generation limit ends
    ** it at the first state 2, the loss is logged, and the end still comes, with status 1.
    */
    void expect_output_lost(const std::string &outputfile) {
        start();
        ASSERT_TRUE(await(1));
        write_file(run.file("arc"), ids(2));
        write_file(run.file("sta"), "2");
        ASSERT_TRUE(await(5));
        const test_util::ProcessResult r = finish();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(entries(), (std::vector<std::string>{"variator_user.cpp: couldn't write output "
                                                       "file " +
                                                       outputfile + ": " + no_space}));
    }

    /*
    ** A population file cut short at the one page it had: the run stops in the state that
    ** would have handed it over, with the file's failure and the state error logged.
    */
    void expect_cut_short(const std::string &suffix, int state) {
        const test_util::ProcessResult r = finish();
        const std::string number = std::to_string(state);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "error in state " + number + " \n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(run.file("sta")), number);
        const std::string text = read_file(run.file("" + suffix));
        EXPECT_EQ(text.size(), 4096u) << "the page it had";
        EXPECT_EQ(text.find("END"), std::string::npos);
        EXPECT_EQ(entries(),
                  (std::vector<std::string>{"variator_user.cpp: couldn't write " + suffix,
                                            "-: error in state " + number + " "}));
    }

    std::optional<FilledFileSystem> full;
};

/* The run's results are lost, and the exit status says so; the selector still gets state 5. */
TEST_F(FullDisk, OutputOnAFullDeviceEndsTheRunWithStatusOne) {
    setting(2, "/dev/full", 1);
    expect_output_lost("/dev/full");
}

/* At a reset the run goes on through the restart; its end still reports the loss. */
TEST_F(FullDisk, OutputLostAtAResetEndsTheRunWithStatusOne) {
    setting(2, "/dev/full");
    start();
    ASSERT_TRUE(await(1));
    write_file(run.file("arc"), ids(2));
    write_file(run.file("sta"), "8");
    ASSERT_TRUE(await(9));
    write_file(run.file("sta"), "11");
    ASSERT_TRUE(await(1));
    write_file(run.file("arc"), "0");
    write_file(run.file("sta"), "7");
    ASSERT_TRUE(await(5));
    test_util::ProcessResult r = finish();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        entries(),
        (std::vector<std::string>{
            "variator_user.cpp: couldn't write output file /dev/full: No space left on device",
            "variator.cpp: size<=0 in arc file!"}));
}

/*
** Each file the start-up writes stops the program when it takes nothing, naming the file: an
** empty file on a full file system, mounted at the exchange file's own name.
*/
TEST_F(FullDisk, ExchangeFileOnAFullDiskStopsTheStartUp) {
    SKIP_UNLESS_PRIVATE_MOUNT();
    for (const char *suffix : {"var", "sel", "ini", "arc", "sta"}) {
        SCOPED_TRACE(suffix);
        const std::string name = variator_run::prefix + suffix;
        setting(2, "out.txt");
        {
            FilledFileSystem disk(dir, {{name, ""}});
            disk.bind(name, dir.file(name));
            start();
            test_util::ProcessResult r = finish();
            EXPECT_EQ(r.exit_code, 3);
            EXPECT_TRUE(r.err.starts_with(std::string("Assertion failed: ") + name + " written (" +
                                          no_space + "), file "))
                << r.err;
            EXPECT_EQ(log(), "");
        }
        test_util::fs::remove(dir.file(name));
        test_util::fs::remove_all(dir.file("full"));
    }
}

/*
** A symbolic link at an exchange file's name, even to a device that takes every open, is
** refused before anything is written, and so is a FIFO: nothing is followed or waited on.
*/
TEST_F(FullDisk, ExchangeFileNameHoldingNoRegularFileIsRefused) {
    for (const char *suffix : {"var", "sel", "ini", "arc", "sta", "variator.lock"}) {
        for (const bool fifo : {false, true}) {
            SCOPED_TRACE(std::string(suffix) + (fifo ? " fifo" : " link"));
            const std::string name = variator_run::prefix + suffix;
            setting(2, "out.txt");
            test_util::fs::remove(dir.file(name));
            if (fifo)
                ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
            else
                create_symlink("/dev/full", dir.file(name));
            start();
            test_util::ProcessResult r = finish();
            EXPECT_EQ(r.exit_code, 3);
            const std::string refusal =
                std::string(suffix) == "variator.lock"
                    ? name + " locked (not a regular file (a symbolic link, a FIFO or a device "
                             "is refused))"
                    : name + " is a regular file (not a symbolic link, a FIFO or a device)";
            EXPECT_TRUE(r.err.starts_with("Assertion failed: " + refusal + ", file ")) << r.err;
            EXPECT_EQ(log(), "");
            test_util::fs::remove(dir.file(name));
        }
    }
}

/* With the log itself lost, standard error tells what the entry would have said. */
TEST_F(FullDisk, ErrorLogOnAFullDeviceStopsWithTheEntry) {
    setting(2, "out.txt");
    create_symlink("/dev/full", dir.file(test_util::error_log_name));
    start();
    ASSERT_TRUE(await(1));
    write_file(run.file("sta"), "12");
    test_util::ProcessResult r = finish();
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(
        r.err.starts_with("Assertion failed: vadrun_error.log written (No space left on device) "
                          "with the entry \"invalid state read\", file variator.cpp"))
        << r.err;
    EXPECT_EQ(read_file(run.file("sta")), "12");
}

/*
** The ini file of 200 individuals needs two pages where the filled file system has room for
** the one that its "0" held: it is cut short without its END, and the variator stops in state
** 0 instead of handing it over.
*/
TEST_F(FullDisk, IniThatDoesNotFitStopsInStateZero) {
    SKIP_UNLESS_PRIVATE_MOUNT();
    setting(200, "out.txt");
    full.emplace(dir, std::vector<std::pair<std::string, std::string>>{{"ini", "0"}});
    full->bind("ini", run.file("ini"));
    start();
    expect_cut_short("ini", 0);
}

/* The same for the var file of a generation: state 2 stays, the selector is never handed it. */
TEST_F(FullDisk, VarThatDoesNotFitStopsInStateTwo) {
    SKIP_UNLESS_PRIVATE_MOUNT();
    setting(200, "out.txt");
    full.emplace(dir, std::vector<std::pair<std::string, std::string>>{{"var", "0"}});
    full->bind("var", run.file("var"));
    start();
    ASSERT_TRUE(await(1));
    write_file(run.file("sel"), ids(200));
    write_file(run.file("arc"), ids(200));
    write_file(run.file("sta"), "2");
    expect_cut_short("var", 2);
}

/* An output file on a full file system: logged, state 5 all the same, status 1. */
TEST_F(FullDisk, OutputOnAFullFileSystemEndsTheRunWithStatusOne) {
    SKIP_UNLESS_PRIVATE_MOUNT();
    setting(2, "full/out", 1);
    full.emplace(dir, std::vector<std::pair<std::string, std::string>>{{"out", ""}});
    expect_output_lost("full/out");
}

} // namespace
