/*
** The floors: measuring sticks for the variator's work, not shipped code. A floor does the work
** a step cannot avoid, on the same data layout (64 bits to a word, individuals found by
** identity) and nothing else: it reads the same sel and arc bytes, copies the same bits,
** makes the same draws with the same arithmetic, evaluates, formats the same bytes and writes
** them with one fwrite. Before it is timed, every floor is checked to write exactly what the
** variator writes from the same state, so a floor cannot get cheaper by doing less.
**
** Two floors per step. The plain floor works in tight scalar loops, one generator step per
** draw. The fused floor is the least work: one pass per pair (or per individual) that writes
** each string once, straight from its sources while they are in cache, reaching the
** generator's later positions by jumping ahead, the per-bit draws in the widest lane passes
** the host runs (the program's own: with 64 bits to a word, the draws are all the work left,
** and a floor with narrower lanes than the program's would cost more than the program), and a
** flip decided by comparing the draw with the count of draws below the probability.
*/
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "random_draws.h"
#include "variator_user.h"

namespace floor_bench {

/* The variator's generator, draw for draw. */
struct lcg {
    std::uint32_t state;
    int next() {
        state = random_draws::step(state);
        return random_draws::value(state);
    }
};

/* The same arithmetic as irand and drand. */
inline int irand_of(int r, int n) { return random_draws::scaled_int(r, n); }
inline double drand_of(int r) { return random_draws::scaled_real(r, 1.0); }

struct operators {
    int recombination_type; /* recombination_one_point or recombination_uniform */
    int mutation_type;      /* mutation_one_bit or mutation_independent_bits */
    double recombination_probability;
    double mutation_probability;
    double bit_turn_probability;
};

/*
** Identities as the store hands them out: the most recently freed first, a fresh number only
** when none is free, and the highest one taken back by lowering the count.
*/
struct identity_numbers {
    int last = -1;
    std::vector<int> free_ids;

    int take();
    void give_back(int id);
    void restart() {
        free_ids.clear();
        last = -1;
    }
};

/*
** The floors' population, in the variator's own layout: a table of references by identity to
** records of the program's own type, each string in a block of its own. The records are made
** once and handed from removed identities to new ones, so a floor never calls the allocator
** while it is timed; identities are handed out as the store hands them out (the most recently
** freed first), so that the floors write the same identities.
*/
struct population {
    int length = 0;
    identity_numbers ids;
    std::vector<individual *> table;
    std::vector<individual *> spare;
    std::vector<individual *> owned; /* the records this population made and releases */

    population() = default;
    population(const population &) = delete;
    population &operator=(const population &) = delete;
    ~population();

    /* Room for identities 0 .. identities - 1, all free, each with a record ready. */
    void reserve(int identities, int bit_count);
    int last_identity() const { return ids.last; }
    bool live(int id) const { return table[id] != nullptr; }
    std::uint64_t *bits_of(int id) { return table[id]->words; }
    int new_identity();
    /*
    ** A live identity takes the variator's own record for it, which holds the same individual:
    ** the floor then works on the very memory the variator works on, as the allocator placed it
    ** (which alone moves a generation by a seventh). The variator still owns the record.
    */
    void adopt(int id, individual *ind);
    void remove(int id);
    void evaluate(int id);
    /* Every live identity freed, and numbering from 0 again. */
    void restart();
};

/* A file's bytes, read with one open and as few reads as its size allows. */
void read_bytes(const char *path, std::string &bytes);
/* One open, one fwrite, one close. */
void write_bytes(const char *path, const std::string &bytes);

/* The count and the identities of a sel or arc file; false when it is not complete. */
bool parse_ids(const std::string &bytes, std::vector<int> &ids);

/* "%E" with three exponent digits, for a whole number from 0 to 10^7 - 1. */
std::size_t format_objective(char *out, int value);
std::size_t format_id(char *out, int value);
/* A population file of the given identities, two objectives each. */
void format_population(population &pop, const std::vector<int> &ids, std::string &out);

struct generation_buffers {
    std::string sel_bytes, arc_bytes, var_bytes;
    std::vector<int> parents, archive, offspring;
    std::vector<char> keep;
    std::vector<std::uint32_t> cross_state, mutate_state;
    std::vector<char> cross_on, mutate_on;
};

/* One generation from the sel and arc files to the var file; false on input it cannot take. */
bool plain_generation(population &pop, lcg &rng, const operators &ops, const char *sel,
                      const char *arc, const char *var, generation_buffers &buf);
bool fused_generation(population &pop, lcg &rng, const operators &ops, const char *sel,
                      const char *arc, const char *var, generation_buffers &buf);

struct initialisation_buffers {
    std::string param_bytes, ini_bytes;
    std::vector<int> ids;
};

/* alpha new individuals at identities 0 .. alpha-1 and the ini file. */
void plain_initialisation(population &pop, int alpha, const char *parameters, const char *ini,
                          initialisation_buffers &buf);
void fused_initialisation(population &pop, int alpha, const char *parameters, const char *ini,
                          initialisation_buffers &buf);

/* The output file's lines for the live identities, formatted bit by bit. */
void format_output(population &pop, std::string &out);

} // namespace floor_bench
