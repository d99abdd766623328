// Loop nests of the depthwise and grouped convolution kernels, written once
// over a channel block type and instantiated by each
// simd/depthwise_conv_<variant>_<isa>.cpp for its own instruction set.
// Include only from those files: everything here has internal linkage, so
// every file gets its own copy compiled with its own flags.
//
// A block type holds the accumulators of B consecutive output channels of
// one pixel and provides:
//   kWidth                      B
//   load(p), broadcast(x)       B floats from p / x in every lane
//   madd(acc, x, w)             acc + x * w (SSE: multiply, then add;
//                               AVX2: one fused multiply-add per lane)
//   store(p, v, act)            stores B floats with the activation applied
//   store4(p0..p3, v0..v3, act) the same for the four pixels of an
//                               interior step
//
// Every output value is accumulated in the same order as the reference:
// the bias, then kernel rows ascending, within a row kernel columns
// ascending (grouped: and within a tap the group's input channels
// ascending).
//
// Column split of every output row: columns [0, left_end) and
// [interior_end, out_w) go through the border routine, which clips the
// kernel columns against the input; [left_end, interior_end) is a whole
// number of four-column steps in which every kernel column lies inside the
// input. left_end is ceil(pad_left / stride_w), the right border
// ceil(pad_right / stride_w) columns; the interior is what lies between,
// truncated to a multiple of 4.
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

// Four pixels stored one by one (the SSE blocks activate in registers).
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
    static constexpr bool kTwinned = true;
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
    static constexpr bool kTwinned = false;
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

#if defined(__AVX2__) && defined(__FMA__)
// 8 channels in one AVX register. The activation is applied in memory, by
// the one-vector and four-vector routines, after the plain stores.
struct Avx2X8 {
    static constexpr int kWidth = 8;
    static constexpr bool kTwinned = true;
    __m256 v;
    static Avx2X8 load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static Avx2X8 broadcast(float x) { return {_mm256_set1_ps(x)}; }
    static Avx2X8 madd(Avx2X8 acc, Avx2X8 x, Avx2X8 w) { return {_mm256_fmadd_ps(x.v, w.v, acc.v)}; }
    static void store(float* p, Avx2X8 a, const FusedActivation& act) {
        _mm256_storeu_ps(p, a.v);
        if (act.kind != 0) fused_act8_store(p, act);
    }
    static void store4(float* p0, float* p1, float* p2, float* p3, Avx2X8 a0, Avx2X8 a1, Avx2X8 a2, Avx2X8 a3,
                       const FusedActivation& act) {
        _mm256_storeu_ps(p0, a0.v);
        _mm256_storeu_ps(p1, a1.v);
        _mm256_storeu_ps(p2, a2.v);
        _mm256_storeu_ps(p3, a3.v);
        if (act.kind != 0) fused_act8_four(p0, p1, p2, p3, act);
    }
};

// 16 channels as two AVX halves; the activation by the pair routines.
struct Avx2X16 {
    static constexpr int kWidth = 16;
    static constexpr bool kTwinned = false;
    __m256 lo, hi;
    static Avx2X16 load(const float* p) { return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}; }
    static Avx2X16 broadcast(float x) {
        const __m256 b = _mm256_set1_ps(x);
        return {b, b};
    }
    static Avx2X16 madd(Avx2X16 acc, Avx2X16 x, Avx2X16 w) {
        return {_mm256_fmadd_ps(x.lo, w.lo, acc.lo), _mm256_fmadd_ps(x.hi, w.hi, acc.hi)};
    }
    static void store_plain(float* p, Avx2X16 a) {
        _mm256_storeu_ps(p, a.lo);
        _mm256_storeu_ps(p + 8, a.hi);
    }
    static void store(float* p, Avx2X16 a, const FusedActivation& act) {
        store_plain(p, a);
        if (act.kind != 0) fused_act8_pair(p, act);
    }
    static void store4(float* p0, float* p1, float* p2, float* p3, Avx2X16 a0, Avx2X16 a1, Avx2X16 a2,
                       Avx2X16 a3, const FusedActivation& act) {
        store_plain(p0, a0);
        store_plain(p1, a1);
        store_plain(p2, a2);
        store_plain(p3, a3);
        if (act.kind != 0) fused_act8_four_pairs(p0, p1, p2, p3, act);
    }
};
#endif

