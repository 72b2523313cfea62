/*
 * Makes generations, initial populations and output files with little more than the work they
 * need, so that their times can serve as floors. All of it works on a population whose table leads
 * from an identity to its individual and whose spare list holds the individuals not in use;
 * reserve must come before any other step. The plain variants go over the data in separate passes,
 * while the fused ones find out first where each operator's random draws begin, then build,
 * evaluate and format one string or pair at a time. Both take identities and random numbers in the
 * same order, so their files can be compared byte for byte. The caller's buffers carry the bytes
 * and arrays from one call to the next, which saves allocating them anew.
 */
#include "floor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bit_words.h"
#include "draw_lanes.h"

namespace floor_bench {

using random_draws::jump;
using random_draws::jump_of;

/* ---------------------------------------------------------------- population */

population::~population() {
    // Only what reserve allocated is in owned. Table and spare merely point at individuals, and
    // one handed in through adopt is not entered in owned, so it is not freed here.
    for (individual *ind : owned) {
        std::free(ind->words);
        std::free(ind);
    }
}

// Restarting first moves the live individuals to spare, so the assignment to table loses none of
// them and the loop allocates only what is lacking for one individual per identity.
void population::reserve(int identities, int bit_count) {
    restart();
    length = bit_count;
    table.assign(static_cast<std::size_t>(identities), nullptr);
    while (spare.size() < table.size()) {
        auto *ind = static_cast<individual *>(std::malloc(sizeof(individual)));
        // Zeroed words matter beyond the first use: evaluate relies on the bits above the string's
        // length being 0. The maximum with 1 keeps a string of no bits from asking for an empty
        // block.
        ind->words = static_cast<std::uint64_t *>(
            std::calloc(static_cast<std::size_t>(std::max(bit_words::count(bit_count), 1)), 8));
        ind->bit_count = bit_count;
        spare.push_back(ind);
        owned.push_back(ind);
    }
    ids.free_ids.reserve(table.size());
}

// The individual that held the identity goes to spare, so id must be live; otherwise a null
// pointer would be handed out later.
void population::adopt(int id, individual *ind) {
    spare.push_back(table[id]);
    table[id] = ind;
}

// Freed identities are reused last in, first out, before the range grows. The order of give_back
// calls therefore decides which identities the next offspring get.
int identity_numbers::take() {
    if (free_ids.empty())
        return ++last;
    const int id = free_ids.back();
    free_ids.pop_back();
    return id;
}

// Giving back the highest identity shrinks the range instead of storing it. With 0 to 3 live,
// giving back 2 and then 3 leaves 2 in free_ids and last at 2, so the next two taken are 2 and 3.
// last is thus an upper bound that need not be live itself, and loops up to it must test each
// entry.
void identity_numbers::give_back(int id) {
    if (id == last)
        --last;
    else
        free_ids.push_back(id);
}

// The individual comes from spare with the bits and objectives of its former use, so the caller
// must overwrite both.
int population::new_identity() {
    const int id = ids.take();
    if (static_cast<std::size_t>(id) >= table.size() || spare.empty())
        throw std::runtime_error("floor population too small");
    table[id] = spare.back();
    spare.pop_back();
    return id;
}

void population::remove(int id) {
    spare.push_back(table[id]);
    table[id] = nullptr;
    ids.give_back(id);
}

/* The leading ones from the first words up, the trailing zeros from the last words down. */
void population::evaluate(int id) {
    individual *ind = table[id];
    const std::uint64_t *w = ind->words;
    const int words = bit_words::count(length);
    int ones = 0, k = 0;
    while (k < words && w[k] == ~std::uint64_t{0})
        ones += 64, ++k;
    if (k < words)
        ones += std::countr_one(w[k]);
    // Starts at minus the number of unused bits in the last word, which the count of zeros from
    // the top then makes up for. For 100 bits in 2 words it starts at -28; if bit 97 is the last
    // one set, the top word adds 30, so zeros is 2 and f2 is 98. An all-zero string gives -28 +
    // 128 = 100 and f2 = 0.
    int zeros = length - 64 * words;
    k = words - 1;
    while (k >= 0 && w[k] == 0)
        zeros += 64, --k;
    if (k >= 0)
        zeros += std::countl_zero(w[k]);
    // Both objectives are to be minimised towards 0: f1 is the length less the leading ones, f2
    // the length less the trailing zeros.
    ind->f1 = length - std::min(ones, length);
    ind->f2 = length - zeros;
}

void population::restart() {
    for (individual *&ind : table) {
        if (ind != nullptr)
            spare.push_back(ind);
        ind = nullptr;
    }
    ids.restart();
}

/* ---------------------------------------------------------------- files */

void read_bytes(const char *path, std::string &bytes) {
    std::FILE *fp = std::fopen(path, "rb");
    if (fp == nullptr)
        throw std::runtime_error(std::string("cannot read ") + path);
    std::fseek(fp, 0, SEEK_END);
    long size = std::ftell(fp);
    std::fseek(fp, 0, SEEK_SET);
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), fp);
    // A read that comes up short leaves just the bytes that arrived, not the padding resize put
    // there.
    bytes.resize(got);
    std::fclose(fp);
}

