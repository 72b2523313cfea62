/*
** The reference selector's work in one generation, without its waiting: take in the var file
** of N offspring, mark it taken, offer the offspring to the archive (the crowding archive of
** nsga2: non-dominated sorting and crowding distance over archive and offspring), trace the
** generation, choose N parents and write the arc and sel files. The pool lies on or near the
** true front of the bit-string problem, so it holds many distinct objective vectors and many
** fronts: offspring have f1 = L - i and f2 = i + d for a random point i of the front and a
** small random distance d from it (0 for about half of them). The selector's names live in a
** namespace of their own, so its individual and population do not meet the variator's.
**
** The selector's turn is timed up to its hand-over, the arc and sel files written; the trace
** line, written while the variator works, is timed apart (the counter trace_ms). The floor does
** the same work in one function on buffers kept from one generation to the next: one pass over
** the var bytes, identities checked in a table stamped by generation, the survival by the
** selector's own survivors() (so that the floor measures all else than the algorithm), the
** tournaments with the selector's own draws, and the arc and sel texts formatted once and
** written with one fwrite each. Before it is timed it must write the very arc and sel bytes the
** selector writes.
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "benchmarks.h"

#include "archive.h"
#include "exchange.h"
#include "random.h"
#include "ranking.h"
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

/* The whole of a file into a buffer kept between calls, and bytes into a file, plainly. */
void read_whole(const std::string &path, std::string &buffer) {
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr)
        throw std::runtime_error("cannot open " + path);
    buffer.resize(1 << 16);
    std::size_t size = 0, got;
    while ((got = std::fread(&buffer[size], 1, buffer.size() - size, fp)) > 0)
        if ((size += got) == buffer.size())
            buffer.resize(2 * buffer.size());
    std::fclose(fp);
    buffer.resize(size);
}

void write_whole(const std::string &path, const char *data, std::size_t size) {
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr || std::fwrite(data, 1, size, fp) != size || std::fclose(fp) != 0)
        throw std::runtime_error("cannot write " + path);
}

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* The selector's generation as one function over buffers that stay. */
class selector_floor {
  public:
    explicit selector_floor(int n)
        : n_(n), table_(std::bit_ceil(4 * static_cast<std::size_t>(n))) {}

    /* The archive as the selector holds it, in its order. */
    void start(const population &members) { pool_.assign(members.begin(), members.end()); }

    void generation(const std::string &var, const std::string &arc, const std::string &sel) {
        read_whole(var, text_);
        write_whole(var, "0", 1);
        parse();
        survive(n_);
        choose_and_write(arc, sel);
    }

  private:
    struct slot {
        int id;
        unsigned stamp;
    };

    void insert_identity(int id) {
        const std::size_t mask = table_.size() - 1;
        for (std::size_t at = (static_cast<std::uint32_t>(id) * 2654435769u) & mask;;
             at = (at + 1) & mask) {
            if (table_[at].stamp != stamp_) {
                table_[at] = {id, stamp_};
                return;
            }
            if (table_[at].id == id)
                throw std::runtime_error("identity listed twice");
        }
    }

    /* Appends the offspring to the pool, after the members. */
    void parse() {
        const char *p = text_.data(), *end = p + text_.size();
        auto word = [&](const char *&first) {
            while (p < end && blank(*p))
                ++p;
            first = p;
            while (p < end && !blank(*p))
                ++p;
            return p;
        };
        const char *first, *last = word(first);
        int head = 0;
        if (std::from_chars(first, last, head).ptr != last || head != 3 * n_)
            throw std::runtime_error("bad head");
        ++stamp_;
        for (const individual &x : pool_)
            insert_identity(x.id);
        for (int k = 0; k < n_; ++k) {
            individual x;
            last = word(first);
            if (std::from_chars(first, last, x.id).ptr != last || x.id < 0)
                throw std::runtime_error("bad identity");
            last = word(first);
            if (*first == '+')
                ++first;
            if (std::from_chars(first, last, x.f1).ptr != last)
                throw std::runtime_error("bad f1");
            last = word(first);
            if (*first == '+')
                ++first;
            if (std::from_chars(first, last, x.f2).ptr != last)
                throw std::runtime_error("bad f2");
            insert_identity(x.id);
            pool_.push_back(x);
        }
        last = word(first);
        if (last - first != 3 || std::memcmp(first, "END", 3) != 0)
            throw std::runtime_error("no END");
    }

    /* Keeps the best capacity of the pool in the selector's order; the pool becomes them. */
    void survive(std::size_t capacity) {
        survivors(pool_, capacity, kept_);
        members_.clear();
        for (const survivor &s : kept_)
            members_.push_back(pool_[s.index]);
        pool_.swap(members_);
    }

    void put_identity(int id) {
        char *at = text_.data() + used_;
        at = std::to_chars(at, at + 16, id).ptr;
        *at++ = '\n';
        used_ = at - text_.data();
    }

