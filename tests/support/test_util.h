/*
** The test-support library, shared by the tests of both programs, the benchmarks and the fuzz
** harnesses: a temporary directory that removes itself, whole-file reads and writes, and child
** processes whose every wait is bounded and which are killed on every path that leaves them
** running.
*/
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace test_util {

namespace fs = std::filesystem;

/*
** A fresh directory named stem plus six random characters below root (the system's temporary
** directory unless given), removed with all it holds.
*/
class TempDir {
  public:
    explicit TempDir(const std::string &stem = "variator-test", const fs::path &root = {});
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const fs::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    /* The file's whole content, empty when it cannot be read; and its replacement in place. */
    std::string get(const std::string &name) const;
    void put(const std::string &name, const std::string &content) const;

  private:
    fs::path path_;
};

/* Makes a directory the working directory for its lifetime. */
class ScopedChdir {
  public:
    explicit ScopedChdir(const fs::path &dir);
    ~ScopedChdir();
    ScopedChdir(const ScopedChdir &) = delete;
    ScopedChdir &operator=(const ScopedChdir &) = delete;

  private:
    fs::path old_;
};

/* Truncates and writes in place; throws when the file cannot be written. */
void write_file(const std::string &path, const std::string &content);

/* Written aside and renamed, so that a reader sees the old content or the new, never part. */
void replace_file(const std::string &path, const std::string &content);

/* The whole content, byte for byte; empty when the file cannot be read. */
std::string read_file(const std::string &path);

struct ProcessResult {
    bool timed_out = false;
    int exit_code = -1;  /* -1 unless the process exited normally */
    int term_signal = 0; /* the signal that ended it, 0 if none */
    std::string out;
    std::string err;
};

/*
** A child process with its standard output and error on pipes, or both in a log file. The
** destructor kills a child that is still running and reaps it, so no test leaves one behind.
*/
class Process {
  public:
    /*
    ** Runs the program args[0] with args in the directory cwd; with a log path, standard output
    ** and error go to that file (created or truncated), which can be read while the child runs.
    */
    Process(const std::vector<std::string> &args, const fs::path &cwd,
            const std::string &log_path = {});

    /*
    ** Runs body in a forked copy of this process, with standard output fully buffered as it is
    ** on any pipe, so that output a stop fails to flush is seen to be lost. Ends with status 0
    ** when body returns.
    */
    explicit Process(const std::function<void()> &body);

    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }

    /* True while the child has not ended; a child that has ended is reaped and its status kept. */
    bool running();

    /* Waits for the end at most timeout, killing the child when it runs longer. */
    ProcessResult finish(std::chrono::milliseconds timeout);

  private:
    void start(const std::function<void()> &child, const std::string &log_path);
    void record(int status);
    void collect(int timeout_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    ProcessResult result_;
};

/* Runs a program to its end, at most timeout. */
ProcessResult run_process(const std::vector<std::string> &args, const fs::path &cwd,
                          std::chrono::milliseconds timeout);

/* Polls cond every millisecond until it holds or timeout has passed; its last value. */
template <class Cond> bool wait_until(Cond cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        usleep(1000);
    }
    return true;
}

/* The peer rewrites the state file in place, so a read may meet it empty or half written. */
bool wait_for_state(const std::string &sta_path, int state, std::chrono::milliseconds timeout);

/* The full path of a program found on PATH, or empty. */
std::string find_program(const std::string &name);

} // namespace test_util