void write_bytes(const char *path, const std::string &bytes) {
    std::FILE *fp = std::fopen(path, "w");
    if (fp == nullptr)
        throw std::runtime_error(std::string("cannot write ") + path);
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

static const char *skip_space(const char *p, const char *end) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r'))
        ++p;
    return p;
}

// Gives -1 when no digit follows the white space, which also covers a minus sign and the end of
// the bytes; callers can therefore take a negative value as a refusal.
static const char *parse_int(const char *p, const char *end, int &value) {
    p = skip_space(p, end);
    int v = 0;
    const char *start = p;
    while (p < end && *p >= '0' && *p <= '9')
        v = v * 10 + (*p++ - '0');
    value = p == start ? -1 : v;
    return p;
}

// Expects a count, that many identities and then END, parted by white space: "3 4 0 2 END" gives
// 4, 0, 2. A count of 0, a missing number or a missing END is refused, and ids may then be partly
// filled. What follows END is not looked at.
bool parse_ids(const std::string &bytes, std::vector<int> &ids) {
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    int count;
    p = parse_int(p, end, count);
    if (count <= 0)
        return false;
    ids.resize(static_cast<std::size_t>(count));
    for (int &id : ids) {
        p = parse_int(p, end, id);
        if (id < 0)
            return false;
    }
    p = skip_space(p, end);
    return end - p >= 3 && std::memcmp(p, "END", 3) == 0;
}

/* ---------------------------------------------------------------- formatting */

std::size_t format_id(char *out, int value) {
    char digits[12];
    int n = 0;
    // The digits come out lowest first and are reversed below. Testing at the end lets 0 yield one
    // digit; value must not be negative.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return static_cast<std::size_t>(n);
}

// Writes 13 characters: one digit, the point, six decimals and an exponent of three digits, so
// 1234 becomes 1.234000E+003 and 0 becomes 0.000000E+000. Values of up to seven digits are exact;
// further digits would be cut off, not rounded.
std::size_t format_objective(char *out, int value) {
    char digits[12];
    std::size_t n = format_id(digits, value);
    out[0] = digits[0];
    out[1] = '.';
    for (std::size_t i = 1; i < 7; ++i)
        out[i + 1] = i < n ? digits[i] : '0';
    std::memcpy(out + 8, "E+00", 4);
    out[12] = static_cast<char>('0' + (value == 0 ? 0 : n - 1));
    return 13;
}

// Writes straight into the string's storage without a check, so out must already have been resized
// to population_bound. A record takes at most 10 + 13 + 13 + 4 = 40 characters of the 44 allowed
// for it.
static void append_record(std::string &out, std::size_t &used, population &pop, int id) {
    char *p = out.data() + used;
    std::size_t len = format_id(p, id);
    p[len++] = ' ';
    len += format_objective(p + len, static_cast<int>(pop.table[id]->f1));
    p[len++] = ' ';
    len += format_objective(p + len, static_cast<int>(pop.table[id]->f2));
    p[len++] = ' ';
    p[len++] = '\n';
    used += len;
}

/* Room for every record: an identity of at most 10 digits and two objectives of 13. */
static std::size_t population_bound(std::size_t n) { return 32 + n * 44; }

