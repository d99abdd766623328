// AVX2 row functions of the scalers (compiled with -mavx2 -mfma, reached only
// after cpu_has_avx2_fma()). Bytes identical to the portable rows in
// scale_row.cpp.
#include <immintrin.h>

#include <cstring>

#include "image/scale_row.h"

namespace TAVRO_IMAGE {

// 32 bytes per step. (r0 * (256 - f) + r1 * f + 128) >> 8 equals
// r0 + (((r1 - r0) * f + 128) >> 8), and pmulhrsw of (r1 - r0) with f * 128
// is ((r1 - r0) * f * 128 + 2^14) >> 15, the same rounded shift (f * 128 fits
// a signed 16-bit lane); the sum stays in 0..255. Unpacking and packing stay
// within each 128-bit lane, so the bytes keep their order.
void interpolate_row_avx2(uint8_t* dst, const uint8_t* row0, const uint8_t* row1, int32_t count,
                          int32_t f) {
    if (f == 0) {
        std::memmove(dst, row0, static_cast<size_t>(count));
        return;
    }
    const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(f << 7));
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t i = 0; i < count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + i));
        const __m256i a_lo = _mm256_unpacklo_epi8(a, zero), a_hi = _mm256_unpackhi_epi8(a, zero);
        const __m256i d_lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(b, zero), a_lo);
        const __m256i d_hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(b, zero), a_hi);
        const __m256i lo = _mm256_add_epi16(a_lo, _mm256_mulhrs_epi16(d_lo, w));
        const __m256i hi = _mm256_add_epi16(a_hi, _mm256_mulhrs_epi16(d_hi, w));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
    }
}

}  // namespace TAVRO_IMAGE
