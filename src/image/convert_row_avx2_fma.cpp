// AVX2 row functions of the colour conversions (compiled with -mavx2 -mfma,
// reached only after cpu_has_avx2_fma()). Each computes exactly the bytes of
// its portable twin in convert_row.cpp; widths must be a multiple of the block.
#include <immintrin.h>

#include <cstddef>

#include "image/convert_row.h"

namespace TAVRO_IMAGE {

namespace {

// The 128-bit constant replicated in both lanes (the tables are 32 bytes wide).
inline __m256i load_const(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// The row's constants, loaded once, and the pixel arithmetic of the SSSE3
// row on 16 pixels: the bias minus the chroma term is exact in 16 bits, only
// the add of y1 saturates, then the arithmetic shift by 6.
struct YuvMath {
    __m256i to_first, to_green, to_third, bias_first, bias_green, bias_third, gain;
    explicit YuvMath(const YuvConstants* k)
        : to_first(load_const(k->uv_to_first)), to_green(load_const(k->uv_to_green)),
          to_third(load_const(k->uv_to_third)), bias_first(load_const(k->bias_first)),
          bias_green(load_const(k->bias_green)), bias_third(load_const(k->bias_third)),
          gain(load_const(k->y_gain)) {}

    // The chroma terms of 16 pixels (bias minus the chroma products) from
    // each pixel's (u, v) pair.
    struct Chroma {
        __m256i f, g, t;
    };
    Chroma chroma(__m256i uv) const {
        return {_mm256_sub_epi16(bias_first, _mm256_maddubs_epi16(uv, to_first)),
                _mm256_sub_epi16(bias_green, _mm256_maddubs_epi16(uv, to_green)),
                _mm256_sub_epi16(bias_third, _mm256_maddubs_epi16(uv, to_third))};
    }
    // `yy`: each pixel's luma doubled to y * 257 (the high half of its
    // product with YG is (y * 257 * YG) >> 16).
    // The arithmetic shift by 6 is taken as the high half of v * 1024, exact
    // for every 16-bit v: it runs on the multipliers, which measured quicker
    // here than the shift units (busy with the shuffles).
    static __m256i shift6(__m256i v) { return _mm256_mulhi_epi16(v, _mm256_set1_epi16(1024)); }
    void pixels(const Chroma& c, __m256i yy, __m256i* f, __m256i* g, __m256i* t) const {
        yy = _mm256_mulhi_epu16(yy, gain);
        *f = shift6(_mm256_adds_epi16(c.f, yy));
        *g = shift6(_mm256_adds_epi16(c.g, yy));
        *t = shift6(_mm256_adds_epi16(c.t, yy));
    }
    void pixels(__m256i uv, __m256i yy, __m256i* f, __m256i* g, __m256i* t) const { pixels(chroma(uv), yy, f, g, t); }
};

// The chroma terms of 32 pixels (16 chroma samples): pairs 0..7 in lane 0
// and 8..15 in lane 1; doubled, pairs 0..3 | 8..11 serve pixels 0..7 |
// 16..23 and pairs 4..7 | 12..15 pixels 8..15 | 24..31, the lanes the
// in-lane luma unpacks give.
struct Chroma32 {
    YuvMath::Chroma lo, hi;
};
inline Chroma32 chroma32(const YuvMath& k, const uint8_t* u, const uint8_t* v) {
    const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    const __m256i uv = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(u16, v16)),
                                               _mm_unpackhi_epi8(u16, v16), 1);
    return {k.chroma(_mm256_unpacklo_epi16(uv, uv)), k.chroma(_mm256_unpackhi_epi16(uv, uv))};
}

// 32 pixels: first, green and third of pixels 0..31, one byte each, in order.
// Channel by channel, so that few 16-bit results are live at once.
inline void pixels32(const YuvMath& k, const Chroma32& c, const uint8_t* y, __m256i* f, __m256i* g, __m256i* t) {
    const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i y_lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(yy, yy), k.gain);
    const __m256i y_hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(yy, yy), k.gain);
    // The in-lane packs give pixels 0..7, 8..15 | 16..23, 24..31: in order.
    *f = _mm256_packus_epi16(k.shift6(_mm256_adds_epi16(c.lo.f, y_lo)), k.shift6(_mm256_adds_epi16(c.hi.f, y_hi)));
    *g = _mm256_packus_epi16(k.shift6(_mm256_adds_epi16(c.lo.g, y_lo)), k.shift6(_mm256_adds_epi16(c.hi.g, y_hi)));
    *t = _mm256_packus_epi16(k.shift6(_mm256_adds_epi16(c.lo.t, y_lo)), k.shift6(_mm256_adds_epi16(c.hi.t, y_hi)));
}

