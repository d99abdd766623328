// The first layer's 3 x 3 stride-2 convolution, AVX-512: 1 or 3 input
// channels (single-precision or 8-bit pixels), blocks of 16 output channels
// in one register (a single block narrower than 16 stored under a mask),
// 16 output columns per group, weights NHCW_M16 ([block][y][i][x][16]).
//
// As the AVX + FMA kernel, the input rows the window needs are split once
// into one plane per input channel with zeros for the padding, and three
// such rows form a ring: output row oy reads input rows 2 oy - pad_top + 0..2,
// and its third row is the first row of the next output row. A plane holds
// pad_left zeros, the row's in_w values and zeros up to the plane stride; the
// scratch starts zeroed and only the value positions are ever rewritten.
//
// The split takes 16 pixels per step: three 16-float loads (or 48 bytes
// widened and normalised as the network's input, subtract then multiply)
// and two permutes per channel; the pixels left over go the same way under
// lane masks.
//
// Each output value is summed as in the AVX + FMA kernel: the bias, then the
// planes in order (rows, within a row the channels), each with taps 0, 1, 2,
// one fused multiply-add per tap. A group walks each plane's values left to
// right with the plane's three tap vectors in registers, every value
// broadcast once (by the multiply-add itself where it feeds one column).
#include <immintrin.h>

#include "libTavroAI/impl_x86/conv_kernels.h"
#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

using V = simd::VecAvx512;

constexpr int kGroup = 16;  // output columns per group

__mmask16 first_lanes(int32_t n) { return V::first(n); }

// The input rows as planes.
struct Planes {
    const float* src;       // NHWC floats, or null
    const uint8_t* src_u8;  // NHWC 8-bit pixels when src is null
    __m512 mean, scale;     // value = (pixel - mean) * scale
    int32_t in_h, in_w, ic, pad;
    int64_t stride;  // floats per plane
    // De-interleaving of three channels: lane j of channel ch is element
    // 3 j + ch of the 48 values a, b, c; from (a, b) by the first index, from
    // c (mask) by the second.
    __m512i from_ab[3], from_c[3];
    __mmask16 take_c[3];

