// Loop nests of the depthwise and grouped convolution kernels, written once
// over a channel block type and instantiated by each
// simd/depthwise_conv_<variant>_<isa>.cpp for its own instruction set (and
// by impl_x86/x86_depthwise_conv_64_asm.cpp for AVX + FMA). Include only
// from such files: everything here has internal linkage, so every file gets
// its own copy compiled with its own flags.
//
// A block type holds the accumulators of B consecutive output channels of
// one pixel and provides:
//   kWidth                      B
//   load(p), broadcast(x)       B floats from p / x in every lane
//   madd(acc, x, w)             acc + x * w (SSE: multiply, then add;
//                               AVX2: one fused multiply-add per lane)
//   store(p, v, act)            stores B floats with the activation applied
//   store4(p0..p3, v0..v3, act) the same for four vectors at four places
//   kRegs                       vector registers per block (1 or 2)
//
// Every output value is accumulated in the same order as the reference:
// the bias, then kernel rows ascending, within a row kernel columns
// ascending (grouped: and within a tap the group's input channels
// ascending).
//
// Column split of every output row: columns [0, left_end) and
// [interior_end, out_w) go through the border routine, which clips the
// kernel columns against the input; in [left_end, interior_end) every
// kernel column lies inside the input. left_end is ceil(pad_left /
// stride_w). The depthwise kernels take every such column into the
// interior, in steps of 8, 4 and 1 to 3 columns; the grouped kernels take
// whole four-column steps between the borders (the right border
// ceil(pad_right / stride_w) columns) and leave the rest to the border
// routine.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/core/reference_math.h"
#include "libTavroAI/simd/fused_activation_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// ---- channel blocks --------------------------------------------------------

// Four pixels stored one by one, each activated in its registers.
template <class V>
static void store_pixels4(float* p0, float* p1, float* p2, float* p3, V a0, V a1, V a2, V a3,
                          const FusedActivation& act) {
    V::store(p0, a0, act);
    V::store(p1, a1, act);
    V::store(p2, a2, act);
    V::store(p3, a3, act);
}

// 4 channels in one SSE register.
struct SseX4 {
    static constexpr int kWidth = 4;
    static constexpr int kRegs = 1;
    __m128 v;
    static SseX4 load(const float* p) { return {_mm_loadu_ps(p)}; }
    static SseX4 broadcast(float x) { return {_mm_set1_ps(x)}; }
    static SseX4 madd(SseX4 acc, SseX4 x, SseX4 w) { return {_mm_add_ps(acc.v, _mm_mul_ps(x.v, w.v))}; }
    static void store(float* p, SseX4 a, const FusedActivation& act) { _mm_storeu_ps(p, fused_act4(a.v, act)); }
    static void store4(float* p0, float* p1, float* p2, float* p3, SseX4 a0, SseX4 a1, SseX4 a2, SseX4 a3,
                       const FusedActivation& act) {
        store_pixels4(p0, p1, p2, p3, a0, a1, a2, a3, act);
    }
};

// 8 channels as two SSE halves.
struct SseX8 {
    static constexpr int kWidth = 8;
    static constexpr int kRegs = 2;
    __m128 lo, hi;
    static SseX8 load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
    static SseX8 broadcast(float x) {
        const __m128 b = _mm_set1_ps(x);
        return {b, b};
    }
    static SseX8 madd(SseX8 acc, SseX8 x, SseX8 w) {
        return {_mm_add_ps(acc.lo, _mm_mul_ps(x.lo, w.lo)), _mm_add_ps(acc.hi, _mm_mul_ps(x.hi, w.hi))};
    }
    static void store(float* p, SseX8 a, const FusedActivation& act) {
        _mm_storeu_ps(p, fused_act4(a.lo, act));
        _mm_storeu_ps(p + 4, fused_act4(a.hi, act));
    }
    static void store4(float* p0, float* p1, float* p2, float* p3, SseX8 a0, SseX8 a1, SseX8 a2, SseX8 a3,
                       const FusedActivation& act) {
        store_pixels4(p0, p1, p2, p3, a0, a1, a2, a3, act);
    }
};

