// Convolution kernel bodies written once over a vector type, for the
// instruction-set files simd/conv_<family>_<isa>.cpp. Include only from those
// files: everything here has internal linkage, so each file gets its own copy
// compiled with its own flags.
//
// A vector type O supplies the lane count and load / store / broadcast /
// multiply-accumulate / activation on one register. Sse4 multiplies and then
// adds (two roundings); Avx8 uses one fused multiply-add. A block of B output
// channels is NV registers of O (B = O::kLanes * NV).
//
// Blocked weights are [block][y][x][i][o within block]. Blocks start at 0, B,
// 2B, ...; a block that would run past oc (and is not the first) starts at
// oc - B, and its packed block holds exactly those channels. With oc < B the
// single block's weights are zero beyond oc; its extra lanes are stored too
// and land in the next pixel, which is written later - except for the very
// last pixel of the tensor, where only the oc valid lanes are stored. The
// pointwise kernels work in single vectors (columns, below) and store only
// lanes that hold channels.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/numeric.h"
#include "libTavroAI/simd/fused_activation_x86.h"

// Loops over the NV registers of a block are unrolled so that the
// accumulators stay in registers.
#define TAVRO_UNROLL _Pragma("GCC unroll 4")

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

struct Sse4 {
    using V = __m128;
    static constexpr int kLanes = 4;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V set1(float x) { return _mm_set1_ps(x); }
    static V zero() { return _mm_setzero_ps(); }
    static V madd(V a, V b, V acc) { return _mm_add_ps(_mm_mul_ps(a, b), acc); }
    static V act(V v, const FusedActivation& f) { return fused_act4(v, f); }
    static float hsum(V v) {
        const __m128 hi = _mm_movehl_ps(v, v);
        const __m128 s = _mm_add_ps(v, hi);
        return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
    }
};

