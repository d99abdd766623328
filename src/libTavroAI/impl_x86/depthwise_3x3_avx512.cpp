// 3 x 3 depthwise kernel, AVX-512: 16 channels per register, the last block
// of a channel count that is no multiple of 16 loaded and stored under a lane
// mask (its packed weights and padded bias are zero beyond the channels).
//
// Per output row the columns split as in the other depthwise kernels: the
// left border (taps reaching into the left padding) and the right border go
// through the per-column code with clipped taps; every column between them
// has all three taps inside the input and goes through interior steps of 8
// columns (then 4, then the 1 to 3 left over), each step walking the input
// pixels of a kernel row once, left to right, with the row's three weight
// vectors in registers: pixel i feeds column j through tap i - j * stride.
// Channel blocks are the inner loop of a step, two at a time where they
// pair up (16 independent sums at 8 columns), so the step's pixels stay in
// the first-level cache for all of them.
//
// Every output value is summed as the reference sums it: bias, kernel rows
// ascending, within a row the taps ascending, one fused multiply-add per tap.
#include <immintrin.h>

#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/impl_x86/x86_depthwise_conv_64_asm.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

// What the steps of one output row share.
struct RowPlan {
    const ConvKernelArgs* a;
    int64_t c;           // channels: floats between neighbouring pixels
    int64_t row_stride;  // floats between neighbouring input rows
    int32_t full;        // whole 16-channel blocks
    __mmask16 tail;      // lanes of the last, partial block (0: none)
    int32_t rows;        // valid kernel rows
    const float* in;     // input row of the first valid kernel row
    const float* w;      // weights at the first valid kernel row, block 0
};

constexpr int64_t kBlockTaps = 9 * 16;  // floats of one block's packed weights

using V = simd::VecAvx512;

// Loads of block lanes: all 16, or the tail's under its mask (zeros beyond).
template <bool TAIL>
inline __m512 load(const float* p, __mmask16 m) {
    if constexpr (TAIL) return V::load_masked(p, m);
    return V::load(p);
}

// ACT: the activation kind fixed at compile time (none, ReLU), or
// kActAsGiven for the kind in `act`.
template <bool TAIL, int ACT>
inline void store(float* p, __m512 v, __mmask16 m, const FusedActivation& act) {
    v = V::activate<ACT>(v, act);
    if constexpr (TAIL)
        V::store_masked(p, v, m);
    else
        V::store(p, v);
}

// N output columns from `in` (the first column's leftmost pixel in the first
// valid kernel row, channel k), M blocks of 16 channels from channel k.
template <int S, int N, int M, bool TAIL, int ACT>
inline void interior_step(const RowPlan& r, const float* in, const float* w, const float* bias, float* out) {
    constexpr int kPixels = (N - 1) * S + 3;
    const int64_t c = r.c;
    const __mmask16 m = r.tail;
    __m512 acc[M][N];
#pragma GCC unroll 4
    for (int b = 0; b < M; ++b) {
        const __m512 bv = V::load(bias + 16 * b);
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) acc[b][j] = bv;
    }
    for (int32_t kr = 0; kr < r.rows; ++kr, in += r.row_stride, w += 3 * 16) {
        __m512 wv[M][3];
#pragma GCC unroll 4
        for (int b = 0; b < M; ++b)
#pragma GCC unroll 3
            for (int t = 0; t < 3; ++t) wv[b][t] = V::load(w + b * kBlockTaps + t * 16);
        // One pointer stepped from pixel to pixel: with the offsets i * c
        // (c known only at run time) the compiler keeps one index register
        // per pixel and spills them.
        const float* px = in;
#pragma GCC unroll 32
        for (int i = 0; i < kPixels; ++i, px += c) {
            __asm__("" : "+r"(px));
#pragma GCC unroll 4
            for (int b = 0; b < M; ++b) {
                const __m512 p = load<TAIL>(px + 16 * b, m);
#pragma GCC unroll 8
                for (int j = 0; j < N; ++j) {
                    const int t = i - j * S;
                    if (t >= 0 && t < 3) acc[b][j] = V::madd(acc[b][j], p, wv[b][t]);
                }
            }
        }
    }
    const FusedActivation& act = r.a->act;
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j, out += c) {
        __asm__("" : "+r"(out));
#pragma GCC unroll 4
        for (int b = 0; b < M; ++b) store<TAIL, ACT>(out + 16 * b, acc[b][j], m, act);
    }
}

