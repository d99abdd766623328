// The pooling bodies as templates over a channel block of R vector registers
// (Block<V, R> of vec_x86.h). Include only from
// simd/pooling_<isa>.cpp: everything here has internal linkage.
#pragma once

#include <cstdint>

#include "libTavroAI/core/kernel_geometry.h"
#include "libTavroAI/simd/pooling_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

constexpr float kMostNegative = -3.40282347e38f;

template <class V, int R>
void global_avg(const PoolingArgs& p, bool shifted) {
    using Blk = Block<V, R>;
    const ConvGeometry& g = p.g;
    const int64_t pixels = int64_t(g.in_h) * g.in_w;
    const int32_t c = g.in_c;
    const typename V::type inv = V::set1(1.0f / float(int32_t(pixels)));
    for (int32_t k0 = 0; k0 < c; k0 += Blk::kLanes) {
        int32_t k = k0;
        if (k + Blk::kLanes > c) {
            if (!shifted) break;
            k = c - Blk::kLanes;
        }
        Blk acc = Blk::splat(V::zero());
        for (int64_t q = 0; q < pixels; ++q) acc = Blk::add(acc, Blk::load(p.src + q * c + k));
        acc = Blk::mul(acc, Blk::splat(inv));
        Blk::store(p.dst + k, acc);
    }
}

// One output pixel of a window pool: `left` is the window's first input
// column, [w0, w1) x [h0, h1) its valid taps.
template <class V, int R, bool is_max>
inline void window_pixel(const PoolingArgs& p, int32_t top, int32_t h0, int32_t h1, int32_t left, float* o) {
    using Blk = Block<V, R>;
    const ConvGeometry& g = p.g;
    const int32_t c = g.in_c;
    int32_t w0, w1;
    core::valid_taps(left, 1, g.in_w, g.kernel_w, &w0, &w1);
    const int32_t taps = (w1 - w0) * (h1 - h0);
    const float inv = taps > 0 ? 1.0f / float(taps) : 0.f;
    for (int32_t k = 0; k + Blk::kLanes <= g.out_c; k += Blk::kLanes) {
        Blk acc = Blk::splat(is_max ? V::set1(kMostNegative) : V::zero());
        for (int32_t r = h0; r < h1; ++r) {
            const float* row = p.src + int64_t(top + r) * g.in_w * c + k;
            for (int32_t t = w0; t < w1; ++t) {
                if (is_max)
                    acc = Blk::max(acc, Blk::load(row + int64_t(left + t) * c));
                else
                    acc = Blk::add(acc, Blk::load(row + int64_t(left + t) * c));
            }
        }
        if (!is_max) acc = Blk::mul(acc, Blk::set1(inv));
        Blk::store(o + k, acc);
    }
}

// Four output columns whose windows lie inside the input horizontally, at
// once: each input row of taps is walked for the four windows together, and
// each window still takes its taps in row-major order.
template <class V, int R, bool is_max>
inline void window_four(const PoolingArgs& p, int32_t top, int32_t h0, int32_t h1, int32_t left, float* o) {
    using Blk = Block<V, R>;
    const ConvGeometry& g = p.g;
    const int32_t c = g.in_c;
    const int64_t step = int64_t(g.stride_w) * c;
    const float inv = 1.0f / float(g.kernel_w * (h1 - h0));
    for (int32_t k = 0; k + Blk::kLanes <= g.out_c; k += Blk::kLanes) {
        Blk acc[4];
        for (Blk& a : acc) a = Blk::splat(is_max ? V::set1(kMostNegative) : V::zero());
        for (int32_t r = h0; r < h1; ++r) {
            const float* row = p.src + (int64_t(top + r) * g.in_w + left) * c + k;
            for (int32_t t = 0; t < g.kernel_w; ++t) {
                const float* x = row + int64_t(t) * c;
                for (int q = 0; q < 4; ++q) {
                    if (is_max)
                        acc[q] = Blk::max(acc[q], Blk::load(x + q * step));
                    else
                        acc[q] = Blk::add(acc[q], Blk::load(x + q * step));
                }
            }
        }
        for (int q = 0; q < 4; ++q) {
            if (!is_max) acc[q] = Blk::mul(acc[q], Blk::set1(inv));
            Blk::store(o + q * int64_t(g.out_c) + k, acc[q]);
        }
    }
}

