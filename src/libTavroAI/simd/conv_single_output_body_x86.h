// The single-output-channel convolution kernel, written once over a vector
// type O (vec_x86.h) for simd/conv_single_output_<isa>.cpp. Include only
// from such files: everything here has internal linkage.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/core/kernel_prologue.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// ---------------------------------------------------------------------------
// Single output channel (oc = 1, dilations 1); weights one NHWC filter
// [y][x][i]. Nothing is fused.
// ---------------------------------------------------------------------------

// Dot product of n values, four products at a time and then singly.
inline float dot_run(const float* p, const float* f, int64_t n) {
    float sum = 0.f;
    int64_t j = 0;
    // Each group of four products is summed before it joins the total, so regrouping the terms can
    // change the last bits of the result.
    for (; j + 4 <= n; j += 4) sum += p[j] * f[j] + p[j + 1] * f[j + 1] + p[j + 2] * f[j + 2] + p[j + 3] * f[j + 3];
    for (; j < n; ++j) sum += p[j] * f[j];
    return sum;
}

// Each output row is cut into left border, interior and right border. Border pixels clip their
// taps to the input, while interior pixels use the full kernel width and run four at a time.
template <class O>
void single_output_body(const ConvKernelArgs& a) {
    using V = typename O::type;
    constexpr int L = O::kLanes;
    const ConvGeometry& g = a.g;
    const int64_t ic = g.in_c;
    // Floats in one filter row. With dilation 1 a row of taps is contiguous in both input and
    // weights, so a 3-wide kernel on 16 channels is one run of 48.
    const int64_t run = int64_t(g.kernel_w) * ic;
    const float bias0 = a.bias[0];
    const core::ColumnSplit cols = core::padding_columns(g);
    const int32_t left = cols.left_end, right = cols.interior_end;

    // Computes one pixel from the taps that land inside the input. With pad_left 1, stride 1 and a
    // 3-wide kernel, ox = 0 gives c0 = -1, so tap 0 is dropped and taps 1 and 2 read input columns
    // 0 and 1.
    auto border = [&](float* drow, int32_t ox, int32_t r0, int32_t y0, int32_t y1) {
        const int32_t c0 = ox * g.stride_w - g.pad_left;
        int32_t x0, x1;
        core::valid_taps(c0, 1, g.in_w, g.kernel_w, &x0, &x1);
        float sum = bias0;
        // With no valid column the pixel is the bias alone.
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
        // Negative in the top padding; starting y at y0 keeps r0 + y on a real input row.
        const int32_t r0 = oy * g.stride_h - g.pad_top;
        int32_t y0, y1;
        core::valid_taps(r0, 1, g.in_h, g.kernel_h, &y0, &y1);
        float* drow = a.dst + int64_t(oy) * g.out_w;
        int32_t ox = 0;
        for (; ox < left; ++ox) border(drow, ox, r0, y0, y1);
        for (; ox + 4 <= right; ox += 4) {
            const int64_t step = int64_t(g.stride_w) * ic;
            const int64_t cx = int64_t(ox) * g.stride_w - g.pad_left;
            // One sum per pixel, kept across all kernel rows, so the four pixels share each weight
            // load.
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
                    acc0 = O::madd(acc0, O::load(s0 + j), w);
                    acc1 = O::madd(acc1, O::load(s1 + j), w);
                    acc2 = O::madd(acc2, O::load(s2 + j), w);
                    acc3 = O::madd(acc3, O::load(s3 + j), w);
                }
                // Values past the last whole vector: a run of 27 with 8 lanes leaves 3 for these
                // scalar sums.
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
        // Also takes up to three interior pixels left over: with left = 1 and right = 8, the loop
        // above does 1 to 4 and this one starts at 5.
        for (; ox < g.out_w; ++ox) border(drow, ox, r0, y0, y1);
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
