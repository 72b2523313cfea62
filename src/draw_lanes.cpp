/*
** The passes are written once, over vectors of W lanes (GCC's vector extensions) with R vectors
** per stream, and built once per instruction set by inlining them into a function compiled for
** it. Lane k of vector r of a stream holds the state for the bit r W + k of the current block;
** a block of W R bits done, every lane jumps W R steps ahead. The bits past the last whole block
** take the scalar generator from where lane 0 stands. The vector arithmetic is that of the
** draws made one by one: bits 16 to 30 of the state compared with a flip count, bit 30 for the
** coin of irand(2).
*/
#include "draw_lanes.h"

#include <array>
#include <cstring>

#include "random_draws.h"

namespace draw_lanes {

namespace {

using random_draws::jump;
using random_draws::jump_of;

/*
** Every helper that takes or gives a vector is inlined into a function built for one set, so
** no vector ever crosses a call: the warning about how a call would pass it does not apply.
** The compiler gives it at the end of the unit, so it stays off to the end.
*/
#define LANES_INLINE inline __attribute__((always_inline))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

template <int W> struct vectors;
template <> struct vectors<4> {
    typedef std::uint32_t u __attribute__((vector_size(16)));
    typedef std::int32_t i __attribute__((vector_size(16)));
};
template <> struct vectors<8> {
    typedef std::uint32_t u __attribute__((vector_size(32)));
    typedef std::int32_t i __attribute__((vector_size(32)));
};
template <> struct vectors<16> {
    typedef std::uint32_t u __attribute__((vector_size(64)));
    typedef std::int32_t i __attribute__((vector_size(64)));
};

enum { most_lanes = 64 };

/* The jumps of 1 .. most_lanes steps, as the multipliers and the increments apart. */
struct ahead_table {
    std::array<std::uint32_t, most_lanes> mul{}, add{};
};

constexpr ahead_table make_ahead() {
    ahead_table t;
    for (int k = 0; k < most_lanes; ++k) {
        const jump j = jump_of(static_cast<std::uint64_t>(k) + 1);
        t.mul[k] = j.mul;
        t.add[k] = j.add;
    }
    return t;
}

constexpr ahead_table ahead = make_ahead();

/* One stream of draws in R vectors of W lanes. */
template <int W, int R> struct stream {
    static_assert(W * R <= most_lanes, "the table of jumps is too short");
    typedef typename vectors<W>::u u;
    typedef typename vectors<W>::i i;
    u s[R];

    LANES_INLINE void start(std::uint32_t before) {
        for (int r = 0; r < R; ++r) {
            u mul, add;
            std::memcpy(&mul, ahead.mul.data() + r * W, sizeof mul);
            std::memcpy(&add, ahead.add.data() + r * W, sizeof add);
            s[r] = mul * before + add;
        }
    }
    LANES_INLINE void advance() {
        constexpr jump by = jump_of(W * R);
        for (int r = 0; r < R; ++r)
            s[r] = s[r] * by.mul + by.add;
    }
    /* -1 in the lanes of vector r whose draw is below the count. */
    LANES_INLINE i below(int r, int count) const {
        return reinterpret_cast<i>((s[r] >> random_draws::value_shift) & random_draws::value_mask) <
               count;
    }
    /* -1 in the lanes of vector r whose draw gives irand(2) = 1. */
    LANES_INLINE i coin(int r) const {
        return reinterpret_cast<i>(s[r] << (31 - random_draws::coin_bit)) >> 31;
    }
    /* The state of the bit that lane 0 of vector 0 stands at. */
    LANES_INLINE std::uint32_t first() const { return s[0][0]; }
};

template <class V> LANES_INLINE V load(const int *p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V> LANES_INLINE void store(int *p, const V &v) { std::memcpy(p, &v, sizeof v); }

/* x where the mask is 0, flipped x (0 becomes 1, anything else 0) where it is -1. */
template <class V> LANES_INLINE V flipped_where(const V &x, const V &mask) {
    return x ^ ((x ^ ((x == 0) & 1)) & mask);
}

int flipped(int bit) { return bit == 0 ? 1 : 0; }

/* The pass's fields are copied first: the stores through its pointers could reach it. */
template <int W, int R> LANES_INLINE void pair_lanes(const pair_pass &p) {
    typedef typename vectors<W>::i i;
    const int *const source_a = p.source_a, *const source_b = p.source_b;
    int *const a = p.a, *const b = p.b;
    const int n = p.n, a_below = p.flip_a_below, b_below = p.flip_b_below;
    const bool swaps = p.swaps;
    const int swap_mask = swaps ? -1 : 0;
    stream<W, R> swap, flip_a, flip_b;
    swap.start(p.swap_state);
    flip_a.start(p.flip_a_state);
    flip_b.start(p.flip_b_state);
    int k = 0;
    for (; k + W * R <= n; k += W * R) {
        for (int r = 0; r < R; ++r) {
            const int at = k + r * W;
            i x = load<i>(source_a + at), y = load<i>(source_b + at);
            const i d = (x ^ y) & (swap.coin(r) & swap_mask);
            x ^= d;
            y ^= d;
            store(a + at, flipped_where(x, flip_a.below(r, a_below)));
            store(b + at, flipped_where(y, flip_b.below(r, b_below)));
        }
        swap.advance();
        flip_a.advance();
        flip_b.advance();
    }
    std::uint32_t s = swap.first(), fa = flip_a.first(), fb = flip_b.first();
    for (; k < n; ++k) {
        int x = source_a[k], y = source_b[k];
        if (swaps && random_draws::coin(s)) {
            const int t = x;
            x = y;
            y = t;
        }
        a[k] = random_draws::value(fa) < a_below ? flipped(x) : x;
        b[k] = random_draws::value(fb) < b_below ? flipped(y) : y;
        s = random_draws::step(s);
        fa = random_draws::step(fa);
        fb = random_draws::step(fb);
    }
}

template <int W, int R>
LANES_INLINE void flip_lanes(int *bits, int n, std::uint32_t state, int below) {
    typedef typename vectors<W>::i i;
    stream<W, R> flips;
    flips.start(state);
    int k = 0;
    for (; k + W * R <= n; k += W * R) {
        for (int r = 0; r < R; ++r)
            store(bits + k + r * W,
                  flipped_where(load<i>(bits + k + r * W), flips.below(r, below)));
        flips.advance();
    }
    for (std::uint32_t s = flips.first(); k < n; ++k, s = random_draws::step(s))
        if (random_draws::value(s) < below)
            bits[k] = flipped(bits[k]);
}

template <int W, int R> LANES_INLINE void coin_lanes(int *bits, int n, std::uint32_t state) {
    stream<W, R> coins;
    coins.start(state);
    int k = 0;
    for (; k + W * R <= n; k += W * R) {
        for (int r = 0; r < R; ++r)
            store(bits + k + r * W, coins.coin(r) & 1);
        coins.advance();
    }
    for (std::uint32_t s = coins.first(); k < n; ++k, s = random_draws::step(s))
        bits[k] = random_draws::coin(s) ? 1 : 0;
}

/* One implementation of every pass. */
struct passes {
    void (*pair)(const pair_pass &);
    void (*flips)(int *, int, std::uint32_t, int);
    void (*coins)(int *, int, std::uint32_t);
};

/* The baseline: SSE2 on x86-64, whatever the compiler makes of the vectors elsewhere. */
void pair_plain(const pair_pass &p) { pair_lanes<4, 2>(p); }
void flips_plain(int *b, int n, std::uint32_t s, int below) { flip_lanes<4, 4>(b, n, s, below); }
void coins_plain(int *b, int n, std::uint32_t s) { coin_lanes<4, 4>(b, n, s); }
constexpr passes plain_passes = {pair_plain, flips_plain, coins_plain};

#if defined(__x86_64__)
#define LANES_AVX2 __attribute__((target("avx2")))
#define LANES_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

LANES_AVX2 void pair_avx2(const pair_pass &p) { pair_lanes<8, 1>(p); }
LANES_AVX2 void flips_avx2(int *b, int n, std::uint32_t s, int below) {
    flip_lanes<8, 4>(b, n, s, below);
}
LANES_AVX2 void coins_avx2(int *b, int n, std::uint32_t s) { coin_lanes<8, 4>(b, n, s); }
constexpr passes avx2_passes = {pair_avx2, flips_avx2, coins_avx2};

LANES_AVX512 void pair_avx512(const pair_pass &p) { pair_lanes<16, 2>(p); }
LANES_AVX512 void flips_avx512(int *b, int n, std::uint32_t s, int below) {
    flip_lanes<16, 2>(b, n, s, below);
}
LANES_AVX512 void coins_avx512(int *b, int n, std::uint32_t s) { coin_lanes<16, 2>(b, n, s); }
constexpr passes avx512_passes = {pair_avx512, flips_avx512, coins_avx512};
#endif

/* A set the host does not run falls back to the plain passes, so no call can fault. */
const passes &passes_of(isa set) {
#if defined(__x86_64__)
    if (set == isa_avx512 && host_runs(isa_avx512))
        return avx512_passes;
    if (set == isa_avx2 && host_runs(isa_avx2))
        return avx2_passes;
#endif
    (void)set;
    return plain_passes;
}

} // namespace

const char *isa_name(isa set) {
    switch (set) {
    case isa_avx2:
        return "avx2";
    case isa_avx512:
        return "avx512";
    default:
        return "plain";
    }
}

/* What the processor and the system offer, asked once. */
static bool detect(isa set) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    switch (set) {
    case isa_avx2:
        return __builtin_cpu_supports("avx2");
    case isa_avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    default:
        return true;
    }
#else
    return set == isa_plain;
#endif
}

bool host_runs(isa set) {
    static const std::array<bool, isa_count> runs = {detect(isa_plain), detect(isa_avx2),
                                                     detect(isa_avx512)};
    return set >= 0 && set < isa_count && runs[set];
}

isa chosen_isa() {
    static const isa widest = [] {
        for (int set = isa_count - 1; set > isa_plain; --set)
            if (host_runs(static_cast<isa>(set)))
                return static_cast<isa>(set);
        return isa_plain;
    }();
    return widest;
}

void pass_pair(isa set, const pair_pass &pass) { passes_of(set).pair(pass); }

void flip_bits(isa set, int *bits, int n, std::uint32_t state, int below) {
    passes_of(set).flips(bits, n, state, below);
}

void coin_bits(isa set, int *bits, int n, std::uint32_t state) {
    passes_of(set).coins(bits, n, state);
}

} // namespace draw_lanes
