/*
** The bit-string problem side: local parameters, random draws, individuals, variation, the
** hooks the driver calls and the output file.
**
** Every random decision is a draw of irand or drand, made in a fixed order, so that the same
** seed and parameters give the same individuals: a new individual draws its bits first to
** last; a variation draws for its pairs, then for its offspring.
*/
#include "variator_user.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "draw_lanes.h"
#include "random_draws.h"
#include "variator.h"
#include "variator_internal.h"

/* ---------------------------------------------------------------- local parameters */

struct local_parameters {
    std::uint32_t seed;
    int length;
    int maxgen;
    std::string outputfile;
    int mutation_type;
    int recombination_type;
    double mutation_probability;
    double recombination_probability;
    double bit_turn_probability;
};

static local_parameters params;
static int generation_count;
/* Set by a failed write of the output file; the run goes on but cannot end as a success. */
static bool output_was_lost;

int length() { return params.length; }
int maxgen() { return params.maxgen; }
const char *outputfile() { return params.outputfile.c_str(); }
int generation() { return generation_count; }

static std::uint32_t random_state;

void reset_local_parameters() {
    params = local_parameters{};
    generation_count = 0;
    output_was_lost = false;
    random_state = 0;
}

/*
** The two refusals come before any keyword is read, so a refused setting changes nothing and
** does not seed the generator. After them every fault stops the program at a check; a value
** that is missing or not a number is not noticed here and keeps the previous value.
*/
int read_local_parameters() {
    text_reader in;
    CHECK_AS(load_text(parameter_file(), in), "fp != NULL");
    if (dimension() > 2 || dimension() < 0) {
        LOG_ERROR("can't handle that dimension");
        return 1;
    }
    if (mu() != lambda()) {
        LOG_ERROR("can't handle mu != lambda");
        return 1;
    }
    EXPECT_KEYWORD(in, "seed");
    READ_UNSIGNED_VALUE(in, params.seed, "seed");
    EXPECT_KEYWORD(in, "length");
    READ_INT_VALUE(in, params.length, "length");
    CHECK_AS(params.length >= 0, "length >= 0");
    EXPECT_KEYWORD(in, "maxgen");
    READ_INT_VALUE(in, params.maxgen, "maxgen");
    EXPECT_KEYWORD(in, "outputfile");
    scan_word(in, params.outputfile, std::string::npos);
    EXPECT_KEYWORD(in, "mutation_type");
    READ_INT_VALUE(in, params.mutation_type, "mutation_type");
    EXPECT_KEYWORD(in, "recombination_type");
    READ_INT_VALUE(in, params.recombination_type, "recombination_type");
    EXPECT_KEYWORD(in, "mutation_probability");
    scan_double(in, params.mutation_probability);
    EXPECT_KEYWORD(in, "recombination_probability");
    scan_double(in, params.recombination_probability);
    EXPECT_KEYWORD(in, "bit_turn_probability");
    scan_status result = scan_double(in, params.bit_turn_probability);
    CHECK_AS(result != SCAN_EOF, "result != EOF");
    seed_random(params.seed);
    return 0;
}

/* ---------------------------------------------------------------- random draws */

void seed_random(std::uint32_t seed) { random_state = seed; }

int next_random() {
    random_state = random_draws::step(random_state);
    return random_draws::value(random_state);
}

int irand(int n) { return random_draws::scaled_int(next_random(), n); }

double drand(double x) { return random_draws::scaled_real(next_random(), x); }

/* The generator moved over count draws that a pass made on its own. */
static void skip_randoms(int count) {
    random_state = random_draws::jump_of(static_cast<std::uint64_t>(count)).apply(random_state);
}

/* ---------------------------------------------------------------- individuals */

/*
** Within one variate the archive reduction releases about as many individuals as the copies
** then need. They are kept for those copies instead of going back to the heap, which spares
** the allocator a release and an allocation per copy. A kept individual's length is looked at
** only when a copy takes it, where its record is read anyway: in the reduction that read
** waited for memory once per individual. The crossovers' scratch space is kept from one pair
** to the next in the same way. Nothing kept outlives the call: a keeper releases it when
** variate returns, on every path. Without room for spares, individuals are simply released.
*/
static individual **spares;
static int spare_count, spare_room;

