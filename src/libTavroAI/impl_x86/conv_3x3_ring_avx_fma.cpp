// 3 x 3 convolution kernels on a ring of three planar rows. Each input row
// the window needs is split once into one plane per input channel, with
// zeros for the padding on either side (and a whole zero row above or below
// the input), so the inner loops index a plane with no bounds checks and a
// row is converted once although two (stride 2) or three output rows read it.
//
//   fast3x3_s2_first   stride 2, 1 or 3 input channels, single-precision or
//                      8-bit input; 16 channels x 6 columns (x 4 on rows
//                      narrower than 6), weights NHCW_M16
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
    // channels go eight pixels (24 values) per step. Each 128-bit half of
    // the three vectors holds four pixels (a = r0 g0 b0 r1, b = g1 b1 r2 g2,
    // c = b2 r3 g3 b3 in the low halves, pixels 4..7 likewise in the high
    // halves), so one in-lane shuffle sequence de-interleaves both halves.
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
            const __m256 m = _mm256_set1_ps(mean), k = _mm256_set1_ps(scale);
            for (; x + 8 <= w; x += 8) {
                __m256 a, b, c;
                if (src != nullptr) {
                    const float* s = src + (int64_t(iy) * w + x) * 3;
                    a = halves(s, s + 12);
                    b = halves(s + 4, s + 16);
                    c = halves(s + 8, s + 20);
                } else {
                    // Subtract, then multiply: the same two roundings as the
                    // network's input normalisation.
                    const uint8_t* s = src_u8 + (int64_t(iy) * w + x) * 3;
                    a = _mm256_mul_ps(_mm256_sub_ps(widen8(s, s + 12), m), k);
                    b = _mm256_mul_ps(_mm256_sub_ps(widen8(s + 4, s + 16), m), k);
                    c = _mm256_mul_ps(_mm256_sub_ps(widen8(s + 8, s + 20), m), k);
                }
                const __m256 rg = _mm256_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));  // r2 g2 r3 g3
                const __m256 gb = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 2, 1));  // g0 b0 g1 b1
                const __m256 r = _mm256_shuffle_ps(a, rg, _MM_SHUFFLE(2, 0, 3, 0));
                const __m256 g = _mm256_shuffle_ps(gb, rg, _MM_SHUFFLE(3, 1, 2, 0));
                const __m256 bl = _mm256_shuffle_ps(gb, c, _MM_SHUFFLE(3, 0, 3, 1));
                _mm256_storeu_ps(plane + x, r);
                _mm256_storeu_ps(plane + st + x, g);
                _mm256_storeu_ps(plane + 2 * st + x, bl);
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

    // p[0..3] and q[0..3] as the low and high halves of one vector: two
    // plain loads (the second broadcast to both halves) and a blend, which
    // keeps the shuffle unit free for the de-interleaving.
    static __m256 halves(const float* p, const float* q) {
        const __m256 hi = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(q));
        return _mm256_blend_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), hi, 0xF0);
    }
    static __m128 widen4(const uint8_t* p) {
        int32_t v;
        __builtin_memcpy(&v, p, 4);
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
    }
    // Bytes lo[0..3] and hi[0..3] as the low and high halves of 8 floats.
    static __m256 widen8(const uint8_t* lo, const uint8_t* hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(widen4(lo)), widen4(hi), 1);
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

// acc += a * b, one rounding, as _mm256_fmadd_ps(a, b, acc), written so
// that the sum stays in its register: left to itself the compiler picks
// forms that overwrite an operand and then shuffles the accumulators
// between registers, and with 12 of them spills two through the stack,
// which puts a store-to-load round trip into their chains.
inline void fma_into(__m256& acc, __m256 a, __m256 b) {
    __asm__("vfmadd231ps %2, %1, %0" : "+x"(acc) : "x"(a), "x"(b));
}

