/*
** Golden files: the real variator, driven through a fixed scripted selector, must write the same
** ini, var and output files, byte for byte, as the committed copies under tests/golden/. They
** pin down every byte the program writes and the order of its random draws, so that no change
** made for speed can alter either unnoticed.
**
** The scripted selector keeps, after each population file, every identity that file lists plus
** every other identity of its previous archive, and takes the first mu listed identities as the
** parents, in file order (cycling when fewer are listed). Each run goes: initialise, three
** generations, reset, restart, initialise again, two generations, stop.
**
** Setting VARIATOR_GOLDEN_UPDATE=1 rewrites the golden files from the current program instead
** of comparing with them.
*/
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct golden_case {
    const char *name;
    unsigned seed;
    int length;
    int alpha;
    int mu;
    int mutation_type;
    int recombination_type;
    const char *mutation_probability;
    const char *recombination_probability;
    const char *bit_turn_probability;
};

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Written aside and renamed, so the variator never reads a half-written file. */
void write_file(const fs::path &path, const std::string &content) {
    fs::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << content;
    }
    fs::rename(part, path);
}

/* The identities a population file lists, in file order. */
std::vector<int> listed_ids(const std::string &content) {
    std::istringstream in(content);
    int total = 0;
    in >> total;
    std::vector<int> ids;
    for (int read = 0; read < total; read += 3) {
        int id;
        double f1, f2;
        in >> id >> f1 >> f2;
        ids.push_back(id);
    }
    return ids;
}

std::string id_file(const std::vector<int> &ids) {
    std::string text = std::to_string(ids.size()) + "\n";
    for (int id : ids)
        text += std::to_string(id) + " ";
    return text + "\nEND";
}

/* Names the case in test reports instead of dumping its bytes. */
void PrintTo(const golden_case &c, std::ostream *os) { *os << c.name; }