#if defined(__AVX2__) && defined(__FMA__)
struct Avx8 {
    using V = __m256;
    static constexpr int kLanes = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    static V zero() { return _mm256_setzero_ps(); }
    static V madd(V a, V b, V acc) { return _mm256_fmadd_ps(a, b, acc); }
    static V act(V v, const FusedActivation& f) { return fused_act8(v, f); }
    static float hsum(V v) {
        return Sse4::hsum(_mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
    }
};
#endif

// Output-channel block arithmetic of one layer.
template <int B>
struct Blocks {
    explicit Blocks(int32_t oc_) : oc(oc_), count(oc_ > 0 ? (oc_ + B - 1) / B : 0) {}
    // First channel of block b (the last-block rule).
    int32_t start(int32_t b) const { return (b > 0 && b * B + B > oc) ? oc - B : b * B; }
    // Lanes to store for the pixel `pixel` of `pixels`: all B, except on the
    // last pixel of a layer narrower than the block.
    int valid(int64_t pixel, int64_t pixels) const { return (oc < B && pixel + 1 == pixels) ? oc : B; }
    int32_t oc;
    int32_t count;
};

template <class O, int NV>
inline void load_bias(typename O::V (&acc)[NV], const float* bias) {
    TAVRO_UNROLL
    for (int v = 0; v < NV; ++v) acc[v] = O::load(bias + v * O::kLanes);
}

// Applies the activation and stores `valid` of the block's lanes at dst.
template <class O, int NV>
inline void store_block(float* dst, const typename O::V (&acc)[NV], const FusedActivation& act, int valid) {
    constexpr int B = O::kLanes * NV;
    if (valid >= B) {
        TAVRO_UNROLL
        for (int v = 0; v < NV; ++v) O::store(dst + v * O::kLanes, O::act(acc[v], act));
        return;
    }
    alignas(32) float tmp[B];
    TAVRO_UNROLL
    for (int v = 0; v < NV; ++v) O::store(tmp + v * O::kLanes, O::act(acc[v], act));
    for (int j = 0; j < valid; ++j) dst[j] = tmp[j];
}

// Accumulators of a 4-pixel block, all starting at the block's bias.
template <class O, int NV>
inline void start_group(typename O::V (&acc0)[NV], typename O::V (&acc1)[NV], typename O::V (&acc2)[NV],
                        typename O::V (&acc3)[NV], const float* bias) {
    load_bias<O, NV>(acc0, bias);
    TAVRO_UNROLL
    for (int v = 0; v < NV; ++v) acc1[v] = acc2[v] = acc3[v] = acc0[v];
}

// Stores a 4-pixel block: pixel p at d + p * oc, `pixel` being the index of
// the first of them among `pixels`.
template <class O, int NV, int B>
inline void store_group(float* d, int64_t oc, const typename O::V (&acc0)[NV], const typename O::V (&acc1)[NV],
                        const typename O::V (&acc2)[NV], const typename O::V (&acc3)[NV],
                        const FusedActivation& act, const Blocks<B>& blocks, int64_t pixel, int64_t pixels) {
    store_block<O, NV>(d, acc0, act, blocks.valid(pixel, pixels));
    store_block<O, NV>(d + oc, acc1, act, blocks.valid(pixel + 1, pixels));
    store_block<O, NV>(d + 2 * oc, acc2, act, blocks.valid(pixel + 2, pixels));
    store_block<O, NV>(d + 3 * oc, acc3, act, blocks.valid(pixel + 3, pixels));
}

// The 4-pixel register block: tap j of the run adds input s<p>[j] times the
// packed weights of tap j (B floats at w + j * B) to pixel p's accumulators;
// one weight load serves the 4 pixels, one broadcast the whole block.
template <class O, int NV>
inline void accumulate_run(typename O::V (&acc0)[NV], typename O::V (&acc1)[NV], typename O::V (&acc2)[NV],
                           typename O::V (&acc3)[NV], const float* s0, const float* s1, const float* s2,
                           const float* s3, const float* w, int64_t n) {
    using V = typename O::V;
    constexpr int B = O::kLanes * NV;
    for (int64_t j = 0; j < n; ++j, w += B) {
        const V x0 = O::set1(s0[j]);
        const V x1 = O::set1(s1[j]);
        const V x2 = O::set1(s2[j]);
        const V x3 = O::set1(s3[j]);
        // One weight register at a time keeps the 4-lane form within the 16
        // registers (8 accumulators, 4 broadcasts, a weight and a product).
        TAVRO_UNROLL
        for (int v = 0; v < NV; ++v) {
            const V wv = O::load(w + v * O::kLanes);
            acc0[v] = O::madd(x0, wv, acc0[v]);
            acc1[v] = O::madd(x1, wv, acc1[v]);
            acc2[v] = O::madd(x2, wv, acc2[v]);
            acc3[v] = O::madd(x3, wv, acc3[v]);
        }
    }
}

// A single pixel's block: tap j adds s[j] times the packed weights of tap j.
template <class O, int NV>
inline void accumulate_one(typename O::V (&acc)[NV], const float* s, const float* w, int64_t n) {
    constexpr int B = O::kLanes * NV;
    for (int64_t j = 0; j < n; ++j, w += B) {
        const typename O::V x = O::set1(s[j]);
        TAVRO_UNROLL
        for (int v = 0; v < NV; ++v) acc[v] = O::madd(x, O::load(w + v * O::kLanes), acc[v]);
    }
}

// ---------------------------------------------------------------------------
// Pointwise: 1 x 1, strides 1, no padding; output pixel k reads input pixel k.
//
// Columns. The work is cut into columns of one vector (L output channels)
// each, whose weights are the matching L lanes of a packed block (B floats
// apart per input channel). Whole blocks give NV columns each. The last
// block, moved back to end at oc, gives only the columns that hold a channel
// no earlier block covers: with oc = 40 on B = 16 the last block holds
// channels 24..39 and only its upper vector (32..39) is computed. A column is
// the same chain of multiply-adds as those lanes of the whole block, so every
// value is the one the whole last block would give; channels two columns
// share (12..15 with oc = 20) get the same value twice.
//
// Tiles. Columns are grouped, at most kMaxCols per group with balanced
// sizes, each group a run of consecutive channels so that its loads and
// stores sit at fixed offsets from one pointer (a last block that shares
// channels with the block before it gets groups of its own). A group runs in
// register tiles of P pixels x V columns, P chosen so that a tile keeps 8 to
// 12 independent accumulator chains within the 16 vector registers; leftover
// pixels run one at a time.
//
// Loop order. Consecutive groups whose packed blocks fit in
// kCachedWeightBytes for all the input channels run together over strips of
// pixels (strips outer, groups inner), so a strip's inputs stay in the
// first-level cache while the groups pass over it. A group whose blocks do
// not fit runs alone, with the input channels cut into even chunks that fit:
// each chunk runs over all the pixels, the partial sums live in the output
// between chunks, the bias starts the first chunk and the activation ends the
// last. Such a group finishes all its chunks before the next group starts, so
// no group reloads a shared channel that another group has finished. Every
// output value is the same chain of multiply-adds over the input channels in
// order, whatever the loop order.
// ---------------------------------------------------------------------------

// Column arithmetic of one layer (L lanes per column, NV columns per block).
template <int L, int NV>
struct PointwiseColumns {
    static constexpr int B = L * NV;
    PointwiseColumns(int32_t oc_, int64_t ic) : oc(oc_), wstride(ic * B) {
        const Blocks<B> blocks(oc_);
        last = blocks.count > 0 ? blocks.count - 1 : 0;
        last_start = blocks.start(last);
        skip = (last * B - last_start) / L;
        full = NV * last;
        count = oc_ > 0 ? (oc_ + L - 1) / L : 0;
    }
    int32_t block(int32_t c) const { return c < full ? c / NV : last; }
    int32_t lane(int32_t c) const { return c < full ? c % NV : skip + (c - full); }
    int32_t channel(int32_t c) const { return c < full ? c * L : last_start + lane(c) * L; }
    int64_t weight_offset(int32_t c) const { return block(c) * wstride + lane(c) * L; }
    // Lanes of column c that hold channels (fewer than L only in a single
    // block narrower than B).
    int valid(int32_t c) const { return oc - channel(c) < L ? int(oc - channel(c)) : L; }

