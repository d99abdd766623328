// F16C conversions, 8 elements per step. Compiled with -mf16c and reached only
// through the dispatch in numeric.cpp.
#include <immintrin.h>

#include <cstdint>

namespace TAVRO_ZOVUVIDE {

void half_to_float_f16c(const uint16_t* src, float* dst, uint64_t count8) {
    for (uint64_t i = 0; i < count8; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
    }
}

void float_to_half_f16c(const float* src, uint16_t* dst, uint64_t count8) {
    for (uint64_t i = 0; i < count8; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
    }
}

}  // namespace TAVRO_ZOVUVIDE