// One group of NP output columns from ox, one block of 16 channels: 2 NP
// accumulators. Per plane the taps go one at a time: the tap's two weight
// vectors are loaded, then each pixel broadcasts its input value and adds
// one product per vector, so each output keeps the chain bias, then the
// planes in order, each with taps 0, 1, 2, while the 2 NP chains are
// independent (12 at NP = 6, enough to cover the FMA latency on both pipes).
// Only the accumulators, the two weight vectors and the broadcast stay in
// registers; weights are reloaded from L1 per group.
template <int IC, int NP>
inline void s2_first_group(const float* const* planes, int32_t ox, const float* weights, const float* bias,
                           float* out, int64_t oc, const ChannelBlock<VecAvxFma8, 2>& cb, bool relu) {
    constexpr int NV = 2;
    // Plain arrays of registers: fma_into names each accumulator as an asm
    // operand, and GCC keeps them in registers only in that form.
    using V = VecAvxFma8;
    V::type acc[NP][NV];
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p)
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v) acc[p][v] = V::load(bias + v * V::kLanes);
    // The 3 x IC planes in order; their weights follow one another.
    const float* w = weights;
#pragma GCC unroll 1
    for (int yc = 0; yc < 3 * IC; ++yc, w += 3 * 16) {
        const float* plane = planes[yc] + 2 * ox;
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            const V::type w0 = V::load(w + x * 16);
            const V::type w1 = V::load(w + x * 16 + 8);
            // Tap 2 of pixel p reads what tap 0 of pixel p + 1 read; hiding
            // the pointer keeps the compiler from holding those broadcasts
            // across taps, which would not fit in the registers.
            const float* px = plane + x;
            __asm__("" : "+r"(px));
#pragma GCC unroll 8
            for (int p = 0; p < NP; ++p) {
                const V::type in = V::broadcast(px + 2 * p);
                fma_into(acc[p][0], in, w0);
                fma_into(acc[p][1], in, w1);
            }
        }
    }
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) store_block<V, NV>(out + p * oc, acc[p], cb, relu);
}

// Brings the two input rows the next output row splits into L1 while the
// current row computes, a few cache lines after each column group, so that
// the split finds them there instead of waiting on L2 or L3 (where most of
// the network's normalised image, written just before, is).
struct RowPrefetch {
    const char* at = nullptr;
    const char* end = nullptr;
    int32_t lines = 0;  // cache lines per step

    void step() {
        for (int32_t i = 0; i < lines && at < end; ++i, at += 64) _mm_prefetch(at, _MM_HINT_T0);
    }
};