/* The variator as a child process in its own directory; killed by its pid on every path. */
class variator_process {
  public:
    variator_process(const fs::path &dir) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execl(VARIATOR_BINARY, VARIATOR_BINARY, "param.txt", "ex_", "0.01",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~variator_process() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    variator_process(const variator_process &) = delete;
    variator_process &operator=(const variator_process &) = delete;

    bool running() {
        if (reaped_)
            return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return !reaped_;
    }
    /* The exit status, or -2 when the process does not end within the time allowed. */
    int wait_exit(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return reaped_ ? exit_status_ : -2;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int exit_status_ = -1;
};

class scripted_selector {
  public:
    scripted_selector(const fs::path &dir, variator_process &variator, int mu)
        : dir_(dir), variator_(variator), mu_(mu) {}

    /* Waits for the state, at most 30 seconds; false when it does not come. */
    bool await(const std::string &state) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (read_file(dir_ / "ex_sta") == state)
                return true;
            if (!variator_.running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void set_state(const std::string &state) { write_file(dir_ / "ex_sta", state); }

    /* Takes in a population file: the new archive and the parents. */
    void take(const std::string &population) {
        std::vector<int> listed = listed_ids(population);
        std::set<int> kept(listed.begin(), listed.end());
        for (std::size_t i = 0; i < archive_.size(); i += 2)
            kept.insert(archive_[i]);
        archive_.assign(kept.begin(), kept.end());
        parents_.clear();
        for (int i = 0; i < mu_; ++i)
            parents_.push_back(listed[static_cast<std::size_t>(i) % listed.size()]);
    }

    void write_selection() {
        write_file(dir_ / "ex_sel", id_file(parents_));
        write_archive();
    }
    void write_archive() { write_file(dir_ / "ex_arc", id_file(archive_)); }
    void forget_archive() { archive_.clear(); }

  private:
    fs::path dir_;
    variator_process &variator_;
    int mu_;
    std::vector<int> archive_;
    std::vector<int> parents_;
};

class golden_test : public ::testing::TestWithParam<golden_case> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/variator_golden_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write_parameters(const golden_case &c) {
        std::ostringstream cfg;
        cfg << "alpha " << c.alpha << "\nmu " << c.mu << "\nlambda " << c.mu << "\ndim 2\n";
        write_file(dir_ / "ex_cfg", cfg.str());
        std::ostringstream param;
        param << "seed " << c.seed << "\nlength " << c.length << "\nmaxgen 100\n"
              << "outputfile output.txt\nmutation_type " << c.mutation_type
              << "\nrecombination_type " << c.recombination_type << "\nmutation_probability "
              << c.mutation_probability << "\nrecombination_probability "
              << c.recombination_probability << "\nbit_turn_probability " << c.bit_turn_probability
              << "\n";
        write_file(dir_ / "param.txt", param.str());
    }

    /* Keeps a copy of a file the variator wrote, under the name it has in the golden set. */
    void collect(const char *file, const std::string &name) {
        collected_.emplace_back(name, read_file(dir_ / file));
    }

    /* Hands the selector's answer to the variator and takes in the offspring. */
    bool generation(scripted_selector &selector, const std::string &name) {
        selector.write_selection();
        selector.set_state("2");
        if (!selector.await("3"))
            return false;
        collect("ex_var", name);
        selector.take(read_file(dir_ / "ex_var"));
        write_file(dir_ / "ex_var", "0");
        return true;
    }

    fs::path dir_;
    std::vector<std::pair<std::string, std::string>> collected_;
};

TEST_P(golden_test, run_writes_the_golden_files) {
    const golden_case &c = GetParam();
    write_parameters(c);
    variator_process variator(dir_);
    scripted_selector selector(dir_, variator, c.mu);

    ASSERT_TRUE(selector.await("1"));
    collect("ex_ini", "ini.1");
    selector.take(read_file(dir_ / "ex_ini"));
    for (int g = 1; g <= 3; ++g)
        ASSERT_TRUE(generation(selector, "var." + std::to_string(g)));

    selector.write_archive();
    selector.set_state("8");
    ASSERT_TRUE(selector.await("9"));
    collect("output.txt", "output.reset");
    selector.set_state("11");
    ASSERT_TRUE(selector.await("1"));
    collect("ex_ini", "ini.2");
    selector.forget_archive();
    selector.take(read_file(dir_ / "ex_ini"));
    for (int g = 4; g <= 5; ++g)
        ASSERT_TRUE(generation(selector, "var." + std::to_string(g)));

    selector.write_archive();
    selector.set_state("7");
    ASSERT_EQ(variator.wait_exit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(read_file(dir_ / "ex_sta"), "5");
    collect("output.txt", "output.end");
    EXPECT_FALSE(fs::exists(dir_ / "vadrun_error.log")) << read_file(dir_ / "vadrun_error.log");

    const fs::path golden = fs::path(GOLDEN_DIR) / c.name;
    if (std::getenv("VARIATOR_GOLDEN_UPDATE") != nullptr) {
        fs::create_directories(golden);
        for (const auto &[name, content] : collected_)
            write_file(golden / name, content);
        return;
    }
    for (const auto &[name, content] : collected_) {
        ASSERT_TRUE(fs::exists(golden / name)) << golden / name;
        const std::string expected = read_file(golden / name);
        auto diff = std::mismatch(content.begin(), content.end(), expected.begin(), expected.end());
        EXPECT_TRUE(content == expected)
            << name << " differs from the golden file at byte " << (diff.first - content.begin())
            << " (" << content.size() << " bytes written, " << expected.size() << " expected)";
    }
}

/*
** worked_example has the setting whose first generation is worked out by hand: seed 1, four
** bits, two parents, one-point crossover at 2 and one-bit mutations at 3 and 2, giving offspring
** 2 = 1000 and 3 = 0111. The others cover both operator pairs at a small size with an odd
** number of parents and probabilities below one, and at strings of a thousand bits.
*/
const golden_case cases[] = {
    {"worked_example", 1, 4, 2, 2, 1, 1, "1.0", "1.0", "0.25"},
    {"small_one_point", 7, 64, 12, 7, 1, 1, "0.6", "0.8", "0.015625"},
    {"small_uniform", 7, 64, 12, 7, 2, 2, "0.6", "0.8", "0.015625"},
    {"long_one_point", 12345, 1000, 20, 20, 1, 1, "1.0", "1.0", "0.001"},
    {"long_uniform", 12345, 1000, 20, 20, 2, 2, "1.0", "1.0", "0.001"},
};

INSTANTIATE_TEST_SUITE_P(runs, golden_test, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
