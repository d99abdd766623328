// SSSE3 column filters (compiled with -mssse3, reached only after
// cpu_has_ssse3()). The taps are gathered with scalar loads, clamped to the
// row like the portable rows; the 7-bit blend of each block runs as one
// pmaddubsw over (a, b) byte pairs with (127 - f7, f7) weights, which cannot
// overflow (255 * 127 < 2^15).
#include <tmmintrin.h>

#include <cstring>

#include "image/scale_row.h"

namespace TAVRO_IMAGE {

namespace {

inline int64_t clamp_index(int64_t i, int64_t last) { return i < 0 ? 0 : (i > last ? last : i); }

// (a, b) of one column as a 16-bit value, a in the low byte.
inline int32_t tap_pair(const uint8_t* src, int64_t xi, int32_t src_width) {
    if (xi >= 0 && xi + 1 < src_width) {
        uint16_t v;
        std::memcpy(&v, src + xi, 2);
        return v;
    }
    const int64_t last = src_width - 1;
    return src[clamp_index(xi, last)] | (src[clamp_index(xi + 1, last)] << 8);
}

// Weights (127 - f7, f7) for 8 positions p0 + t * dx as 16-bit lanes. f7 only
// depends on the low 16 bits of a position, which wrap-around 32-bit adds
// keep exact.
inline __m128i blend7_weights(int64_t p0, int64_t dx) {
    const int32_t p = static_cast<int32_t>(static_cast<uint32_t>(p0));
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(dx));
    const __m128i base = _mm_set1_epi32(p);
    const __m128i mask = _mm_set1_epi32(127);
    // t * dx for t = 0..3 and 4..7 (two's complement products wrap alike).
    const __m128i t0 = _mm_setr_epi32(0, d, static_cast<int32_t>(2u * static_cast<uint32_t>(d)),
                                      static_cast<int32_t>(3u * static_cast<uint32_t>(d)));
    const __m128i t4 = _mm_add_epi32(t0, _mm_set1_epi32(static_cast<int32_t>(4u * static_cast<uint32_t>(d))));
    const __m128i f_lo = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(base, t0), 9), mask);
    const __m128i f_hi = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(base, t4), 9), mask);
    const __m128i f7 = _mm_packs_epi32(f_lo, f_hi);
    return _mm_or_si128(_mm_slli_epi16(f7, 8), _mm_sub_epi16(_mm_set1_epi16(127), f7));
}

}  // namespace

namespace {

// Tap pairs (a, b) of the 8 columns of a block at p0, p0 + dx, ..., two per
// 32-bit word; `inside`: every tap lies in the row, so no clamping.
inline void gather_block(const uint8_t* src, int32_t src_width, bool inside, int64_t p0, int64_t dx,
                         uint32_t w[4]) {
    int64_t p = p0;
    for (int t = 0; t < 4; ++t, p += 2 * dx) {
        uint32_t a, b;
        if (inside) {
            uint16_t a16, b16;
            std::memcpy(&a16, src + (p >> 16), 2);
            std::memcpy(&b16, src + ((p + dx) >> 16), 2);
            a = a16;
            b = b16;
        } else {
            a = static_cast<uint32_t>(tap_pair(src, p >> 16, src_width));
            b = static_cast<uint32_t>(tap_pair(src, (p + dx) >> 16, src_width));
        }
        w[t] = a | (b << 16);
    }
}

inline uint8_t blend_byte(int32_t a, int32_t b, int32_t f) {
    return static_cast<uint8_t>(f == 0 ? a : (a * (256 - f) + b * f + 128) >> 8);
}

}  // namespace

void filter_cols_blend7_ssse3(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                              int64_t x, int64_t dx) {
    for (int32_t j = 0; j < count; j += 8) {
        const int64_t p0 = x + static_cast<int64_t>(j) * dx;
        const int64_t p7 = p0 + 7 * dx;
        const int64_t lo = p0 < p7 ? p0 : p7, hi = p0 < p7 ? p7 : p0;
        uint32_t w[4];
        // Positions move monotonically, so the block's ends bound every tap:
        // blocks inside the row need no per-column check.
        gather_block(src, src_width, lo >= 0 && (hi >> 16) + 1 < src_width, p0, dx, w);
        const __m128i pairs = _mm_setr_epi32(static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]),
                                             static_cast<int32_t>(w[2]), static_cast<int32_t>(w[3]));
        const __m128i out = _mm_srli_epi16(_mm_maddubs_epi16(pairs, blend7_weights(p0, dx)), 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(out, out));
    }
}

