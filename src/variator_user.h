/*
** The bit-string problem side: the local parameters, the random draws, the individual and its
** two objectives, the variation operators, the hooks the driver calls and the output file.
*/
#pragma once

#include <cstdint>

#include "bit_words.h"

/*
** The bit string packed 64 bits to a word (bit_words.h), bit 0 first, the bits of the last word
** past bit_count 0. f1 is length minus the leading ones, f2 length minus the trailing zeros;
** both always agree with the bits. Every bit is 0 or 1: the operators' "a 0 becomes 1, anything
** else 0" is an exclusive or of the bit.
*/
struct individual {
    std::uint64_t *words;
    int bit_count;
    double f1;
    double f2;
};

inline int bit_of(const individual *ind, int i) { return bit_words::get(ind->words, i); }
inline void set_bit(individual *ind, int i, int value) { bit_words::set(ind->words, i, value); }

/* The process-wide generator: a 32-bit linear congruential generator, 15 bits a draw. */
void seed_random(std::uint32_t seed);
int next_random();
int irand(int n);
double drand(double x);

/* Reads the local parameter file and seeds the generator; 1 when the setting is refused. */
int read_local_parameters();
int length();
int maxgen();
const char *outputfile();
/* Zeroes the local parameters and the generation counter, as at program start. */
void reset_local_parameters();

individual *new_random_individual();
individual *copy_individual(const individual *source);
void free_individual(individual *ind);
int eval_f1(const individual *ind);
int eval_f2(const individual *ind);
double get_objective_value(int identity, int i);

/*
** The operator types, by the numbers the local parameter file gives them. The file may hold
** any other number; such a type is no operator, and fails the variation whenever a draw
** selects a pair or an offspring for it.
*/
enum mutation_kind : int {
    mutation_none = 0,
    mutation_one_bit = 1,
    mutation_independent_bits = 2,
};
enum recombination_kind : int {
    recombination_none = 0,
    recombination_one_point = 1,
    recombination_uniform = 2,
};

int variation(const int *parents, int *offspring);
int one_point_crossover(individual *a, individual *b);
int uniform_crossover(individual *a, individual *b);
int one_bit_mutation(individual *ind);
int independent_bit_mutation(individual *ind);

/*
** The hooks the driver calls on its states. Each returns one of the hook results below, as an
** int; check_termination returns 1 when the run is over, else 0.
*/
inline constexpr int hook_done = 0;      /* the driver writes the next state */
inline constexpr int hook_failed = 1;    /* the driver reports the state and ends the program */
inline constexpr int hook_not_ready = 2; /* input not ready or not valid: the same state again */

int initialize();
int check_termination();
int variate();
int on_stop();
int on_reset();
int on_restart();
int on_end();

int generation();
/* 0 when the output file was written whole; else 1, after a log entry that says why. */
int write_output();
/* True once an output file of this run could not be written whole. */
bool output_lost();