    void init() {
        alignas(64) int32_t ab[16], cc[16];
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t m = 0;
            for (int j = 0; j < 16; ++j) {
                const int e = 3 * j + ch;
                ab[j] = e & 31;
                cc[j] = e >= 32 ? e - 32 : 0;
                if (e >= 32) m |= 1u << j;
            }
            from_ab[ch] = _mm512_load_si512(ab);
            from_c[ch] = _mm512_load_si512(cc);
            take_c[ch] = __mmask16(m);
        }
    }

    // Up to 16 pixels of three channels from 3 n values (n <= 16); FULL:
    // all 16, stored without a mask.
    template <bool FULL>
    void split3(__m512 a, __m512 b, __m512 c, float* plane, int64_t x, __mmask16 store) const {
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) {
            const __m512 t = _mm512_permutex2var_ps(a, from_ab[ch], b);
            const __m512 v = _mm512_mask_permutexvar_ps(t, take_c[ch], from_c[ch], c);
            if (FULL)
                V::store(plane + ch * stride + x, v);
            else
                V::store_masked(plane + ch * stride + x, v, store);
        }
    }

    // The conversions written with a full zero-masking mask (the same
    // instructions): the unmasked intrinsics' undefined pass-through trips
    // -Wmaybe-uninitialized in g++ 12.
    __m512 widen(const uint8_t* p, __mmask16 m) const {
        const __mmask16 all = 0xFFFF;
        const __m512 v = _mm512_maskz_cvtepi32_ps(all, _mm512_maskz_cvtepu8_epi32(all, _mm_maskz_loadu_epi8(m, p)));
        return _mm512_mul_ps(_mm512_sub_ps(v, mean), scale);
    }

    // Row iy (zeros outside the input) into the ring row `dst`.
    void fill(float* dst, int32_t iy) const {
        float* plane = dst + pad;
        const int32_t w = in_w;
        if (iy < 0 || iy >= in_h) {
            for (int c = 0; c < ic; ++c)
                for (int32_t x = 0; x < w; x += 16) _mm512_mask_storeu_ps(plane + c * stride + x, first_lanes(w - x), _mm512_setzero_ps());
            return;
        }
        if (ic == 1) {
            for (int32_t x = 0; x < w; x += 16) {
                const __mmask16 m = first_lanes(w - x);
                const __m512 v = src != nullptr ? _mm512_maskz_loadu_ps(m, src + int64_t(iy) * w + x)
                                                : widen(src_u8 + int64_t(iy) * w + x, m);
                _mm512_mask_storeu_ps(plane + x, m, v);
            }
            return;
        }
        // Whole steps of 16 pixels, then the rest under lane masks.
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            __m512 a, b, c;
            if (src != nullptr) {
                const float* s = src + (int64_t(iy) * w + x) * 3;
                a = _mm512_loadu_ps(s);
                b = _mm512_loadu_ps(s + 16);
                c = _mm512_loadu_ps(s + 32);
            } else {
                const uint8_t* s = src_u8 + (int64_t(iy) * w + x) * 3;
                a = widen(s, 0xFFFF);
                b = widen(s + 16, 0xFFFF);
                c = widen(s + 32, 0xFFFF);
            }
            split3<true>(a, b, c, plane, x, 0xFFFF);
        }
        if (x < w) {
            const int32_t values = 3 * (w - x);
            const __mmask16 ma = first_lanes(values), mb = first_lanes(values - 16), mc = first_lanes(values - 32);
            __m512 a, b, c;
            if (src != nullptr) {
                const float* s = src + (int64_t(iy) * w + x) * 3;
                a = _mm512_maskz_loadu_ps(ma, s);
                b = _mm512_maskz_loadu_ps(mb, s + 16);
                c = _mm512_maskz_loadu_ps(mc, s + 32);
            } else {
                const uint8_t* s = src_u8 + (int64_t(iy) * w + x) * 3;
                a = widen(s, ma);
                b = widen(s + 16, mb);
                c = widen(s + 32, mc);
            }
            split3<false>(a, b, c, plane, x, first_lanes(w - x));
        }
    }
};

// NP output columns from ox of one block: NP accumulators from the bias;
// per plane the three tap vectors, then the 2 NP + 1 values the columns read.
template <int NP, int ACT>
inline void group(const float* const* planes, int nplanes, int32_t ox, const float* weights, const float* bias,
                  float* out, int64_t oc, __mmask16 store_mask, bool partial, const FusedActivation& act) {
    __m512 acc[NP];
    const __m512 b = V::load(bias);
#pragma GCC unroll 16
    for (int p = 0; p < NP; ++p) acc[p] = b;
    const float* w = weights;
#pragma GCC unroll 1
    for (int yc = 0; yc < nplanes; ++yc, w += 3 * 16) {
        const float* plane = planes[yc] + 2 * ox;
        // One base register for the plane, the values at fixed offsets from
        // it (left to itself the compiler keeps an index per offset and
        // spills them).
        __asm__("" : "+r"(plane));
        const __m512 w0 = V::load(w), w1 = V::load(w + 16), w2 = V::load(w + 32);
        // The plane's values left to right, each broadcast once: value i
        // feeds column p through tap i - 2 p, so every column still takes
        // taps 0, 1, 2 in order and one broadcast is live at a time.
#pragma GCC unroll 40
        for (int i = 0; i < 2 * NP + 1; ++i) {
            const __m512 v = V::broadcast(plane + i);
            if (i % 2 == 0) {
                if (i / 2 - 1 >= 0) acc[i / 2 - 1] = V::madd(acc[i / 2 - 1], v, w2);
                if (i / 2 < NP) acc[i / 2] = V::madd(acc[i / 2], v, w0);
            } else {
                acc[i / 2] = V::madd(acc[i / 2], v, w1);
            }
        }
    }
#pragma GCC unroll 16
    for (int p = 0; p < NP; ++p) {
        const __m512 v = V::activate<ACT>(acc[p], act);
        if (partial)
            V::store_masked(out + p * oc, v, store_mask);
        else
            V::store(out + p * oc, v);
    }
}

