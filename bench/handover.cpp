/*
** The hand-over: whole runs of the real programs, a generation's cost in wall time and in each
** program's processor time, beside the floor (bench/handover_floor.cpp: a minimal pair that
** reads and writes exactly the files of a generation and hands the turn over with the same
** wake) and beside the real programs with the plain sleep (VARIATOR_WAIT=sleep), with the files
** in memory and, for the programs and the floor, on an ext4 disk as well.
**
** A generation is measured in the steady state: each repetition makes a short run and a long
** run of the same setting, and its time is the difference of the two over the difference of
** their generations. Start-up and the first generations (processes started, the initial
** population, caches and allocator warming) cost both runs alike and drop out; what is left is
** the cost of the generations the long run has in addition, its later ones. The processor
** times come from each child's resource use, by the same difference.
*/
#include "benchmarks.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_util.h"

extern char **environ;

namespace {

struct handover_setting {
    const char *algorithm; /* the selector: semo (mu = lambda = alpha = 1) or nsga2 */
    int n;                 /* alpha, mu and lambda */
    int length;
    int archive; /* the archive the floor's selector hands over */
    /* The generations at which the selector stops the short and the long run. */
    int short_run, long_run;
};

/* The plain sleep costs its polling interval a generation, whatever the sizes: short runs do. */
enum { sleep_short_run = 10, sleep_long_run = 60 };

enum class variant { programs, floor, sleep, programs_ext4, floor_ext4 };

bool on_ext4(variant v) { return v == variant::programs_ext4 || v == variant::floor_ext4; }

struct child {
    pid_t pid = -1;
    rusage use{};
};

/* Starts a program in dir with standard output and error into a file; VARIATOR_WAIT as asked. */
pid_t spawn(const std::vector<std::string> &args, const std::string &dir, const std::string &log,
            bool plain_sleep) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("VARIATOR_WAIT=", 0) != 0)
            env.emplace_back(*e);
    if (plain_sleep)
        env.emplace_back("VARIATOR_WAIT=sleep");
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

