// 3 x 3 convolution kernels on a ring of three planar rows. Each input row
// the window needs is split once into one plane per input channel, with
// zeros for the padding on either side (and a whole zero row above or below
// the input), so the inner loops index a plane with no bounds checks and a
// row is converted once although two (stride 2) or three output rows read it.
//
//   fast3x3_s2_first   stride 2, 1 or 3 input channels, single-precision or
//                      8-bit input; 16 channels x 4 columns, weights NHCW_M16
//                      ([block][y][i][x][16]); vectorised along channels
//   fast3x3_out1_in3   stride 1, 3 -> 1 channel; 48 columns per group,
//                      weights NHCW_M1 ([y][i][x]); vectorised along the row
//   fast3x3_out3_in4   stride 1, 4 -> 3 channels; 32 columns per group,
//                      weights HCWN ([y][i][x][o]); vectorised along the row,
//                      transposed to NHWC through a small tile
//
// A plane holds `pad` zeros, the row's in_w values and zeros up to the plane
// stride (fast3x3_plane_stride). The scratch starts zeroed and only the
// value positions are ever rewritten.
#include <immintrin.h>

#include "libTavroAI/impl_x86/conv_3x3_vec_avx_fma.h"
#include "libTavroAI/impl_x86/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

// The input rows as planes: row iy (zeros outside the input) into `dst`.
struct PlaneSource {
    const float* src;     // NHWC floats, or null
    const uint8_t* src_u8;  // NHWC 8-bit pixels when src is null
    float mean, scale;    // value = (pixel - mean) * scale
    int32_t in_h, in_w, ic, pad;
    int64_t stride;       // floats per plane

    void fill(float* dst, int32_t iy) const {
        switch (ic) {
            case 1:
                return fill_channels<1>(dst, iy);
            case 3:
                return fill_channels<3>(dst, iy);
            case 4:
                return fill_channels<4>(dst, iy);
            default:
                return;
        }
    }

    // One pass along the row, all IC channels of a pixel at once; three
    // channels go four pixels (12 values) per step through a shuffle.
    template <int IC>
    void fill_channels(float* dst, int32_t iy) const {
        const int64_t st = stride;
        const int32_t w = in_w;
        float* plane = dst + pad;
        if (iy < 0 || iy >= in_h) {
            for (int c = 0; c < IC; ++c)
                for (int32_t x = 0; x < w; ++x) plane[c * st + x] = 0.f;
            return;
        }
        int32_t x = 0;
        if (IC == 3) {
            const __m128 m = _mm_set1_ps(mean), k = _mm_set1_ps(scale);
            for (; x + 4 <= w; x += 4) {
                __m128 a, b, c;
                if (src != nullptr) {
                    const float* s = src + (int64_t(iy) * w + x) * 3;
                    a = _mm_loadu_ps(s);
                    b = _mm_loadu_ps(s + 4);
                    c = _mm_loadu_ps(s + 8);
                } else {
                    const uint8_t* s = src_u8 + (int64_t(iy) * w + x) * 3;
                    a = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(load4(s))), m), k);
                    b = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(load4(s + 4))), m), k);
                    c = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(load4(s + 8))), m), k);
                }
                // a = r0 g0 b0 r1, b = g1 b1 r2 g2, c = b2 r3 g3 b3
                const __m128 t = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 0, 2, 0));  // b0 b2 c0 c1
                const __m128 r = _mm_shuffle_ps(a, t, _MM_SHUFFLE(3, 1, 3, 0));
                const __m128 g = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)),
                                                _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 bl = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)),
                                                 _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
                _mm_storeu_ps(plane + x, r);
                _mm_storeu_ps(plane + st + x, g);
                _mm_storeu_ps(plane + 2 * st + x, bl);
            }
        }
        // Remaining pixels (all of them for 1 and 4 channels).
        if (src != nullptr) {
            const float* s = src + (int64_t(iy) * w + x) * IC;
            for (; x < w; ++x, s += IC)
#pragma GCC unroll 4
                for (int c = 0; c < IC; ++c) plane[c * st + x] = s[c];
        } else {
            // Subtract, then multiply: the same two roundings as the
            // network's input normalisation.
            const uint8_t* s = src_u8 + (int64_t(iy) * w + x) * IC;
            const float m = mean, k = scale;
            for (; x < w; ++x, s += IC)
#pragma GCC unroll 4
                for (int c = 0; c < IC; ++c) plane[c * st + x] = (float(s[c]) - m) * k;
        }
    }

    static __m128i load4(const uint8_t* p) {
        int32_t v;
        __builtin_memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
};