static void format_head(std::string &out, std::size_t &used, std::size_t n) {
    // The head counts values, not records: an identity and two objectives each, so 100 individuals
    // give 300.
    used = format_id(out.data(), static_cast<int>(3 * n));
    out[used++] = '\n';
}

void format_population(population &pop, const std::vector<int> &ids, std::string &out) {
    out.resize(population_bound(ids.size()));
    std::size_t used;
    format_head(out, used, ids.size());
    for (int id : ids)
        append_record(out, used, pop, id);
    std::memcpy(out.data() + used, "END", 3);
    // The string was sized for the longest records; cutting it back keeps the unused room out of
    // the file.
    out.resize(used + 3);
}

/* ---------------------------------------------------------------- generation */

/*
** The sel and arc files, and the archive reduction: every live identity not archived is
** removed, in ascending order, as the store removes them. No sort: a mark per identity does.
** The offspring array gets room for one identity per parent.
*/
static bool read_and_reduce(population &pop, const char *sel, const char *arc,
                            generation_buffers &buf) {
    read_bytes(sel, buf.sel_bytes);
    read_bytes(arc, buf.arc_bytes);
    if (!parse_ids(buf.sel_bytes, buf.parents) || !parse_ids(buf.arc_bytes, buf.archive))
        return false;
    buf.keep.assign(pop.table.size(), 0);
    // The whole archive is checked before anything is removed, so a refusal leaves the population
    // as it was. A repeated identity only sets its mark twice. The range test must come before
    // live, which looks into the table.
    for (int id : buf.archive) {
        if (id > pop.last_identity() || !pop.live(id))
            return false;
        buf.keep[id] = 1;
    }
    // Parents are not checked here: they must be archived too, or their table entries are empty by
    // the time they are copied. Ascending order also fixes the identities the offspring get: with
    // 0 to 3 live and 1 and 3 archived, 0 and then 2 are freed, so the offspring take 2, 0, 4 and
    // so on.
    for (int id = 0; id <= pop.last_identity(); ++id)
        if (pop.live(id) && !buf.keep[id])
            pop.remove(id);
    buf.offspring.resize(buf.parents.size());
    return true;
}

static void write_var(population &pop, const char *var, generation_buffers &buf) {
    format_population(pop, buf.offspring, buf.var_bytes);
    write_bytes(var, buf.var_bytes);
}

static void flip(std::uint64_t *bits, int i) { bits[i / 64] ^= std::uint64_t{1} << (i % 64); }

// Whole words, so a copy also carries the zero bits above the length that evaluate needs.
static std::size_t word_bytes(int length) {
    return sizeof(std::uint64_t) * static_cast<std::size_t>(bit_words::count(length));
}

bool plain_generation(population &pop, lcg &rng, const operators &ops, const char *sel,
                      const char *arc, const char *var, generation_buffers &buf) {
    if (!read_and_reduce(pop, sel, arc, buf))
        return false;
    const int n = static_cast<int>(buf.parents.size());
    const int length = pop.length;
    for (int i = 0; i < n; ++i) {
        const int p = buf.parents[i];
        const int o = pop.new_identity();
        std::memcpy(pop.bits_of(o), pop.bits_of(p), word_bytes(length));
        // An offspring that neither operator touches is not evaluated in this variant, so it needs
        // its parent's objectives.
        pop.table[o]->f1 = pop.table[p]->f1;
        pop.table[o]->f2 = pop.table[p]->f2;
        buf.offspring[i] = o;
    }
    for (int j = 0; j + 1 < n; j += 2) {
        // The decision takes one draw even when the pair is left alone. An odd last offspring has
        // no partner and takes no draw in this pass.
        if (drand_of(rng.next()) > ops.recombination_probability)
            continue;
        std::uint64_t *a = pop.bits_of(buf.offspring[j]);
        std::uint64_t *b = pop.bits_of(buf.offspring[j + 1]);
        if (ops.recombination_type == recombination_one_point) {
            const int point = irand_of(rng.next(), length);
            for (int i = 0; i < point; i += 64) {
                // d holds the bits in which the two strings differ below the point; flipping them
                // in both swaps those bits without a temporary copy.
                const std::uint64_t d = (a[i / 64] ^ b[i / 64]) & bit_words::low_mask(point - i);
                a[i / 64] ^= d;
                b[i / 64] ^= d;
            }
        } else {
            /* The coin toss decides a swap no branch predictor can guess: a mask does it. */
            for (int i = 0; i < length; ++i) {
                // One draw is spent on each bit, also where both strings agree; skipping those
                // would shift every later draw.
                const std::uint64_t coin = irand_of(rng.next(), 2) == 1;
                const std::uint64_t d = (a[i / 64] ^ b[i / 64]) & (coin << (i % 64));
                a[i / 64] ^= d;
                b[i / 64] ^= d;
            }
        }
        pop.evaluate(buf.offspring[j]);
        pop.evaluate(buf.offspring[j + 1]);
    }
    for (int j = 0; j < n; ++j) {
        if (drand_of(rng.next()) > ops.mutation_probability)
            continue;
        std::uint64_t *a = pop.bits_of(buf.offspring[j]);
        if (ops.mutation_type == mutation_one_bit) {
            flip(a, irand_of(rng.next(), length));
        } else {
            const double p = ops.bit_turn_probability;
            for (int i = 0; i < length; ++i)
                if (drand_of(rng.next()) < p)
                    flip(a, i);
        }
        pop.evaluate(buf.offspring[j]);
    }
    write_var(pop, var, buf);
    return true;
}

