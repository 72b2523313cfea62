/*
 * Gives tests temporary directories, whole-file access and child processes whose output is
 * captured or sent to a log. A Process forks in start, which leaves the parent the read ends of
 * two pipes, or none with a log file. finish empties the pipes through collect, waits for the exit
 * and kills the child at the deadline. pid_ is positive only while a child is still to be reaped,
 * and record, which stores the exit status, ends that state.
 */
#include "test_util.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

namespace test_util {

/* ---------------------------------------------------------------- directories and files */

TempDir::TempDir(const std::string &stem, const fs::path &root) {
    const fs::path below = root.empty() ? fs::temp_directory_path() : root;
    std::string pattern = (below / (stem + "-XXXXXX")).string();
    // mkdtemp writes the real name over the X characters in place, so pattern holds the
    // directory's path afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory in " + below.string());
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code reports failure without throwing a filesystem error, which
    // must not leave a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::get(const std::string &name) const { return read_file(file(name)); }

void TempDir::put(const std::string &name, const std::string &content) const {
    write_file(file(name), content);
}

ScopedChdir::ScopedChdir(const fs::path &dir) : old_(fs::current_path()) { fs::current_path(dir); }

ScopedChdir::~ScopedChdir() {
    std::error_code ignored;
    fs::current_path(old_, ignored);
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void replace_file(const std::string &path, const std::string &content) {
    write_file(path + ".new", content);
    // Both names are in the same directory, so the rename swaps the file in one step and a reader
    // does not see it half written.
    fs::rename(path + ".new", path);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, which lets callers poll for one that
    // does not exist yet.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* ---------------------------------------------------------------- child processes */

static void close_fd(int &fd) {
    if (fd >= 0)
        close(fd);
    // The -1 makes a second call harmless and tells finish that this stream has ended.
    fd = -1;
}

Process::Process(const std::vector<std::string> &args, const fs::path &cwd,
                 const std::string &log_path) {
    start(
        [&] {
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            // The directory changes first, so a relative program path is resolved from cwd.
            if (chdir(cwd.c_str()) == 0)
                execv(argv[0], argv.data());
            // _exit skips the exit handlers and buffers inherited from the parent. It is reached
            // when chdir or execv fails.
            _exit(127);
        },
        log_path);
}

Process::Process(const std::function<void()> &body) {
    start(
        [&] {
            std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
            body();
            // _exit does not flush stdio, so without this the output still buffered by body would
            // be lost.
            std::fflush(nullptr);
            _exit(0);
        },
        {});
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

/* The log file is opened before the fork, so a path that cannot be written fails the test here. */
void Process::start(const std::function<void()> &child, const std::string &log_path) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (log_path.empty()) {
        if (pipe(out) != 0 || pipe(err) != 0)
            throw std::runtime_error("pipe failed");
    } else {
        out[1] = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out[1] < 0)
            throw std::runtime_error("cannot open " + log_path);
        // The duplicate shares one file offset with the original, so the two streams do not
        // overwrite each other in the log.
        err[1] = dup(out[1]);
    }
    std::fflush(nullptr); /* or the child would repeat what this process has buffered */
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0)
                close(fd);
        child();
        _exit(127);
    }
    // The parent must give up its write ends, or the pipes would not report end of file after the
    // child exits.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

bool Process::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs. Once it returns the pid the child is
    // reaped, so the status has to be recorded here.
    if (waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    record(status);
    return false;
}

ProcessResult Process::finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pipes are emptied before the wait for the exit, because a child that fills a pipe blocks
    // until someone reads. With a log file both descriptors are -1 and the loop is skipped.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        collect(static_cast<int>(left.count()));
    }
    // A child can close its output well before it exits, so the wait goes on until the same
    // deadline.
    while (running() && std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    // A positive pid_ here means that the deadline passed with the child not yet reaped.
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

void Process::record(int status) {
    if (WIFEXITED(status))
        result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result_.term_signal = WTERMSIG(status);
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
}

static void drain(const pollfd &p, int &fd, std::string &into) {
    // A hang-up counts as readable because data may still be in the pipe; a read of 0 bytes then
    // closes the descriptor.
    if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        return;
    char chunk[4096];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0)
        into.append(chunk, static_cast<std::size_t>(got));
    else
        close_fd(fd);
}

/* Reads what the pipes hold, waiting at most timeout_ms for the first byte. */
void Process::collect(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // poll passes over negative descriptors. On a timeout or an interrupted call nothing is read,
    // and finish works out the time left again.
    if (poll(fds, 2, timeout_ms) <= 0)
        return;
    drain(fds[0], out_fd_, result_.out);
    drain(fds[1], err_fd_, result_.err);
}

ProcessResult run_process(const std::vector<std::string> &args, const fs::path &cwd,
                          std::chrono::milliseconds timeout) {
    Process p(args, cwd);
    return p.finish(timeout);
}

/* ---------------------------------------------------------------- waits and programs */

bool wait_for_state(const std::string &sta_path, int state, std::chrono::milliseconds timeout) {
    const std::string want = std::to_string(state);
    return wait_until([&] { return read_file(sta_path) == want; }, timeout);
}

std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    // For "/a:/b" the starts are 0 and 3, and the next start, 6, lies past the size of 5 and ends
    // the loop.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        // An empty PATH entry is skipped, not taken as the current directory.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return {};
}

} // namespace test_util