// The two AVX blocks need only AVX and FMA: the hand-tuned depthwise unit
// (impl_x86/x86_depthwise_conv_64_asm.cpp, compiled for AVX + FMA) runs its
// four-column kernel on Avx2X16 as well.
#if defined(__AVX__) && defined(__FMA__)
// 8 channels in one AVX register. The activation is applied in the
// register before the store (the same operations as the in-memory routines
// of fused_activation_x86.h, without reading the stored vector back).
struct Avx2X8 {
    static constexpr int kWidth = 8;
    static constexpr int kRegs = 1;
    __m256 v;
    static Avx2X8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static Avx2X8 broadcast(float x) { return {_mm256_set1_ps(x)}; }
    static Avx2X8 madd(Avx2X8 acc, Avx2X8 x, Avx2X8 w) { return {_mm256_fmadd_ps(x.v, w.v, acc.v)}; }
    static void store(float* p, Avx2X8 a, const FusedActivation& act) { _mm256_storeu_ps(p, fused_act8(a.v, act)); }
    static void store4(float* p0, float* p1, float* p2, float* p3, Avx2X8 a0, Avx2X8 a1, Avx2X8 a2, Avx2X8 a3,
                       const FusedActivation& act) {
        store_pixels4(p0, p1, p2, p3, a0, a1, a2, a3, act);
    }
};

// 16 channels as two AVX halves, activated like Avx2X8.
struct Avx2X16 {
    static constexpr int kWidth = 16;
    static constexpr int kRegs = 2;
    __m256 lo, hi;
    static Avx2X16 load(const float* p) { return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}; }
    static Avx2X16 broadcast(float x) {
        const __m256 b = _mm256_set1_ps(x);
        return {b, b};
    }
    static Avx2X16 madd(Avx2X16 acc, Avx2X16 x, Avx2X16 w) {
        return {_mm256_fmadd_ps(x.lo, w.lo, acc.lo), _mm256_fmadd_ps(x.hi, w.hi, acc.hi)};
    }
    static void store(float* p, Avx2X16 a, const FusedActivation& act) {
        _mm256_storeu_ps(p, fused_act8(a.lo, act));
        _mm256_storeu_ps(p + 8, fused_act8(a.hi, act));
    }
    static void store4(float* p0, float* p1, float* p2, float* p3, Avx2X16 a0, Avx2X16 a1, Avx2X16 a2,
                       Avx2X16 a3, const FusedActivation& act) {
        store_pixels4(p0, p1, p2, p3, a0, a1, a2, a3, act);
    }
};
#endif

// ---- shared geometry -------------------------------------------------------

struct ColumnSplit {
    int32_t left_end;      // end of the left border
    int32_t interior_end;  // end of the four-column steps
};

static inline ColumnSplit split_columns(const ConvGeometry& g) {
    const int32_t out_w = g.out_w > 0 ? g.out_w : 0;
    // Negative pads need no border; clamping keeps the interior inside.
    int32_t left = core::ceil_div(g.pad_left, g.stride_w);
    if (left < 0) left = 0;
    if (left > out_w) left = out_w;
    int32_t right = core::ceil_div(g.pad_right, g.stride_w);
    if (right < 0) right = 0;
    const int32_t span = out_w - left - right;
    const int32_t interior = span >= 4 ? span / 4 * 4 : 0;
    return {left, left + interior};
}

// ---- depthwise (group == out_c) --------------------------------------------
// Channel k of the output reads channel k of the input; taps at unit
// spacing. Weights: for each block of B channels, kernel_h x kernel_w
// vectors of B floats.

// One output column with clipped kernel columns [kc0, kc1), M neighbouring
// channel blocks side by side (a single block is one chain of dependent
// multiply-adds). `in` is the input pixel of kernel column kc0 in the first
// valid kernel row, channel of the first block; `w` that block's weights at
// (first valid row, kc0). ACT as for the interior steps.
template <class V, int M, int ACT>
static inline void border_blocks(const ConvKernelArgs& a, const float* in, const float* w, const float* bias, float* o,
                                 int32_t rows, int32_t taps, int64_t row_stride, int64_t block_taps) {
    constexpr int B = V::kWidth;
    const int64_t c = a.g.out_c;
    const int32_t kw = a.g.kernel_w;
    FusedActivation act = a.act;
    if constexpr (ACT >= 0) act.kind = ACT;
    V acc[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) acc[m] = V::load(bias + m * B);
    for (int32_t r = 0; r < rows; ++r, in += row_stride, w += int64_t(kw) * B) {
        const float* p = in;
        const float* wt = w;
        for (int32_t t = 0; t < taps; ++t, p += c, wt += B) {
#pragma GCC unroll 8
            for (int m = 0; m < M; ++m) acc[m] = V::madd(acc[m], V::load(p + m * B), V::load(wt + m * block_taps));
        }
    }
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) V::store(o + m * B, acc[m], act);
}

