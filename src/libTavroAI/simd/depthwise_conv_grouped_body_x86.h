// The grouped convolution kernels (group != out_c), written once over a
// channel block type (Block<V, R> of vec_x86.h) and instantiated by
// simd/depthwise_conv_grouped_<isa>.cpp. Include only from such files:
// everything here has internal linkage.
//
// Every output value is accumulated in the same order as the reference: the
// bias, then kernel rows ascending, within a row kernel columns ascending,
// within a tap the group's input channels ascending.
//
// Column split of every output row (core::four_column_interior): whole
// four-column steps between the padding borders, the rest through the
// border routine, which clips the kernel columns against the input.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// ---- grouped (group != out_c) ----------------------------------------------
// G groups of M = out_c / G output channels over Cg = in_c / G input
// channels each; blocks of B output channels never straddle a group (M is
// a multiple of B). Weights: for each block, [kernel row][kernel column]
// [input channel of the group] vectors of B floats. Taps are dilation
// apart and clipped against the input.

template <class V>
static void grouped_border_column(const ConvKernelArgs& a, float* out_row, int32_t top, int32_t kr0, int32_t kr1,
                                  int32_t x) {
    constexpr int B = V::kLanes;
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
                    for (int32_t i = 0; i < cg; ++i) acc = V::madd(acc, V::set1(p[i]), V::load(wt + i * B));
                }
            }
            V::store(o + o0, V::activate(acc, a.act));
        }
    }
}

template <class V>
static void grouped_conv(const ConvKernelArgs& a) {
    constexpr int B = V::kLanes;
    const ConvGeometry& g = a.g;
    const int32_t groups = g.group;
    const int32_t m = g.out_c / groups;
    const int32_t cg = g.in_c / groups;
    const int64_t oc = g.out_c;
    const int64_t block_taps = int64_t(g.kernel_h) * g.kernel_w * cg * B;
    const int64_t step = int64_t(g.stride_w) * g.in_c;  // input floats between neighbouring output columns
    const core::ColumnSplit cols = core::four_column_interior(g);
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
                                a0 = V::madd(a0, V::set1(p[i]), wv);
                                a1 = V::madd(a1, V::set1(p[step + i]), wv);
                                a2 = V::madd(a2, V::set1(p[2 * step + i]), wv);
                                a3 = V::madd(a3, V::set1(p[3 * step + i]), wv);
                            }
                        }
                    }
                    V::store(o + o0, V::activate(a0, a.act));
                    V::store(o + oc + o0, V::activate(a1, a.act));
                    V::store(o + 2 * oc + o0, V::activate(a2, a.act));
                    V::store(o + 3 * oc + o0, V::activate(a3, a.act));
                }
            }
        }

        for (int32_t x = cols.interior_end; x < g.out_w; ++x) grouped_border_column<V>(a, out_row, top, kr0, kr1, x);
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
