/*
** Small fixtures for the tests: a temporary directory that removes itself, whole-file reads
** and writes, and child processes whose every wait is bounded and which are killed on every
** path that leaves them running.
*/
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_util {

namespace fs = std::filesystem;

/* A fresh directory below the system's temporary directory, removed with all it holds. */
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "variator-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const fs::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

/* Makes a directory the working directory for its lifetime. */
class ScopedChdir {
  public:
    explicit ScopedChdir(const fs::path &dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedChdir() {
        std::error_code ignored;
        fs::current_path(old_, ignored);
    }
    ScopedChdir(const ScopedChdir &) = delete;
    ScopedChdir &operator=(const ScopedChdir &) = delete;

  private:
    fs::path old_;
};

inline void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

/* The whole content, byte for byte; empty when the file cannot be read. */
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProcessResult {
    bool timed_out = false;
    int exit_code = -1;  /* -1 unless the process exited normally */
    int term_signal = 0; /* the signal that ended it, 0 if none */
    std::string out;
    std::string err;
};

/*
** A child process with its standard output and error on pipes. The destructor kills a child
** that is still running and reaps it, so no test leaves one behind.
*/
class Process {
  public:
    /* Runs the program args[0] with args in the directory cwd. */
    Process(const std::vector<std::string> &args, const fs::path &cwd) {
        start([&] {
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            if (chdir(cwd.c_str()) == 0)
                execv(argv[0], argv.data());
            _exit(127);
        });
    }

    /*
    ** Runs body in a forked copy of this process, with standard output fully buffered as it is
    ** on any pipe, so that output a stop fails to flush is seen to be lost. Ends with status 0
    ** when body returns.
    */
    explicit Process(const std::function<void()> &body) {
        start([&] {
            std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
            body();
            std::fflush(nullptr);
            _exit(0);
        });
    }

    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close_fd(out_fd_);
        close_fd(err_fd_);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }

    /* True while the child has not ended; a child that has ended is reaped and its status kept. */
    bool running() {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return true;
        record(status);
        return false;
    }

    /* Waits for the end at most timeout, killing the child when it runs longer. */
    ProcessResult finish(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            collect(static_cast<int>(left.count()));
        }
        while (running() && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            record(status);
            result_.timed_out = true;
        }
        collect(0);
        return result_;
    }

  private:
    template <class Child> void start(Child child) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            throw std::runtime_error("pipe failed");
        std::fflush(nullptr); /* or the child would repeat what this process has buffered */
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {out[0], out[1], err[0], err[1]})
                close(fd);
            child();
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }

    void record(int status) {
        if (WIFEXITED(status))
            result_.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            result_.term_signal = WTERMSIG(status);
        pid_ = -1;
    }

    /* Reads what the pipes hold, waiting at most timeout_ms for the first byte. */
    void collect(int timeout_ms) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) <= 0)
            return;
        drain(fds[0], out_fd_, result_.out);
        drain(fds[1], err_fd_, result_.err);
    }

    static void drain(const pollfd &p, int &fd, std::string &into) {
        if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return;
        char chunk[4096];
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0)
            into.append(chunk, static_cast<std::size_t>(got));
        else
            close_fd(fd);
    }

    static void close_fd(int &fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    ProcessResult result_;
};

/* Runs a program to its end, at most timeout. */
inline ProcessResult run_process(const std::vector<std::string> &args, const fs::path &cwd,
                                 std::chrono::milliseconds timeout) {
    Process p(args, cwd);
    return p.finish(timeout);
}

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
inline bool wait_for_state(const std::string &sta_path, int state,
                           std::chrono::milliseconds timeout) {
    const std::string want = std::to_string(state);
    return wait_until([&] { return read_file(sta_path) == want; }, timeout);
}

/* The full path of a program found on PATH, or empty. */
inline std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return {};
}

} // namespace test_util