/*
** The decision draws, and where each operator's draws begin: the state just before its first
** draw. An operator with a draw per bit is jumped over in one step.
*/
static void plan_draws(lcg &rng, const operators &ops, int n, int length, generation_buffers &buf) {
    // Computed once, since each operator with a draw per bit uses up exactly length draws. For two
    // offspring of 100 bits with all such operators on, 3 decisions and 3 jumps stand for 303
    // draws.
    const jump over = jump_of(static_cast<std::uint64_t>(length));
    const int pairs = n / 2;
    buf.cross_on.assign(pairs, 0);
    buf.cross_state.resize(pairs);
    // States are stored only where the flag is set. Elsewhere the entry is zero or left from an
    // earlier generation, so it must be read together with its flag.
    buf.mutate_on.assign(n, 0);
    buf.mutate_state.resize(n);
    std::uint32_t s = rng.state;
    for (int j = 0; j < pairs; ++j) {
        s = random_draws::step(s);
        if (drand_of(random_draws::value(s)) > ops.recombination_probability)
            continue;
        buf.cross_on[j] = 1;
        buf.cross_state[j] = s;
        // A pair shares one toss per bit, so the jump is by length and not twice that.
        s = ops.recombination_type == recombination_one_point ? random_draws::step(s)
                                                              : over.apply(s);
    }
    for (int j = 0; j < n; ++j) {
        s = random_draws::step(s);
        if (drand_of(random_draws::value(s)) > ops.mutation_probability)
            continue;
        buf.mutate_on[j] = 1;
        buf.mutate_state[j] = s;
        s = ops.mutation_type == mutation_one_bit ? random_draws::step(s) : over.apply(s);
    }
    // Leaves the generator where drawing everything in turn would have left it, so the next
    // generation goes on with the same sequence.
    rng.state = s;
}

/* out := the bits below point from low, the rest from high, over the words of length bits. */
static void splice(std::uint64_t *out, const std::uint64_t *low, const std::uint64_t *high,
                   int point, int length) {
    const int words = bit_words::count(length);
    for (int w = 0; w < words; ++w) {
        // For a point of 70, word 0 comes wholly from low, word 1 takes its lowest 6 bits from
        // low, and later words come from high. The outer cases keep low_mask to counts from 1 to
        // 63.
        const std::uint64_t m = point >= 64 * (w + 1) ? ~std::uint64_t{0}
                                : point <= 64 * w     ? 0
                                                      : bit_words::low_mask(point - 64 * w);
        out[w] = (low[w] & m) | (high[w] & ~m);
    }
}

static void fused_one_point_pair(const std::uint64_t *pa, const std::uint64_t *pb,
                                 std::uint64_t *oa, std::uint64_t *ob, int length,
                                 const std::uint32_t *before, const char *on) {
    // Point 0 makes both splices plain copies, which is what a pair without recombination needs.
    // The parents are read again for the second splice, so the offspring must not share their
    // words.
    const int point = on[0] ? irand_of(lcg{before[0]}.next(), length) : 0;
    splice(oa, pb, pa, point, length);
    splice(ob, pa, pb, point, length);
    if (on[1])
        flip(oa, irand_of(lcg{before[1]}.next(), length));
    if (on[2])
        flip(ob, irand_of(lcg{before[2]}.next(), length));
}

