// The direct and dilated convolution kernels, written once over a vector
// type O (vec_x86.h) for simd/conv_direct_<isa>.cpp and
// simd/conv_dilated_<isa>.cpp. Include only from such files: everything here
// has internal linkage.
#pragma once

#include <cstdint>

#include "libTavroAI/simd/conv_block_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

// ---------------------------------------------------------------------------
// Direct and dilated kernels: per output row a left border, an interior of
// 4-column groups whose taps all fall inside the input, and the remaining
// columns through the border routine.
// ---------------------------------------------------------------------------

// Border routine: single pixels of row oy from *ox up to `end` (exclusive),
// every tap clipped to the input, advancing *ox.
template <class O, int NV>
void border_pixels(const ConvKernelArgs& a, int32_t* ox, int32_t end, int32_t oy, const float* bias,
                   const FusedActivation& act) {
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
            Block<O, NV> acc = Block<O, NV>::load(bias + start);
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
        Block<O, NV> acc0, acc1, acc2, acc3;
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
    const core::ColumnSplit cols = core::padding_columns(g);
    const int32_t left = cols.left_end, right = cols.interior_end;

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

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
