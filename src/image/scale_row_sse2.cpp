// SSE2 row functions of the scalers (x86-64 baseline; no extra flags).
// Bytes identical to the portable rows in scale_row.cpp.
#include <emmintrin.h>

#include <cstring>

#include "image/scale_row.h"

namespace TAVRO_IMAGE {

// 16 bytes per step, as row0 * 256 + (row1 - row0) * f + 128: the true value
// lies in 0 .. 65408, so 16-bit lanes that wrap on the way hold it exactly.
void interpolate_row_sse2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                          int32_t f) {
    // With f at 0 the blend would give back row0 anyway, so the copy only saves work. It never
    // reads row1 and writes exactly count bytes, unlike the loop below.
    if (f == 0) {
        std::memmove(dst, row0, static_cast<size_t>(count));
        return;
    }
    const __m128i w = _mm_set1_epi16(static_cast<int16_t>(f));
    const __m128i round = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    // Whole 16-byte blocks are read and written: a count of 20 touches 32 bytes of dst and of both
    // rows, so all three need room up to the next multiple of 16.
    for (int32_t i = 0; i < count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i));
        const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
        const __m128i d_lo = _mm_sub_epi16(_mm_unpacklo_epi8(b, zero), a_lo);
        const __m128i d_hi = _mm_sub_epi16(_mm_unpackhi_epi8(b, zero), a_hi);
        // With a = 255, b = 0, f = 255 the product -65025 is held as 511; 65408 + 511 wraps to
        // 383, the true sum, and 383 >> 8 gives 1.
        __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a_lo, 8), round), _mm_mullo_epi16(d_lo, w));
        __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(a_hi, 8), round), _mm_mullo_epi16(d_hi, w));
        // The shift must be logical, since sums above 32767 would count as negative in an
        // arithmetic one. It leaves at most 255 per lane, so the pack never saturates.
        lo = _mm_srli_epi16(lo, 8);
        hi = _mm_srli_epi16(hi, 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
}

namespace {

// Sums of horizontal byte pairs of 32 input bytes as 16 16-bit lanes (two vectors).
inline void pair_sums(const uint8_t* p, __m128i* lo, __m128i* hi) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    // In a little-endian lane the mask keeps the even-indexed byte and the shift by 8 brings down
    // the odd-indexed one. Their sum is at most 510, which leaves headroom for adding a second
    // row.
    const __m128i kLowBytes = _mm_set1_epi16(0x00ff);
    *lo = _mm_add_epi16(_mm_and_si128(a, kLowBytes), _mm_srli_epi16(a, 8));
    *hi = _mm_add_epi16(_mm_and_si128(b, kLowBytes), _mm_srli_epi16(b, 8));
}

}  // namespace

// Keeps the second byte of each pair, so 10 20 30 40 becomes 20 40. Each step reads 32 bytes and
// writes 16, even when fewer than 16 outputs remain.
void down2_point_row_sse2(uint8_t* dst, const uint8_t* row, int32_t count) {
    for (int32_t k = 0; k < count; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * k + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
}

// Averages each pair with halves rounded up: 3 and 4 give (7 + 1) >> 1 = 4.
void down2_linear_row_sse2(uint8_t* dst, const uint8_t* row, int32_t count) {
    const __m128i one = _mm_set1_epi16(1);
    for (int32_t k = 0; k < count; k += 16) {
        __m128i lo, hi;
        pair_sums(row + 2 * k, &lo, &hi);
        lo = _mm_srli_epi16(_mm_add_epi16(lo, one), 1);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, one), 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(lo, hi));
    }
}

// All four bytes are summed before the single rounding. Averaging two rounded averages would drift
// upwards: 0, 0, 0, 1 gives (1 + 2) >> 2 = 0 here, but 1 when rounded twice.
void down2_box_row_sse2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count) {
    const __m128i two = _mm_set1_epi16(2);
    for (int32_t k = 0; k < count; k += 16) {
        __m128i lo0, hi0, lo1, hi1;
        pair_sums(row0 + 2 * k, &lo0, &hi0);
        pair_sums(row1 + 2 * k, &lo1, &hi1);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(lo, hi));
    }
}

// 4 pixels (16 output bytes) per step from 8 source pixels per row.
void down2_packed4_row_sse2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                            int32_t filter) {
    const __m128i zero = _mm_setzero_si128();
    // count is in pixels, and the last step still writes four of them.
    for (int32_t k = 0; k < count; k += 4) {
        // The float casts only reinterpret bits, to reach a shuffle that picks 32-bit pixels from
        // two registers; no float arithmetic touches the data.
        const __m128 a0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 8 * k)));
        const __m128 a1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 8 * k + 16)));
        // Pixels 0, 2, 4, 6 land here and 1, 3, 5, 7 in odd0, so each output pixel has its two
        // sources in the same lane.
        const __m128i even0 = _mm_castps_si128(_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd0 = _mm_castps_si128(_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)));
        __m128i out;
        if (filter == 0) {
            out = odd0;
        } else if (filter == 1) {
            out = _mm_avg_epu8(even0, odd0);  // (a + b + 1) >> 1
        } else {
            // Every filter value other than 0 and 1 ends up here, the only branch that reads row1.
            const __m128 b0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 8 * k)));
            const __m128 b1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 8 * k + 16)));
            const __m128i even1 = _mm_castps_si128(_mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd1 = _mm_castps_si128(_mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1)));
            const __m128i two = _mm_set1_epi16(2);
            // Bytes are widened first because four of them can sum to 1020; channels stay
            // separate.
            __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(even0, zero), _mm_unpacklo_epi8(odd0, zero)),
                                       _mm_add_epi16(_mm_unpacklo_epi8(even1, zero), _mm_unpacklo_epi8(odd1, zero)));
            __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(even0, zero), _mm_unpackhi_epi8(odd0, zero)),
                                       _mm_add_epi16(_mm_unpackhi_epi8(even1, zero), _mm_unpackhi_epi8(odd1, zero)));
            lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
            hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
            out = _mm_packus_epi16(lo, hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k), out);
    }
}

}  // namespace TAVRO_IMAGE