    int32_t oc;
    int64_t wstride;     // floats per packed block
    int32_t last;        // index of the last block
    int32_t last_start;  // its first channel (the last-block rule)
    int32_t skip;        // its leading vectors that earlier blocks cover
    int32_t full;        // columns of the blocks before the last
    int32_t count;       // all columns: ceil(oc / L)
};

// Columns per group and pixels per tile, by vector width: the 4-lane form
// needs a register for each product, so it takes one column fewer.
template <class O>
constexpr int pointwise_max_cols() {
    return O::kLanes == 8 ? 6 : 5;
}
template <class O>
constexpr int pointwise_tile_pixels(int cols) {
    return cols == 1 ? 8 : cols == 2 ? (O::kLanes == 8 ? 6 : 4) : cols == 3 ? (O::kLanes == 8 ? 4 : 3) :
           cols == 4 ? (O::kLanes == 8 ? 3 : 2) : 2;
}

// Partial sums of a column narrower than L (a block narrower than B): only
// its `valid` lanes are read or written.
template <class O>
inline typename O::V load_lanes(const float* p, int valid) {
    if (valid >= O::kLanes) return O::load(p);
    alignas(32) float t[O::kLanes] = {};
    for (int j = 0; j < valid; ++j) t[j] = p[j];
    return O::load(t);
}
template <class O>
inline void store_lanes(float* p, typename O::V v, int valid) {
    if (valid >= O::kLanes) {
        O::store(p, v);
        return;
    }
    alignas(32) float t[O::kLanes];
    O::store(t, v);
    for (int j = 0; j < valid; ++j) p[j] = t[j];
}

// Stores a tile's sums after the activation of kind Kind (0: none), fixed
// at compile time so that the activation's test folds away.
template <class O, int P, int V, int Kind>
__attribute__((always_inline)) inline void pointwise_store(const typename O::V (&acc)[P][V], float* d, int64_t oc,
                                                           int tail_valid, const FusedActivation& act) {
    FusedActivation f = act;
    f.kind = Kind;
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) {
            const typename O::V r = O::act(acc[p][v], f);
            if (v == V - 1)
                store_lanes<O>(d + p * oc + v * O::kLanes, r, tail_valid);
            else
                O::store(d + p * oc + v * O::kLanes, r);
        }
    }
}

// One register tile: P pixels (s: the first one's input, d: its output at
// the first column's channel) times V consecutive columns (weights w[v], bias
// from `bias`) over the input channels [k0, k1). first: start from the bias, else from the partial
// sums in the output. act: applied before the store (kind 0 on all chunks
// but the last).
template <class O, int P, int V, int B>
__attribute__((always_inline)) inline void pointwise_tile(const float* s, int64_t ic, int64_t k0, int64_t k1,
                                                          const float* const (&w)[V], const float* bias, float* d,
                                                          int64_t oc, bool first, int tail_valid,
                                                          const FusedActivation& act) {
    using Vec = typename O::V;
    Vec acc[P][V];
    if (first) {
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) acc[p][v] = O::load(bias + v * O::kLanes);
        }
    } else {
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) {
                const float* q = d + p * oc + v * O::kLanes;
                acc[p][v] = v == V - 1 ? load_lanes<O>(q, tail_valid) : O::load(q);
            }
        }
    }
    const float* sp[P];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) sp[p] = s + p * ic;

