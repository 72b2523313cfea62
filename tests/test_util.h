/*
** Small fixtures shared by the test binaries: a temporary directory that removes itself, whole
** file reads and writes, a child process that is always killed and reaped, and bounded waits.
*/
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_util {

/* A fresh directory under the system's temporary directory, removed with all it holds. */
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "variator-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    /* The path of a file inside the directory. */
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

/* Makes a directory the working directory for its lifetime: the error log goes there. */
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::filesystem::path &dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

  private:
    std::filesystem::path old_;
};

inline void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

/* The whole content; empty when the file cannot be read. */
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline bool file_exists(const std::string &path) {
    return std::filesystem::exists(path);
}

/* Polls cond every few milliseconds; false when it did not hold within the timeout. */
template <class Cond> bool wait_until(Cond cond, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

/*
** A child process started in a given directory, its standard output and error sent to a file.
** Whatever path a test takes, the destructor kills a child still running (by its own pid) and
** reaps it, so no test leaves a process behind.
*/
class Process {
  public:
    Process(const std::vector<std::string> &argv, const std::string &cwd,
            const std::string &output_path) {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(cwd.c_str()) != 0 || fd < 0)
                _exit(126);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Process() { kill_and_reap(); }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    /* The exit status, or none when the child has not ended within the timeout (or was
       killed by a signal). */
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (!status_) {
            wait_until(
                [&] {
                    int raw = 0;
                    if (waitpid(pid_, &raw, WNOHANG) != pid_)
                        return false;
                    status_ = raw;
                    return true;
                },
                timeout);
        }
        if (status_ && WIFEXITED(*status_))
            return WEXITSTATUS(*status_);
        return std::nullopt;
    }

    void kill_and_reap() {
        if (status_ || pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        status_ = raw;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace test_util