// One step of N columns over every block: pairs of whole blocks, a single
// whole block, then the partial one.
template <int S, int N, int ACT>
inline void interior_columns(const RowPlan& r, const float* in, float* out) {
    const float* bias = r.a->bias;
    int32_t k = 0;
    if constexpr (N >= 4) {
        for (; k + 2 <= r.full; k += 2)
            interior_step<S, N, 2, false, ACT>(r, in + 16 * k, r.w + k * kBlockTaps, bias + 16 * k, out + 16 * k);
    } else {
        constexpr int kM = N == 3 ? 2 : 4;  // a few columns: more blocks side by side
        for (; k + kM <= r.full; k += kM)
            interior_step<S, N, kM, false, ACT>(r, in + 16 * k, r.w + k * kBlockTaps, bias + 16 * k, out + 16 * k);
    }
    for (; k < r.full; ++k)
        interior_step<S, N, 1, false, ACT>(r, in + 16 * k, r.w + k * kBlockTaps, bias + 16 * k, out + 16 * k);
    if (r.tail != 0)
        interior_step<S, N, 1, true, ACT>(r, in + 16 * k, r.w + k * kBlockTaps, bias + 16 * k, out + 16 * k);
}

// Columns [x0, x1) of one output row, all taps inside the input.
template <int S, int ACT>
void interior(const RowPlan& r, float* out_row, int32_t x0, int32_t x1) {
    const int64_t c = r.c;
    const int32_t pad_left = r.a->g.pad_left;
    int32_t x = x0;
    for (; x + 8 <= x1; x += 8) interior_columns<S, 8, ACT>(r, r.in + (int64_t(x) * S - pad_left) * c, out_row + x * c);
    // The 1 to 7 columns left as one step (a step of 4 and one of 1 would
    // load the pixels they share twice).
    const float* in = r.in + (int64_t(x) * S - pad_left) * c;
    float* out = out_row + x * c;
    switch (x1 - x) {
        case 7:
            interior_columns<S, 7, ACT>(r, in, out);
            break;
        case 6:
            interior_columns<S, 6, ACT>(r, in, out);
            break;
        case 5:
            interior_columns<S, 5, ACT>(r, in, out);
            break;
        case 4:
            interior_columns<S, 4, ACT>(r, in, out);
            break;
        case 3:
            interior_columns<S, 3, ACT>(r, in, out);
            break;
        case 2:
            interior_columns<S, 2, ACT>(r, in, out);
            break;
        case 1:
            interior_columns<S, 1, ACT>(r, in, out);
            break;
        default:
            break;
    }
}

// One column with clipped taps: rows [kr0, kr1) and taps [kc0, kc1) of the
// window, M blocks side by side. `in` is the window's top-left pixel.
template <int M, bool TAIL, int ACT>
inline void border_blocks(const RowPlan& r, const float* in, const float* w, const float* bias, float* out,
                          int32_t kr0, int32_t kr1, int32_t kc0, int32_t kc1) {
    const int64_t c = r.c;
    const __mmask16 m = r.tail;
    __m512 acc[M];
#pragma GCC unroll 4
    for (int b = 0; b < M; ++b) acc[b] = V::load(bias + 16 * b);
    for (int32_t kr = kr0; kr < kr1; ++kr)
        for (int32_t kc = kc0; kc < kc1; ++kc) {
            const float* p = in + kr * r.row_stride + kc * c;
            const float* wt = w + (kr * 3 + kc) * 16;
#pragma GCC unroll 4
            for (int b = 0; b < M; ++b)
                acc[b] = V::madd(acc[b], load<TAIL>(p + 16 * b, m), V::load(wt + b * kBlockTaps));
        }
#pragma GCC unroll 4
    for (int b = 0; b < M; ++b) store<TAIL, ACT>(out + 16 * b, acc[b], m, r.a->act);
}