// The 3-byte interleave of 32 pixels. In each lane (16 pixels, 48 output
// bytes) output chunk c (bytes 16c .. 16c + 15) takes first, green and third
// of pixel k at bytes 3k, 3k + 1 and 3k + 2 - 16c. A channel's positions over
// the three chunks are disjoint, so one byte shuffle per channel places all
// of them, and chunk c takes at byte p the channel (c + p) mod 3.
// Each lane of a channel holds its 16 pixels as the even pixels 0, 2 .. 14
// then the odd ones 1, 3 .. 15 (the order pixels32_pairs leaves them in),
// so the shuffles take pixel k from byte k / 2 (even k) or 8 + k / 2 (odd k).
struct Interleave3 {
    // Shuffles of first, green and third; sel1 and sel2 mark the bytes p
    // with p mod 3 = 1 and 2.
    const __m256i first = _mm256_setr_epi8(0, 13, 3, 8, 6, 11, 1, 14, 4, 9, 7, 12, 2, 15, 5, 10, 0, 13, 3, 8, 6, 11, 1, 14, 4, 9, 7, 12, 2, 15, 5, 10);
    const __m256i green = _mm256_setr_epi8(10, 0, 13, 3, 8, 6, 11, 1, 14, 4, 9, 7, 12, 2, 15, 5, 10, 0, 13, 3, 8, 6, 11, 1, 14, 4, 9, 7, 12, 2, 15, 5);
    const __m256i third = _mm256_setr_epi8(5, 10, 0, 13, 3, 8, 6, 11, 1, 14, 4, 9, 7, 12, 2, 15, 5, 10, 0, 13, 3, 8, 6, 11, 1, 14, 4, 9, 7, 12, 2, 15);
    const __m256i sel1 = _mm256_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    const __m256i sel2 = _mm256_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);

    void store(uint8_t* d, __m256i f, __m256i g, __m256i t) const {
        const __m256i a = _mm256_shuffle_epi8(f, first);
        const __m256i b = _mm256_shuffle_epi8(g, green);
        const __m256i c = _mm256_shuffle_epi8(t, third);
        const __m256i c0 = _mm256_blendv_epi8(_mm256_blendv_epi8(a, b, sel1), c, sel2);
        const __m256i c1 = _mm256_blendv_epi8(_mm256_blendv_epi8(b, c, sel1), a, sel2);
        const __m256i c2 = _mm256_blendv_epi8(_mm256_blendv_epi8(c, a, sel1), b, sel2);
        // Lane 0 holds bytes 0..47 as chunks 0, 1, 2; lane 1 bytes 48..95.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(c0, c1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(c2, c0, 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_permute2x128_si256(c1, c2, 0x31));
    }
};

// The chroma terms of 16 chroma samples (32 pixels), one per sample: samples
// 0..7 in lane 0 and 8..15 in lane 1, each serving the even and the odd
// pixel of its pair (and both rows that share the chroma row).
inline YuvMath::Chroma chroma16(const YuvMath& k, const uint8_t* u, const uint8_t* v) {
    const __m256i uu = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
    const __m256i vv = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
    // Pairs 0..7 from the low unpack in lane 0, 8..15 from the high one in lane 1.
    const __m256i uv = _mm256_blend_epi32(_mm256_unpacklo_epi8(uu, vv), _mm256_unpackhi_epi8(uu, vv), 0xF0);
    return k.chroma(uv);
}

