/*
** The passes are written once, over vectors of W lanes (GCC's vector extensions), and built once
** per instruction set by inlining them into a function compiled for it. A block of a stream
** covers W R bits, whole words: lane k holds the R bits k R .. k R + R - 1 of the block, so once
** each lane has gathered its R bits, narrowing the lanes to R bits each lays the block out as
** its words. A lane keeps only the state before its first bit; the state of its bit r is one
** jump of r steps from there, so no step waits for the one before. A block done, every lane
** jumps W R steps ahead. The last block may run past the string's end: those draws are made
** but their bits are masked off. The vector arithmetic is that of the draws made one by one:
** bits 16 to 30 of the state compared with a flip count, bit 30 for the coin of irand(2).
*/
#include "draw_lanes.h"

#include <array>
#include <cstring>

#include "bit_words.h"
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

/* W lanes of R bits each: the bytes of one block, lane 0 first. */
template <int W, int R> struct narrow;
template <> struct narrow<4, 16> { typedef std::uint16_t v __attribute__((vector_size(8))); };
template <> struct narrow<8, 8> { typedef std::uint8_t v __attribute__((vector_size(8))); };
template <> struct narrow<8, 16> { typedef std::uint16_t v __attribute__((vector_size(16))); };
template <> struct narrow<16, 8> { typedef std::uint8_t v __attribute__((vector_size(16))); };

/* The jumps a stream of W lanes of R bits makes, as multipliers and increments apart. */
template <int W, int R> struct layout {
    static_assert(W * R % bit_words::word_bits == 0, "a block is whole words");
    static constexpr int bits = W * R;
    static constexpr int words = bits / bit_words::word_bits;
    /* From before the string to lane k's first bit: k R + 1 steps. */
    std::array<std::uint32_t, W> start_mul{}, start_add{};
    /* From a lane's first bit to its bit r: r steps. */
    std::array<std::uint32_t, R> bit_mul{}, bit_add{};
    jump by = jump_of(bits);

    constexpr layout() {
        for (int k = 0; k < W; ++k) {
            const jump j = jump_of(static_cast<std::uint64_t>(k) * R + 1);
            start_mul[k] = j.mul;
            start_add[k] = j.add;
        }
        for (int r = 0; r < R; ++r) {
            const jump j = jump_of(static_cast<std::uint64_t>(r));
            bit_mul[r] = j.mul;
            bit_add[r] = j.add;
        }
    }
};

template <int W, int R> inline constexpr layout<W, R> layout_of{};

/* One stream of draws: the states of each lane's first bit of the current block. */
template <int W, int R> struct stream {
    typedef typename vectors<W>::u u;
    typedef typename vectors<W>::i i;
    static constexpr const layout<W, R> &l = layout_of<W, R>;
    u first;

    LANES_INLINE void start(std::uint32_t before) {
        u mul, add;
        std::memcpy(&mul, l.start_mul.data(), sizeof mul);
        std::memcpy(&add, l.start_add.data(), sizeof add);
        first = mul * before + add;
    }
    LANES_INLINE void advance() { first = first * l.by.mul + l.by.add; }

    /* The block's bits, as words: where the draw gives irand(2) = 1, or where it is below count. */
    template <bool Coin> LANES_INLINE void block(std::uint64_t *out, int count) const {
        u gathered = {};
        for (int r = 0; r < R; ++r) {
            const u s = first * l.bit_mul[r] + l.bit_add[r];
            u bit;
            if constexpr (Coin)
                bit = (s >> random_draws::coin_bit) & 1u;
            else
                bit = reinterpret_cast<u>(reinterpret_cast<i>((s >> random_draws::value_shift) &
                                                              random_draws::value_mask) < count) &
                      1u;
            gathered |= bit << r;
        }
        const typename narrow<W, R>::v bytes =
            __builtin_convertvector(gathered, typename narrow<W, R>::v);
        static_assert(sizeof bytes == layout<W, R>::words * sizeof(std::uint64_t));
        std::memcpy(out, &bytes, sizeof bytes);
    }
    LANES_INLINE void coins(std::uint64_t *out) const { block<true>(out, 0); }
    LANES_INLINE void below(std::uint64_t *out, int count) const { block<false>(out, count); }
};

/* What the word at of a string of n bits keeps of a block's bits: all but past the end. */
LANES_INLINE std::uint64_t valid_bits(int at, int words, int n) {
    return at == words - 1 ? bit_words::last_mask(n) : ~std::uint64_t{0};
}