static void release_individual(individual *ind) {
    release_bytes(ind->words);
    release_bytes(ind);
}

class variation_keeper {
  public:
    explicit variation_keeper(int room)
        : slots_(allocate_array<individual *>(static_cast<std::size_t>(room))) {
        if (slots_) {
            spares = slots_.get();
            spare_room = room;
        }
        active = this;
    }
    ~variation_keeper() {
        active = nullptr;
        spare_room = 0;
        while (spare_count > 0)
            release_individual(spares[--spare_count]);
        spares = nullptr;
    }
    variation_keeper(const variation_keeper &) = delete;
    variation_keeper &operator=(const variation_keeper &) = delete;

    /* The keeper of the variate under way, or none. */
    static inline variation_keeper *active = nullptr;
    owned_array<std::uint64_t> scratch;
    std::size_t scratch_cells = 0;

  private:
    owned_array<individual *> slots_;
};

/*
** How many records ahead a walk over cold records fetches: far enough for a fetch from memory to
** arrive before its record is read, near enough that what it fetched is still in cache then.
*/
enum { prefetch_ahead = 8 };

/* A record with room for bit_count bits, or none after logging. */
static individual *new_individual(int bit_count) {
    while (spare_count > 0) {
        individual *spare = spares[--spare_count];
        /* Spares are records no longer in use, long out of the caches: the one taken
           prefetch_ahead copies later is fetched now, so that its read does not wait for
           memory. */
        if (spare_count >= prefetch_ahead)
            __builtin_prefetch(spares[spare_count - prefetch_ahead]);
        if (spare->bit_count == bit_count)
            return spare;
        release_individual(spare);
    }
    auto *ind = static_cast<individual *>(allocate_bytes(sizeof(individual)));
    if (ind == nullptr) {
        LOG_ERROR("variator out of memory");
        return nullptr;
    }
    /* One word at least, so that an empty string is not mistaken for a failed allocation. */
    std::size_t words = static_cast<std::size_t>(std::max(bit_words::count(bit_count), 1));
    ind->words = static_cast<std::uint64_t *>(allocate_bytes(words * sizeof(std::uint64_t)));
    if (ind->words == nullptr) {
        release_bytes(ind);
        LOG_ERROR("variator out of memory");
        return nullptr;
    }
    ind->bit_count = bit_count;
    return ind;
}

static void evaluate(individual *ind) {
    ind->f1 = eval_f1(ind);
    ind->f2 = eval_f2(ind);
}

individual *new_random_individual() {
    individual *ind = new_individual(params.length);
    if (ind == nullptr)
        return nullptr;
    draw_lanes::coin_bits(draw_lanes::chosen_isa(), ind->words, params.length, random_state);
    skip_randoms(params.length);
    evaluate(ind);
    return ind;
}

/*
** A copy is made in two steps, so that variation can allocate every copy first and copy the
** bits later. The copy has its source's own length: after a restart with another length the
** store still holds the individuals made before it.
*/
static individual *unfilled_copy(const individual *source) {
    if (source == nullptr)
        return nullptr;
    individual *ind = new_individual(source->bit_count);
    if (ind == nullptr)
        return nullptr;
    ind->f1 = source->f1;
    ind->f2 = source->f2;
    return ind;
}

static void fill_copy(const individual *source, individual *copy) {
    std::copy(source->words, source->words + bit_words::count(source->bit_count), copy->words);
}

individual *copy_individual(const individual *source) {
    individual *ind = unfilled_copy(source);
    if (ind != nullptr)
        fill_copy(source, ind);
    return ind;
}

void free_individual(individual *ind) {
    if (ind == nullptr)
        return;
    if (spare_count < spare_room)
        spares[spare_count++] = ind;
    else
        release_individual(ind);
}

