/*
** The hand-over: whole runs of the real programs, a generation's cost in wall time and in each
** program's processor time, beside the floor (bench/handover_floor.cpp: a minimal pair that
** reads and writes exactly the files of a generation and hands the turn over with the same
** wake) and beside the real programs with the plain sleep (VARIATOR_WAIT=sleep). Each
** repetition is one whole run, from the start of both processes to the end of both, files in
** memory; its time is the run's wall time over its generations, so the ratios between the
** variants are ratios per generation. The processor times come from each child's resource use.
*/
#include "benchmarks.h"

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "test_util.h"

extern char **environ;

namespace {

struct handover_setting {
    const char *algorithm; /* the selector: semo (mu = lambda = alpha = 1) or nsga2 */
    int n;                 /* alpha, mu and lambda */
    int length;
    int archive;     /* the archive the floor's selector hands over */
    int generations; /* the generation at which the selector stops the run */
};

enum class variant { programs, floor, sleep };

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

void write_run_files(const test_util::TempDir &dir, const handover_setting &s) {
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
    test_util::write_file(dir.file("selector.par"), "length " + length + "\nalgorithm " +
                                                        s.algorithm + "\nseed 1\nmaxgen " +
                                                        std::to_string(s.generations) +
                                                        "\nstop_on_front 0\ntrace trace.csv\n");
}

/* One whole run; adds its wall time and each side's processor time, in seconds. */
void whole_run(const handover_setting &s, variant v, double &wall, double &variator_cpu,
               double &selector_cpu) {
    const test_util::TempDir dir("handover_bench", bench_root());
    write_run_files(dir, s);
    const std::string d = dir.path().string(), log = dir.file("log");
    std::vector<std::string> variator_args, selector_args;
    const std::string n = std::to_string(s.n);
    if (v == variant::floor) {
        const std::string a = std::to_string(s.archive);
        variator_args = {HANDOVER_FLOOR_BINARY, "variator", "ex_", n, a};
        selector_args = {HANDOVER_FLOOR_BINARY,        "selector", "ex_", n, a, n,
                         std::to_string(s.generations)};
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
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    variator_cpu += cpu_seconds(variator.use);
    selector_cpu += cpu_seconds(selector.use);
}

void handover(benchmark::State &state, const handover_setting &s, variant v) {
    const double generations = s.generations - 1;
    double variator_cpu = 0, selector_cpu = 0;
    for (auto _ : state) {
        double wall = 0;
        whole_run(s, v, wall, variator_cpu, selector_cpu);
        state.SetIterationTime(wall / generations);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["variator_cpu_ms"] = variator_cpu / runs / generations * 1e3;
    state.counters["selector_cpu_ms"] = selector_cpu / runs / generations * 1e3;
}

} // namespace

void register_handover_benchmarks() {
    const handover_setting settings[] = {
        {"semo", 1, 16, 9, 600}, {"nsga2", 100, 100, 100, 200}, {"nsga2", 1000, 1000, 1000, 40}};
    const std::pair<variant, const char *> variants[] = {
        {variant::programs, "variator"}, {variant::floor, "floor"}, {variant::sleep, "sleep"}};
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
