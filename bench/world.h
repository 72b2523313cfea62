/*
** A benchmark's surroundings: a temporary directory with the cfg and local parameter files, the
** variator's modules set up on them, and the sel and arc files a selector would write.
*/
#pragma once

#include <string>
#include <vector>

#include "floor.h"
#include "test_util.h"

struct setting {
    const char *ops; /* "one_point" (one-point with one-bit) or "uniform" (with bit-flip) */
    int n;           /* alpha, mu and lambda */
    int length;
};

class world {
  public:
    explicit world(const setting &s);
    ~world();
    world(const world &) = delete;
    world &operator=(const world &) = delete;

    std::string path(const char *name) const { return dir_.file(name); }
    floor_bench::operators ops() const;

    /* The parents, in order, to the sel file; the same identities as the archive. */
    void select(const std::vector<int> &ids) const;
    void write_ids(const std::string &file, const std::vector<int> &ids) const;
    std::vector<int> listed_ids(const char *file) const;

    /* The variator's initial population and one generation that keeps it: 2n live. */
    void start_generations() const;
    /* The variator's population, copied into a floor population with room for 2n + 2. */
    void snapshot(floor_bench::population &pop) const;
    /* The floor takes the variator's own records for the population they both hold. */
    void adopt(floor_bench::population &pop) const;
    /* Empty when the floor holds what the variator holds for these identities. */
    std::string compare_bits(floor_bench::population &pop, const std::vector<int> &ids) const;

  private:
    setting setting_;
    test_util::TempDir dir_;
    double bit_turn_probability_ = 0; /* as the variator reads it from the parameter file */
};

/* Where the benchmarks' directories go: VARIATOR_BENCH_DIR, else memory where there is any. */
std::string bench_root();