/*
** Both scans are bounded by the individual's own bits; both results count from length. The
** leading ones are the trailing ones of the first words (bit 0 is a word's lowest); the zeros
** past the string's end stop the count there. The trailing zeros are the leading zeros of the
** last words, less the bits of the last word past the end.
*/
int eval_f1(const individual *ind) {
    CHECK(ind != NULL);
    const int words = bit_words::count(ind->bit_count);
    int ones = 0;
    for (int w = 0; w < words; ++w) {
        const int run = std::countr_one(ind->words[w]);
        ones += run;
        if (run < bit_words::word_bits)
            break;
    }
    return params.length - std::min(ones, ind->bit_count);
}

int eval_f2(const individual *ind) {
    CHECK(ind != NULL);
    const int words = bit_words::count(ind->bit_count);
    int zeros = -(words * bit_words::word_bits - ind->bit_count);
    for (int w = words - 1; w >= 0; --w) {
        const int run = std::countl_zero(ind->words[w]);
        zeros += run;
        if (run < bit_words::word_bits)
            break;
    }
    return params.length - zeros;
}

double get_objective_value(int identity, int i) {
    CHECK_AS(0 <= i && i < dimension(), "0 <= i && i < dimension");
    const individual *ind = get_individual(identity);
    if (ind == nullptr)
        return -1.0;
    return i == 0 ? ind->f1 : ind->f2;
}

/* ---------------------------------------------------------------- variation */

/*
** Only the bits that both have are exchanged: after a restart with another length, a pair can
** hold one individual of each length. With equal lengths it is the count of b.
*/
static int common_bits(const individual *a, const individual *b) {
    return std::min(a->bit_count, b->bit_count);
}

/*
** Both crossovers exchange bits in place and need no scratch space. Each still asks for a
** scratch copy's worth of memory (the words of n bits) first, so that a crossover fails as it
*always has when memory
** runs out: logged, before any draw, with both strings as they were. Within a variate the
** space is kept for the next pair, which spares an allocation per pair.
*/
static bool scratch_available(int n) {
    const std::size_t cells = static_cast<std::size_t>(std::max(bit_words::count(n), 1));
    variation_keeper *keeper = variation_keeper::active;
    if (keeper != nullptr && keeper->scratch_cells >= cells)
        return true;
    owned_array<std::uint64_t> scratch = allocate_array<std::uint64_t>(cells);
    if (!scratch) {
        LOG_ERROR("variator out of memory");
        return false;
    }
    if (keeper != nullptr) {
        keeper->scratch = std::move(scratch);
        keeper->scratch_cells = cells;
    }
    return true;
}

/* The bits 0 .. point - 1 of a and b exchanged: whole words, then the low bits of one. */
static void swap_prefix(std::uint64_t *a, std::uint64_t *b, int point) {
    const int whole = point / bit_words::word_bits;
    std::swap_ranges(a, a + whole, b);
    if (point % bit_words::word_bits == 0)
        return;
    const std::uint64_t d =
        (a[whole] ^ b[whole]) & bit_words::low_mask(point % bit_words::word_bits);
    a[whole] ^= d;
    b[whole] ^= d;
}

/*
** out := the bits 0 .. point - 1 of low, then from point on those of high, over the words of n
** bits; low holds at least point bits.
*/
static void splice(std::uint64_t *out, const std::uint64_t *low, const std::uint64_t *high,
                   int point, int n) {
    const int whole = point / bit_words::word_bits;
    const int words = bit_words::count(n);
    std::copy(low, low + whole, out);
    if (whole < words) {
        const std::uint64_t mask = bit_words::low_mask(point % bit_words::word_bits);
        out[whole] = (low[whole] & mask) | (high[whole] & ~mask);
        std::copy(high + whole + 1, high + words, out + whole + 1);
    }
}

int one_point_crossover(individual *a, individual *b) {
    const int n = common_bits(a, b);
    if (!scratch_available(n))
        return 1;
    const int point = irand(n);
    swap_prefix(a->words, b->words, point);
    evaluate(a);
    evaluate(b);
    return 0;
}

int uniform_crossover(individual *a, individual *b) {
    const int n = common_bits(a, b);
    if (!scratch_available(n))
        return 1;
    draw_lanes::pass_pair(draw_lanes::chosen_isa(), {a->words, b->words, a->words, b->words, n,
                                                     true, random_state, 0, 0, 0, 0});
    skip_randoms(n);
    evaluate(a);
    evaluate(b);
    return 0;
}

