// The depthwise convolution kernels (group == out_c), written once over a
// channel block type (Block<V, R> of vec_x86.h: B = V::kLanes consecutive
// output channels of one pixel) and instantiated by each
// simd/depthwise_conv_<variant>_<isa>.cpp for its own instruction set and by
// impl_x86/x86_depthwise_conv_64_asm.cpp for AVX + FMA. Include only from
// such files: everything here has internal linkage.
//
// Every output value is accumulated in the same order as the reference: the
// bias, then kernel rows ascending, within a row kernel columns ascending,
// one madd of the block type per tap.
//
// Column split of every output row (core::unclipped_columns): the columns
// whose kernel columns all lie inside the input form the interior, taken in
// steps of 8, 4 and 1 to 3 columns; the columns on either side go through
// the border routine, which clips the kernel columns against the input.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// ---- depthwise (group == out_c) --------------------------------------------
// Channel k of the output reads channel k of the input; taps at unit
// spacing. Weights: for each block of B channels, kernel_h x kernel_w
// vectors of B floats.

// One output column with clipped kernel columns [kc0, kc1), M neighbouring
// channel blocks side by side (a single block is one chain of dependent
// multiply-adds). `in` is the input pixel of kernel column kc0 in the first
// valid kernel row, channel of the first block; `w` that block's weights at
// (first valid row, kc0). ACT as for the interior steps. Always inlined
// into the column loop: a group is only rows x taps x M multiply-adds, and
// as a call (which GCC made it) each group also paid the saved registers,
// the argument loads and the return (the border columns of the model's
// 14 x 14 layers are a fifth of their time).
template <class V, int M, int ACT>
__attribute__((always_inline)) static inline void border_blocks(const ConvKernelArgs& a, const float* in,
                                                                const float* w, const float* bias, float* o,
                                                                int32_t rows, int32_t taps, int64_t row_stride,
                                                                int64_t block_taps) {
    constexpr int B = V::kLanes;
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
    for (int m = 0; m < M; ++m) V::store(o + m * B, V::activate(acc[m], act));
}

// The n channel blocks (1 <= n <= NMAX) a border column has left after its
// full groups, side by side in one group. Each register of a group is one
// chain of dependent multiply-adds, so a group of three blocks takes about
// as long as a group of one: the rest in one group instead of in groups of
// two and one (240 channels: 4 + 4 + 4 + 3 blocks, not 4 + 4 + 4 + 2 + 1).
template <class V, int NMAX, int ACT>
static inline void border_rest(int n, const ConvKernelArgs& a, const float* in, const float* w, const float* bias,
                               float* o, int32_t rows, int32_t taps, int64_t row_stride, int64_t block_taps) {
    if constexpr (NMAX > 0) {
        if (n == NMAX)
            border_blocks<V, NMAX, ACT>(a, in, w, bias, o, rows, taps, row_stride, block_taps);
        else
            border_rest<V, NMAX - 1, ACT>(n, a, in, w, bias, o, rows, taps, row_stride, block_taps);
    }
}

// Output columns [x0, x1) with clipped kernel columns, every channel block:
// eight one-register blocks (four two-register ones) side by side, then the
// blocks left over side by side; every value keeps its own order of
// additions.
template <class V, int ACT>
static void depthwise_border(const ConvKernelArgs& a, const float* src, float* out_row, int32_t top, int32_t kr0,
                             int32_t kr1, int32_t x0, int32_t x1) {
    constexpr int B = V::kLanes;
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
        if (k < c)
            border_rest<V, M - 1, ACT>(int((c - k) / B), a, in + k, w + (k / B) * block_taps, a.bias + k, o + k,
                                       rows, taps, row_stride, block_taps);
    }
}

// ---- interior steps --------------------------------------------------------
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
    constexpr int B = V::kLanes;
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
        for (int m = 0; m < M; ++m) V::store(o + j * c + m * B, V::activate(acc[m][j], act));
}

// Where a step's code goes: inlined into its block loop, or called once per
// channel block. A step of two-register blocks at stride 2, or with the
// window from the geometry, needs every vector register (eight
// accumulators, six weight registers, the pixels); inlined, it shares the
// general registers with the block loop and spills (GCC 12, per kernel row:
// the AVX 4-column step 2 general-register reloads, the SSE one 8 vector
// and 2 general ones, the AVX 2-column step 16 and 10; called, 0, 0 and 2),
// so it is called and has the registers to itself. Every other step is
// left inline, and GCC inlines it within its row loop (see depthwise_rows):
// the stride-1 4-column step of two-register blocks, for one, is 8 to 10 %
// slower as a call per block (the call, the bias and argument loads and the
// return each time).
template <class V, int N, int M, int KW, int S, int ACT>
__attribute__((noinline)) static void interior_step_called(const StepGeometry& s, const float* in, const float* w,
                                                           const float* bias, float* o) {
    interior_step<V, N, M, KW, S, ACT>(s, in, w, bias, o);
}

template <class V, int N, int M, int KW, int S, int ACT>
static inline void interior_step_placed(const StepGeometry& s, const float* in, const float* w, const float* bias,
                                        float* o) {
    if constexpr (V::kRegs == 1 || S == 1)
        interior_step<V, N, M, KW, S, ACT>(s, in, w, bias, o);
    else
        interior_step_called<V, N, M, KW, S, ACT>(s, in, w, bias, o);
}

// One step of N columns over every channel block: M blocks at a time, then
// the blocks left over one at a time.
template <class V, int N, int M, int KW, int S, int ACT>
static inline void interior_columns(const StepGeometry& s, const float* in, const float* w, const float* bias,
                                    float* o) {
    constexpr int B = V::kLanes;
    int64_t k = 0;
    if constexpr (M > 1) {
        for (; k + M * B <= s.c; k += M * B)
            interior_step_placed<V, N, M, KW, S, ACT>(s, in + k, w + (k / B) * s.block_taps, bias + k, o + k);
    }
    for (; k < s.c; k += B)
        interior_step_placed<V, N, 1, KW, S, ACT>(s, in + k, w + (k / B) * s.block_taps, bias + k, o + k);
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
//
// Each row loop is a function of its own, not inlined into the kernel that
// dispatches to it: GCC limits how much inlining may grow one function's
// stack frame, and its estimate counts every inlined step's accumulator
// arrays before they become registers. With the dispatch, its strides and
// activations and all their steps in one function, the limit was reached and
// the hand-tuned 4-column kernel called its stride-1 4-column step once per
// channel block instead of inlining it (8 to 10 % slower).
template <class V, int KW, int S, int ACT>
__attribute__((noinline)) static void depthwise_rows(const ConvKernelArgs& a) {
    constexpr int B = V::kLanes;
    const ConvGeometry& g = a.g;
    const int64_t c = g.out_c;
    const core::ColumnSplit cols = core::unclipped_columns(g);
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

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