/* The pass's fields are copied first: the stores through its pointers could reach it. */
template <int W, int R> LANES_INLINE void pair_lanes(const pair_pass &p) {
    constexpr int block_words = layout<W, R>::words;
    const std::uint64_t *const source_a = p.source_a, *const source_b = p.source_b;
    std::uint64_t *const a = p.a, *const b = p.b;
    const int n = p.n, a_below = p.flip_a_below, b_below = p.flip_b_below;
    const bool swaps = p.swaps, flips_a = a_below > 0, flips_b = b_below > 0;
    const int words = bit_words::count(n);
    stream<W, R> swap, flip_a, flip_b;
    swap.start(p.swap_state);
    flip_a.start(p.flip_a_state);
    flip_b.start(p.flip_b_state);
    for (int w = 0; w < words; w += block_words) {
        std::uint64_t s[block_words] = {}, fa[block_words] = {}, fb[block_words] = {};
        if (swaps)
            swap.coins(s);
        if (flips_a)
            flip_a.below(fa, a_below);
        if (flips_b)
            flip_b.below(fb, b_below);
        swap.advance();
        flip_a.advance();
        flip_b.advance();
        for (int j = 0; j < block_words && w + j < words; ++j) {
            const int at = w + j;
            const std::uint64_t valid = valid_bits(at, words, n);
            const std::uint64_t x = source_a[at], y = source_b[at];
            const std::uint64_t d = (x ^ y) & s[j] & valid;
            a[at] = x ^ d ^ (fa[j] & valid);
            b[at] = y ^ d ^ (fb[j] & valid);
        }
    }
}

template <int W, int R>
LANES_INLINE void flip_lanes(std::uint64_t *bits, int n, std::uint32_t state, int below) {
    constexpr int block_words = layout<W, R>::words;
    if (below <= 0)
        return;
    const int words = bit_words::count(n);
    stream<W, R> flips;
    flips.start(state);
    for (int w = 0; w < words; w += block_words) {
        std::uint64_t f[block_words];
        flips.below(f, below);
        flips.advance();
        for (int j = 0; j < block_words && w + j < words; ++j)
            bits[w + j] ^= f[j] & valid_bits(w + j, words, n);
    }
}

template <int W, int R>
LANES_INLINE void coin_lanes(std::uint64_t *bits, int n, std::uint32_t state) {
    constexpr int block_words = layout<W, R>::words;
    const int words = bit_words::count(n);
    stream<W, R> coins;
    coins.start(state);
    for (int w = 0; w < words; w += block_words) {
        std::uint64_t c[block_words];
        coins.coins(c);
        coins.advance();
        for (int j = 0; j < block_words && w + j < words; ++j)
            bits[w + j] = c[j] & valid_bits(w + j, words, n);
    }
}

/* One implementation of every pass. */
struct passes {
    void (*pair)(const pair_pass &);
    void (*flips)(std::uint64_t *, int, std::uint32_t, int);
    void (*coins)(std::uint64_t *, int, std::uint32_t);
};

/* The baseline: SSE2 on x86-64, whatever the compiler makes of the vectors elsewhere. */
void pair_plain(const pair_pass &p) { pair_lanes<4, 16>(p); }
void flips_plain(std::uint64_t *b, int n, std::uint32_t s, int below) {
    flip_lanes<4, 16>(b, n, s, below);
}
void coins_plain(std::uint64_t *b, int n, std::uint32_t s) { coin_lanes<4, 16>(b, n, s); }
constexpr passes plain_passes = {pair_plain, flips_plain, coins_plain};

#if defined(__x86_64__)
#define LANES_AVX2 __attribute__((target("avx2")))
#define LANES_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

LANES_AVX2 void pair_avx2(const pair_pass &p) { pair_lanes<8, 8>(p); }
LANES_AVX2 void flips_avx2(std::uint64_t *b, int n, std::uint32_t s, int below) {
    flip_lanes<8, 8>(b, n, s, below);
}
LANES_AVX2 void coins_avx2(std::uint64_t *b, int n, std::uint32_t s) { coin_lanes<8, 8>(b, n, s); }
constexpr passes avx2_passes = {pair_avx2, flips_avx2, coins_avx2};

LANES_AVX512 void pair_avx512(const pair_pass &p) { pair_lanes<16, 8>(p); }
LANES_AVX512 void flips_avx512(std::uint64_t *b, int n, std::uint32_t s, int below) {
    flip_lanes<16, 8>(b, n, s, below);
}
LANES_AVX512 void coins_avx512(std::uint64_t *b, int n, std::uint32_t s) {
    coin_lanes<16, 8>(b, n, s);
}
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

void flip_bits(isa set, std::uint64_t *bits, int n, std::uint32_t state, int below) {
    passes_of(set).flips(bits, n, state, below);
}

void coin_bits(isa set, std::uint64_t *bits, int n, std::uint32_t state) {
    passes_of(set).coins(bits, n, state);
}

} // namespace draw_lanes