// 32 pixels for the 3-byte interleave: first, green and third, each lane
// (pixels 0..15 | 16..31) as its 8 even pixels then its 8 odd ones. Pixels
// 2k and 2k + 1 are 16-bit lane k of the even and the odd luma words, the
// lane of their chroma term.
inline void pixels32_pairs(const YuvMath& k, const YuvMath::Chroma& c, const uint8_t* y, __m256i* f, __m256i* g,
                           __m256i* t) {
    const __m256i even = _mm256_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
    const __m256i odd = _mm256_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15, 1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
    const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    // Each luma byte doubled to y * 257, then y1 = (y * 257 * YG) >> 16.
    const __m256i y_even = _mm256_mulhi_epu16(_mm256_shuffle_epi8(yy, even), k.gain);
    const __m256i y_odd = _mm256_mulhi_epu16(_mm256_shuffle_epi8(yy, odd), k.gain);
    // The shift by 6 of the even pixels on the multipliers, of the odd ones
    // on the shift units: the two kinds of unit share the work.
    const auto shift_odd = [](__m256i v) { return _mm256_srai_epi16(v, 6); };
    *f = _mm256_packus_epi16(k.shift6(_mm256_adds_epi16(c.f, y_even)), shift_odd(_mm256_adds_epi16(c.f, y_odd)));
    *g = _mm256_packus_epi16(k.shift6(_mm256_adds_epi16(c.g, y_even)), shift_odd(_mm256_adds_epi16(c.g, y_odd)));
    *t = _mm256_packus_epi16(k.shift6(_mm256_adds_epi16(c.t, y_even)), shift_odd(_mm256_adds_epi16(c.t, y_odd)));
}

// 4-byte pixels (x, y, z, w) of 32 pixels, each vector's bytes in pixel
// order: 128 bytes.
inline void store_quads(uint8_t* d, __m256i x, __m256i y, __m256i z, __m256i w) {
    const __m256i xy_lo = _mm256_unpacklo_epi8(x, y), xy_hi = _mm256_unpackhi_epi8(x, y);
    const __m256i zw_lo = _mm256_unpacklo_epi8(z, w), zw_hi = _mm256_unpackhi_epi8(z, w);
    const __m256i q0 = _mm256_unpacklo_epi16(xy_lo, zw_lo);  // pixels 0..3 | 16..19
    const __m256i q1 = _mm256_unpackhi_epi16(xy_lo, zw_lo);  // 4..7 | 20..23
    const __m256i q2 = _mm256_unpacklo_epi16(xy_hi, zw_hi);  // 8..11 | 24..27
    const __m256i q3 = _mm256_unpackhi_epi16(xy_hi, zw_hi);  // 12..15 | 28..31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(q0, q1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(q2, q3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_permute2x128_si256(q0, q1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), _mm256_permute2x128_si256(q2, q3, 0x31));
}