void filter_cols_blend_2rows_ssse3(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t f,
                                   int32_t src_width, int32_t count, int64_t x, int64_t dx) {
    const int32_t n8 = count & ~7;
    const __m128i wf = _mm_set1_epi16(static_cast<int16_t>(f));
    const __m128i round = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    // Main loop: 8 columns; the taps of both rows are gathered, blended
    // vertically in 16 bits (as interpolate_row does), then horizontally.
    for (int32_t j = 0; j < n8; j += 8) {
        const int64_t p0 = x + static_cast<int64_t>(j) * dx;
        const int64_t p7 = p0 + 7 * dx;
        const int64_t lo = p0 < p7 ? p0 : p7, hi = p0 < p7 ? p7 : p0;
        const bool inside = lo >= 0 && (hi >> 16) + 1 < src_width;
        uint32_t w0[4], w1[4];
        gather_block(row0, src_width, inside, p0, dx, w0);
        __m128i taps = _mm_setr_epi32(static_cast<int32_t>(w0[0]), static_cast<int32_t>(w0[1]),
                                      static_cast<int32_t>(w0[2]), static_cast<int32_t>(w0[3]));
        if (f != 0) {
            gather_block(row1, src_width, inside, p0, dx, w1);
            const __m128i b = _mm_setr_epi32(static_cast<int32_t>(w1[0]), static_cast<int32_t>(w1[1]),
                                             static_cast<int32_t>(w1[2]), static_cast<int32_t>(w1[3]));
            const __m128i a_lo = _mm_unpacklo_epi8(taps, zero), a_hi = _mm_unpackhi_epi8(taps, zero);
            const __m128i d_lo = _mm_sub_epi16(_mm_unpacklo_epi8(b, zero), a_lo);
            const __m128i d_hi = _mm_sub_epi16(_mm_unpackhi_epi8(b, zero), a_hi);
            const __m128i v_lo = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a_lo, 8), round), _mm_mullo_epi16(d_lo, wf)), 8);
            const __m128i v_hi = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a_hi, 8), round), _mm_mullo_epi16(d_hi, wf)), 8);
            taps = _mm_packus_epi16(v_lo, v_hi);
        }
        const __m128i out = _mm_srli_epi16(_mm_maddubs_epi16(taps, blend7_weights(p0, dx)), 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(out, out));
    }
    // Tail: the 16-bit blend on the last count mod 8 columns.
    const int64_t last = src_width - 1;
    for (int32_t j = n8; j < count; ++j) {
        const int64_t p = x + static_cast<int64_t>(j) * dx;
        const int64_t l = clamp_index(p >> 16, last), r = clamp_index((p >> 16) + 1, last);
        const int32_t a = blend_byte(row0[l], f ? row1[l] : 0, f);
        const int32_t b = blend_byte(row0[r], f ? row1[r] : 0, f);
        dst[j] = static_cast<uint8_t>(a + (((b - a) * static_cast<int32_t>(p & 65535)) >> 16));
    }
}

namespace {

// Pixels a and b (4 bytes each) of one column, a first.
inline __m128i pixel_pair(const uint8_t* src, int64_t xi, int32_t src_width) {
    if (xi >= 0 && xi + 1 < src_width)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * xi));
    const int64_t last = src_width - 1;
    const int64_t l = clamp_index(xi, last);
    const int64_t r = clamp_index(xi + 1, last);
    int32_t a, b;
    std::memcpy(&a, src + 4 * l, 4);
    std::memcpy(&b, src + 4 * r, 4);
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
}

}  // namespace

void filter_cols_packed4_ssse3(uint8_t* dst, const uint8_t* src, int32_t src_width, int32_t count,
                               int64_t x, int64_t dx) {
    // a0 a1 a2 a3 b0 b1 b2 b3 -> a0 b0 a1 b1 a2 b2 a3 b3, in both halves.
    const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (int32_t j = 0; j < count; j += 4) {
        const int64_t p0 = x + static_cast<int64_t>(j) * dx;
        const int64_t p1 = p0 + dx, p2 = p1 + dx, p3 = p2 + dx;
        const __m128i v01 = _mm_shuffle_epi8(
            _mm_unpacklo_epi64(pixel_pair(src, p0 >> 16, src_width), pixel_pair(src, p1 >> 16, src_width)),
            interleave);
        const __m128i v23 = _mm_shuffle_epi8(
            _mm_unpacklo_epi64(pixel_pair(src, p2 >> 16, src_width), pixel_pair(src, p3 >> 16, src_width)),
            interleave);
        // One (127 - f7, f7) weight pair per pixel, repeated over its 4 channels.
        const int32_t f0 = static_cast<int32_t>((p0 >> 9) & 127), f1 = static_cast<int32_t>((p1 >> 9) & 127);
        const int32_t f2 = static_cast<int32_t>((p2 >> 9) & 127), f3 = static_cast<int32_t>((p3 >> 9) & 127);
        const __m128i w01 = _mm_setr_epi16(
            static_cast<int16_t>((f0 << 8) | (127 - f0)), static_cast<int16_t>((f0 << 8) | (127 - f0)),
            static_cast<int16_t>((f0 << 8) | (127 - f0)), static_cast<int16_t>((f0 << 8) | (127 - f0)),
            static_cast<int16_t>((f1 << 8) | (127 - f1)), static_cast<int16_t>((f1 << 8) | (127 - f1)),
            static_cast<int16_t>((f1 << 8) | (127 - f1)), static_cast<int16_t>((f1 << 8) | (127 - f1)));
        const __m128i w23 = _mm_setr_epi16(
            static_cast<int16_t>((f2 << 8) | (127 - f2)), static_cast<int16_t>((f2 << 8) | (127 - f2)),
            static_cast<int16_t>((f2 << 8) | (127 - f2)), static_cast<int16_t>((f2 << 8) | (127 - f2)),
            static_cast<int16_t>((f3 << 8) | (127 - f3)), static_cast<int16_t>((f3 << 8) | (127 - f3)),
            static_cast<int16_t>((f3 << 8) | (127 - f3)), static_cast<int16_t>((f3 << 8) | (127 - f3)));
        const __m128i lo = _mm_srli_epi16(_mm_maddubs_epi16(v01, w01), 7);
        const __m128i hi = _mm_srli_epi16(_mm_maddubs_epi16(v23, w23), 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * j), _mm_packus_epi16(lo, hi));
    }
}

}  // namespace TAVRO_IMAGE