    template <class Id> void write_identities(const std::string &path, std::size_t count, Id id) {
        text_.resize(16 * (count + 2));
        used_ = 0;
        put_identity(static_cast<int>(count));
        for (std::size_t k = 0; k < count; ++k)
            put_identity(id(k));
        std::memcpy(text_.data() + used_, "END", 3);
        write_whole(path, text_.data(), used_ + 3);
    }

    void choose_and_write(const std::string &arc, const std::string &sel) {
        const std::size_t m = kept_.size();
        parents_.clear();
        for (int k = 0; k < n_; ++k) {
            const std::size_t a = random_below(m), b = random_below(m);
            const bool second =
                kept_[b].rank < kept_[a].rank ||
                (kept_[b].rank == kept_[a].rank && kept_[b].distance > kept_[a].distance);
            parents_.push_back(pool_[second ? b : a].id);
        }
        write_identities(arc, m, [this](std::size_t k) { return pool_[k].id; });
        write_identities(sel, parents_.size(), [this](std::size_t k) { return parents_[k]; });
    }

    int n_;
    std::vector<slot> table_;
    unsigned stamp_ = 0;
    std::string text_;
    std::size_t used_ = 0;
    population pool_, members_;
    std::vector<int> parents_;
    std::vector<survivor> kept_;
};

/* The files of one benchmark and the archive after the initial population. */
struct bench_files {
    bench_files(int n, int length)
        : dir("selector_bench", bench_root()), var(dir.file("ex_var")), sel(dir.file("ex_sel")),
          arc(dir.file("ex_arc")), trace(dir.file("trace.csv")), gen(12345) {
        random_seed(1);
        trace_start(trace);
        archive_reset(archive_kind::crowding, n);
        population offspring;
        write_offspring(var, n, length, 0, gen);
        if (read_population(var, n, offspring) != 0 || archive_offer(offspring) != 0)
            throw std::runtime_error("initial population refused");
    }
    ~bench_files() { archive_clear(); }

    const test_util::TempDir dir;
    const std::string var, sel, arc, trace;
    std::mt19937 gen;
};

/* The selector's turn: from the var file to the arc and sel files, its hand-over. */
bool selector_turn(const bench_files &f, int n, std::vector<int> &parents) {
    population offspring;
    return read_population(f.var, n, offspring) != 0 || mark_taken(f.var) != 0 ||
           archive_offer(offspring) != 0 || archive_choose_parents(n, parents) != 0 ||
           write_identities(f.arc, identities_of(archive_members())) != 0 ||
           write_identities(f.sel, parents) != 0;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void selector_generation(benchmark::State &state, int n, int length) {
    bench_files f(n, length);
    int next_id = n;
    int generation = 1;
    std::vector<int> parents;
    double trace_seconds = 0;
    for (auto _ : state) {
        write_offspring(f.var, n, length, next_id, f.gen);
        next_id += n;
        const auto start = std::chrono::steady_clock::now();
        const bool failed = selector_turn(f, n, parents);
        const auto handed = std::chrono::steady_clock::now();
        if (failed || trace_generation(f.trace, 1, ++generation, archive_members(), length, 0.0))
            throw std::runtime_error("the selector failed");
        trace_seconds += seconds(handed, std::chrono::steady_clock::now());
        state.SetIterationTime(seconds(start, handed));
    }
    state.counters["trace_ms"] =
        benchmark::Counter(1e3 * trace_seconds / static_cast<double>(state.iterations()));
}

/* The floor beside the selector on the same var files and draws, until both wrote the same. */
void check_floor(bench_files &f, selector_floor &floor, int n, int length, int &next_id) {
    std::vector<int> parents;
    for (int g = 0; g < 3; ++g, next_id += n) {
        write_offspring(f.var, n, length, next_id, f.gen);
        const std::string var = test_util::read_file(f.var);
        random_seed(100 + g);
        if (selector_turn(f, n, parents))
            throw std::runtime_error("the selector failed");
        const std::string arc = test_util::read_file(f.arc), sel = test_util::read_file(f.sel);
        test_util::write_file(f.var, var);
        random_seed(100 + g);
        floor.generation(f.var, f.arc, f.sel);
        if (test_util::read_file(f.arc) != arc || test_util::read_file(f.sel) != sel)
            throw std::runtime_error("the floor writes other arc or sel bytes than the selector");
    }
}

void selector_floor_generation(benchmark::State &state, int n, int length) {
    bench_files f(n, length);
    selector_floor floor(n);
    floor.start(archive_members());
    int next_id = n;
    check_floor(f, floor, n, length, next_id);
    for (auto _ : state) {
        write_offspring(f.var, n, length, next_id, f.gen);
        next_id += n;
        const auto start = std::chrono::steady_clock::now();
        floor.generation(f.var, f.arc, f.sel);
        state.SetIterationTime(seconds(start, std::chrono::steady_clock::now()));
    }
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
        benchmark::RegisterBenchmark(
            (name + "/floor").c_str(),
            [n, length](benchmark::State &state) {
                guarded(state, [&] { selector::selector_floor_generation(state, n, length); });
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}