PlaneSource plane_source(const ConvKernelArgs& a, int32_t pad) {
    PlaneSource ps;
    ps.src = a.src;
    ps.src_u8 = a.src_u8;
    ps.mean = a.u8_mean;
    ps.scale = a.u8_scale;
    ps.in_h = a.g.in_h;
    ps.in_w = a.g.in_w;
    ps.ic = a.g.in_c;
    ps.pad = pad;
    ps.stride = fast3x3_plane_stride(a.g.in_w);
    return ps;
}

// Stride 2 both ways: output row oy reads input rows 2 oy - pad_top + 0..2;
// the third row of one output row is the first of the next.
template <int IC>
void s2_first(const ConvKernelArgs& a, float* scratch) {
    constexpr int NV = 2, NP = 4;
    constexpr int64_t ic = IC;
    const ConvGeometry& g = a.g;
    const PlaneSource ps = plane_source(a, g.pad_left);
    const int64_t row_floats = int64_t(g.in_c) * ps.stride;
    float* ring[3] = {scratch, scratch + row_floats, scratch + 2 * row_floats};
    const int64_t oc = g.out_c;
    const int32_t blocks = channel_blocks<Vec8, NV>(oc);
    const int64_t block_floats = 9 * ic * 16;
    const bool relu = a.act.kind == 1;

    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t top = oy * 2 - g.pad_top;
        if (oy == 0) {
            ps.fill(ring[0], top);
        } else {
            float* reuse = ring[2];
            ring[2] = ring[0];
            ring[0] = reuse;
        }
        ps.fill(ring[1], top + 1);
        ps.fill(ring[2], top + 2);

        const float* planes[3 * IC];
        for (int y = 0; y < 3; ++y)
            for (int c = 0; c < IC; ++c) planes[y * IC + c] = ring[y] + c * ps.stride;

        for (int32_t group = 0; group < g.out_w; group += NP) {
            const int32_t ox = group + NP <= g.out_w ? group : g.out_w - NP;
            for (int32_t b = 0; b < blocks; ++b) {
                const ChannelBlock<Vec8, NV> cb(b, oc, a.weights, block_floats);
                __m256 acc[NP][NV];
                bias_start<Vec8, NV, NP>(acc, a.bias + cb.start);
                // The 3 x IC planes in order; their weights follow one another.
                const float* w = cb.weights;
#pragma GCC unroll 1
                for (int yc = 0; yc < 3 * IC; ++yc, w += 3 * 16) {
                    const float* plane = planes[yc] + 2 * ox;
                    __m256 wv[3][NV];
#pragma GCC unroll 3
                    for (int x = 0; x < 3; ++x)
#pragma GCC unroll 2
                        for (int v = 0; v < NV; ++v) wv[x][v] = _mm256_loadu_ps(w + x * 16 + 8 * v);
                    // Plane position k serves pixel p at tap x = k - 2p.
#pragma GCC unroll 9
                    for (int k = 0; k < 2 * NP + 1; ++k) {
                        const __m256 in = _mm256_broadcast_ss(plane + k);
#pragma GCC unroll 3
                        for (int x = 0; x < 3; ++x) {
                            const int d = k - x;
                            if (d < 0 || d % 2 != 0 || d / 2 >= NP) continue;
#pragma GCC unroll 2
                            for (int v = 0; v < NV; ++v) acc[d / 2][v] = _mm256_fmadd_ps(in, wv[x][v], acc[d / 2][v]);
                        }
                    }
                }
                float* out = a.dst + (int64_t(oy) * g.out_w + ox) * oc + cb.start;
#pragma GCC unroll 4
                for (int p = 0; p < NP; ++p) store_block<Vec8, NV>(out + p * oc, acc[p], cb, relu);
            }
        }
    }
}

// Stride 1 with one row of padding above: output row oy reads input rows
// oy - 1, oy, oy + 1. Before row 0 the ring holds a zero row and row 0;
// each output row then shifts the next input row in.
template <class Compute>
void ring_rows_s1(const ConvKernelArgs& a, float* scratch, Compute&& compute_row) {
    const ConvGeometry& g = a.g;
    const PlaneSource ps = plane_source(a, 1);
    const int64_t row_floats = int64_t(g.in_c) * ps.stride;
    float* ring[3] = {scratch, scratch + row_floats, scratch + 2 * row_floats};
    ps.fill(ring[0], -1);
    ps.fill(ring[1], 0);
    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        if (oy > 0) {
            float* oldest = ring[0];
            ring[0] = ring[1];
            ring[1] = ring[2];
            ring[2] = oldest;
        }
        ps.fill(ring[2], oy + 1);
        compute_row(oy, ring, ps.stride);
    }
}

