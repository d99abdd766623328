// The first-layer convolution kernels (3 x 3, strides 2, on float or 8-bit
// input), written once over a vector type O (vec_x86.h) for
// simd/conv_first_layer_<isa>.cpp. Include only from such files: everything
// here has internal linkage.
#pragma once

#include <cstdint>

#include "libTavroAI/numeric.h"
#include "libTavroAI/simd/conv_block_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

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
    using V = typename O::type;
    const int64_t oc = a.g.out_c;
    const int64_t pixels = int64_t(a.g.out_h) * a.g.out_w;
    const float* w[NB];
    V acc0[NB], acc1[NB], acc2[NB], acc3[NB];
    #pragma GCC unroll 4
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
            #pragma GCC unroll 4
            for (int n = 0; n < NB; ++n) {
                const V wv = O::load(w[n] + (y * 3 * kIc + j) * B);
                acc0[n] = O::madd(acc0[n], x0, wv);
                acc1[n] = O::madd(acc1[n], x1, wv);
                acc2[n] = O::madd(acc2[n], x2, wv);
                acc3[n] = O::madd(acc3[n], x3, wv);
            }
        }
    }
    #pragma GCC unroll 4
    for (int n = 0; n < NB; ++n) {
        using One = Block<O, 1>;
        store_group<O, 1>(a.dst + pixel * oc + blocks.start(b + n), oc, One::splat(acc0[n]), One::splat(acc1[n]),
                          One::splat(acc2[n]), One::splat(acc3[n]), a.act, blocks, pixel, pixels);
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