#pragma GCC unroll 4
    for (int64_t k = k0; k < k1; ++k) {
        if constexpr (V <= P) {
            // Weights in registers, one broadcast at a time.
            Vec wv[V];
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) wv[v] = O::load(w[v] + k * B);
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p) {
                const Vec x = O::set1(sp[p][k]);
#pragma GCC unroll 8
                for (int v = 0; v < V; ++v) acc[p][v] = O::madd(x, wv[v], acc[p][v]);
            }
        } else {
            // Broadcasts in registers, one weight vector at a time.
            Vec x[P];
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p) x[p] = O::set1(sp[p][k]);
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) {
                Vec wv = O::load(w[v] + k * B);
                // Keep the weights in a register: the compiler would rather
                // fold the load into each of the P multiply-adds, which
                // costs P loads instead of one.
                __asm__("" : "+x"(wv));
#pragma GCC unroll 8
                for (int p = 0; p < P; ++p) acc[p][v] = O::madd(x[p], wv, acc[p][v]);
            }
        }
    }

    // One test of the activation kind per tile rather than one per vector.
    switch (act.kind) {
        case 1: return pointwise_store<O, P, V, 1>(acc, d, oc, tail_valid, act);
        case 2: return pointwise_store<O, P, V, 2>(acc, d, oc, tail_valid, act);
        case 6: return pointwise_store<O, P, V, 6>(acc, d, oc, tail_valid, act);
        default: return pointwise_store<O, P, V, 0>(acc, d, oc, tail_valid, act);
    }
}

// Columns [c0, c0 + V) over pixels [p0, p1) and input channels [k0, k1).
template <class O, int NV, int V>
__attribute__((noinline)) void pointwise_run(const ConvKernelArgs& a, const PointwiseColumns<O::kLanes, NV>& cols,
                                             int32_t c0, int64_t p0, int64_t p1, int64_t k0, int64_t k1, bool first,
                                             const FusedActivation& act) {
    constexpr int B = O::kLanes * NV;
    constexpr int P = pointwise_tile_pixels<O>(V);
    const int64_t ic = a.g.in_c, oc = a.g.out_c;
    const float* w[V];
    for (int v = 0; v < V; ++v) w[v] = a.weights + cols.weight_offset(c0 + v);
    const int64_t ch = cols.channel(c0);  // the columns' channels follow on from here
    const float* bias = a.bias + ch;
    float* d = a.dst + ch;
    const int tail_valid = cols.valid(c0 + V - 1);
    int64_t p = p0;
    for (; p + P <= p1; p += P)
        pointwise_tile<O, P, V, B>(a.src + p * ic, ic, k0, k1, w, bias, d + p * oc, oc, first, tail_valid, act);
    for (; p < p1; ++p)
        pointwise_tile<O, 1, V, B>(a.src + p * ic, ic, k0, k1, w, bias, d + p * oc, oc, first, tail_valid, act);
}

// A group of n columns from c0 (n <= pointwise_max_cols<O>()).
template <class O, int NV>
void pointwise_group(const ConvKernelArgs& a, const PointwiseColumns<O::kLanes, NV>& cols, int32_t c0, int32_t n,
                     int64_t p0, int64_t p1, int64_t k0, int64_t k1, bool first, const FusedActivation& act) {
    switch (n) {
        case 1: return pointwise_run<O, NV, 1>(a, cols, c0, p0, p1, k0, k1, first, act);
        case 2: return pointwise_run<O, NV, 2>(a, cols, c0, p0, p1, k0, k1, first, act);
        case 3: return pointwise_run<O, NV, 3>(a, cols, c0, p0, p1, k0, k1, first, act);
        case 4: return pointwise_run<O, NV, 4>(a, cols, c0, p0, p1, k0, k1, first, act);
        case 5: return pointwise_run<O, NV, 5>(a, cols, c0, p0, p1, k0, k1, first, act);
        default:
            if constexpr (pointwise_max_cols<O>() >= 6)
                pointwise_run<O, NV, 6>(a, cols, c0, p0, p1, k0, k1, first, act);
            return;
    }
}

