// SSSE3 row functions of the colour conversions (compiled with -mssse3,
// reached only after cpu_has_ssse3()). Each computes exactly the bytes of its
// portable twin in convert_row.cpp; widths must be a multiple of the block.
#include <tmmintrin.h>

#include <cstring>

#include "image/convert_row.h"

namespace TAVRO_IMAGE {

namespace {

inline __m128i load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline __m128i load_const(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// 16 bytes of 3-byte pixels starting at `p` widened to 4 pixels of 4 bytes;
// 48 source bytes (16 pixels) become four vectors. The fourth byte is 0.
inline void widen_3_to_4(const uint8_t* p, __m128i out[4]) {
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i shuf = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    out[0] = _mm_shuffle_epi8(s0, shuf);                          // pixels 0..3
    out[1] = _mm_shuffle_epi8(_mm_alignr_epi8(s1, s0, 12), shuf);  // pixels 4..7
    out[2] = _mm_shuffle_epi8(_mm_alignr_epi8(s2, s1, 8), shuf);   // pixels 8..11
    out[3] = _mm_shuffle_epi8(_mm_srli_si128(s2, 4), shuf);        // pixels 12..15
}

inline void load_16_pixels(const uint8_t* p, int32_t bpp, __m128i out[4]) {
    if (bpp == 3) {
        widen_3_to_4(p, out);
    } else {
        for (int i = 0; i < 4; ++i) out[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
}

// Per-pixel weights at the channel positions of a 4-byte pixel.
inline __m128i channel_weights(PackedLayout l, int wb, int wg, int wr) {
    alignas(16) int8_t w[16] = {};
    for (int i = 0; i < 4; ++i) {
        w[4 * i + l.b] = static_cast<int8_t>(wb);
        w[4 * i + l.g] = static_cast<int8_t>(wg);
        w[4 * i + l.r] = static_cast<int8_t>(wr);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(w));
}

}  // namespace

// 8 pixels per step: 4 chroma pairs duplicated to 8, luma widened to y * 257
// so that the high half of the product with YG is (y * 257 * YG) >> 16.
// The bias minus the chroma term is exact in 16 bits; only the add of y1
// saturates, and every saturated value clamps to 255 in the portable row too.
void yuv_to_packed_row_ssse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                             int32_t width, const YuvConstants* k, PackedOrder order) {
    const __m128i to_first = load_const(k->uv_to_first);
    const __m128i to_green = load_const(k->uv_to_green);
    const __m128i to_third = load_const(k->uv_to_third);
    const __m128i bias_first = load_const(k->bias_first);
    const __m128i bias_green = load_const(k->bias_green);
    const __m128i bias_third = load_const(k->bias_third);
    const __m128i gain = load_const(k->y_gain);
    const __m128i ones = _mm_set1_epi8(-1);
    // 3-byte packing: pixels 0..3 as f g t 0 quads -> 12 bytes, then 4..7.
    const __m128i pack_lo = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i pack_hi_a = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4);
    const __m128i pack_hi_b = _mm_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1);

    for (int32_t x = 0; x < width; x += 8) {
        __m128i uv = _mm_unpacklo_epi8(load4(u + x / 2), load4(v + x / 2));
        uv = _mm_unpacklo_epi16(uv, uv);
        __m128i yy = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x));
        yy = _mm_mulhi_epu16(_mm_unpacklo_epi8(yy, yy), gain);

        __m128i f = _mm_sub_epi16(bias_first, _mm_maddubs_epi16(uv, to_first));
        __m128i g = _mm_sub_epi16(bias_green, _mm_maddubs_epi16(uv, to_green));
        __m128i t = _mm_sub_epi16(bias_third, _mm_maddubs_epi16(uv, to_third));
        f = _mm_srai_epi16(_mm_adds_epi16(f, yy), 6);
        g = _mm_srai_epi16(_mm_adds_epi16(g, yy), 6);
        t = _mm_srai_epi16(_mm_adds_epi16(t, yy), 6);
        const __m128i fg = _mm_packus_epi16(f, g);  // f0..f7 g0..g7
        const __m128i tt = _mm_packus_epi16(t, t);
        const __m128i g8 = _mm_srli_si128(fg, 8);

        if (order == PackedOrder::kAlphaColor3) {
            const __m128i af = _mm_unpacklo_epi8(ones, fg);
            const __m128i gt = _mm_unpacklo_epi8(g8, tt);
            uint8_t* d = dst + 4 * x;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(af, gt));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(af, gt));
            continue;
        }
        const __m128i fgx = _mm_unpacklo_epi8(fg, g8);
        const __m128i ta = _mm_unpacklo_epi8(tt, ones);
        const __m128i q0 = _mm_unpacklo_epi16(fgx, ta);  // pixels 0..3, 4 bytes each
        const __m128i q1 = _mm_unpackhi_epi16(fgx, ta);  // pixels 4..7
        if (order == PackedOrder::kColor3Alpha) {
            uint8_t* d = dst + 4 * x;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), q0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), q1);
        } else {
            uint8_t* d = dst + 3 * x;
            const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(q0, pack_lo), _mm_shuffle_epi8(q1, pack_hi_a));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out0);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm_shuffle_epi8(q1, pack_hi_b));
        }
    }
}

