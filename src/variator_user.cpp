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
#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    random_state = random_state * 214013u + 2531011u;
    return static_cast<int>((random_state >> 16) & 0x7FFF);
}

/* The arithmetic of irand and drand on a value of the generator. */
static int scaled_int(int r, int n) {
    return static_cast<int>(r * static_cast<double>(n) / 32768.0);
}
static double scaled_real(int r, double x) { return r * x / 32768.0; }

int irand(int n) { return scaled_int(next_random(), n); }

double drand(double x) { return scaled_real(next_random(), x); }

/* k steps of the generator at once: state -> mul * state + add. */
struct lcg_jump {
    std::uint32_t mul, add;
};

static constexpr lcg_jump jump_of(int k) {
    lcg_jump j{1u, 0u};
    for (int i = 0; i < k; ++i)
        j = {j.mul * 214013u, j.add * 214013u + 2531011u};
    return j;
}

enum { lanes = 8 };

/*
** The next count values of the generator, exactly as count calls of next_random would give
** them, for the operators that draw once per bit. Each step waits for the one before; eight
** lanes, each eight steps ahead of itself, overlap them, which shortens every generation and
** initialisation that draws per bit.
*/
static void next_randoms(int *values, int count) {
    static constexpr lcg_jump ahead[lanes] = {jump_of(1), jump_of(2), jump_of(3), jump_of(4),
                                              jump_of(5), jump_of(6), jump_of(7), jump_of(8)};
    std::uint32_t lane[lanes];
    for (int k = 0; k < lanes; ++k)
        lane[k] = ahead[k].mul * random_state + ahead[k].add;
    std::uint32_t last = random_state;
    int i = 0;
    for (; i + lanes <= count; i += lanes) {
        for (int k = 0; k < lanes; ++k)
            values[i + k] = static_cast<int>((lane[k] >> 16) & 0x7FFF);
        last = lane[lanes - 1];
        for (int k = 0; k < lanes; ++k)
            lane[k] = ahead[lanes - 1].mul * lane[k] + ahead[lanes - 1].add;
    }
    for (int k = 0; i < count; ++i, ++k) {
        values[i] = static_cast<int>((lane[k] >> 16) & 0x7FFF);
        last = lane[k];
    }
    random_state = last;
}