// One 16-pixel step: lane 0 holds pixels 0..7, lane 1 pixels 8..15, packed
// per lane as the SSSE3 row packs its 8 pixels.
void step16(const YuvMath& k, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, PackedOrder order) {
    const __m256i ones = _mm256_set1_epi8(-1);
    // Chroma pairs 0..3 to lane 0, 4..7 to lane 1, each pair doubled.
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    __m256i uv = _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_unpacklo_epi8(u8, v8)), 0x50);
    uv = _mm256_unpacklo_epi16(uv, uv);
    // Luma 0..7 to lane 0 and 8..15 to lane 1.
    __m256i yy = _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))), 0x50);
    __m256i f, g, t;
    k.pixels(uv, _mm256_unpacklo_epi8(yy, yy), &f, &g, &t);
    const __m256i fg = _mm256_packus_epi16(f, g);  // per lane: f0..f7 g0..g7
    const __m256i tt = _mm256_packus_epi16(t, t);
    const __m256i g8 = _mm256_srli_si256(fg, 8);

    if (order == PackedOrder::kAlphaColor3) {
        const __m256i af = _mm256_unpacklo_epi8(ones, fg);
        const __m256i gt = _mm256_unpacklo_epi8(g8, tt);
        const __m256i q0 = _mm256_unpacklo_epi16(af, gt);  // pixels 0..3 | 8..11
        const __m256i q1 = _mm256_unpackhi_epi16(af, gt);  // pixels 4..7 | 12..15
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(q0, q1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_permute2x128_si256(q0, q1, 0x31));
        return;
    }
    const __m256i fgx = _mm256_unpacklo_epi8(fg, g8);
    const __m256i ta = _mm256_unpacklo_epi8(tt, ones);
    const __m256i q0 = _mm256_unpacklo_epi16(fgx, ta);  // pixels 0..3 | 8..11, 4 bytes each
    const __m256i q1 = _mm256_unpackhi_epi16(fgx, ta);  // pixels 4..7 | 12..15
    if (order == PackedOrder::kColor3Alpha) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(q0, q1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_permute2x128_si256(q0, q1, 0x31));
        return;
    }
    // 3-byte packing per lane: pixels 0..3 as f g t 0 quads -> 12 bytes, then
    // 4..7; per lane 24 bytes, 16 from `a`, then 8 from `b`.
    const __m256i pack_lo = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i pack_hi_a = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4);
    const __m256i pack_hi_b = _mm256_setr_epi8(5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1,
                                               5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(q0, pack_lo), _mm256_shuffle_epi8(q1, pack_hi_a));
    const __m256i b = _mm256_shuffle_epi8(q1, pack_hi_b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_castsi256_si128(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(a, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 40), _mm256_extracti128_si256(b, 1));
}

}  // namespace

namespace {

// One row's 32 pixels from their chroma terms, stored as 4-byte pixels in `Order`.
template <PackedOrder Order>
inline void row32(const YuvMath& math, const Chroma32& c, const uint8_t* y, uint8_t* d) {
    __m256i f, g, t;
    pixels32(math, c, y, &f, &g, &t);
    if (Order == PackedOrder::kColor3Alpha)
        store_quads(d, f, g, t, _mm256_set1_epi8(-1));
    else
        store_quads(d, _mm256_set1_epi8(-1), f, g, t);
}

// Row y0 and, with Two, row y1 (sharing the chroma row) over the largest
// multiple of 32 pixels; returns the pixels done.
template <PackedOrder Order, bool Two>
int32_t rows32(const YuvMath& math, const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
               uint8_t* d0, uint8_t* d1, int32_t width) {
    constexpr int32_t bpp = Order == PackedOrder::kColor3 ? 3 : 4;
    const Interleave3 il;
    int32_t x = 0;
    if (Order == PackedOrder::kColor3) {
        for (; x + 32 <= width; x += 32) {
            const YuvMath::Chroma c = chroma16(math, u + x / 2, v + x / 2);
            __m256i f, g, t;
            pixels32_pairs(math, c, y0 + x, &f, &g, &t);
            il.store(d0 + 3 * x, f, g, t);
            if (Two) {
                pixels32_pairs(math, c, y1 + x, &f, &g, &t);
                il.store(d1 + 3 * x, f, g, t);
            }
        }
        return x;
    }
    for (; x + 32 <= width; x += 32) {
        const Chroma32 c = chroma32(math, u + x / 2, v + x / 2);
        row32<Order>(math, c, y0 + x, d0 + bpp * x);
        if (Two) row32<Order>(math, c, y1 + x, d1 + bpp * x);
    }
    return x;
}

template <bool Two>
int32_t rows32_any(const YuvMath& math, const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                   uint8_t* d0, uint8_t* d1, int32_t width, PackedOrder order) {
    switch (order) {
    case PackedOrder::kColor3: return rows32<PackedOrder::kColor3, Two>(math, y0, y1, u, v, d0, d1, width);
    case PackedOrder::kColor3Alpha: return rows32<PackedOrder::kColor3Alpha, Two>(math, y0, y1, u, v, d0, d1, width);
    default: return rows32<PackedOrder::kAlphaColor3, Two>(math, y0, y1, u, v, d0, d1, width);
    }
}

}  // namespace