// Output columns [x0, x1) through the per-column code.
template <int ACT>
void border(const RowPlan& r, const float* src, float* out_row, int32_t top, int32_t kr0, int32_t kr1, int32_t x0,
            int32_t x1) {
    const ConvGeometry& g = r.a->g;
    const int64_t c = r.c;
    const float* bias = r.a->bias;
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t left = x * g.stride_w - g.pad_left;
        int32_t kc0, kc1;
        core::valid_taps(left, 1, g.in_w, 3, &kc0, &kc1);
        // The window's top-left corner; only its valid taps are read.
        const float* in = src + int64_t(top) * r.row_stride + int64_t(left) * c;
        float* out = out_row + x * c;
        int32_t k = 0;
        for (; k + 4 <= r.full; k += 4)
            border_blocks<4, false, ACT>(r, in + 16 * k, r.a->weights + k * kBlockTaps, bias + 16 * k, out + 16 * k,
                                         kr0, kr1, kc0, kc1);
        for (; k < r.full; ++k)
            border_blocks<1, false, ACT>(r, in + 16 * k, r.a->weights + k * kBlockTaps, bias + 16 * k, out + 16 * k,
                                         kr0, kr1, kc0, kc1);
        if (r.tail != 0)
            border_blocks<1, true, ACT>(r, in + 16 * k, r.a->weights + k * kBlockTaps, bias + 16 * k, out + 16 * k,
                                        kr0, kr1, kc0, kc1);
    }
}

template <int S, int ACT>
void rows(const ConvKernelArgs& a) {
    const ConvGeometry& g = a.g;
    RowPlan r;
    r.a = &a;
    r.c = g.out_c;
    r.row_stride = int64_t(g.in_w) * g.out_c;
    r.full = g.out_c / 16;
    r.tail = g.out_c % 16 != 0 ? V::first(g.out_c % 16) : __mmask16(0);
    // Columns whose three taps all lie inside the input.
    const int32_t out_w = g.out_w > 0 ? g.out_w : 0;
    const core::ColumnSplit cols = core::unclipped_columns(g);
    const int32_t left_end = cols.left_end, right_start = cols.interior_end;
    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t top = oy * g.stride_h - g.pad_top;
        int32_t kr0, kr1;
        core::valid_taps(top, 1, g.in_h, 3, &kr0, &kr1);
        float* out_row = a.dst + int64_t(oy) * g.out_w * r.c;
        border<ACT>(r, a.src, out_row, top, kr0, kr1, 0, left_end);
        r.rows = kr1 - kr0;
        if (r.rows > 0) {
            r.in = a.src + int64_t(top + kr0) * r.row_stride;
            r.w = a.weights + kr0 * 3 * 16;
            interior<S, ACT>(r, out_row, left_end, right_start);
        } else {
            border<ACT>(r, a.src, out_row, top, kr0, kr1, left_end, right_start);
        }
        border<ACT>(r, a.src, out_row, top, kr0, kr1, right_start, out_w);
    }
}

template <int S>
void rows_for_act(const ConvKernelArgs& a) {
    switch (a.act.kind) {
        case 0:
            return rows<S, 0>(a);
        case 1:
            return rows<S, 1>(a);
        default:
            return rows<S, simd::kActAsGiven>(a);
    }
}

}  // namespace

bool depthwise3x3_avx512(const ConvKernelArgs& a) {
    if (a.g.stride_w == 2)
        rows_for_act<2>(a);
    else
        rows_for_act<1>(a);
    return true;
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