// Two neighbouring channel blocks of a one-register block type, summed side
// by side in the general depthwise interior: a single register per pixel
// leaves only four independent chains of additions, too few to cover the
// latency of the multiply-add, so blocks with kTwinned are taken two at a
// time (and a last odd block alone). The second block's weights lie one
// block of taps on.
template <class V>
struct Twin {
    static constexpr int kWidth = 2 * V::kWidth;
    V lo, hi;
    static Twin load(const float* p) { return {V::load(p), V::load(p + V::kWidth)}; }
    static Twin load_weights(const float* p, int64_t block_taps) { return {V::load(p), V::load(p + block_taps)}; }
    static Twin madd(Twin acc, Twin x, Twin w) { return {V::madd(acc.lo, x.lo, w.lo), V::madd(acc.hi, x.hi, w.hi)}; }
    static void store4(float* p0, float* p1, float* p2, float* p3, Twin a0, Twin a1, Twin a2, Twin a3,
                       const FusedActivation& act) {
        V::store4(p0, p1, p2, p3, a0.lo, a1.lo, a2.lo, a3.lo, act);
        constexpr int B = V::kWidth;
        V::store4(p0 + B, p1 + B, p2 + B, p3 + B, a0.hi, a1.hi, a2.hi, a3.hi, act);
    }
};

template <class W>
struct IsTwin {
    static constexpr bool value = false;
};
template <class V>
struct IsTwin<Twin<V>> {
    static constexpr bool value = true;
};

// The weight vectors of one tap: one block's, or a twin's two.
template <class W>
static W load_weights(const float* p, int64_t block_taps) {
    if constexpr (IsTwin<W>::value) {
        return W::load_weights(p, block_taps);
    } else {
        (void)block_taps;
        return W::load(p);
    }
}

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

// One output column with clipped kernel columns, every channel block. Each
// output value is one chain of dependent additions, so four channel blocks
// are summed side by side (independent chains in flight) and the blocks
// left over one at a time; every value keeps its own order of additions.
template <class V>
static void depthwise_border_column(const ConvKernelArgs& a, const float* src, float* out_row, int32_t top,
                                    int32_t kr0, int32_t kr1, int32_t x) {
    constexpr int B = V::kWidth;
    const ConvGeometry& g = a.g;
    const int64_t c = g.out_c;
    const int32_t left = x * g.stride_w - g.pad_left;
    int32_t kc0, kc1;
    core::valid_taps(left, 1, g.in_w, g.kernel_w, &kc0, &kc1);
    const int64_t block_taps = int64_t(g.kernel_h) * g.kernel_w * B;
    const int64_t row_taps = int64_t(g.kernel_w) * B;
    float* o = out_row + int64_t(x) * c;
    int64_t k = 0;
    for (; k + 4 * B <= c; k += 4 * B) {
        const float* w = a.weights + (k / B) * block_taps;
        V a0 = V::load(a.bias + k), a1 = V::load(a.bias + k + B);
        V a2 = V::load(a.bias + k + 2 * B), a3 = V::load(a.bias + k + 3 * B);
        for (int32_t kr = kr0; kr < kr1; ++kr) {
            const float* in = src + int64_t(top + kr) * g.in_w * c + k;
            const float* wr = w + kr * row_taps;
            for (int32_t kc = kc0; kc < kc1; ++kc) {
                const float* p = in + int64_t(left + kc) * c;
                const float* wt = wr + kc * B;
                a0 = V::madd(a0, V::load(p), V::load(wt));
                a1 = V::madd(a1, V::load(p + B), V::load(wt + block_taps));
                a2 = V::madd(a2, V::load(p + 2 * B), V::load(wt + 2 * block_taps));
                a3 = V::madd(a3, V::load(p + 3 * B), V::load(wt + 3 * block_taps));
            }
        }
        V::store4(o + k, o + k + B, o + k + 2 * B, o + k + 3 * B, a0, a1, a2, a3, a.act);
    }
    for (; k < c; k += B) {
        const float* w = a.weights + (k / B) * block_taps;
        V acc = V::load(a.bias + k);
        for (int32_t kr = kr0; kr < kr1; ++kr) {
            const float* in = src + int64_t(top + kr) * g.in_w * c + k;
            const float* wr = w + kr * row_taps;
            for (int32_t kc = kc0; kc < kc1; ++kc)
                acc = V::madd(acc, V::load(in + int64_t(left + kc) * c), V::load(wr + kc * B));
        }
        V::store(o + k, acc, a.act);
    }
}