// Output columns [x0, x1) with clipped kernel columns, every channel block:
// eight one-register blocks (four two-register ones) side by side, then
// fewer; every value keeps its own order of additions.
template <class V, int ACT>
static void depthwise_border(const ConvKernelArgs& a, const float* src, float* out_row, int32_t top, int32_t kr0,
                             int32_t kr1, int32_t x0, int32_t x1) {
    constexpr int B = V::kWidth;
    constexpr int M = 8 / V::kRegs;
    const ConvGeometry& g = a.g;
    const int64_t c = g.out_c;
    const int64_t block_taps = int64_t(g.kernel_h) * g.kernel_w * B;
    const int64_t row_stride = int64_t(g.in_w) * c;
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t left = x * g.stride_w - g.pad_left;
        int32_t kc0, kc1;
        core::valid_taps(left, 1, g.in_w, g.kernel_w, &kc0, &kc1);
        float* o = out_row + int64_t(x) * c;
        const int32_t rows = kr1 - kr0, taps = kc1 - kc0;
        if (rows <= 0 || taps <= 0) {
            // Nothing of the window inside the input: the bias alone.
            for (int64_t k = 0; k < c; k += B) border_blocks<V, 1, ACT>(a, nullptr, nullptr, a.bias + k, o + k, 0, 0, 0, 0);
            continue;
        }
        const float* in = src + int64_t(top + kr0) * row_stride + int64_t(left + kc0) * c;
        const float* w = a.weights + (int64_t(kr0) * g.kernel_w + kc0) * B;
        int64_t k = 0;
        for (; k + M * B <= c; k += M * B)
            border_blocks<V, M, ACT>(a, in + k, w + (k / B) * block_taps, a.bias + k, o + k, rows, taps, row_stride,
                                     block_taps);
        if constexpr (M > 2) {
            for (; k + 2 * B <= c; k += 2 * B)
                border_blocks<V, 2, ACT>(a, in + k, w + (k / B) * block_taps, a.bias + k, o + k, rows, taps,
                                         row_stride, block_taps);
        }
        for (; k < c; k += B)
            border_blocks<V, 1, ACT>(a, in + k, w + (k / B) * block_taps, a.bias + k, o + k, rows, taps, row_stride,
                                     block_taps);
    }
}

// ---- interior steps --------------------------------------------------------
// Every kernel column of an interior output column lies inside the input:
// the columns x with x * stride_w - pad_left >= 0 and
// x * stride_w - pad_left + kernel_w <= in_w, all of them (not only whole
// steps), so only the columns that really reach into the padding take the
// border routine.
static inline ColumnSplit unclipped_columns(const ConvGeometry& g) {
    const int32_t out_w = g.out_w > 0 ? g.out_w : 0;
    int32_t left = core::ceil_div(g.pad_left, g.stride_w);
    if (left < 0) left = 0;
    if (left > out_w) left = out_w;
    // Column x keeps its last tap inside the input while x * stride_w <= reach.
    const int32_t reach = g.in_w + g.pad_left - g.kernel_w;
    int32_t end = reach < 0 ? 0 : reach / g.stride_w + 1;
    if (end > out_w) end = out_w;
    if (end < left) end = left;
    return {left, end};
}

// What an interior step needs besides its pointers.
struct StepGeometry {
    int64_t c;           // channels: floats between neighbouring pixels
    int64_t row_stride;  // floats between neighbouring input rows
    int64_t block_taps;  // floats of one channel block's weights
    int32_t rows;        // valid kernel rows
    int32_t kernel_w, stride_w;
    FusedActivation act;
};