/* The last offspring of an odd count belongs to no pair: a copy and its mutation. */
static void fused_single(const std::uint64_t *pa, std::uint64_t *oa, int length,
                         const operators &ops, std::uint32_t before, char on) {
    std::memcpy(oa, pa, word_bytes(length));
    if (!on)
        return;
    if (ops.mutation_type == mutation_one_bit) {
        // The saved state is the one before the operator's first draw, so a fresh generator
        // started from it yields that very draw.
        flip(oa, irand_of(lcg{before}.next(), length));
        return;
    }
    draw_lanes::flip_bits(draw_lanes::chosen_isa(), oa, length, before,
                          random_draws::flip_threshold(ops.bit_turn_probability));
}

bool fused_generation(population &pop, lcg &rng, const operators &ops, const char *sel,
                      const char *arc, const char *var, generation_buffers &buf) {
    if (!read_and_reduce(pop, sel, arc, buf))
        return false;
    const int n = static_cast<int>(buf.parents.size());
    const int length = pop.length;
    const int below = random_draws::flip_threshold(ops.bit_turn_probability);
    // All identities are taken before any string is built, in the order of the parents, as the
    // plain variant does; the new individuals come from spare and so never coincide with a live
    // parent.
    for (int i = 0; i < n; ++i)
        buf.offspring[i] = pop.new_identity();
    plan_draws(rng, ops, n, length, buf);

    std::string &out = buf.var_bytes;
    out.resize(population_bound(buf.offspring.size()));
    std::size_t used;
    format_head(out, used, buf.offspring.size());
    for (int j = 0; j + 1 < n; j += 2) {
        const int a = buf.offspring[j], b = buf.offspring[j + 1];
        const std::uint32_t before[3] = {buf.cross_state[j / 2], buf.mutate_state[j],
                                         buf.mutate_state[j + 1]};
        const char on[3] = {buf.cross_on[j / 2], buf.mutate_on[j], buf.mutate_on[j + 1]};
        const std::uint64_t *pa = pop.bits_of(buf.parents[j]);
        const std::uint64_t *pb = pop.bits_of(buf.parents[j + 1]);
        // The recombination type alone picks the path: one-point pairs get single flipped bits as
        // their mutation, the others a threshold for flips per bit, with 0 for an offspring that
        // is not to be mutated.
        if (ops.recombination_type == recombination_one_point)
            fused_one_point_pair(pa, pb, pop.bits_of(a), pop.bits_of(b), length, before, on);
        else
            draw_lanes::pass_pair(draw_lanes::chosen_isa(),
                                  {pa, pb, pop.bits_of(a), pop.bits_of(b), length, on[0] != 0,
                                   before[0], before[1], before[2], on[1] ? below : 0,
                                   on[2] ? below : 0});
        // Every offspring is evaluated here, even an unchanged copy, so no objectives are carried
        // over from the parents. Its record is added at once, in the order of the offspring array.
        pop.evaluate(a);
        pop.evaluate(b);
        append_record(out, used, pop, a);
        append_record(out, used, pop, b);
    }
    if (n % 2 == 1) {
        const int a = buf.offspring[n - 1];
        fused_single(pop.bits_of(buf.parents[n - 1]), pop.bits_of(a), length, ops,
                     buf.mutate_state[n - 1], buf.mutate_on[n - 1]);
        pop.evaluate(a);
        append_record(out, used, pop, a);
    }
    std::memcpy(out.data() + used, "END", 3);
    out.resize(used + 3);
    write_bytes(var, out);
    return true;
}

/* ---------------------------------------------------------------- initialisation */

/* The seed is the second word of the local parameter file. */
static std::uint32_t read_seed(const char *parameters, std::string &bytes) {
    read_bytes(parameters, bytes);
    const char *p = bytes.c_str();
    p = std::strstr(p, "seed");
    if (p == nullptr)
        throw std::runtime_error("no seed");
    // Skips the four letters of the word; strtoul passes over the white space after it and stops
    // at the first character that is no digit.
    return static_cast<std::uint32_t>(std::strtoul(p + 4, nullptr, 10));
}

