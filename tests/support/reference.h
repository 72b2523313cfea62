/*
** A plain variator, written straight from its definition to hold the program's fast paths to:
** the store as a map with a stack of freed identities, the generator one value a draw, the sel
** and arc files scanned with the C library, the archive reduced by walking its sorted
** identities beside the live ones, the variation as copy all, then recombine, then mutate, and
** the files formatted with the C library. It shares no code with the program. It carries the
** choices the program made where the definition leaves them open: a number that does not fit
** in an int and an item that is not a number are refused with their own messages, a sel count
** other than mu is refused once the file is otherwise complete, a crossover of two strings of
** different lengths exchanges only the bits both have, and the output file's second count
** comes from f2 also with one objective.
*/
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace reference {

/* One log entry, dates and lines aside. */
struct entry {
    std::string unit;
    std::string message;
    bool operator==(const entry &) const = default;
};

struct individual {
    std::vector<int> bits;
    double f1 = 0;
    double f2 = 0;
};

struct parameters {
    int alpha = 0, mu = 0, lambda = 0, dimension = 0;
    std::uint32_t seed = 0;
    int length = 0;
    int mutation_type = 0, recombination_type = 0;
    double mutation_probability = 0, recombination_probability = 0, bit_turn_probability = 0;
};

class variator {
  public:
    parameters params;
    std::map<int, individual> live;
    std::vector<int> stack; /* freed identities, bottom first */
    int last_identity = -1;
    int generation = 0;
    std::vector<entry> log;

    /* The files the hooks write, as they would read: "0" until written. */
    std::string ini = "0", var = "0", output;

    void seed(std::uint32_t s) { state_ = s; }
    int next_random();

    /* The hooks, given the sel and arc files' contents where they read them. */
    int initialize();
    int variate(const std::string &sel_text, const std::string &arc_text);
    int on_end(const std::string &arc_text);
    int on_reset(const std::string &arc_text);
    void clear();

    /* Copies the parents, recombines and mutates the copies over live; the offspring's
       identities are appended in the parents' order. 0, or 1 with the failure logged. */
    int variation(const std::vector<int> &parents, std::vector<int> &offspring);

    /* The store alone, for the tests of insertion, removal and the archive reduction: an
       insertion takes the top of the stack, else the next fresh number; a removal stacks the
       identity unless it is the highest, which lowers last_identity instead. */
    int add(const individual &ind);
    void remove(int identity);
    /* The archive reduction of an arc file's content: 0, or 1 with the failure logged. */
    int read_arc(const std::string &text);

  private:
    int irand(int n);
    double drand(double x);
    int next_live(int identity) const;
    void evaluate(individual &ind) const;
    int read_sel(const std::string &text, std::vector<int> &parents);
    std::string population_file(const std::vector<int> &ids) const;
    void write_output();
    void fail(const char *unit, const std::string &message) { log.push_back({unit, message}); }

    std::uint32_t state_ = 0;
};

/* The local parameter file that gives these settings, as the program reads it. */
std::string local_parameter_text(const parameters &p, int maxgen, const std::string &outputfile);

} // namespace reference