void out1_in3(const ConvKernelArgs& a, float* scratch) {
    constexpr int NK = 6;  // 6 vectors = 48 columns
    const ConvGeometry& g = a.g;
    const bool relu = a.act.kind == 1;
    const float* w = a.weights;  // [y][i][x]
    ring_rows_s1(a, scratch, [&](int32_t oy, float* const* ring, int64_t stride) {
        float* row_out = a.dst + int64_t(oy) * g.out_w;
        for (int32_t group = 0; group < g.out_w; group += 8 * NK) {
            const int32_t ox = group + 8 * NK <= g.out_w || group == 0 ? group : g.out_w - 8 * NK;
            __m256 acc[NK];
#pragma GCC unroll 6
            for (int k = 0; k < NK; ++k) acc[k] = _mm256_broadcast_ss(a.bias);
            for (int y = 0; y < 3; ++y)
                for (int c = 0; c < 3; ++c) {
                    const float* plane = ring[y] + c * stride + ox;
#pragma GCC unroll 3
                    for (int x = 0; x < 3; ++x) {
                        const __m256 wv = _mm256_broadcast_ss(w + (y * 3 + c) * 3 + x);
#pragma GCC unroll 6
                        for (int k = 0; k < NK; ++k)
                            acc[k] = _mm256_fmadd_ps(_mm256_loadu_ps(plane + 8 * k + x), wv, acc[k]);
                    }
                }
#pragma GCC unroll 6
            for (int k = 0; k < NK; ++k)
                _mm256_storeu_ps(row_out + ox + 8 * k, relu ? _mm256_max_ps(acc[k], _mm256_setzero_ps()) : acc[k]);
        }
    });
}

void out3_in4(const ConvKernelArgs& a, float* scratch) {
    constexpr int NK = 4;  // 4 vectors = 32 columns per output channel
    const ConvGeometry& g = a.g;
    const bool relu = a.act.kind == 1;
    const float* w = a.weights;  // [y][i][x][o]
    ring_rows_s1(a, scratch, [&](int32_t oy, float* const* ring, int64_t stride) {
        float* row_out = a.dst + int64_t(oy) * g.out_w * 3;
        for (int32_t ox = 0; ox + 8 * NK <= g.out_w; ox += 8 * NK) {
            __m256 acc[3][NK];
#pragma GCC unroll 3
            for (int o = 0; o < 3; ++o)
#pragma GCC unroll 4
                for (int k = 0; k < NK; ++k) acc[o][k] = _mm256_broadcast_ss(a.bias + o);
            for (int y = 0; y < 3; ++y)
                for (int c = 0; c < 4; ++c) {
                    const float* plane = ring[y] + c * stride + ox;
#pragma GCC unroll 3
                    for (int x = 0; x < 3; ++x) {
                        const float* wx = w + ((y * 4 + c) * 3 + x) * 3;
                        const __m256 w0 = _mm256_broadcast_ss(wx), w1 = _mm256_broadcast_ss(wx + 1),
                                     w2 = _mm256_broadcast_ss(wx + 2);
#pragma GCC unroll 4
                        for (int k = 0; k < NK; ++k) {
                            const __m256 in = _mm256_loadu_ps(plane + 8 * k + x);
                            acc[0][k] = _mm256_fmadd_ps(in, w0, acc[0][k]);
                            acc[1][k] = _mm256_fmadd_ps(in, w1, acc[1][k]);
                            acc[2][k] = _mm256_fmadd_ps(in, w2, acc[2][k]);
                        }
                    }
                }
            // Channel-planar sums to NHWC (three channels per pixel).
            alignas(32) float tile[3][8 * NK];
#pragma GCC unroll 3
            for (int o = 0; o < 3; ++o)
#pragma GCC unroll 4
                for (int k = 0; k < NK; ++k)
                    _mm256_store_ps(&tile[o][8 * k], relu ? _mm256_max_ps(acc[o][k], _mm256_setzero_ps()) : acc[o][k]);
            float* out = row_out + int64_t(ox) * 3;
            for (int p = 0; p < 8 * NK; ++p) {
                out[3 * p] = tile[0][p];
                out[3 * p + 1] = tile[1][p];
                out[3 * p + 2] = tile[2][p];
            }
        }
    });
}

}  // namespace

void conv_fast3x3_s2_first_avx_fma(const ConvKernelArgs& a, float* scratch) {
    if (a.g.in_c == 1)
        s2_first<1>(a, scratch);
    else
        s2_first<3>(a, scratch);
}
void conv_fast3x3_out1_in3_avx_fma(const ConvKernelArgs& a, float* scratch) { out1_in3(a, scratch); }
void conv_fast3x3_out3_in4_avx_fma(const ConvKernelArgs& a, float* scratch) { out3_in4(a, scratch); }

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