template <class O, int NV>
void pointwise_body(const ConvKernelArgs& a) {
    constexpr int B = O::kLanes * NV;
    constexpr int kMaxCols = pointwise_max_cols<O>();
    // Half the 32 KiB first-level data cache for weights; the inputs stream
    // through the rest.
    constexpr int64_t kCachedWeightBytes = 16 * 1024;
    // Strips: a multiple of every tile's pixel count, with about 12 KiB of
    // inputs.
    constexpr int64_t kStripUnit = 24;
    constexpr int64_t kStripInputBytes = 12 * 1024;
    const int64_t ic = a.g.in_c;
    int64_t strip = kStripInputBytes / ((ic > 0 ? ic : 1) * int64_t(sizeof(float))) / kStripUnit * kStripUnit;
    if (strip < kStripUnit) strip = kStripUnit;
    const int64_t pixels = int64_t(a.g.out_h) * a.g.out_w;
    const PointwiseColumns<O::kLanes, NV> cols(a.g.out_c, ic);
    if (cols.count <= 0 || pixels <= 0) return;
    // Bytes of the packed blocks that columns [c0, c1) read per input channel.
    auto block_bytes = [&](int32_t c0, int32_t c1) {
        return int64_t(cols.block(c1 - 1) - cols.block(c0) + 1) * B * int64_t(sizeof(float));
    };
    const FusedActivation none{};

    // Columns [s0, s1), whose channels follow on from one another, in
    // balanced groups.
    auto run_columns = [&](int32_t s0, int32_t s1) {
        const int32_t n = s1 - s0;
        const int32_t groups = (n + kMaxCols - 1) / kMaxCols;
        auto group_start = [&](int32_t g) { return s0 + int32_t(int64_t(g) * n / groups); };
        for (int32_t g = 0; g < groups;) {
            const int32_t c0 = group_start(g);
            int32_t g1 = g + 1;
            const int64_t per_channel = block_bytes(c0, group_start(g1));
            if (per_channel * ic > kCachedWeightBytes) {
                // This group alone, its input channels in even chunks.
                const int64_t chunks = (per_channel * ic + kCachedWeightBytes - 1) / kCachedWeightBytes;
                const int64_t chunk = (ic + chunks - 1) / chunks;
                for (int64_t k0 = 0; k0 < ic; k0 += chunk) {
                    const int64_t k1 = k0 + chunk < ic ? k0 + chunk : ic;
                    pointwise_group<O, NV>(a, cols, c0, group_start(g1) - c0, 0, pixels, k0, k1, k0 == 0,
                                           k1 == ic ? a.act : none);
                }
                g = g1;
                continue;
            }
            while (g1 < groups && block_bytes(c0, group_start(g1 + 1)) * ic <= kCachedWeightBytes) ++g1;
            for (int64_t p0 = 0; p0 < pixels; p0 += strip) {
                const int64_t p1 = p0 + strip < pixels ? p0 + strip : pixels;
                for (int32_t h = g; h < g1; ++h)
                    pointwise_group<O, NV>(a, cols, group_start(h), group_start(h + 1) - group_start(h), p0, p1, 0,
                                           ic, true, a.act);
            }
            g = g1;
        }
    };
    // The last block's columns follow on from the earlier blocks' unless the
    // block shares channels with the one before it (oc - B not a multiple of
    // L); they then form groups of their own.
    const bool shared = cols.full > 0 && cols.full < cols.count && cols.channel(cols.full) != cols.full * O::kLanes;
    if (shared) {
        run_columns(0, cols.full);
        run_columns(cols.full, cols.count);
    } else {
        run_columns(0, cols.count);
    }
}

// ---------------------------------------------------------------------------
// Direct and dilated kernels: per output row a left border, an interior of
// 4-column groups whose taps all fall inside the input, and the remaining
// columns through the border routine.
// ---------------------------------------------------------------------------

// Columns [0, *left) take the border routine on the left; interior groups of
// 4 may run up to (not including) *right.
inline void column_split(const ConvGeometry& g, int32_t* left, int32_t* right) {
    int32_t l = core::ceil_div(g.pad_left, g.stride_w);
    int32_t r = g.out_w - core::ceil_div(g.pad_right, g.stride_w);
    if (l < 0) l = 0;
    if (l > g.out_w) l = g.out_w;
    if (r > g.out_w) r = g.out_w;
    if (r < l) r = l;
    *left = l;
    *right = r;
}

// Border routine: single pixels of row oy from *ox up to `end` (exclusive),
// every tap clipped to the input, advancing *ox.
template <class O, int NV>
void border_pixels(const ConvKernelArgs& a, int32_t* ox, int32_t end, int32_t oy, const float* bias,
                   const FusedActivation& act) {
    using V = typename O::V;
    constexpr int B = O::kLanes * NV;
    const ConvGeometry& g = a.g;
    const int64_t ic = g.in_c, oc = g.out_c;
    const int64_t pixels = int64_t(g.out_h) * g.out_w;
    const Blocks<B> blocks(g.out_c);
    const int64_t wblock = int64_t(g.kernel_h) * g.kernel_w * ic * B;
    const int32_t r0 = oy * g.stride_h - g.pad_top;
    int32_t y0, y1;
    core::valid_taps(r0, g.dilation_h, g.in_h, g.kernel_h, &y0, &y1);
    for (; *ox < end; ++*ox) {
        const int32_t c0 = *ox * g.stride_w - g.pad_left;
        int32_t x0, x1;
        core::valid_taps(c0, g.dilation_w, g.in_w, g.kernel_w, &x0, &x1);
        const int64_t pixel = int64_t(oy) * g.out_w + *ox;
        for (int32_t b = 0; b < blocks.count; ++b) {
            const int32_t start = blocks.start(b);
            V acc[NV];
            load_bias<O, NV>(acc, bias + start);
            for (int32_t y = y0; y < y1; ++y) {
                const float* row = a.src + int64_t(r0 + y * g.dilation_h) * g.in_w * ic;
                for (int32_t x = x0; x < x1; ++x) {
                    const float* s = row + int64_t(c0 + x * g.dilation_w) * ic;
                    const float* w = a.weights + b * wblock + (int64_t(y) * g.kernel_w + x) * ic * B;
                    accumulate_one<O, NV>(acc, s, w, ic);
                }
            }
            store_block<O, NV>(a.dst + pixel * oc + start, acc, act, blocks.valid(pixel, pixels));
        }
    }
}

