// Input normalisation, 8 lanes per vector without AVX2: the bytes are
// widened in 4-lane halves and joined. Compiled with -mavx and reached only
// through the dispatch in numeric.cpp.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace TAVRO_ZOVUVIDE {

namespace {
__m256i widen8(const uint8_t* p) {
    int32_t lo, hi;
    std::memcpy(&lo, p, sizeof lo);
    std::memcpy(&hi, p + 4, sizeof hi);
    return _mm256_insertf128_si256(_mm256_castsi128_si256(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(lo))),
                                   _mm_cvtepu8_epi32(_mm_cvtsi32_si128(hi)), 1);
}
}  // namespace

// (x - mean) * scale, subtraction first, 16 bytes per step; count16 is a
// multiple of 16.
void normalize_u8_avx(const uint8_t* src, float* dst, uint64_t count16, float mean, float scale) {
    const __m256 vmean = _mm256_set1_ps(mean);
    const __m256 vscale = _mm256_set1_ps(scale);
    for (uint64_t i = 0; i < count16; i += 16) {
        const __m256 a = _mm256_cvtepi32_ps(widen8(src + i));
        const __m256 b = _mm256_cvtepi32_ps(widen8(src + i + 8));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_sub_ps(a, vmean), vscale));
        _mm256_storeu_ps(dst + i + 8, _mm256_mul_ps(_mm256_sub_ps(b, vmean), vscale));
    }
}

}  // namespace TAVRO_ZOVUVIDE
