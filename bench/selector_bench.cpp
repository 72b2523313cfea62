/*
** The reference selector's work in one generation, without its waiting: take in the var file
** of N offspring, mark it taken, offer the offspring to the archive (the crowding archive of
** nsga2: non-dominated sorting and crowding distance over archive and offspring), trace the
** generation, choose N parents and write the arc and sel files. The pool lies on or near the
** true front of the bit-string problem, so it holds many distinct objective vectors and many
** fronts: offspring have f1 = L - i and f2 = i + d for a random point i of the front and a
** small random distance d from it (0 for about half of them). The selector's names live in a
** namespace of their own, so its individual and population do not meet the variator's.
*/
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "benchmarks.h"

#include "archive.h"
#include "exchange.h"
#include "random.h"
#include "trace.h"

/* Inside the selector's namespace its names hide the variator's, as in its own units. */
namespace selector {
namespace {

/* A var file of n offspring near the front, identities from first on. */
void write_offspring(const std::string &path, int n, int length, int first, std::mt19937 &gen) {
    std::uniform_int_distribution<int> point(0, length);
    std::geometric_distribution<int> distance(0.5);
    std::string text = std::to_string(3 * n) + "\n";
    char line[96];
    for (int k = 0; k < n; ++k) {
        const int i = point(gen);
        std::snprintf(line, sizeof line, "%d %.6E %.6E \n", first + k, double(length - i),
                      double(i + distance(gen)));
        text += line;
    }
    test_util::write_file(path, text + "END");
}

void selector_generation(benchmark::State &state, int n, int length) {
    const test_util::TempDir dir("selector_bench", bench_root());
    const std::string var = dir.file("ex_var"), sel = dir.file("ex_sel"), arc = dir.file("ex_arc"),
                      trace = dir.file("trace.csv");
    std::mt19937 gen(12345);
    random_seed(1);
    trace_start(trace);
    archive_reset(archive_kind::crowding, n);
    population offspring;
    write_offspring(var, n, length, 0, gen);
    if (read_population(var, n, offspring) != 0 || archive_offer(offspring) != 0)
        throw std::runtime_error("initial population refused");
    int next_id = n;
    int generation = 1;
    std::vector<int> parents;
    for (auto _ : state) {
        write_offspring(var, n, length, next_id, gen);
        next_id += n;
        const auto start = std::chrono::steady_clock::now();
        const bool failed =
            read_population(var, n, offspring) != 0 || mark_taken(var) != 0 ||
            archive_offer(offspring) != 0 ||
            trace_generation(trace, 1, ++generation, archive_members(), length, 0.0) != 0 ||
            archive_choose_parents(n, parents) != 0 ||
            write_identities(arc, identities_of(archive_members())) != 0 ||
            write_identities(sel, parents) != 0;
        const auto stop = std::chrono::steady_clock::now();
        if (failed)
            throw std::runtime_error("the selector failed");
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    archive_clear();
}

} // namespace
} // namespace selector

void register_selector_benchmarks() {
    /* The sizes of the steps and, at 10 and 300, of the hand-over. */
    const int sizes[][2] = {{10, 100},    {100, 100},    {300, 100},
                            {1000, 1000}, {10000, 1000}, {100000, 100}};
    for (const auto &size : sizes) {
        const int n = size[0], length = size[1];
        const std::string name =
            "selector_generation/nsga2/" + std::to_string(n) + "x" + std::to_string(length);
        benchmark::RegisterBenchmark(
            name.c_str(),
            [n, length](benchmark::State &state) {
                guarded(state, [&] { selector::selector_generation(state, n, length); });
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}