// One interior group: output columns ox .. ox + 3 of row oy (r0 its first
// input row, filter rows y0 .. y1 valid) through every channel block. Out of
// line so that the block's registers are all the function holds.
// kDilated false: each filter row's kw * ic taps are one contiguous run of
// the input. kDilated true: filter columns one by one, dilation_w apart.
template <class O, int NV, bool kDilated, int B>
__attribute__((noinline)) void direct_group(const ConvKernelArgs& a, const Blocks<B>& blocks, int32_t oy,
                                            int32_t ox, int32_t r0, int32_t y0, int32_t y1) {
    using V = typename O::V;
    const ConvGeometry& g = a.g;
    const int64_t ic = g.in_c, oc = g.out_c;
    const int64_t pixels = int64_t(g.out_h) * g.out_w;
    const int64_t run = int64_t(g.kernel_w) * ic;
    const int64_t wblock = g.kernel_h * run * B;
    const int64_t cx = int64_t(ox) * g.stride_w - g.pad_left;
    const int64_t step = int64_t(g.stride_w) * ic;
    const int64_t pixel = int64_t(oy) * g.out_w + ox;
    for (int32_t b = 0; b < blocks.count; ++b) {
        const int32_t start = blocks.start(b);
        V acc0[NV], acc1[NV], acc2[NV], acc3[NV];
        start_group<O, NV>(acc0, acc1, acc2, acc3, a.bias + start);
        for (int32_t y = y0; y < y1; ++y) {
            const float* s0 = a.src + (int64_t(r0 + y * g.dilation_h) * g.in_w + cx) * ic;
            const float* w = a.weights + b * wblock + y * run * B;
            if (!kDilated) {
                accumulate_run<O, NV>(acc0, acc1, acc2, acc3, s0, s0 + step, s0 + 2 * step, s0 + 3 * step, w, run);
            } else {
                for (int32_t x = 0; x < g.kernel_w; ++x) {
                    const float* s = s0 + int64_t(x) * g.dilation_w * ic;
                    accumulate_run<O, NV>(acc0, acc1, acc2, acc3, s, s + step, s + 2 * step, s + 3 * step,
                                          w + x * ic * B, ic);
                }
            }
        }
        store_group<O, NV>(a.dst + pixel * oc + start, oc, acc0, acc1, acc2, acc3, a.act, blocks, pixel, pixels);
    }
}

template <class O, int NV, bool kDilated>
void direct_body(const ConvKernelArgs& a) {
    constexpr int B = O::kLanes * NV;
    const ConvGeometry& g = a.g;
    const Blocks<B> blocks(g.out_c);
    int32_t left, right;
    column_split(g, &left, &right);

    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t r0 = oy * g.stride_h - g.pad_top;
        int32_t y0, y1;
        core::valid_taps(r0, g.dilation_h, g.in_h, g.kernel_h, &y0, &y1);
        int32_t ox = 0;
        border_pixels<O, NV>(a, &ox, left, oy, a.bias, a.act);
        for (; ox + 4 <= right; ox += 4) direct_group<O, NV, kDilated>(a, blocks, oy, ox, r0, y0, y1);
        border_pixels<O, NV>(a, &ox, g.out_w, oy, a.bias, a.act);
    }
}

// ---------------------------------------------------------------------------
// Single output channel (oc = 1, dilations 1); weights one NHWC filter
// [y][x][i]. Nothing is fused.
// ---------------------------------------------------------------------------

// Dot product of n values, four products at a time and then singly.
inline float dot_run(const float* p, const float* f, int64_t n) {
    float sum = 0.f;
    int64_t j = 0;
    for (; j + 4 <= n; j += 4) sum += p[j] * f[j] + p[j + 1] * f[j + 1] + p[j + 2] * f[j + 2] + p[j + 3] * f[j + 3];
    for (; j < n; ++j) sum += p[j] * f[j];
    return sum;
}

