/*
** Fixtures of the robustness tests: a temporary directory, whole-file reads and writes, bounded
** waits, child processes that are killed and reaped on every path, the error log split into
** entries, and the files of one exchange read and written as a selector does.
*/
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace robust {

namespace fs = std::filesystem;

/* A fresh directory under the system's temporary directory, removed with all it holds. */
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "variator-robust-XXXXXX").string();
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

/* Makes a directory the working directory for its lifetime: the error log goes there. */
class ScopedCwd {
  public:
    explicit ScopedCwd(const fs::path &dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() {
        std::error_code ignored;
        fs::current_path(old_, ignored);
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

  private:
    fs::path old_;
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

/* Polls cond every millisecond; false when it did not hold within the timeout. */
template <class Cond> bool wait_until(Cond cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/*
** A child process in a given directory with its standard output and error sent to files: the
** real variator, or a function of this test run in a forked copy of it. Whatever path a test
** takes, the destructor kills a child still running (by its own pid) and reaps it.
*/
class Process {
  public:
    Process(const std::vector<std::string> &argv, const fs::path &cwd) {
        start(cwd, [&] {
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
        });
    }
    /* body returns the exit status. */
    Process(const std::function<int()> &body, const fs::path &cwd) {
        start(cwd, [&] {
            int status = body();
            std::fflush(nullptr);
            _exit(status);
        });
    }
    ~Process() {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool running() {
        if (status_)
            return false;
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) != pid_)
            return true;
        status_ = raw;
        return false;
    }

    /* The exit status; none when the child did not end within the timeout or died by a signal. */
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        wait_until([&] { return !running(); }, timeout);
        if (status_ && WIFEXITED(*status_))
            return WEXITSTATUS(*status_);
        return std::nullopt;
    }

    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

  private:
    template <class Child> void start(const fs::path &cwd, Child child) {
        out_path_ = (cwd / "child.out").string();
        err_path_ = (cwd / "child.err").string();
        std::fflush(nullptr); /* or the child would repeat what this process has buffered */
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0)
                _exit(126);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            close(out);
            close(err);
            child();
            _exit(127);
        }
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_, err_path_;
};

/*
** The error log as "unit: message" for each entry ("-: message" for an entry without a unit),
** after checking that every line is a dated entry or the empty line after a state error.
*/
inline std::vector<std::string> log_entries(const std::string &path) {
    static const std::regex unit_entry(
        R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d in file (\S+) at line \d+: (.*))");
    static const std::regex line_entry(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d at line \d+: (.*))");
    std::vector<std::string> entries;
    std::istringstream in(read_file(path));
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, unit_entry))
            entries.push_back(m[1].str() + ": " + m[2].str());
        else if (std::regex_match(line, m, line_entry))
            entries.push_back("-: " + m[1].str());
        else if (!line.empty())
            entries.push_back("malformed: " + line);
    }
    return entries;
}

/* The objective values of a population file (ini or var), by identity; none if malformed. */
inline std::optional<std::map<int, std::vector<double>>> read_population(const std::string &text,
                                                                         int dimension) {
    std::istringstream in(text);
    int total = 0;
    if (!(in >> total) || total % (dimension + 1) != 0)
        return std::nullopt;
    std::map<int, std::vector<double>> records;
    for (int i = 0; i < total / (dimension + 1); ++i) {
        int id = 0;
        std::vector<double> f(static_cast<std::size_t>(dimension));
        if (!(in >> id))
            return std::nullopt;
        for (double &v : f)
            if (!(in >> v))
                return std::nullopt;
        records[id] = f;
    }
    std::string tag;
    if (!(in >> tag) || tag != "END")
        return std::nullopt;
    return records;
}

/* One line of the output file. */
struct output_line {
    int id;
    double leading_ones, trailing_zeros;
    std::string bits;
};

inline std::vector<output_line> read_output(const std::string &path) {
    std::vector<output_line> lines;
    std::istringstream in(read_file(path));
    output_line l;
    while (in >> l.id >> l.leading_ones >> l.trailing_zeros >> l.bits)
        lines.push_back(l);
    return lines;
}

/* "n id ... END", the layout of the sel and arc files. */
inline std::string id_list(const std::vector<int> &ids) {
    std::string text = std::to_string(ids.size());
    for (int id : ids) {
        text += ' ';
        text += std::to_string(id);
    }
    text += " END";
    return text;
}

} // namespace robust