// N output columns of M neighbouring channel blocks: N * M independent
// accumulators (chains of dependent multiply-adds). `in` is the first
// pixel of the first column in the first valid kernel row, channel of the
// first block; `w` that block's weights at the first valid kernel row; the
// next block's weights lie block_taps on, its pixels B floats on.
//
// KW and S fix the kernel width and stride at compile time (0: from the
// geometry). With both fixed and at least three columns the step walks the
// input pixels of a kernel row left to right, with the row's weight vectors
// loaded once: pixel i feeds column j through tap i - j * S, so every
// accumulator still takes its taps in ascending order. Otherwise it walks
// the taps: per tap the weight vectors once, the pixels one per
// multiply-add. (GCC folds most pixel loads into the multiply-adds either
// way; the point of both forms is that nothing but the accumulators and a
// row's weights needs a register, so nothing spills.)
template <class V, int N, int M, int KW, int S, int ACT>
static inline void interior_step(const StepGeometry& s, const float* in, const float* w, const float* bias,
                                 float* o) {
    constexpr int B = V::kWidth;
    const int64_t c = s.c;
    FusedActivation act = s.act;
    if constexpr (ACT >= 0) act.kind = ACT;  // the stores' activation switch folds away
    V acc[M][N];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        const V b = V::load(bias + m * B);
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) acc[m][j] = b;
    }
    if constexpr (KW > 0 && S > 0 && N >= 3) {
        constexpr int kPixels = (N - 1) * S + KW;
        for (int32_t r = 0; r < s.rows; ++r, in += s.row_stride, w += KW * B) {
            V wv[M][KW];
#pragma GCC unroll 8
            for (int m = 0; m < M; ++m)
#pragma GCC unroll 8
                for (int t = 0; t < KW; ++t) wv[m][t] = V::load(w + m * s.block_taps + t * B);
            const float* px = in;
#pragma GCC unroll 32
            for (int i = 0; i < kPixels; ++i, px += c) {
#pragma GCC unroll 8
                for (int m = 0; m < M; ++m) {
                    const V p = V::load(px + m * B);
#pragma GCC unroll 8
                    for (int j = 0; j < N; ++j) {
                        const int t = i - j * S;
                        if (t >= 0 && t < KW) acc[m][j] = V::madd(acc[m][j], p, wv[m][t]);
                    }
                }
            }
        }
    } else {
        const int32_t kw = KW > 0 ? KW : s.kernel_w;
        const int64_t step = int64_t(S > 0 ? S : s.stride_w) * c;
        for (int32_t r = 0; r < s.rows; ++r, in += s.row_stride, w += kw * B) {
#pragma GCC unroll 8
            for (int32_t t = 0; t < kw; ++t) {
                V wv[M];
#pragma GCC unroll 8
                for (int m = 0; m < M; ++m) wv[m] = V::load(w + m * s.block_taps + t * B);
#pragma GCC unroll 8
                for (int j = 0; j < N; ++j)
#pragma GCC unroll 8
                    for (int m = 0; m < M; ++m)
                        acc[m][j] = V::madd(acc[m][j], V::load(in + j * step + t * c + m * B), wv[m]);
            }
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) V::store(o + j * c + m * B, acc[m][j], act);
}

// One step of N columns over every channel block: M blocks at a time, then
// the blocks left over one at a time.
template <class V, int N, int M, int KW, int S, int ACT>
static inline void interior_columns(const StepGeometry& s, const float* in, const float* w, const float* bias,
                                    float* o) {
    constexpr int B = V::kWidth;
    int64_t k = 0;
    if constexpr (M > 1) {
        for (; k + M * B <= s.c; k += M * B)
            interior_step<V, N, M, KW, S, ACT>(s, in + k, w + (k / B) * s.block_taps, bias + k, o + k);
    }
    for (; k < s.c; k += B) interior_step<V, N, 1, KW, S, ACT>(s, in + k, w + (k / B) * s.block_taps, bias + k, o + k);
}

// The interior of one output row, columns [x0, x1): steps of 8 columns of
// one block for one-register block types (4 of one block for two-register
// ones), then a step of 4, then the 1 to 3 columns left over with several
// blocks side by side, so that every step keeps about eight chains in
// flight. The channel blocks of a step are the inner loop, so the few input
// pixels of a step stay in the first-level cache for all of them.
template <class V, int KW, int S, int ACT>
static void depthwise_interior(const StepGeometry& s, const float* in_row, const float* w, const float* bias,
                               float* out_row, int32_t x0, int32_t x1, int32_t pad_left) {
    constexpr int R = V::kRegs;  // registers per block
    const int64_t c = s.c;
    const int64_t pixel_step = int64_t(S > 0 ? S : s.stride_w) * c;
    const float* in = in_row + (int64_t(x0) * (S > 0 ? S : s.stride_w) - pad_left) * c;
    float* o = out_row + int64_t(x0) * c;
    int32_t x = x0;
    if constexpr (R == 1) {
        for (; x + 8 <= x1; x += 8, in += 8 * pixel_step, o += 8 * c)
            interior_columns<V, 8, 1, KW, S, ACT>(s, in, w, bias, o);
        if (x + 4 <= x1) {
            interior_columns<V, 4, 2, KW, S, ACT>(s, in, w, bias, o);
            x += 4, in += 4 * pixel_step, o += 4 * c;
        }
    } else {
        for (; x + 4 <= x1; x += 4, in += 4 * pixel_step, o += 4 * c)
            interior_columns<V, 4, 1, KW, S, ACT>(s, in, w, bias, o);
    }
    switch (x1 - x) {
        case 3:
            interior_columns<V, 3, 2 / R, KW, S, ACT>(s, in, w, bias, o);
            break;
        case 2:
            interior_columns<V, 2, 4 / R, KW, S, ACT>(s, in, w, bias, o);
            break;
        case 1:
            // Two-register blocks: two at a time (four would take all sixteen
            // registers as accumulators, which costs the SSE form spills).
            interior_columns<V, 1, R == 1 ? 8 : 2, KW, S, ACT>(s, in, w, bias, o);
            break;
        default:
            break;
    }
}