/* An empty string has no bit to flip; the draw is still made, so the sequence stays in step. */
int one_bit_mutation(individual *ind) {
    if (ind == nullptr)
        return 1;
    const int k = irand(ind->bit_count);
    if (k >= 0 && k < ind->bit_count)
        bit_words::flip(ind->words, k);
    evaluate(ind);
    return 0;
}

int independent_bit_mutation(individual *ind) {
    if (ind == nullptr)
        return 1;
    draw_lanes::flip_bits(draw_lanes::chosen_isa(), ind->words, ind->bit_count, random_state,
                          random_draws::flip_threshold(params.bit_turn_probability));
    skip_randoms(ind->bit_count);
    evaluate(ind);
    return 0;
}

/*
** Each operator type with its operator and the draws it makes on a string of n bits, in the
** order of the type numbers. The type "none" has no operator and makes no draw; a number the
** table does not hold names no operator.
*/
enum operator_draw_count { no_draw, one_draw, one_draw_a_bit };

struct recombination_operator {
    int (*apply)(individual *a, individual *b);
    operator_draw_count draws;
};

struct mutation_operator {
    int (*apply)(individual *ind);
    operator_draw_count draws;
};

static const recombination_operator recombination_operators[] = {
    {nullptr, no_draw},                  /* recombination_none */
    {one_point_crossover, one_draw},     /* recombination_one_point */
    {uniform_crossover, one_draw_a_bit}, /* recombination_uniform */
};
static_assert(std::size(recombination_operators) == recombination_uniform + 1);

static const mutation_operator mutation_operators[] = {
    {nullptr, no_draw},                         /* mutation_none */
    {one_bit_mutation, one_draw},               /* mutation_one_bit */
    {independent_bit_mutation, one_draw_a_bit}, /* mutation_independent_bits */
};
static_assert(std::size(mutation_operators) == mutation_independent_bits + 1);

/* The table's row of a type, or none for a number that names no operator. */
template <class Row, std::size_t N> static const Row *operator_of(const Row (&table)[N], int type) {
    return type >= 0 && static_cast<std::size_t>(type) < N ? &table[type] : nullptr;
}

/* The draws the operator of a type makes on n bits; none for a number that names no operator. */
template <class Row, std::size_t N> static int draws_of(const Row (&table)[N], int type, int n) {
    const Row *op = operator_of(table, type);
    if (op == nullptr)
        return 0;
    return op->draws == one_draw ? 1 : op->draws == one_draw_a_bit ? n : 0;
}

static int recombine(individual *a, individual *b) {
    const recombination_operator *op =
        operator_of(recombination_operators, params.recombination_type);
    if (op == nullptr)
        return 1;
    return op->apply == nullptr ? 0 : op->apply(a, b);
}

static int mutate(individual *ind) {
    const mutation_operator *op = operator_of(mutation_operators, params.mutation_type);
    if (op == nullptr)
        return 1;
    return op->apply == nullptr ? 0 : op->apply(ind);
}

/*
** True when every parent names an individual that was live before the first copy. Only then
** may the bits be copied late: a parent that was not live can name nothing but a copy made
** earlier in the same variation (the copies take the identities that were free), whose bits
** its pair's crossover changes before a late fill would read them.
*/
static bool parents_live_before_copying(const int *parents, int count) {
    for (int i = 0; i < count; ++i)
        if (get_individual(parents[i]) == nullptr)
            return false;
    return true;
}