// 32 pixels per step, channels computed in pixel order and interleaved in
// one pass; a width that is an odd multiple of 16 ends with one 16-pixel step.
void yuv_to_packed_row_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                            int32_t width, const YuvConstants* k, PackedOrder order) {
    const YuvMath math(k);
    const int32_t x = rows32_any<false>(math, y, nullptr, u, v, dst, nullptr, width, order);
    const int32_t bpp = order == PackedOrder::kColor3 ? 3 : 4;
    if (x < width) step16(math, y + x, u + x / 2, v + x / 2, dst + bpp * x, order);
}

void yuv_to_packed_2rows_avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* d0,
                              uint8_t* d1, int32_t width, const YuvConstants* k, PackedOrder order) {
    const YuvMath math(k);
    const int32_t x = rows32_any<true>(math, y0, y1, u, v, d0, d1, width, order);
    const int32_t bpp = order == PackedOrder::kColor3 ? 3 : 4;
    if (x < width) {
        step16(math, y0 + x, u + x / 2, v + x / 2, d0 + bpp * x, order);
        step16(math, y1 + x, u + x / 2, v + x / 2, d1 + bpp * x, order);
    }
}

namespace {

// The plane loop of yuv_to_packed_plane_avx2 for one byte order.
template <PackedOrder Order>
void packed_plane(const YuvMath& math, const uint8_t* y, int32_t stride_y, const uint8_t* u, int32_t stride_u,
                  const uint8_t* v, int32_t stride_v, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height) {
    constexpr int32_t bpp = Order == PackedOrder::kColor3 ? 3 : 4;
    int32_t i = 0;
    for (; i + 1 < height; i += 2) {
        const uint8_t* y0 = y + static_cast<ptrdiff_t>(i) * stride_y;
        const uint8_t* cu = u + static_cast<ptrdiff_t>(i / 2) * stride_u;
        const uint8_t* cv = v + static_cast<ptrdiff_t>(i / 2) * stride_v;
        uint8_t* d0 = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        const int32_t x = rows32<Order, true>(math, y0, y0 + stride_y, cu, cv, d0, d0 + dst_stride, width);
        if (x < width) {
            step16(math, y0 + x, cu + x / 2, cv + x / 2, d0 + bpp * x, Order);
            step16(math, y0 + stride_y + x, cu + x / 2, cv + x / 2, d0 + dst_stride + bpp * x, Order);
        }
    }
    if (i < height) {
        const uint8_t* y0 = y + static_cast<ptrdiff_t>(i) * stride_y;
        const uint8_t* cu = u + static_cast<ptrdiff_t>(i / 2) * stride_u;
        const uint8_t* cv = v + static_cast<ptrdiff_t>(i / 2) * stride_v;
        uint8_t* d0 = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        const int32_t x = rows32<Order, false>(math, y0, nullptr, cu, cv, d0, nullptr, width);
        if (x < width) step16(math, y0 + x, cu + x / 2, cv + x / 2, d0 + bpp * x, Order);
    }
}

}  // namespace

// The constants are loaded and the byte order dispatched once per plane.
void yuv_to_packed_plane_avx2(const uint8_t* y, int32_t stride_y, const uint8_t* u, int32_t stride_u,
                              const uint8_t* v, int32_t stride_v, uint8_t* dst, int32_t dst_stride, int32_t width,
                              int32_t height, const YuvConstants* k, PackedOrder order) {
    const YuvMath math(k);
    switch (order) {
    case PackedOrder::kColor3:
        packed_plane<PackedOrder::kColor3>(math, y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height);
        break;
    case PackedOrder::kColor3Alpha:
        packed_plane<PackedOrder::kColor3Alpha>(math, y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height);
        break;
    default:
        packed_plane<PackedOrder::kAlphaColor3>(math, y, stride_y, u, stride_u, v, stride_v, dst, dst_stride, width, height);
        break;
    }
}

}  // namespace TAVRO_IMAGE
