/*
** Each step of the variator, measured beside its floors. All times are taken by hand around the
** step alone (manual time), so that what a step needs prepared (the selector's sel and arc files,
** fresh individuals, an emptied store) is made outside the figure.
*/
#include "benchmarks.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "floor.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"
#include "world.h"

namespace {

template <class F> void timed(benchmark::State &state, F &&work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
}

/* ---------------------------------------------------------------- one generation */

/*
** A generation of a run meets its data out of the caches and its core just awake: between two
** generations the selector runs, the machine's other work takes the caches, and the variator
** sleeps for its polling interval. The cold variant of a generation is timed after a write
** over a buffer larger than the last-level cache this machine has and a sleep of the polling
** interval the runs use, so that its figure is what a generation of a run costs; its fixed
** number of generations keeps the write and the sleep from filling the benchmark's time.
*/
void as_in_a_run() {
    static std::vector<char> buffer(64u << 20);
    for (std::size_t i = 0; i < buffer.size(); i += 64)
        ++buffer[i];
    benchmark::DoNotOptimize(buffer.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int cold_iterations(const setting &s) {
    const long bits = static_cast<long>(s.n) * s.length;
    return static_cast<int>(std::clamp(200000000L / (bits + 1000000L), 20L, 200L));
}

/*
** The steady state of a run: 2n live, the selector keeps the last n offspring and takes them as
** parents in the order the var file lists them, so every generation removes n and adds n.
*/
void generation(benchmark::State &state, const setting &s, bool cold) {
    world w(s);
    w.start_generations();
    for (auto _ : state) {
        w.select(w.listed_ids(var_file()));
        if (cold)
            as_in_a_run();
        int status = 0;
        timed(state, [&] { status = variate(); });
        if (status != 0)
            throw std::runtime_error("variate failed");
    }
}

/*
** The floor starts from the variator's population and generator state and must write the same
** var file and the same bits before it is timed.
*/
void generation_floor(benchmark::State &state, const setting &s, bool fused, bool cold) {
    world w(s);
    w.start_generations();
    floor_bench::population pop;
    w.snapshot(pop);
    const floor_bench::operators ops = w.ops();
    const auto run = fused ? floor_bench::fused_generation : floor_bench::plain_generation;
    floor_bench::generation_buffers buf;
    floor_bench::lcg rng{4242};
    const std::string floor_var = w.path("floor_var");

    w.select(w.listed_ids(var_file()));
    seed_random(4242);
    if (variate() != 0)
        throw std::runtime_error("variate failed");
    if (!run(pop, rng, ops, sel_file(), arc_file(), floor_var.c_str(), buf))
        throw std::runtime_error("floor refused the sel or arc file");
    if (test_util::read_file(floor_var) != test_util::read_file(var_file()))
        throw std::runtime_error("floor var file differs from the variator's");
    const std::string bits = w.compare_bits(pop, buf.offspring);
    if (!bits.empty())
        throw std::runtime_error("floor " + bits);
    w.adopt(pop);

    for (auto _ : state) {
        w.select(buf.offspring);
        if (cold)
            as_in_a_run();
        bool ok = true;
        timed(state, [&] { ok = run(pop, rng, ops, sel_file(), arc_file(), var_file(), buf); });
        if (!ok)
            throw std::runtime_error("floor refused the sel or arc file");
    }
}

/* ---------------------------------------------------------------- initialisation */

void initialisation(benchmark::State &state, const setting &s) {
    world w(s);
    for (auto _ : state) {
        clear_population();
        int status = 0;
        timed(state, [&] { status = initialize(); });
        if (status != 0)
            throw std::runtime_error("initialize failed");
    }
}

void initialisation_floor(benchmark::State &state, const setting &s, bool fused) {
    world w(s);
    const auto run = fused ? floor_bench::fused_initialisation : floor_bench::plain_initialisation;
    floor_bench::population pop;
    pop.reserve(s.n, s.length);
    floor_bench::initialisation_buffers buf;
    const std::string parameters = w.path("param.txt");
    const std::string floor_ini = w.path("floor_ini");

    if (initialize() != 0)
        throw std::runtime_error("initialize failed");
    run(pop, s.n, parameters.c_str(), floor_ini.c_str(), buf);
    if (test_util::read_file(floor_ini) != test_util::read_file(ini_file()))
        throw std::runtime_error("floor ini file differs from the variator's");
    const std::string bits = w.compare_bits(pop, buf.ids);
    if (!bits.empty())
        throw std::runtime_error("floor " + bits);

    for (auto _ : state)
        timed(state, [&] { run(pop, s.n, parameters.c_str(), ini_file(), buf); });
}

/* ---------------------------------------------------------------- output file */

void output(benchmark::State &state, const setting &s) {
    world w(s);
    if (initialize() != 0)
        throw std::runtime_error("initialize failed");
    for (auto _ : state)
        timed(state, [&] { write_output(); });
}

/*
** The plain floor formats the lines bit by bit and writes them with one fwrite; the second
** floor only writes the finished bytes with one fwrite.
*/
void output_floor(benchmark::State &state, const setting &s, bool format) {
    world w(s);
    if (initialize() != 0)
        throw std::runtime_error("initialize failed");
    floor_bench::population pop;
    w.snapshot(pop);
    w.adopt(pop);
    write_output();
    std::string bytes;
    floor_bench::format_output(pop, bytes);
    if (bytes != test_util::read_file(outputfile()))
        throw std::runtime_error("floor output differs from the variator's");
    for (auto _ : state)
        timed(state, [&] {
            if (format)
                floor_bench::format_output(pop, bytes);
            floor_bench::write_bytes(outputfile(), bytes);
        });
}

/* ---------------------------------------------------------------- identity store */

/* Every other identity, in an order that is not sorted, so the reduction has to sort. */
std::vector<int> half_of(int n) {
    std::vector<int> ids;
    for (int id = 0; id < n; id += 2)
        ids.push_back(id);
    for (std::size_t i = 1; i < ids.size(); i += 2)
        std::swap(ids[i], ids[ids.size() - i]);
    return ids;
}

/* n fresh individuals of length bits, made outside the figure. */
std::vector<individual *> fresh_individuals(const individual *model, int n) {
    std::vector<individual *> inds(static_cast<std::size_t>(n));
    for (auto &ind : inds)
        ind = copy_individual(model);
    return inds;
}

long long walk_sum() {
    long long sum = 0;
    for (int id = get_first(); id != -1; id = get_next(id))
        sum += id;
    return sum;
}

/* n insertions, the reduction to half of them, a walk of what is left, and the clearing. */
void store(benchmark::State &state, const setting &s) {
    world w(s);
    if (read_local_parameters() != 0)
        throw std::runtime_error("local parameters refused");
    w.write_ids(arc_file(), half_of(s.n));
    individual *model = new_random_individual();
    for (auto _ : state) {
        std::vector<individual *> inds = fresh_individuals(model, s.n);
        int status = 0;
        long long sum = 0;
        timed(state, [&] {
            for (individual *ind : inds)
                add_individual(ind);
            status = read_arc();
            sum = walk_sum();
            clear_population();
        });
        if (status != 0)
            throw std::runtime_error("read_arc failed");
        benchmark::DoNotOptimize(sum);
    }
    free_individual(model);
}

/*
** The store's floor: a table of references indexed by identity and the freed identities in an
** array. The reduction marks the archive instead of sorting it. The plain floor walks and clears
** in passes of their own, the fused one releases what it walks.
*/
struct floor_store {
    std::vector<individual *> table;
    floor_bench::identity_numbers ids;
    std::vector<char> keep;
    std::vector<int> archive;
    std::string arc_bytes;

    void insert(individual *ind) { table[ids.take()] = ind; }
    void release(int id) {
        free_individual(table[id]);
        table[id] = nullptr;
    }
    bool reduce() {
        floor_bench::read_bytes(arc_file(), arc_bytes);
        if (!floor_bench::parse_ids(arc_bytes, archive))
            return false;
        keep.assign(table.size(), 0);
        for (int id : archive)
            keep[id] = 1;
        for (int id = 0; id <= ids.last; ++id) {
            if (table[id] == nullptr || keep[id])
                continue;
            release(id);
            ids.give_back(id);
        }
        return true;
    }
    long long walk() const {
        long long sum = 0;
        for (int id = 0; id <= ids.last; ++id)
            if (table[id] != nullptr)
                sum += id;
        return sum;
    }
    void clear() {
        for (int id = 0; id <= ids.last; ++id)
            if (table[id] != nullptr)
                release(id);
        ids.restart();
    }
    long long walk_and_clear() {
        long long sum = 0;
        for (int id = 0; id <= ids.last; ++id) {
            if (table[id] != nullptr) {
                sum += id;
                release(id);
            }
        }
        ids.restart();
        return sum;
    }
};

void store_floor(benchmark::State &state, const setting &s, bool fused) {
    world w(s);
    if (read_local_parameters() != 0)
        throw std::runtime_error("local parameters refused");
    w.write_ids(arc_file(), half_of(s.n));
    individual *model = new_random_individual();
    floor_store fs;
    fs.table.assign(static_cast<std::size_t>(s.n), nullptr);
    fs.ids.free_ids.reserve(static_cast<std::size_t>(s.n));

    for (individual *ind : fresh_individuals(model, s.n))
        add_individual(ind);
    read_arc();
    const long long expected = walk_sum();
    clear_population();

    for (auto _ : state) {
        std::vector<individual *> inds = fresh_individuals(model, s.n);
        bool ok = true;
        long long sum = 0;
        timed(state, [&] {
            for (individual *ind : inds)
                fs.insert(ind);
            ok = fs.reduce();
            if (fused) {
                sum = fs.walk_and_clear();
            } else {
                sum = fs.walk();
                fs.clear();
            }
        });
        if (!ok || sum != expected)
            throw std::runtime_error("floor store walks other identities than the variator");
    }
    free_individual(model);
}

/* ---------------------------------------------------------------- resets and restarts */

/*
** count cycles of an initialisation, two generations and then in turn a restart (which keeps
** the population, so that the next initialisation adds to it) or a reset (output file, then
** the population emptied). A cycle must cost the same however many came before it. The time
** includes writing the selector's files, which is small beside the rest.
*/
void cycles(benchmark::State &state, const setting &s, int count) {
    world w(s);
    for (auto _ : state) {
        timed(state, [&] {
            for (int c = 0; c < count; ++c) {
                if (initialize() != 0)
                    throw std::runtime_error("initialize failed");
                w.select(w.listed_ids(ini_file()));
                for (int g = 0; g < 2; ++g) {
                    if (variate() != 0)
                        throw std::runtime_error("variate failed");
                    w.select(w.listed_ids(var_file()));
                }
                if (c % 2 == 0) {
                    on_restart();
                } else {
                    on_reset();
                    clear_population();
                }
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * count);
}

template <class F> benchmark::internal::Benchmark *add(const std::string &name, F body) {
    return benchmark::RegisterBenchmark(
               name.c_str(),
               [body](benchmark::State &state) { guarded(state, [&] { body(state); }); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void add_generation(const setting &s) {
    const std::string size = std::to_string(s.n) + "x" + std::to_string(s.length);
    const std::string g = std::string("generation/") + s.ops + "/" + size + "/";
    add(g + "variator", [s](benchmark::State &st) { generation(st, s, false); });
    add(g + "plain_floor", [s](benchmark::State &st) { generation_floor(st, s, false, false); });
    add(g + "fused_floor", [s](benchmark::State &st) { generation_floor(st, s, true, false); });
}

} // namespace

void register_generation_benchmarks(const std::vector<setting> &settings) {
    for (const setting &s : settings)
        add_generation(s);
}

void register_variator_benchmarks(const std::vector<setting> &settings) {
    for (const setting &s : settings) {
        const std::string size = std::to_string(s.n) + "x" + std::to_string(s.length);
        add_generation(s);
        /* The sizes with strings of 1000 bits, at which runs are measured beside it. */
        if (s.length != 1000)
            continue;
        const std::string c = std::string("generation_cold/") + s.ops + "/" + size + "/";
        const int count = cold_iterations(s);
        add(c + "variator", [s](benchmark::State &st) {
            generation(st, s, true);
        })->Iterations(count);
        add(c + "fused_floor", [s](benchmark::State &st) {
            generation_floor(st, s, true, true);
        })->Iterations(count);
    }
    for (const setting &s : settings) {
        if (std::string(s.ops) != "uniform")
            continue;
        const std::string size = std::to_string(s.n) + "x" + std::to_string(s.length);
        const std::string i = "initialisation/" + size + "/";
        add(i + "variator", [s](benchmark::State &st) { initialisation(st, s); });
        add(i + "plain_floor", [s](benchmark::State &st) { initialisation_floor(st, s, false); });
        add(i + "fused_floor", [s](benchmark::State &st) { initialisation_floor(st, s, true); });
        const std::string o = "write_output/" + size + "/";
        add(o + "variator", [s](benchmark::State &st) { output(st, s); });
        add(o + "plain_floor", [s](benchmark::State &st) { output_floor(st, s, true); });
        add(o + "fwrite_floor", [s](benchmark::State &st) { output_floor(st, s, false); });
        /* The two smaller sizes show it; 32 cycles at the larger ones would take too long. */
        for (int count : {4, 32}) {
            if (static_cast<long>(s.n) * s.length > 1000000)
                break;
            const std::string c = "cycles/" + size + "x" + std::to_string(count) + "/variator";
            add(c, [s, count](benchmark::State &b) { cycles(b, s, count); });
        }
        const std::string st = "store/" + size + "/";
        add(st + "variator", [s](benchmark::State &b) { store(b, s); });
        add(st + "plain_floor", [s](benchmark::State &b) { store_floor(b, s, false); });
        add(st + "fused_floor", [s](benchmark::State &b) { store_floor(b, s, true); });
    }
}