/*
** The variation as it is defined, one step after the other: each copy whole as soon as it is
** made, then each pair's recombination, then each offspring's mutation. It serves when a
** parent is not live as the variation begins: a copy made earlier in the same variation can
** then have taken its identity, and the later copy gets that copy's bits as they were right
** after copying.
*/
static int variation_in_turn(const int *parents, int *offspring) {
    const int count = mu();
    for (int i = 0; i < count; ++i) {
        offspring[i] = add_individual(copy_individual(get_individual(parents[i])));
        if (offspring[i] == -1) {
            LOG_ERROR("copying + adding failed");
            return 1;
        }
    }
    for (int j = 0; j + 1 < count; j += 2) {
        if (drand(1.0) > params.recombination_probability)
            continue;
        if (recombine(get_individual(offspring[j]), get_individual(offspring[j + 1])) != 0) {
            LOG_ERROR("recombination failed!");
            return 1;
        }
    }
    for (int j = 0; j < count; ++j) {
        if (drand(1.0) > params.mutation_probability)
            continue;
        if (mutate(get_individual(offspring[j])) != 0) {
            LOG_ERROR("mutation failed!");
            return 1;
        }
    }
    return 0;
}

/*
** Where the draws of one variation fall, found before any bit is copied by walking the decision
** draws alone and jumping over each selected operator's draws. The walk stops where an
** operator fails, as the variation does; the scratch space each crossover asks for is asked
** for here, in the same order.
*/
struct variation_plan {
    int count;
    int length; /* the bit count of every copy, or -1 when they differ */
    random_draws::jump over_length;
    int failed_pair = -1;      /* the first offspring of the pair whose recombination failed */
    int failed_offspring = -1; /* the offspring whose mutation failed */
    std::uint32_t mutations_start = 0; /* the generator before the first mutation decision */
    std::uint32_t end = 0;             /* the generator after the variation's last draw */
};

/* A selected operator: its type (none when none acts) and the generator before its first draw. */
struct operator_draws {
    int type;
    std::uint32_t state;
};

/* The decision draws of the pairs or of the offspring, in order. */
struct decision_walk {
    std::uint32_t state;

    /* The next decision: it acts unless the draw is above the probability. */
    bool acts(double probability) {
        state = random_draws::step(state);
        return !(random_draws::scaled_real(random_draws::value(state), 1.0) > probability);
    }
    void skip(int draws, const variation_plan &plan) {
        if (draws == plan.length)
            state = plan.over_length.apply(state);
        else
            state = random_draws::jump_of(static_cast<std::uint64_t>(draws)).apply(state);
    }
};

static int bit_count_of(const variation_plan &plan, const int *offspring, int j) {
    return plan.length >= 0 ? plan.length : get_individual(offspring[j])->bit_count;
}

static void plan_variation(const int *offspring, variation_plan &plan) {
    decision_walk walk{random_state};
    for (int j = 0; j + 1 < plan.count; j += 2) {
        if (!walk.acts(params.recombination_probability))
            continue;
        const int type = params.recombination_type;
        if (type == recombination_none)
            continue;
        const bool known = operator_of(recombination_operators, type) != nullptr;
        const int n =
            known ? std::min(bit_count_of(plan, offspring, j), bit_count_of(plan, offspring, j + 1))
                  : 0;
        if (!known || !scratch_available(n)) {
            plan.failed_pair = j;
            plan.end = walk.state;
            return;
        }
        walk.skip(draws_of(recombination_operators, type, n), plan);
    }
    plan.mutations_start = walk.state;
    for (int j = 0; j < plan.count; ++j) {
        if (!walk.acts(params.mutation_probability))
            continue;
        const int type = params.mutation_type;
        if (operator_of(mutation_operators, type) == nullptr) {
            plan.failed_offspring = j;
            plan.end = walk.state;
            return;
        }
        walk.skip(draws_of(mutation_operators, type, bit_count_of(plan, offspring, j)), plan);
    }
    plan.end = walk.state;
}

/* A mutation that no pass has made yet, on the copy in place. */
static void mutate_from(individual *ind, const operator_draws &m) {
    if (m.type == mutation_one_bit) {
        const int k = random_draws::scaled_int(random_draws::value(random_draws::step(m.state)),
                                               ind->bit_count);
        if (k >= 0 && k < ind->bit_count)
            bit_words::flip(ind->words, k);
    } else if (m.type == mutation_independent_bits) {
        draw_lanes::flip_bits(draw_lanes::chosen_isa(), ind->words, ind->bit_count, m.state,
                              random_draws::flip_threshold(params.bit_turn_probability));
    }
}

