/*
** Fixtures of the robustness tests: a temporary directory, whole-file reads and writes, bounded
** waits, child processes that are killed and reaped on every path, the error log split into
** entries, and the files of one exchange read and written as a selector does.
*/
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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

/* "dd.mm.yyyy hh:mm:ss", the date every log entry begins with. */
inline bool dated(const std::string &line) {
    static const char pattern[] = "00.00.0000 00:00:00";
    if (line.size() < sizeof pattern - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof pattern; ++i)
        if (pattern[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                              : line[i] != pattern[i])
            return false;
    return true;
}

/* "unit: message" for an entry "<date> in file <unit> at line <n>: <message>", "-: message"
   for one without a unit, "malformed: <line>" for anything else; none for an empty line. */
inline std::optional<std::string> log_entry(const std::string &line) {
    if (line.empty())
        return std::nullopt;
    if (!dated(line))
        return "malformed: " + line;
    std::string rest = line.substr(19), unit = "-";
    if (rest.rfind(" in file ", 0) == 0) {
        std::size_t end = rest.find(' ', 9);
        if (end == std::string::npos)
            return "malformed: " + line;
        unit = rest.substr(9, end - 9);
        rest = rest.substr(end);
    }
    std::size_t colon = rest.find(": ");
    if (rest.rfind(" at line ", 0) != 0 || colon == std::string::npos ||
        rest.find_first_not_of("0123456789", 9) != colon)
        return "malformed: " + line;
    return unit + ": " + rest.substr(colon + 2);
}

/*
** The error log as one "unit: message" for each entry. The empty line that follows a state
** error is no entry.
*/
inline std::vector<std::string> log_entries(const std::string &path) {
    std::vector<std::string> entries;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line))
        if (auto entry = log_entry(line))
            entries.push_back(*entry);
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

/* Replaces a file whole at once, so that a reader sees the old content or the new, never part. */
inline void replace_file(const std::string &path, const std::string &content) {
    write_file(path + ".new", content);
    fs::rename(path + ".new", path);
}

/*
** The selector's side of one exchange in a directory: the files named "x_" + suffix, a record
** of the objective values of every identity the population files have listed, and the honest
** moves. The variator is started by the caller.
*/
class exchange {
  public:
    explicit exchange(const TempDir &dir, int length) : dir_(dir), length_(length) {}

    std::string path(const std::string &suffix) const { return dir_.file("x_" + suffix); }
    std::string read(const std::string &suffix) const { return read_file(path(suffix)); }
    void put(const std::string &suffix, const std::string &content) const {
        replace_file(path(suffix), content);
    }

    /* Waits for the variator to write state, or to end; true on the state. */
    bool await(int state, Process &variator,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        const std::string want = std::to_string(state);
        wait_until([&] { return read("sta") == want || !variator.running(); }, timeout);
        return read("sta") == want;
    }

    /* The identities of the ini file (after state 1) or the var file (after state 3). */
    std::vector<int> take(const std::string &suffix) {
        std::vector<int> ids;
        auto records = read_population(read(suffix), 2);
        if (!records)
            return ids;
        for (const auto &r : *records) {
            ids.push_back(r.first);
            objectives_[r.first] = r.second;
        }
        return ids;
    }

    /* The archive that the output file must list. */
    void put_archive(const std::vector<int> &archive) {
        put("arc", id_list(archive));
        archive_ = archive;
    }

    using writer = std::function<void(const std::string &path, const std::string &content)>;

    /* The var file taken, the parents and the archive written, then the state (2 to vary). */
    void hand_back(const std::vector<int> &parents, const std::vector<int> &archive, int state = 2,
                   const writer &write = replace_file) {
        write(path("var"), "0");
        write(path("sel"), id_list(parents));
        write(path("arc"), id_list(archive));
        archive_ = archive;
        write(path("sta"), std::to_string(state));
    }

    /* Empty when the output file lists exactly the last archive, as the population files
       described each of its identities; else what is wrong. */
    std::string output_fault(const std::string &output_path) const {
        if (!fs::exists(output_path))
            return "no output file";
        std::vector<int> ids, expected = archive_;
        std::sort(expected.begin(), expected.end());
        for (const output_line &l : read_output(output_path)) {
            ids.push_back(l.id);
            auto f = objectives_.find(l.id);
            if (f == objectives_.end() || l.leading_ones != length_ - f->second[0] ||
                l.trailing_zeros != length_ - f->second[1] ||
                static_cast<int>(l.bits.size()) != length_ ||
                static_cast<double>(l.bits.find('0') == std::string::npos
                                        ? l.bits.size()
                                        : l.bits.find('0')) != l.leading_ones)
                return "the line of identity " + std::to_string(l.id) + " disagrees";
        }
        return ids == expected ? "" : "the output does not list the archive";
    }

  private:
    const TempDir &dir_;
    int length_;
    std::map<int, std::vector<double>> objectives_;
    std::vector<int> archive_;
};

} // namespace robust