// The row loop of the depthwise kernels: left border, interior, right
// border (the columns whose taps reach into the right padding). ACT is the
// fused activation's kind when fixed at compile time for the interior's
// stores (0 none, 1 ReLU), or -1: the kind of a.act.
template <class V, int KW, int S, int ACT>
static void depthwise_rows(const ConvKernelArgs& a) {
    constexpr int B = V::kWidth;
    const ConvGeometry& g = a.g;
    const int64_t c = g.out_c;
    const ColumnSplit cols = unclipped_columns(g);
    StepGeometry s{c, int64_t(g.in_w) * c, int64_t(g.kernel_h) * g.kernel_w * B, 0, g.kernel_w, g.stride_w, a.act};
    for (int32_t r = 0; r < g.out_h; ++r) {
        const int32_t top = r * g.stride_h - g.pad_top;
        int32_t kr0, kr1;
        core::valid_taps(top, 1, g.in_h, g.kernel_h, &kr0, &kr1);
        float* out_row = a.dst + int64_t(r) * g.out_w * c;
        depthwise_border<V, ACT>(a, a.src, out_row, top, kr0, kr1, 0, cols.left_end);
        s.rows = kr1 - kr0;
        if (s.rows > 0)
            depthwise_interior<V, KW, S, ACT>(s, a.src + int64_t(top + kr0) * s.row_stride,
                                              a.weights + int64_t(kr0) * g.kernel_w * B, a.bias, out_row,
                                              cols.left_end, cols.interior_end, g.pad_left);
        else
            depthwise_border<V, ACT>(a, a.src, out_row, top, kr0, kr1, cols.left_end, cols.interior_end);
        depthwise_border<V, ACT>(a, a.src, out_row, top, kr0, kr1, cols.interior_end, g.out_w);
    }
}

template <class V, int KW, int S>
static void depthwise_rows_for_act(const ConvKernelArgs& a) {
    switch (a.act.kind) {
        case 0:
            depthwise_rows<V, KW, S, 0>(a);
            break;
        case 1:
            depthwise_rows<V, KW, S, 1>(a);
            break;
        default:
            depthwise_rows<V, KW, S, -1>(a);
            break;
    }
}

// Any window and stride; the model's 3-wide kernels at strides 1 and 2 with
// the pixel walk fixed at compile time.
template <class V>
static void depthwise_general(const ConvKernelArgs& a) {
    if (a.g.kernel_w == 3 && a.g.stride_w == 2)
        depthwise_rows_for_act<V, 3, 2>(a);
    else if (a.g.kernel_w == 3 && a.g.stride_w == 1)
        depthwise_rows_for_act<V, 3, 1>(a);
    else
        depthwise_rows<V, 0, 0, -1>(a);
}

// 3 x 3, both strides 1: per kernel row each input pixel of a step is
// loaded once for the (up to three) columns it feeds.
template <class V>
static void depthwise_3x3s1(const ConvKernelArgs& a) {
    depthwise_rows_for_act<V, 3, 1>(a);
}

// ---- grouped (group != out_c) ----------------------------------------------
// G groups of M = out_c / G output channels over Cg = in_c / G input
// channels each; blocks of B output channels never straddle a group (M is
// a multiple of B). Weights: for each block, [kernel row][kernel column]
// [input channel of the group] vectors of B floats. Taps are dilation
// apart and clipped against the input.

