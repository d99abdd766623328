// Input normalisation, 8 lanes per vector with the AVX2 byte widening.
// Compiled with -mavx2 -mfma (and -ffp-contract=off, so the subtraction and
// the multiplication stay two roundings) and reached only through the
// dispatch in numeric.cpp.
#include <immintrin.h>

#include <cstdint>

namespace TAVRO_ZOVUVIDE {

// (x - mean) * scale, subtraction first, 16 bytes per step; count16 is a
// multiple of 16.
void normalize_u8_avx2(const uint8_t* src, float* dst, uint64_t count16, float mean, float scale) {
    const __m256 vmean = _mm256_set1_ps(mean);
    const __m256 vscale = _mm256_set1_ps(scale);
    for (uint64_t i = 0; i < count16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
        const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(bytes, bytes)));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_sub_ps(a, vmean), vscale));
        _mm256_storeu_ps(dst + i + 8, _mm256_mul_ps(_mm256_sub_ps(b, vmean), vscale));
    }
}

}  // namespace TAVRO_ZOVUVIDE
