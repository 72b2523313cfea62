#include "world.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <stdexcept>

#include "local_setting.h"
#include "modules.h"
#include "selector_peer.h"
#include "variator.h"
#include "variator_internal.h"
#include "variator_user.h"

static bool uniform(const setting &s) { return std::strcmp(s.ops, "uniform") == 0; }

/*
** The files go to VARIATOR_BENCH_DIR, else to memory (/dev/shm) where there is one: on a disk
** every fopen for writing of a file that holds data frees and discards its blocks, whose wait
** varies from run to run by more than the work measured. The variator and the floors write the
** same files either way.
*/
std::string bench_root() {
    if (const char *dir = std::getenv("VARIATOR_BENCH_DIR"))
        return dir;
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

world::world(const setting &s) : setting_(s), dir_("variator_bench", bench_root()) {
    test_util::write_file(path("ex_cfg"), test_util::cfg_text(s.n, s.n, s.n, 2));
    char bit_turn[32];
    std::snprintf(bit_turn, sizeof bit_turn, "%.17g", 1.0 / s.length);
    bit_turn_probability_ = std::strtod(bit_turn, nullptr);
    test_util::write_file(path("param.txt"),
                          test_util::local_setting()
                              .set("seed", 12345)
                              .set("length", s.length)
                              .set("maxgen", 1000000)
                              .set("outputfile", path("output.txt"))
                              .set("mutation_type", ops().mutation_type)
                              .set("recombination_type", ops().recombination_type)
                              .set("bit_turn_probability", bit_turn)
                              .text());
    test_util::reset_modules(path("param.txt"), path("ex_"));
    read_common_parameters();
}

world::~world() { clear_population(); }

floor_bench::operators world::ops() const {
    const bool whole_strings = uniform(setting_);
    return {whole_strings ? recombination_uniform : recombination_one_point,
            whole_strings ? mutation_independent_bits : mutation_one_bit, 1.0, 1.0,
            bit_turn_probability_};
}

void world::write_ids(const std::string &file, const std::vector<int> &ids) const {
    test_util::write_file(file, test_util::id_list(ids));
}

void world::select(const std::vector<int> &ids) const {
    write_ids(sel_file(), ids);
    write_ids(arc_file(), ids);
}

/* The identities of a population file: the first number of each record line. */
std::vector<int> world::listed_ids(const char *file) const {
    const std::string text = test_util::read_file(file);
    std::vector<int> ids;
    std::size_t line = text.find('\n');
    while (line != std::string::npos && line + 1 < text.size() && text[line + 1] != 'E') {
        ids.push_back(std::atoi(text.c_str() + line + 1));
        line = text.find('\n', line + 1);
    }
    return ids;
}

void world::start_generations() const {
    if (initialize() != 0)
        throw std::runtime_error("initialize failed");
    std::vector<int> ids(static_cast<std::size_t>(setting_.n));
    std::iota(ids.begin(), ids.end(), 0);
    select(ids);
    if (variate() != 0)
        throw std::runtime_error("variate failed");
}

/* The floors take the store's state only without free identities: 0 .. last all live. */
void world::snapshot(floor_bench::population &pop) const {
    pop.reserve(2 * setting_.n + 2, setting_.length);
    for (int id = get_first(); id != -1; id = get_next(id)) {
        if (id != pop.last_identity() + 1)
            throw std::runtime_error("snapshot of a population with free identities");
        const individual *ind = get_individual(id);
        if (pop.new_identity() != id)
            throw std::runtime_error("snapshot out of step with the store");
        std::copy(ind->words, ind->words + bit_words::count(ind->bit_count), pop.bits_of(id));
        pop.table[id]->f1 = ind->f1;
        pop.table[id]->f2 = ind->f2;
    }
}

/* Every live identity of the floor takes the variator's record, which must hold the same bits. */
void world::adopt(floor_bench::population &pop) const {
    for (int id = get_first(); id != -1; id = get_next(id)) {
        if (!pop.live(id) || !compare_bits(pop, {id}).empty())
            throw std::runtime_error("the floor does not hold the variator's population");
        pop.adopt(id, get_individual(id));
    }
}

std::string world::compare_bits(floor_bench::population &pop, const std::vector<int> &ids) const {
    for (int id : ids) {
        const individual *ind = get_individual(id);
        if (ind == nullptr)
            return "identity " + std::to_string(id) + " not live in the variator";
        if (!std::equal(ind->words, ind->words + bit_words::count(ind->bit_count), pop.bits_of(id)))
            return "bits of identity " + std::to_string(id) + " differ";
    }
    return "";
}