template <class O>
void single_output_body(const ConvKernelArgs& a) {
    using V = typename O::V;
    constexpr int L = O::kLanes;
    const ConvGeometry& g = a.g;
    const int64_t ic = g.in_c;
    const int64_t run = int64_t(g.kernel_w) * ic;
    const float bias0 = a.bias[0];
    int32_t left, right;
    column_split(g, &left, &right);

    auto border = [&](float* drow, int32_t ox, int32_t r0, int32_t y0, int32_t y1) {
        const int32_t c0 = ox * g.stride_w - g.pad_left;
        int32_t x0, x1;
        core::valid_taps(c0, 1, g.in_w, g.kernel_w, &x0, &x1);
        float sum = bias0;
        if (x1 > x0) {
            for (int32_t y = y0; y < y1; ++y) {
                const float* p = a.src + (int64_t(r0 + y) * g.in_w + c0 + x0) * ic;
                const float* f = a.weights + (int64_t(y) * g.kernel_w + x0) * ic;
                sum += dot_run(p, f, int64_t(x1 - x0) * ic);
            }
        }
        drow[ox] = sum;
    };

    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t r0 = oy * g.stride_h - g.pad_top;
        int32_t y0, y1;
        core::valid_taps(r0, 1, g.in_h, g.kernel_h, &y0, &y1);
        float* drow = a.dst + int64_t(oy) * g.out_w;
        int32_t ox = 0;
        for (; ox < left; ++ox) border(drow, ox, r0, y0, y1);
        for (; ox + 4 <= right; ox += 4) {
            const int64_t step = int64_t(g.stride_w) * ic;
            const int64_t cx = int64_t(ox) * g.stride_w - g.pad_left;
            V acc0 = O::zero(), acc1 = O::zero(), acc2 = O::zero(), acc3 = O::zero();
            float t0 = 0.f, t1 = 0.f, t2 = 0.f, t3 = 0.f;
            for (int32_t y = y0; y < y1; ++y) {
                const float* s0 = a.src + (int64_t(r0 + y) * g.in_w + cx) * ic;
                const float* s1 = s0 + step;
                const float* s2 = s1 + step;
                const float* s3 = s2 + step;
                const float* f = a.weights + int64_t(y) * run;
                int64_t j = 0;
                for (; j + L <= run; j += L) {
                    const V w = O::load(f + j);
                    acc0 = O::madd(O::load(s0 + j), w, acc0);
                    acc1 = O::madd(O::load(s1 + j), w, acc1);
                    acc2 = O::madd(O::load(s2 + j), w, acc2);
                    acc3 = O::madd(O::load(s3 + j), w, acc3);
                }
                for (; j < run; ++j) {
                    t0 += s0[j] * f[j];
                    t1 += s1[j] * f[j];
                    t2 += s2[j] * f[j];
                    t3 += s3[j] * f[j];
                }
            }
            drow[ox] = O::hsum(acc0) + (bias0 + t0);
            drow[ox + 1] = O::hsum(acc1) + (bias0 + t1);
            drow[ox + 2] = O::hsum(acc2) + (bias0 + t2);
            drow[ox + 3] = O::hsum(acc3) + (bias0 + t3);
        }
        for (; ox < g.out_w; ++ox) border(drow, ox, r0, y0, y1);
    }
}