/*
** Copies a and b get their bits from their sources, recombined and mutated, in as few passes as
** the operators allow: a uniform crossover and independent bit flips (or either alone) in one
** pass, while both strings are in cache. An operator type of none changes nothing.
*/
static void vary_pair(const individual *source_a, const individual *source_b, individual *a,
                      individual *b, const operator_draws &cross, const operator_draws &ma,
                      const operator_draws &mb) {
    const int n = common_bits(a, b);
    const bool whole = a->bit_count == n && b->bit_count == n;
    const bool flips_a =
        whole && ma.type == mutation_independent_bits && cross.type != recombination_one_point;
    const bool flips_b =
        whole && mb.type == mutation_independent_bits && cross.type != recombination_one_point;
    if (cross.type == recombination_one_point) {
        const int point =
            random_draws::scaled_int(random_draws::value(random_draws::step(cross.state)), n);
        splice(a->words, source_b->words, source_a->words, point, a->bit_count);
        splice(b->words, source_a->words, source_b->words, point, b->bit_count);
    } else if (cross.type == recombination_uniform || flips_a || flips_b) {
        const int below = random_draws::flip_threshold(params.bit_turn_probability);
        draw_lanes::pass_pair(draw_lanes::chosen_isa(),
                              {source_a->words, source_b->words, a->words, b->words, n,
                               cross.type == recombination_uniform, cross.state, ma.state, mb.state,
                               flips_a ? below : 0, flips_b ? below : 0});
        /* The pass wrote the words that hold the first n bits, the rest of the last one
           from the sources; the words after it are the sources' own. */
        const int done = bit_words::count(n);
        std::copy(source_a->words + done, source_a->words + bit_words::count(a->bit_count),
                  a->words + done);
        std::copy(source_b->words + done, source_b->words + bit_words::count(b->bit_count),
                  b->words + done);
    } else {
        fill_copy(source_a, a);
        fill_copy(source_b, b);
    }
    if (!flips_a)
        mutate_from(a, ma);
    if (!flips_b)
        mutate_from(b, mb);
    if (cross.type != recombination_none || ma.type != mutation_none)
        evaluate(a);
    if (cross.type != recombination_none || mb.type != mutation_none)
        evaluate(b);
}

/*
** Every pair and offspring as the plan has it: the pairs before a failed recombination are
** recombined but nothing is mutated; after a failed mutation the offspring from it on are
** left as recombined. The copies the plan does not reach get their parents' bits.
*/
static void vary_as_planned(const int *parents, const int *offspring, const variation_plan &plan) {
    decision_walk pairs{random_state}, mutations{plan.mutations_start};
    const int mutated_before = plan.failed_pair >= 0        ? 0
                               : plan.failed_offspring >= 0 ? plan.failed_offspring
                                                            : plan.count;
    auto mutation_of = [&](int j) {
        operator_draws m{mutation_none, 0};
        if (j < mutated_before && mutations.acts(params.mutation_probability)) {
            m = {params.mutation_type, mutations.state};
            mutations.skip(draws_of(mutation_operators, m.type, bit_count_of(plan, offspring, j)),
                           plan);
        }
        return m;
    };
    for (int j = 0; j + 1 < plan.count; j += 2) {
        const individual *source_a = get_individual(parents[j]);
        const individual *source_b = get_individual(parents[j + 1]);
        individual *a = get_individual(offspring[j]), *b = get_individual(offspring[j + 1]);
        operator_draws cross{recombination_none, 0};
        const bool reached = plan.failed_pair < 0 || j < plan.failed_pair;
        if (reached && pairs.acts(params.recombination_probability) &&
            params.recombination_type != recombination_none) {
            cross = {params.recombination_type, pairs.state};
            pairs.skip(draws_of(recombination_operators, cross.type, common_bits(a, b)), plan);
        }
        const operator_draws ma = mutation_of(j);
        const operator_draws mb = mutation_of(j + 1);
        vary_pair(source_a, source_b, a, b, cross, ma, mb);
    }
    if (plan.count % 2 == 1) {
        const int last = plan.count - 1;
        individual *copy = get_individual(offspring[last]);
        fill_copy(get_individual(parents[last]), copy);
        const operator_draws m = mutation_of(last);
        mutate_from(copy, m);
        if (m.type != mutation_none)
            evaluate(copy);
    }
}