// 16 pixels per step. Pair products of pmaddubsw stay below 2^15 (at most
// 98 * 255) and so does the whole sum (111 * 255).
void packed_to_y_row_ssse3(const uint8_t* src, uint8_t* dst, int32_t width, PackedLayout l) {
    const __m128i w = channel_weights(l, 13, 65, 33);
    const __m128i sixteen = _mm_set1_epi16(16);
    for (int32_t x = 0; x < width; x += 16) {
        __m128i px[4];
        load_16_pixels(src + x * l.bpp, l.bpp, px);
        const __m128i s0 = _mm_hadd_epi16(_mm_maddubs_epi16(px[0], w), _mm_maddubs_epi16(px[1], w));
        const __m128i s1 = _mm_hadd_epi16(_mm_maddubs_epi16(px[2], w), _mm_maddubs_epi16(px[3], w));
        const __m128i y0 = _mm_add_epi16(_mm_srli_epi16(s0, 7), sixteen);
        const __m128i y1 = _mm_add_epi16(_mm_srli_epi16(s1, 7), sixteen);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(y0, y1));
    }
}

// 16 pixels of two rows per step -> 8 chroma samples. pavgb is the rounded
// average (a + b + 1) >> 1, first across the rows, then across the columns.
void packed_to_uv_row_ssse3(const uint8_t* src0, const uint8_t* src1, uint8_t* dst_u,
                            uint8_t* dst_v, int32_t width, PackedLayout l) {
    const __m128i wu = channel_weights(l, 112, -74, -38);
    const __m128i wv = channel_weights(l, -18, -94, 112);
    const __m128i bias = _mm_set1_epi16(128);
    for (int32_t x = 0; x < width; x += 16) {
        __m128i a[4], b[4];
        load_16_pixels(src0 + x * l.bpp, l.bpp, a);
        load_16_pixels(src1 + x * l.bpp, l.bpp, b);
        __m128i h[2];
        for (int i = 0; i < 2; ++i) {
            const __m128 p0 = _mm_castsi128_ps(_mm_avg_epu8(a[2 * i], b[2 * i]));
            const __m128 p1 = _mm_castsi128_ps(_mm_avg_epu8(a[2 * i + 1], b[2 * i + 1]));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1)));
            h[i] = _mm_avg_epu8(even, odd);  // 4 averaged pixels
        }
        const __m128i su = _mm_hadd_epi16(_mm_maddubs_epi16(h[0], wu), _mm_maddubs_epi16(h[1], wu));
        const __m128i sv = _mm_hadd_epi16(_mm_maddubs_epi16(h[0], wv), _mm_maddubs_epi16(h[1], wv));
        const __m128i uu = _mm_add_epi16(_mm_srai_epi16(su, 8), bias);
        const __m128i vv = _mm_add_epi16(_mm_srai_epi16(sv, 8), bias);
        const __m128i packed = _mm_packus_epi16(uu, vv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_u + x / 2), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_v + x / 2), _mm_srli_si128(packed, 8));
    }
}

void packed3_to_packed4_row_ssse3(const uint8_t* src, uint8_t* dst, int32_t width, bool swap_13) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    for (int32_t x = 0; x < width; x += 16) {
        __m128i px[4];
        widen_3_to_4(src + 3 * x, px);
        for (int i = 0; i < 4; ++i) {
            __m128i p = swap_13 ? _mm_shuffle_epi8(px[i], swap) : px[i];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x + 16 * i), _mm_or_si128(p, alpha));
        }
    }
}

void packed4_to_packed3_row_ssse3(const uint8_t* src, uint8_t* dst, int32_t width) {
    const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (int32_t x = 0; x < width; x += 16) {
        const __m128i* s = reinterpret_cast<const __m128i*>(src + 4 * x);
        const __m128i c0 = _mm_shuffle_epi8(_mm_loadu_si128(s + 0), compact);  // 12 bytes
        const __m128i c1 = _mm_shuffle_epi8(_mm_loadu_si128(s + 1), compact);
        const __m128i c2 = _mm_shuffle_epi8(_mm_loadu_si128(s + 2), compact);
        const __m128i c3 = _mm_shuffle_epi8(_mm_loadu_si128(s + 3), compact);
        __m128i* d = reinterpret_cast<__m128i*>(dst + 3 * x);
        _mm_storeu_si128(d + 0, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
        _mm_storeu_si128(d + 1, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
        _mm_storeu_si128(d + 2, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
    }
}

}  // namespace TAVRO_IMAGE