void await_child(child &c, const std::string &log) {
    int status = 0;
    if (wait4(c.pid, &status, 0, &c.use) != c.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a program of the run failed: " + test_util::read_file(log));
}

double cpu_seconds(const rusage &use) {
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

void write_run_files(const test_util::TempDir &dir, const handover_setting &s, int generations) {
    const bool semo = std::string(s.algorithm) == "semo";
    const std::string n = std::to_string(s.n), length = std::to_string(s.length);
    test_util::write_file(dir.file("ex_cfg"),
                          "alpha " + n + " mu " + n + " lambda " + n + " dim 2\n");
    test_util::write_file(
        dir.file("variator.par"),
        "seed 1\nlength " + length + "\nmaxgen 1000000\noutputfile output.txt\nmutation_type " +
            (semo ? "1" : "2") + "\nrecombination_type " + (semo ? "0" : "2") +
            "\nmutation_probability 1.0\nrecombination_probability 1.0\nbit_turn_probability " +
            std::to_string(1.0 / s.length) + "\n");
    test_util::write_file(dir.file("selector.par"),
                          "length " + length + "\nalgorithm " + s.algorithm + "\nseed 1\nmaxgen " +
                              std::to_string(generations) + "\nstop_on_front 0\ntrace trace.csv\n");
}

/* What one run cost: its wall time and each side's processor time, in seconds. */
struct run_cost {
    double wall = 0, variator_cpu = 0, selector_cpu = 0;
};

/* One whole run in a folder under root, to the generation at which the selector stops it. */
run_cost whole_run(const handover_setting &s, variant v, int generations, const std::string &root) {
    const test_util::TempDir dir("handover_bench", root);
    write_run_files(dir, s, generations);
    const std::string d = dir.path().string(), log = dir.file("log");
    std::vector<std::string> variator_args, selector_args;
    const std::string n = std::to_string(s.n);
    if (v == variant::floor || v == variant::floor_ext4) {
        const std::string a = std::to_string(s.archive);
        variator_args = {HANDOVER_FLOOR_BINARY, "variator", "ex_", n, a};
        selector_args = {HANDOVER_FLOOR_BINARY,      "selector", "ex_", n, a, n,
                         std::to_string(generations)};
    } else {
        variator_args = {VARIATOR_BINARY, "variator.par", "ex_", "0.01"};
        selector_args = {SELECTOR_BINARY, "selector.par", "ex_", "0.001"};
    }
    const bool plain = v == variant::sleep;
    const auto start = std::chrono::steady_clock::now();
    child selector{spawn(selector_args, d, log, plain)};
    child variator{spawn(variator_args, d, log, plain)};
    await_child(variator, log);
    await_child(selector, log);
    run_cost cost;
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.variator_cpu = cpu_seconds(variator.use);
    cost.selector_cpu = cpu_seconds(selector.use);
    return cost;
}

/* ---------------------------------------------------------------- the disk */

/* The file system type of the mount that holds path, from the kernel's table of mounts. */
std::string file_system_of(const std::string &path) {
    std::error_code error;
    const std::string real = std::filesystem::canonical(path, error).string();
    if (error)
        return "";
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, best_type;
    std::size_t best = 0;
    while (std::getline(mounts, line)) {
        /* id parent major:minor root mount-point options ... - type source options */
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-") {
        }
        std::string type;
        fields >> type;
        const bool holds = real == point || point == "/" ||
                           (real.compare(0, point.size(), point) == 0 && real[point.size()] == '/');
        if (holds && point.size() >= best) {
            best = point.size();
            best_type = type;
        }
    }
    return best_type;
}

/* A command run to its end; true when it exited with status 0. */
bool run_command(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/*
** A folder on ext4 for the runs on disk: VARIATOR_BENCH_DISK_DIR, else /var/tmp, when it lies
** on ext4. Otherwise, as root, an ext4 image made in that folder and mounted on a loop device
** for as long as the benchmarks run; without root, no folder, and the reason why.
*/
class ext4_folder {
  public:
    ext4_folder() {
        const char *given = std::getenv("VARIATOR_BENCH_DISK_DIR");
        const std::string base = given != nullptr ? given : "/var/tmp";
        const std::string type = file_system_of(base);
        if (type == "ext4") {
            path_ = base;
            return;
        }
        const std::string where = base + " is on " + (type.empty() ? "no known mount" : type);
        if (geteuid() != 0) {
            reason_ = where + ", not ext4, and only root can mount an ext4 image";
            return;
        }
        try {
            mount_image(base);
        } catch (const std::exception &e) {
            reason_ = where + ", not ext4, and no ext4 image could be made there: " + e.what();
        }
    }
    ~ext4_folder() {
        if (!mounted_.empty())
            umount2(mounted_.c_str(), MNT_DETACH);
    }
    ext4_folder(const ext4_folder &) = delete;
    ext4_folder &operator=(const ext4_folder &) = delete;

    /* Empty when there is no ext4 folder; reason() says why. */
    const std::string &path() const { return path_; }
    const std::string &reason() const { return reason_; }

  private:
    void mount_image(const std::string &base) {
        scratch_ = std::make_unique<test_util::TempDir>("handover_ext4", base);
        const std::string image = scratch_->file("ext4.img"), point = scratch_->file("mnt");
        std::filesystem::create_directory(point);
        std::ofstream(image).close();
        /* Sparse: the image takes room only as the runs write to it. */
        if (::truncate(image.c_str(), 512L << 20) != 0)
            throw std::runtime_error("the image file could not be sized");
        if (!run_command({"/sbin/mkfs.ext4", "-q", "-F", image}))
            throw std::runtime_error("mkfs.ext4 failed");
        if (!run_command({"/bin/mount", "-o", "loop", image, point}))
            throw std::runtime_error("mount -o loop failed");
        mounted_ = point;
        path_ = point;
    }

    std::string path_, reason_, mounted_;
    std::unique_ptr<test_util::TempDir> scratch_;
};

const ext4_folder &disk() {
    static const ext4_folder folder;
    return folder;
}

void handover(benchmark::State &state, const handover_setting &s, variant v) {
    std::string root = bench_root();
    if (on_ext4(v)) {
        if (disk().path().empty()) {
            state.SkipWithError((skipped_prefix + disk().reason()).c_str());
            return;
        }
        root = disk().path();
    }
    const bool sleeps = v == variant::sleep;
    const int short_run = sleeps ? sleep_short_run : s.short_run;
    const int long_run = sleeps ? sleep_long_run : s.long_run;
    const double extra = long_run - short_run;
    double variator_cpu = 0, selector_cpu = 0;
    for (auto _ : state) {
        const run_cost brief = whole_run(s, v, short_run, root);
        const run_cost whole = whole_run(s, v, long_run, root);
        state.SetIterationTime((whole.wall - brief.wall) / extra);
        variator_cpu += (whole.variator_cpu - brief.variator_cpu) / extra;
        selector_cpu += (whole.selector_cpu - brief.selector_cpu) / extra;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["variator_cpu_ms"] = variator_cpu / runs * 1e3;
    state.counters["selector_cpu_ms"] = selector_cpu / runs * 1e3;
}

} // namespace

void register_handover_benchmarks() {
    const handover_setting settings[] = {
        {"semo", 1, 16, 9, 20, 1020},         {"nsga2", 10, 100, 10, 20, 1020},
        {"nsga2", 100, 100, 100, 20, 620},    {"nsga2", 300, 100, 300, 20, 420},
        {"nsga2", 1000, 1000, 1000, 20, 220},
    };
    const std::pair<variant, const char *> variants[] = {
        {variant::programs, "variator"},     {variant::floor, "floor"},
        {variant::sleep, "sleep"},           {variant::programs_ext4, "variator_ext4"},
        {variant::floor_ext4, "floor_ext4"},
    };
    for (const handover_setting &s : settings) {
        for (const auto &[v, name] : variants) {
            const std::string full = std::string("handover/") + s.algorithm + "/" +
                                     std::to_string(s.n) + "x" + std::to_string(s.length) + "/" +
                                     name;
            benchmark::RegisterBenchmark(full.c_str(),
                                         [s, v = v](benchmark::State &state) {
                                             guarded(state, [&] { handover(state, s, v); });
                                         })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}