/*
** Operators that draw once per bit take their draws in blocks of this many: a block lives on
** the stack and in the first-level cache, and is long enough that the lanes' start is spread
** over many draws.
*/
enum { draw_block = 256 };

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
    release_bytes(ind->bits);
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
    owned_array<int> scratch;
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
        /* Spares are records no longer in use, long out of the caches: the one taken eight
           copies later is fetched now, so that its read does not wait for memory. */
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
    /* One cell at least, so that an empty string is not mistaken for a failed allocation. */
    std::size_t cells = static_cast<std::size_t>(std::max(bit_count, 1));
    ind->bits = static_cast<int *>(allocate_bytes(cells * sizeof(int)));
    if (ind->bits == nullptr) {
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
    int draws[draw_block];
    for (int i = 0; i < params.length; i += draw_block) {
        const int count = std::min(params.length - i, static_cast<int>(draw_block));
        next_randoms(draws, count);
        for (int k = 0; k < count; ++k)
            ind->bits[i + k] = scaled_int(draws[k], 2);
    }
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
    std::copy(source->bits, source->bits + source->bit_count, copy->bits);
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

/* Both scans are bounded by the individual's own bits; both results count from length. */
int eval_f1(const individual *ind) {
    CHECK(ind != NULL);
    int i = 0;
    while (i < ind->bit_count && ind->bits[i] == 1)
        ++i;
    return params.length - i;
}

int eval_f2(const individual *ind) {
    CHECK(ind != NULL);
    int i = ind->bit_count - 1;
    while (i >= 0 && ind->bits[i] == 0)
        --i;
    return params.length - (ind->bit_count - 1 - i);
}

double get_objective_value(int identity, int i) {
    CHECK_AS(0 <= i && i < dimension(), "0 <= i && i < dimension");
    const individual *ind = get_individual(identity);
    if (ind == nullptr)
        return -1.0;
    return i == 0 ? ind->f1 : ind->f2;
}

/* ---------------------------------------------------------------- variation */

static int flipped(int bit) { return bit == 0 ? 1 : 0; }

/*
** Only the bits that both have are exchanged: after a restart with another length, a pair can
** hold one individual of each length. With equal lengths it is the count of b.
*/
static int common_bits(const individual *a, const individual *b) {
    return std::min(a->bit_count, b->bit_count);
}

/*
** Both crossovers exchange bits in place and need no scratch space. Each still asks for a
** scratch copy's worth of memory first, so that a crossover fails as it always has when memory
** runs out: logged, before any draw, with both strings as they were. Within a variate the
** space is kept for the next pair, which spares an allocation per pair.
*/
static bool scratch_available(int n) {
    const std::size_t cells = static_cast<std::size_t>(std::max(n, 1));
    variation_keeper *keeper = variation_keeper::active;
    if (keeper != nullptr && keeper->scratch_cells >= cells)
        return true;
    owned_array<int> scratch = allocate_array<int>(cells);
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

int one_point_crossover(individual *a, individual *b) {
    const int n = common_bits(a, b);
    if (!scratch_available(n))
        return 1;
    const int point = irand(n);
    std::swap_ranges(a->bits, a->bits + point, b->bits);
    evaluate(a);
    evaluate(b);
    return 0;
}

/* The swap is branch-free: its condition is a coin toss, which no branch predictor can guess. */
int uniform_crossover(individual *a, individual *b) {
    const int n = common_bits(a, b);
    if (!scratch_available(n))
        return 1;
    int draws[draw_block];
    for (int i = 0; i < n; i += draw_block) {
        const int count = std::min(n - i, static_cast<int>(draw_block));
        next_randoms(draws, count);
        int *x = a->bits + i;
        int *y = b->bits + i;
        for (int k = 0; k < count; ++k) {
            const int mask = -static_cast<int>(scaled_int(draws[k], 2) == 1);
            const int diff = (x[k] ^ y[k]) & mask;
            x[k] ^= diff;
            y[k] ^= diff;
        }
    }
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
        ind->bits[k] = flipped(ind->bits[k]);
    evaluate(ind);
    return 0;
}

int independent_bit_mutation(individual *ind) {
    if (ind == nullptr)
        return 1;
    const double p = params.bit_turn_probability;
    int draws[draw_block];
    for (int i = 0; i < ind->bit_count; i += draw_block) {
        const int count = std::min(ind->bit_count - i, static_cast<int>(draw_block));
        next_randoms(draws, count);
        int *bits = ind->bits + i;
        for (int k = 0; k < count; ++k)
            if (scaled_real(draws[k], 1.0) < p)
                bits[k] = flipped(bits[k]);
    }
    evaluate(ind);
    return 0;
}

static int recombine(individual *a, individual *b) {
    switch (params.recombination_type) {
    case 0:
        return 0;
    case 1:
        return one_point_crossover(a, b);
    case 2:
        return uniform_crossover(a, b);
    default:
        return 1;
    }
}

static int mutate(individual *ind) {
    switch (params.mutation_type) {
    case 0:
        return 0;
    case 1:
        return one_bit_mutation(ind);
    case 2:
        return independent_bit_mutation(ind);
    default:
        return 1;
    }
}

/* The bits of the copies first to last - 1, from their parents. */
static void fill_copies(const int *parents, const int *offspring, int first, int last) {
    for (int i = first; i < last; ++i)
        fill_copy(get_individual(parents[i]), get_individual(offspring[i]));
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
** Every pair and every offspring takes its decision draw, whatever the operator type, and is
** acted on when the draw is at most the probability.
**
** The copies are allocated and stored in parent order, with the identities, allocations and
** failures that copying one after the other gives. When every parent is an individual that
** was live before, their bits are copied a pair at a time just before the pair's crossover, so
** that the crossover finds both in cache: with many copies they no longer fit, and a separate
** pass read every bit from memory twice. Parents never change during a variation, so a late
** copy reads the bits an early one would have. Otherwise each copy is made whole at once, from
** the individual its parent names at that moment. Whatever fails, every copy in the population
** is whole when variation returns.
*/
int variation(const int *parents, int *offspring) {
    const int count = mu();
    const bool late = parents_live_before_copying(parents, count);
    for (int i = 0; i < count; ++i) {
        /* The parents' records, which give the lengths, are as cold as the spares. */
        if (i + prefetch_ahead < count)
            __builtin_prefetch(get_individual(parents[i + prefetch_ahead]));
        const individual *parent = get_individual(parents[i]);
        offspring[i] = add_individual(late ? unfilled_copy(parent) : copy_individual(parent));
        if (offspring[i] == -1) {
            if (late)
                fill_copies(parents, offspring, 0, i);
            LOG_ERROR("copying + adding failed");
            return 1;
        }
    }
    const int paired = count % 2 == 0 ? count : count - 1;
    for (int j = 0; j < paired; j += 2) {
        if (late)
            fill_copies(parents, offspring, j, j + 2);
        if (drand(1.0) > params.recombination_probability)
            continue;
        if (recombine(get_individual(offspring[j]), get_individual(offspring[j + 1])) != 0) {
            if (late)
                fill_copies(parents, offspring, j + 2, count);
            LOG_ERROR("recombination failed!");
            return 1;
        }
    }
    if (late)
        fill_copies(parents, offspring, paired, count);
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
** The characters of n bits (each 0 or 1), while the bits of the next line are fetched ahead, a
** cache line a step. Each individual's bits are a block of their own, and the hardware
** prefetcher, which stops at page boundaries, met each block cold; the fetch is
** non-temporal, since these bits are read once and would otherwise push the output buffer
** and the kernel's page cache work out of the caches. Where SSE2 is at hand, two saturating
** packs make sixteen characters at once, where the compiler's own narrowing took many
** shuffles.
*/
static void put_bits(char *out, const int *bits, int n, const int *next, int next_n) {
    enum { line = 16 };
    int k = 0;
    for (; k + line <= n; k += line) {
        if (k < next_n)
            __builtin_prefetch(next + k, 0, 0);
#if defined(__SSE2__)
        const __m128i *b = reinterpret_cast<const __m128i *>(bits + k);
        const __m128i low = _mm_packs_epi32(_mm_loadu_si128(b), _mm_loadu_si128(b + 1));
        const __m128i high = _mm_packs_epi32(_mm_loadu_si128(b + 2), _mm_loadu_si128(b + 3));
        const __m128i text = _mm_add_epi8(_mm_packs_epi16(low, high), _mm_set1_epi8('0'));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), text);
#else
        for (int j = 0; j < line; ++j)
            out[k + j] = static_cast<char>('0' + bits[k + j]);
#endif
    }
    for (; k < n; ++k)
        out[k] = static_cast<char>('0' + bits[k]);
}

/*
** The bits of a line are formatted in runs of this many characters, so that a run always fits
** the output buffer however long the string, and the prefetch of the next line's bits keeps
** pace with the characters written.
*/
enum { bits_run = 4096 };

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
            const int ahead_n = next != nullptr ? std::min(next->bit_count - i, run) : 0;
            const int *ahead = ahead_n > 0 ? next->bits + i : nullptr;
            put_bits(out.reserve(static_cast<std::size_t>(run)), ind->bits + i, run, ahead,
                     ahead_n);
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