// ---------------------------------------------------------------------------
// First layer: 3 x 3, strides 2, pad_left 1, kIc = 3 or 1 input channels, on
// float or 8-bit input. Output column ox reads input columns 2ox - 1 .. 2ox + 1;
// column -1 and columns at or past in_w read as zero, as do rows outside the
// input.
// ---------------------------------------------------------------------------
// NB consecutive channel blocks (b .. b + NB - 1) of one column group: 4
// accumulators per block, the input broadcasts shared by the blocks. Two
// blocks give 8 independent accumulators, enough to cover the latency of
// the multiply-add chains. `win[y]` holds filter row y's 9 input columns
// from column 2 * ox0 - 1 on.
template <class O, int kIc, int NB, int B>
inline void first_layer_blocks(const ConvKernelArgs& a, const Blocks<B>& blocks, int32_t b,
                               const float* const (&win)[3], int64_t pixel) {
    using V = typename O::V;
    const int64_t oc = a.g.out_c;
    const int64_t pixels = int64_t(a.g.out_h) * a.g.out_w;
    const float* w[NB];
    V acc0[NB], acc1[NB], acc2[NB], acc3[NB];
    TAVRO_UNROLL
    for (int n = 0; n < NB; ++n) {
        w[n] = a.weights + int64_t(b + n) * 9 * kIc * B;
        acc0[n] = acc1[n] = acc2[n] = acc3[n] = O::load(a.bias + blocks.start(b + n));
    }
    for (int y = 0; y < 3; ++y) {
        const float* s = win[y];
        for (int j = 0; j < 3 * kIc; ++j) {
            // Tap j of the row (column j / kIc, channel j % kIc) for the 4
            // output columns, 2 input columns apart.
            const V x0 = O::set1(s[j]);
            const V x1 = O::set1(s[j + 2 * kIc]);
            const V x2 = O::set1(s[j + 4 * kIc]);
            const V x3 = O::set1(s[j + 6 * kIc]);
            TAVRO_UNROLL
            for (int n = 0; n < NB; ++n) {
                const V wv = O::load(w[n] + (y * 3 * kIc + j) * B);
                acc0[n] = O::madd(x0, wv, acc0[n]);
                acc1[n] = O::madd(x1, wv, acc1[n]);
                acc2[n] = O::madd(x2, wv, acc2[n]);
                acc3[n] = O::madd(x3, wv, acc3[n]);
            }
        }
    }
    TAVRO_UNROLL
    for (int n = 0; n < NB; ++n) {
        const V p0[1] = {acc0[n]}, p1[1] = {acc1[n]}, p2[1] = {acc2[n]}, p3[1] = {acc3[n]};
        store_group<O, 1>(a.dst + pixel * oc + blocks.start(b + n), oc, p0, p1, p2, p3, a.act, blocks, pixel,
                          pixels);
    }
}

template <class O, int kIc>
void first_layer_body(const ConvKernelArgs& a, float* rows) {
    const ConvGeometry& g = a.g;
    const int64_t row_floats = int64_t(g.in_w) * kIc;
    const Blocks<O::kLanes> blocks(g.out_c);

    // rows: [0] stays zero (rows outside the input), [1..3] rotate over the
    // normalised 8-bit rows.
    const float* zero_row = rows;
    float* conv[3] = {rows + row_floats, rows + 2 * row_floats, rows + 3 * row_floats};
    const float* src_rows[3] = {zero_row, zero_row, zero_row};

    auto fetch = [&](int32_t r, float* buf) -> const float* {
        if (r < 0 || r >= g.in_h) return zero_row;
        if (a.src != nullptr) return a.src + int64_t(r) * row_floats;
        normalize_u8(a.src_u8 + int64_t(r) * row_floats, buf, uint64_t(row_floats), a.u8_mean, a.u8_scale);
        return buf;
    };

    // Window of one column group: 9 input columns (2 * ox0 - 1 onward) of the
    // three rows; a group touching the edge copies its window with zeros.
    float edge[3][9 * kIc];

    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t top = 2 * oy - g.pad_top;
        if (oy > 0) {
            // The previous third row is this first row: keep it, convert two.
            float* t = conv[0];
            conv[0] = conv[2];
            conv[2] = t;
            src_rows[0] = src_rows[2];
            src_rows[1] = fetch(top + 1, conv[1]);
            src_rows[2] = fetch(top + 2, conv[2]);
        } else {
            for (int k = 0; k < 3; ++k) src_rows[k] = fetch(top + k, conv[k]);
        }

        for (int32_t gx = 0; gx < g.out_w; gx += 4) {
            const int32_t ox0 = gx + 4 > g.out_w ? g.out_w - 4 : gx;
            const int32_t c_first = 2 * ox0 - 1;
            const float* win[3];
            if (c_first >= 0 && c_first + 9 <= g.in_w) {
                for (int k = 0; k < 3; ++k) win[k] = src_rows[k] + int64_t(c_first) * kIc;
            } else {
                for (int k = 0; k < 3; ++k) {
                    for (int c = 0; c < 9; ++c) {
                        const int32_t col = c_first + c;
                        const bool in = col >= 0 && col < g.in_w;
                        for (int i = 0; i < kIc; ++i) edge[k][c * kIc + i] = in ? src_rows[k][col * kIc + i] : 0.f;
                    }
                    win[k] = edge[k];
                }
            }
            const int64_t pixel = int64_t(oy) * g.out_w + ox0;
            int32_t b = 0;
            for (; b + 2 <= blocks.count; b += 2) first_layer_blocks<O, kIc, 2>(a, blocks, b, win, pixel);
            if (b < blocks.count) first_layer_blocks<O, kIc, 1>(a, blocks, b, win, pixel);
        }
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE

#undef TAVRO_UNROLL