// Average (is_max false) or maximum over clipped windows. Output columns
// split into a left border (windows starting left of the input), an interior
// of whole windows rounded down to a multiple of 4 columns and computed 4 at
// a time, and a right border; border pixels one at a time.
template <class V, int R, bool is_max>
void window_pool(const PoolingArgs& p) {
    const ConvGeometry& g = p.g;
    // Interior: left >= 0 and left + kernel_w <= in_w.
    const core::ColumnSplit cols = core::unclipped_columns(g);
    const int32_t j_lo = cols.left_end, j_hi = cols.interior_end;
    const int32_t j_four = j_lo + (j_hi - j_lo) / 4 * 4;
    for (int32_t i = 0; i < g.out_h; ++i) {
        const int32_t top = i * g.stride_h - g.pad_top;
        int32_t h0, h1;
        core::valid_taps(top, 1, g.in_h, g.kernel_h, &h0, &h1);
        float* row_out = p.dst + int64_t(i) * g.out_w * g.out_c;
        int32_t j = 0;
        for (; j < j_lo; ++j)
            window_pixel<V, R, is_max>(p, top, h0, h1, j * g.stride_w - g.pad_left, row_out + int64_t(j) * g.out_c);
        if (h1 > h0) {
            for (; j < j_four; j += 4)
                window_four<V, R, is_max>(p, top, h0, h1, j * g.stride_w - g.pad_left, row_out + int64_t(j) * g.out_c);
        }
        for (; j < g.out_w; ++j)
            window_pixel<V, R, is_max>(p, top, h0, h1, j * g.stride_w - g.pad_left, row_out + int64_t(j) * g.out_c);
    }
}

// 3 x 3 stride-2 maximum, padding 1 at the top and left: blocks of 2 output
// rows x 4 output columns, the last block of each direction shifted back to
// end at the last row or column (recomputing some outputs identically).
template <class V, int R>
void max3x3_s2(const PoolingArgs& p) {
    using Blk = Block<V, R>;
    const ConvGeometry& g = p.g;
    const int32_t c = g.in_c;
    const typename V::type pad = V::set1(kMostNegative);
    for (int32_t i0 = 0; i0 < g.out_h; i0 += 2) {
        const int32_t bi = i0 + 2 > g.out_h ? g.out_h - 2 : i0;
        for (int32_t j0 = 0; j0 < g.out_w; j0 += 4) {
            const int32_t bj = j0 + 4 > g.out_w ? g.out_w - 4 : j0;
            for (int32_t k = 0; k + Blk::kLanes <= c; k += Blk::kLanes) {
                for (int32_t di = 0; di < 2; ++di) {
                    const int32_t i = bi + di;
                    for (int32_t dj = 0; dj < 4; ++dj) {
                        const int32_t j = bj + dj;
                        Blk acc = Blk::splat(pad);
                        for (int32_t r = 0; r < 3; ++r) {
                            const int32_t y = 2 * i - 1 + r;
                            for (int32_t t = 0; t < 3; ++t) {
                                const int32_t x = 2 * j - 1 + t;
                                if (y < 0 || x < 0)
                                    acc = Blk::max(acc, Blk::splat(pad));
                                else
                                    acc = Blk::max(acc, Blk::load(p.src + (int64_t(y) * g.in_w + x) * c + k));
                            }
                        }
                        Blk::store(p.dst + (int64_t(i) * g.out_w + j) * c + k, acc);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