template <class V>
static void grouped_border_column(const ConvKernelArgs& a, float* out_row, int32_t top, int32_t kr0, int32_t kr1,
                                  int32_t x) {
    constexpr int B = V::kWidth;
    const ConvGeometry& g = a.g;
    const int32_t groups = g.group;
    const int32_t m = g.out_c / groups;
    const int32_t cg = g.in_c / groups;
    const int32_t left = x * g.stride_w - g.pad_left;
    int32_t kc0, kc1;
    core::valid_taps(left, g.dilation_w, g.in_w, g.kernel_w, &kc0, &kc1);
    const int64_t block_taps = int64_t(g.kernel_h) * g.kernel_w * cg * B;
    float* o = out_row + int64_t(x) * g.out_c;
    for (int32_t gi = 0; gi < groups; ++gi) {
        const float* src = a.src + int64_t(gi) * cg;
        for (int32_t b = 0; b < m; b += B) {
            const int64_t o0 = int64_t(gi) * m + b;
            const float* w = a.weights + (o0 / B) * block_taps;
            V acc = V::load(a.bias + o0);
            for (int32_t kr = kr0; kr < kr1; ++kr) {
                const float* in_row = src + int64_t(top + kr * g.dilation_h) * g.in_w * g.in_c;
                for (int32_t kc = kc0; kc < kc1; ++kc) {
                    const float* p = in_row + int64_t(left + kc * g.dilation_w) * g.in_c;
                    const float* wt = w + (int64_t(kr) * g.kernel_w + kc) * cg * B;
                    for (int32_t i = 0; i < cg; ++i) acc = V::madd(acc, V::broadcast(p[i]), V::load(wt + i * B));
                }
            }
            V::store(o + o0, acc, a.act);
        }
    }
}

template <class V>
static void grouped_conv(const ConvKernelArgs& a) {
    constexpr int B = V::kWidth;
    const ConvGeometry& g = a.g;
    const int32_t groups = g.group;
    const int32_t m = g.out_c / groups;
    const int32_t cg = g.in_c / groups;
    const int64_t oc = g.out_c;
    const int64_t block_taps = int64_t(g.kernel_h) * g.kernel_w * cg * B;
    const int64_t step = int64_t(g.stride_w) * g.in_c;  // input floats between neighbouring output columns
    const ColumnSplit cols = split_columns(g);
    for (int32_t r = 0; r < g.out_h; ++r) {
        const int32_t top = r * g.stride_h - g.pad_top;
        int32_t kr0, kr1;
        core::valid_taps(top, g.dilation_h, g.in_h, g.kernel_h, &kr0, &kr1);
        float* out_row = a.dst + int64_t(r) * g.out_w * oc;
        for (int32_t x = 0; x < cols.left_end; ++x) grouped_border_column<V>(a, out_row, top, kr0, kr1, x);

        // Interior: all kernel_w columns inside the input.
        for (int32_t x = cols.left_end; x < cols.interior_end; x += 4) {
            const int32_t left = x * g.stride_w - g.pad_left;
            float* o = out_row + int64_t(x) * oc;
            for (int32_t gi = 0; gi < groups; ++gi) {
                const float* src = a.src + int64_t(gi) * cg;
                for (int32_t b = 0; b < m; b += B) {
                    const int64_t o0 = int64_t(gi) * m + b;
                    const float* w = a.weights + (o0 / B) * block_taps;
                    V a0 = V::load(a.bias + o0);
                    V a1 = a0, a2 = a0, a3 = a0;
                    for (int32_t kr = kr0; kr < kr1; ++kr) {
                        const float* in_row = src + int64_t(top + kr * g.dilation_h) * g.in_w * g.in_c;
                        for (int32_t kc = 0; kc < g.kernel_w; ++kc) {
                            const float* p = in_row + int64_t(left + kc * g.dilation_w) * g.in_c;
                            const float* wt = w + (int64_t(kr) * g.kernel_w + kc) * cg * B;
                            for (int32_t i = 0; i < cg; ++i) {
                                const V wv = V::load(wt + i * B);
                                a0 = V::madd(a0, V::broadcast(p[i]), wv);
                                a1 = V::madd(a1, V::broadcast(p[step + i]), wv);
                                a2 = V::madd(a2, V::broadcast(p[2 * step + i]), wv);
                                a3 = V::madd(a3, V::broadcast(p[3 * step + i]), wv);
                            }
                        }
                    }
                    V::store4(o + o0, o + oc + o0, o + 2 * oc + o0, o + 3 * oc + o0, a0, a1, a2, a3, a.act);
                }
            }
        }

        for (int32_t x = cols.interior_end; x < g.out_w; ++x) grouped_border_column<V>(a, out_row, top, kr0, kr1, x);
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
