// The pointwise convolution kernels (1 x 1, strides 1, no padding), written
// once over a vector type O (vec_x86.h) for simd/conv_pointwise_<isa>.cpp.
// Include only from such files: everything here has internal linkage. The
// kernels work in single vectors (columns, below) and store only lanes that
// hold channels.
#pragma once

#include <cstdint>

#include "libTavroAI/simd/conv_block_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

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

// A tile's sums are a plain array of registers, acc[pixel][column], rather
// than an array of Blocks: with Blocks, GCC 12 kept two of the twelve sums
// of the 2-pixel x 6-column tile on the stack inside the loop over input
// channels (23 % slower on a 24-to-88-channel layer). Column V - 1 holds
// tail_valid channels, the others whole vectors.

// Stores a tile's sums after the activation of kind Kind (0: none), fixed
// at compile time so that the activation's test folds away.
template <class O, int P, int V, int Kind>
__attribute__((always_inline)) inline void pointwise_store(const typename O::type (&acc)[P][V], float* d,
                                                           int64_t oc, int tail_valid, const FusedActivation& act) {
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) {
            const typename O::type r = O::template activate<Kind>(acc[p][v], act);
            float* q = d + p * oc + v * O::kLanes;
            if (v < V - 1 || tail_valid >= O::kLanes)
                O::store(q, r);
            else
                O::store_partial(q, r, tail_valid);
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
    using Vec = typename O::type;
    Vec acc[P][V];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) {
            const float* q = d + p * oc + v * O::kLanes;
            if (first)
                acc[p][v] = O::load(bias + v * O::kLanes);
            else if (v < V - 1 || tail_valid >= O::kLanes)
                acc[p][v] = O::load(q);
            else
                acc[p][v] = O::load_partial(q, tail_valid);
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
                for (int v = 0; v < V; ++v) acc[p][v] = O::madd(acc[p][v], x, wv[v]);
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
                for (int p = 0; p < P; ++p) acc[p][v] = O::madd(acc[p][v], x[p], wv);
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

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