/*
** Every pair and every offspring takes its decision draw, whatever the operator type, and is
** acted on when the draw is at most the probability.
**
** When every parent is live as the variation begins, parents are originals and stay as they
** are throughout, so a copy can get its bits at any time. The copies are allocated and stored
** first, in parent order, with the identities, allocations and failures that copying one after
** the other gives; the draws are then planned, and each pair's copies get their bits, their
** crossover and their mutations in one pass from their parents. Whatever fails, every copy in
** the population is whole when variation returns, and the generator stands where the
** variation one step after the other leaves it.
*/
int variation(const int *parents, int *offspring) {
    const int count = mu();
    if (!parents_live_before_copying(parents, count))
        return variation_in_turn(parents, offspring);
    variation_plan plan;
    plan.count = count;
    plan.length = count > 0 ? get_individual(parents[0])->bit_count : 0;
    for (int i = 0; i < count; ++i) {
        /* The parents' records, which give the lengths, are as cold as the spares. */
        if (i + prefetch_ahead < count)
            __builtin_prefetch(get_individual(parents[i + prefetch_ahead]));
        const individual *parent = get_individual(parents[i]);
        offspring[i] = add_individual(unfilled_copy(parent));
        if (offspring[i] == -1) {
            for (int k = 0; k < i; ++k)
                fill_copy(get_individual(parents[k]), get_individual(offspring[k]));
            LOG_ERROR("copying + adding failed");
            return 1;
        }
        if (parent->bit_count != plan.length)
            plan.length = -1;
    }
    if (plan.length >= 0)
        plan.over_length = random_draws::jump_of(static_cast<std::uint64_t>(plan.length));
    plan_variation(offspring, plan);
    vary_as_planned(parents, offspring, plan);
    random_state = plan.end;
    if (plan.failed_pair >= 0) {
        LOG_ERROR("recombination failed!");
        return 1;
    }
    if (plan.failed_offspring >= 0) {
        LOG_ERROR("mutation failed!");
        return 1;
    }
    return 0;
}

/* ---------------------------------------------------------------- hooks */

int initialize() {
    owned_array<int> ids = allocate_array<int>(static_cast<std::size_t>(alpha()));
    if (!ids) {
        LOG_ERROR("variator out of memory");
        return hook_failed;
    }
    if (read_local_parameters() != 0) {
        LOG_ERROR("couldn't read local parameters");
        return hook_failed;
    }
    for (int i = 0; i < alpha(); ++i) {
        ids[i] = add_individual(new_random_individual());
        if (ids[i] == -1)
            return hook_failed;
    }
    generation_count = 1;
    if (write_ini(ids.get()) != 0) {
        LOG_ERROR("couldn't write ini");
        return hook_failed;
    }
    return hook_done;
}

int check_termination() { return generation_count >= params.maxgen ? 1 : 0; }

int variate() {
    owned_array<int> parents = allocate_array<int>(static_cast<std::size_t>(mu()));
    if (!parents) {
        LOG_ERROR("variator out of memory");
        return hook_failed;
    }
    owned_array<int> offspring = allocate_array<int>(static_cast<std::size_t>(lambda()));
    if (!offspring) {
        LOG_ERROR("variator out of memory");
        return hook_failed;
    }
    if (read_sel(parents.get()) != 0)
        return hook_not_ready;
    variation_keeper keeper(mu());
    if (read_arc() != 0)
        return hook_not_ready;
    if (variation(parents.get(), offspring.get()) != 0)
        return hook_failed;
    ++generation_count;
    if (write_var(offspring.get()) != 0) {
        LOG_ERROR("couldn't write var");
        return hook_failed;
    }
    return hook_done;
}

int on_stop() { return hook_done; }

int on_restart() { return hook_done; }

int on_reset() {
    generation_count = 1;
    return on_end();
}