// Stride 2 both ways: output row oy reads input rows 2 oy - pad_top + 0..2;
// the third row of one output row is the first of the next.
template <int IC>
void s2_first(const ConvKernelArgs& a, float* scratch) {
    constexpr int NV = 2;
    constexpr int kWide = 6, kNarrow = 4;  // columns per group; rows narrower than 6 take groups of 4
    constexpr int64_t ic = IC;
    const ConvGeometry& g = a.g;
    const PlaneSource ps = plane_source(a, g.pad_left);
    const int64_t row_floats = int64_t(g.in_c) * ps.stride;
    float* ring[3] = {scratch, scratch + row_floats, scratch + 2 * row_floats};
    const int64_t oc = g.out_c;
    const int32_t blocks = channel_blocks<VecAvxFma8, NV>(oc);
    const int64_t block_floats = 9 * ic * 16;
    const bool relu = a.act.kind == 1;
    const int32_t ow = g.out_w;
    // Cache lines of two input rows spread over the column groups of a row.
    const int32_t groups = ow < kWide ? (ow + kNarrow - 1) / kNarrow : (ow + kWide - 1) / kWide;
    const int64_t two_rows = 2 * int64_t(g.in_w) * ic * (a.src != nullptr ? 4 : 1);
    const int32_t prefetch_lines = int32_t((two_rows + 63) / 64 + groups - 1) / groups;

    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t top = oy * 2 - g.pad_top;
        fast3x3_s2_ring_step(ring, oy, top, [&](float* row, int32_t iy) { ps.fill(row, iy); });

        // The input rows top + 3 and top + 4 (those inside the input), one
        // contiguous range of the NHWC source.
        RowPrefetch prefetch;
        fast3x3_s2_next_rows(a, oy, top, &prefetch.at, &prefetch.end);
        prefetch.lines = prefetch_lines;

        const float* planes[3 * IC];
        for (int y = 0; y < 3; ++y)
            for (int c = 0; c < IC; ++c) planes[y * IC + c] = ring[y] + c * ps.stride;

        float* row_out = a.dst + int64_t(oy) * ow * oc;
        // Groups of 6 while they fit; the rest as one group ending at the
        // row's end (of 6 when more than 4 columns are left, else of 4),
        // which computes some columns a second time, to the same values.
        // Rows narrower than 6 go in groups of 4, the last moved back.
        for (int32_t b = 0; b < blocks; ++b) {
            const ChannelBlock<VecAvxFma8, NV> cb(b, oc, a.weights, block_floats);
            const float* bias = a.bias + cb.start;
            float* out = row_out + cb.start;
            if (ow < kWide) {
                for (int32_t group = 0; group < ow; group += kNarrow) {
                    const int32_t ox = group + kNarrow <= ow ? group : ow - kNarrow;
                    s2_first_group<IC, kNarrow>(planes, ox, cb.weights, bias, out + ox * oc, oc, cb, relu);
                    prefetch.step();
                }
                continue;
            }
            const int32_t whole = ow / kWide * kWide;
            for (int32_t ox = 0; ox < whole; ox += kWide) {
                s2_first_group<IC, kWide>(planes, ox, cb.weights, bias, out + ox * oc, oc, cb, relu);
                prefetch.step();
            }
            const int32_t rest = ow - whole;
            if (rest > kNarrow)
                s2_first_group<IC, kWide>(planes, ow - kWide, cb.weights, bias, out + (ow - kWide) * oc, oc, cb,
                                          relu);
            else if (rest > 0)
                s2_first_group<IC, kNarrow>(planes, ow - kNarrow, cb.weights, bias, out + (ow - kNarrow) * oc, oc,
                                            cb, relu);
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
            using Blk = Block<VecAvxFma8, NK>;
            Blk acc = Blk::broadcast(a.bias);
            for (int y = 0; y < 3; ++y)
                for (int c = 0; c < 3; ++c) {
                    const float* plane = ring[y] + c * stride + ox;
#pragma GCC unroll 3
                    for (int x = 0; x < 3; ++x) {
                        const Blk wv = Blk::broadcast(w + (y * 3 + c) * 3 + x);
                        acc = Blk::madd(acc, Blk::load(plane + x), wv);
                    }
                }
            Blk::store(row_out + ox, relu ? Blk::max(acc, Blk::zero()) : acc);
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
            using V = VecAvxFma8;
            using Blk = Block<V, NK>;
            Blk acc[3];
#pragma GCC unroll 3
            for (int o = 0; o < 3; ++o) acc[o] = Blk::broadcast(a.bias + o);
            for (int y = 0; y < 3; ++y)
                for (int c = 0; c < 4; ++c) {
                    const float* plane = ring[y] + c * stride + ox;
#pragma GCC unroll 3
                    for (int x = 0; x < 3; ++x) {
                        const float* wx = w + ((y * 4 + c) * 3 + x) * 3;
                        const V::type w0 = V::broadcast(wx), w1 = V::broadcast(wx + 1), w2 = V::broadcast(wx + 2);
#pragma GCC unroll 4
                        for (int k = 0; k < NK; ++k) {
                            const V::type in = V::load(plane + 8 * k + x);
                            acc[0].r[k] = V::madd(acc[0].r[k], in, w0);
                            acc[1].r[k] = V::madd(acc[1].r[k], in, w1);
                            acc[2].r[k] = V::madd(acc[2].r[k], in, w2);
                        }
                    }
                }
            // Channel-planar sums to NHWC (three channels per pixel).
            alignas(32) float tile[3][8 * NK];
#pragma GCC unroll 3
            for (int o = 0; o < 3; ++o) Blk::store(tile[o], relu ? Blk::max(acc[o], Blk::zero()) : acc[o]);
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