template <class V>
static void depthwise_border(const ConvKernelArgs& a, const float* src, float* out_row, int32_t top, int32_t kr0,
                             int32_t kr1, int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x) depthwise_border_column<V>(a, src, out_row, top, kr0, kr1, x);
}

// Runs step<W>(k) over the channel blocks of one interior step: two blocks
// at a time for a twinned block type when the step takes twins, then one at
// a time.
template <class V, class Step>
static void for_each_block(int64_t c, const Step& step) {
    constexpr int B = V::kWidth;
    int64_t k = 0;
    if constexpr (V::kTwinned && Step::kTakesTwins) {
        for (; k + 2 * B <= c; k += 2 * B) step.template run<Twin<V>>(k);
    }
    for (; k < c; k += B) step.template run<V>(k);
}

// One interior step of the general kernel: output columns x .. x+3 of the
// blocks at channel k. Every weight vector is loaded once for the four.
// KW > 0 fixes the kernel width at compile time (the column loop unrolls);
// 0 takes it from the layer.
template <int B, int KW>
struct GeneralStep {
    static constexpr bool kTakesTwins = true;
    const ConvKernelArgs& a;
    int32_t top, kr0, kr1, left;
    float* o;
    template <class W>
    void run(int64_t k) const {
        const ConvGeometry& g = a.g;
        const int64_t c = g.out_c;
        const int32_t kw = KW > 0 ? KW : g.kernel_w;
        const int64_t block_taps = int64_t(g.kernel_h) * kw * B;
        const int64_t step = int64_t(g.stride_w) * c;  // input floats between neighbouring output columns
        const float* w = a.weights + (k / B) * block_taps;
        W a0 = W::load(a.bias + k);
        W a1 = a0, a2 = a0, a3 = a0;
        for (int32_t kr = kr0; kr < kr1; ++kr) {
            const float* in = a.src + (int64_t(top + kr) * g.in_w + left) * c + k;
            const float* wr = w + int64_t(kr) * kw * B;
            for (int32_t kc = 0; kc < kw; ++kc) {
                const W wv = load_weights<W>(wr + kc * B, block_taps);
                const float* p = in + kc * c;
                a0 = W::madd(a0, W::load(p), wv);
                a1 = W::madd(a1, W::load(p + step), wv);
                a2 = W::madd(a2, W::load(p + 2 * step), wv);
                a3 = W::madd(a3, W::load(p + 3 * step), wv);
            }
        }
        W::store4(o + k, o + c + k, o + 2 * c + k, o + 3 * c + k, a0, a1, a2, a3, a.act);
    }
};

// The row loop of the general depthwise kernel: left border, interior steps of
// four columns (no kernel column leaves the input there), right border.
template <class V, template <int> class Step>
static void depthwise_rows(const ConvKernelArgs& a) {
    const ConvGeometry& g = a.g;
    const int64_t c = g.out_c;
    const ColumnSplit cols = split_columns(g);
    for (int32_t r = 0; r < g.out_h; ++r) {
        const int32_t top = r * g.stride_h - g.pad_top;
        int32_t kr0, kr1;
        core::valid_taps(top, 1, g.in_h, g.kernel_h, &kr0, &kr1);
        float* out_row = a.dst + int64_t(r) * g.out_w * c;
        depthwise_border<V>(a, a.src, out_row, top, kr0, kr1, 0, cols.left_end);
        for (int32_t x = cols.left_end; x < cols.interior_end; x += 4) {
            const Step<V::kWidth> step{a, top, kr0, kr1, x * g.stride_w - g.pad_left, out_row + int64_t(x) * c};
            for_each_block<V>(c, step);
        }
        depthwise_border<V>(a, a.src, out_row, top, kr0, kr1, cols.interior_end, g.out_w);
    }
}