template <int ACT>
void s2_first(const ConvKernelArgs& a, float* scratch) {
    const ConvGeometry& g = a.g;
    Planes ps;
    ps.src = a.src;
    ps.src_u8 = a.src_u8;
    ps.mean = _mm512_set1_ps(a.u8_mean);
    ps.scale = _mm512_set1_ps(a.u8_scale);
    ps.in_h = g.in_h;
    ps.in_w = g.in_w;
    ps.ic = g.in_c;
    ps.pad = g.pad_left;
    ps.stride = fast3x3_s2_first_plane_stride_avx512(g.in_w);
    ps.init();
    const int64_t ic = g.in_c;
    const int64_t row_floats = ic * ps.stride;
    float* ring[3] = {scratch, scratch + row_floats, scratch + 2 * row_floats};
    const int64_t oc = g.out_c;
    // Blocks of 16; a single block narrower than 16 (its packed weights
    // zero past oc) is stored under a mask.
    const int32_t blocks = oc <= 16 ? 1 : int32_t(oc / 16);
    const bool partial = oc < 16;
    const __mmask16 store_mask = first_lanes(int32_t(oc));
    const int64_t block_floats = 9 * ic * 16;
    const int32_t ow = g.out_w;
    const int nplanes = int(3 * ic);

    for (int32_t oy = 0; oy < g.out_h; ++oy) {
        const int32_t top = oy * 2 - g.pad_top;
        fast3x3_s2_ring_step(ring, oy, top, [&](float* row, int32_t iy) { ps.fill(row, iy); });

        // The two input rows the next output row splits, brought into the
        // first-level cache while this row computes, a few lines per group.
        const char* pf = nullptr;
        const char* pf_end = nullptr;
        fast3x3_s2_next_rows(a, oy, top, &pf, &pf_end);
        const int32_t groups = blocks * ((ow + kGroup - 1) / kGroup);
        const int64_t lines_per_group = ((pf_end - pf) / 64 + groups) / (groups > 0 ? groups : 1);

        const float* planes[9];
        for (int y = 0; y < 3; ++y)
            for (int c = 0; c < ic; ++c) planes[y * ic + c] = ring[y] + c * ps.stride;

        float* row_out = a.dst + int64_t(oy) * ow * oc;
        for (int32_t b = 0; b < blocks; ++b) {
            const float* w = a.weights + b * block_floats;
            const float* bias = a.bias + 16 * b;
            float* out = row_out + 16 * b;
            // Whole groups of 16, then one group ending at the row's end (it
            // computes some columns again, to the same values); rows narrower
            // than 16 in groups of 4, the last moved back likewise.
            auto prefetch = [&]() {
                for (int64_t i = 0; i < lines_per_group && pf < pf_end; ++i, pf += 64) _mm_prefetch(pf, _MM_HINT_T0);
            };
            if (ow >= kGroup) {
                int32_t ox = 0;
                for (; ox + kGroup <= ow; ox += kGroup) {
                    group<kGroup, ACT>(planes, nplanes, ox, w, bias, out + ox * oc, oc, store_mask, partial, a.act);
                    prefetch();
                }
                if (ox < ow)
                    group<kGroup, ACT>(planes, nplanes, ow - kGroup, w, bias, out + (ow - kGroup) * oc, oc,
                                       store_mask, partial, a.act);
            } else {
                for (int32_t x = 0; x < ow; x += 4) {
                    const int32_t ox = x + 4 <= ow ? x : ow - 4;
                    group<4, ACT>(planes, nplanes, ox, w, bias, out + ox * oc, oc, store_mask, partial, a.act);
                }
            }
        }
    }
}

}  // namespace

void conv_fast3x3_s2_first_avx512(const ConvKernelArgs& a, float* scratch) {
    switch (a.act.kind) {
        case 0:
            return s2_first<0>(a, scratch);
        case 1:
            return s2_first<1>(a, scratch);
        default:
            return s2_first<simd::kActAsGiven>(a, scratch);
    }
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