/* The output file is written only from an archive that could be read. A failed write is
   logged by write_output; the driver's exit status reports it at the end of the run. */
int on_end() {
    if (read_arc() == 0)
        write_output();
    return hook_done;
}

/* Room for any double in "%.1f" form, which takes at most 312 characters. */
enum { fixed1_room = 400 };

/*
** "%.1f": whole numbers below 10^15, as every count is, directly (each is exact in a double and
** fits a long long); anything else through the library.
*/
static std::size_t format_fixed1(char *out, double value) {
    if (std::fabs(value) < 1e15 && value == static_cast<double>(static_cast<long long>(value))) {
        std::size_t len = 0;
        if (std::signbit(value))
            out[len++] = '-';
        len += out_buffer::format_int(out + len, static_cast<long long>(std::fabs(value)));
        out[len++] = '.';
        out[len++] = '0';
        return len;
    }
    return static_cast<std::size_t>(std::snprintf(out, fixed1_room, "%.1f", value));
}

/*
** The eight characters of each byte of a word, bit 0 first: '0' or '1' for each bit, as the
** bytes of a little-endian 64-bit integer, so a byte of bits becomes its text in one store.
*/
struct byte_texts {
    std::uint64_t of[256];
    constexpr byte_texts() : of() {
        for (int byte = 0; byte < 256; ++byte)
            for (int bit = 0; bit < 8; ++bit)
                of[byte] |= static_cast<std::uint64_t>('0' + ((byte >> bit) & 1)) << (8 * bit);
    }
};
static constexpr byte_texts byte_text{};

/* The characters of the n bits from word 0 on, each '0' or '1'. */
static void put_bits(char *out, const std::uint64_t *words, int n) {
    static_assert(std::endian::native == std::endian::little, "byte_text is little-endian");
    int k = 0;
    for (; k + bit_words::word_bits <= n; k += bit_words::word_bits) {
        const std::uint64_t w = words[k / bit_words::word_bits];
        for (int byte = 0; byte < 8; ++byte)
            std::memcpy(out + k + 8 * byte, &byte_text.of[(w >> (8 * byte)) & 0xFF], 8);
    }
    for (; k < n; ++k)
        out[k] = static_cast<char>('0' + bit_words::get(words, k));
}

/*
** The bits of a line are formatted in runs of this many characters, whole words, so that a run
** always fits the output buffer however long the string.
*/
enum { bits_run = 4096 };
static_assert(bits_run % bit_words::word_bits == 0);

/*
** One line per individual in ascending identity order: identity, the number of leading ones,
** the number of trailing zeros, the bits. The counts come from the individual's own objective
** values, so the second count is there also when the selector knows one objective only.
*/
int write_output() {
    file_ptr fp(std::fopen(params.outputfile.c_str(), "w"));
    CHECK_AS(fp != nullptr, "fp_out != NULL");
    out_buffer out(fp.get());
    int id = get_first();
    const individual *ind = get_individual(id);
    while (ind != nullptr) {
        const int next_id = get_next(id);
        const individual *next = get_individual(next_id);
        out.put_int(id);
        out.put(" ", 1);
        char *p = out.reserve(2 * fixed1_room + 20);
        std::size_t len = format_fixed1(p, ind->bit_count - ind->f1);
        p[len++] = ' ';
        len += format_fixed1(p + len, ind->bit_count - ind->f2);
        p[len++] = ' ';
        out.commit(len);
        for (int i = 0; i < ind->bit_count;) {
            const int run = std::min(ind->bit_count - i, static_cast<int>(bits_run));
            put_bits(out.reserve(static_cast<std::size_t>(run)),
                     ind->words + i / bit_words::word_bits, run);
            out.commit(static_cast<std::size_t>(run));
            i += run;
        }
        out.put("\n", 1);
        id = next_id;
        ind = next;
    }
    const int error = out.finish(fp);
    if (error == 0)
        return 0;
    output_was_lost = true;
    LOG_ERROR(
        ("couldn't write output file " + params.outputfile + ": " + std::strerror(error)).c_str());
    return 1;
}

bool output_lost() { return output_was_lost; }