template <int B>
using GeneralStep3 = GeneralStep<B, 3>;
template <int B>
using GeneralStepAny = GeneralStep<B, 0>;

// Any window and stride; the model's 3-wide kernels with the column loop
// unrolled.
template <class V>
static void depthwise_general(const ConvKernelArgs& a) {
    if (a.g.kernel_w == 3)
        depthwise_rows<V, GeneralStep3>(a);
    else
        depthwise_rows<V, GeneralStepAny>(a);
}

// 3 x 3, both strides 1.
template <class V>
static void depthwise_3x3s1(const ConvKernelArgs& a) {
    // Interior steps of four output columns: per kernel row the three weight
    // vectors and the six input pixels p0..p5 of the four outputs are loaded
    // once; output j adds p(j) * w0, then p(j+1) * w1, then p(j+2) * w2. The
    // reuse of the six pixels already fills the registers: twins would spill
    // them (measured slower), so one block at a time. The addressing is
    // hoisted: one input, weight and output pointer advance through the
    // channel blocks and the kernel rows step by a fixed row stride.
    constexpr int B = V::kWidth;
    constexpr int64_t kBlockTaps = 9 * B;
    const ConvGeometry& g = a.g;
    const int64_t c = g.out_c;
    const int64_t row_stride = int64_t(g.in_w) * c;
    const ColumnSplit cols = split_columns(g);
    const FusedActivation act = a.act;
    for (int32_t r = 0; r < g.out_h; ++r) {
        const int32_t top = r * g.stride_h - g.pad_top;
        int32_t kr0, kr1;
        core::valid_taps(top, 1, g.in_h, g.kernel_h, &kr0, &kr1);
        float* out_row = a.dst + int64_t(r) * g.out_w * c;
        depthwise_border<V>(a, a.src, out_row, top, kr0, kr1, 0, cols.left_end);
        const int32_t rows = kr1 - kr0;
        for (int32_t x = cols.left_end; x < cols.interior_end; x += 4) {
            const float* in = a.src + (int64_t(top + kr0) * g.in_w + (x - g.pad_left)) * c;
            const float* w = a.weights + kr0 * 3 * B;
            const float* bias = a.bias;
            float* o = out_row + int64_t(x) * c;
            for (int64_t k = 0; k < c; k += B, in += B, w += kBlockTaps, bias += B, o += B) {
                V a0 = V::load(bias);
                V a1 = a0, a2 = a0, a3 = a0;
                const float* ir = in;
                const float* wr = w;
                for (int32_t i = 0; i < rows; ++i, ir += row_stride, wr += 3 * B) {
                    const V w0 = V::load(wr), w1 = V::load(wr + B), w2 = V::load(wr + 2 * B);
                    const V p0 = V::load(ir), p1 = V::load(ir + c), p2 = V::load(ir + 2 * c);
                    const V p3 = V::load(ir + 3 * c), p4 = V::load(ir + 4 * c), p5 = V::load(ir + 5 * c);
                    a0 = V::madd(V::madd(V::madd(a0, p0, w0), p1, w1), p2, w2);
                    a1 = V::madd(V::madd(V::madd(a1, p1, w0), p2, w1), p3, w2);
                    a2 = V::madd(V::madd(V::madd(a2, p2, w0), p3, w1), p4, w2);
                    a3 = V::madd(V::madd(V::madd(a3, p3, w0), p4, w1), p5, w2);
                }
                V::store4(o, o + c, o + 2 * c, o + 3 * c, a0, a1, a2, a3, act);
            }
        }
        depthwise_border<V>(a, a.src, out_row, top, kr0, kr1, cols.interior_end, g.out_w);
    }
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