// Emptying the population first makes repeated calls possible: without it a second call would find
// the table full and new_identity would throw.
static void start_initialisation(population &pop, int alpha, std::vector<int> &ids) {
    pop.restart();
    ids.resize(static_cast<std::size_t>(alpha));
    for (int i = 0; i < alpha; ++i)
        ids[i] = pop.new_identity();
}

void plain_initialisation(population &pop, int alpha, const char *parameters, const char *ini,
                          initialisation_buffers &buf) {
    // The seed is read anew in each call, so repeated calls on the same file make the same
    // strings.
    lcg rng{read_seed(parameters, buf.param_bytes)};
    start_initialisation(pop, alpha, buf.ids);
    for (int id : buf.ids) {
        std::uint64_t *b = pop.bits_of(id);
        // The loop below can only set bits, and a reused individual still holds its former string.
        // Clearing whole words also zeroes the bits above the length.
        std::memset(b, 0, word_bytes(pop.length));
        for (int i = 0; i < pop.length; ++i)
            b[i / 64] |= static_cast<std::uint64_t>(irand_of(rng.next(), 2)) << (i % 64);
        pop.evaluate(id);
    }
    format_population(pop, buf.ids, buf.ini_bytes);
    write_bytes(ini, buf.ini_bytes);
}

void fused_initialisation(population &pop, int alpha, const char *parameters, const char *ini,
                          initialisation_buffers &buf) {
    std::uint32_t state = read_seed(parameters, buf.param_bytes);
    const jump over = jump_of(static_cast<std::uint64_t>(pop.length));
    start_initialisation(pop, alpha, buf.ids);
    std::string &ini_bytes = buf.ini_bytes;
    ini_bytes.resize(population_bound(buf.ids.size()));
    std::size_t used;
    format_head(ini_bytes, used, buf.ids.size());
    /* The strings are one run of draws: each starts where the one before it ends. */
    for (int id : buf.ids) {
        // Must run before the jump, which moves state on by one draw per bit: with 100 bits the
        // third string starts 200 draws after the seed.
        draw_lanes::coin_bits(draw_lanes::chosen_isa(), pop.bits_of(id), pop.length, state);
        state = over.apply(state);
        pop.evaluate(id);
        append_record(ini_bytes, used, pop, id);
    }
    std::memcpy(ini_bytes.data() + used, "END", 3);
    ini_bytes.resize(used + 3);
    write_bytes(ini, ini_bytes);
}

/* ---------------------------------------------------------------- output */

static std::size_t format_count(char *out, int count) {
    std::size_t len = format_id(out, count);
    out[len++] = '.';
    out[len++] = '0';
    return len;
}

// Lists the live individuals by ascending identity, each with its leading ones, its trailing zeros
// and its bits from bit 0 up. Identity 5 with the string 1100 gives "5 2.0 2.0 1100". An empty
// population gives an empty string.
void format_output(population &pop, std::string &out) {
    std::size_t bound = 0;
    for (int id = 0; id <= pop.last_identity(); ++id)
        if (pop.live(id))
            bound += 40 + static_cast<std::size_t>(pop.length);
    out.resize(bound);
    std::size_t used = 0;
    for (int id = 0; id <= pop.last_identity(); ++id) {
        if (!pop.live(id))
            continue;
        char *p = out.data() + used;
        std::size_t len = format_id(p, id);
        p[len++] = ' ';
        // Undoes the subtraction evaluate made, turning the objective back into the count itself.
        len += format_count(p + len, pop.length - static_cast<int>(pop.table[id]->f1));
        p[len++] = ' ';
        len += format_count(p + len, pop.length - static_cast<int>(pop.table[id]->f2));
        p[len++] = ' ';
        const std::uint64_t *b = pop.bits_of(id);
        for (int i = 0; i < pop.length; ++i)
            p[len++] = static_cast<char>('0' + ((b[i / 64] >> (i % 64)) & 1));
        p[len++] = '\n';
        used += len;
    }
    out.resize(used);
}

} // namespace floor_bench
