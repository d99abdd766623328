// Input normalisation, 16 lanes per vector (AVX-512): 64 bytes per step,
// then 16, then the last 1 to 15 under a lane mask (neither read nor written
// past the end). Reached only through the dispatch in numeric.cpp.
#include <immintrin.h>

#include <cstdint>

namespace TAVRO_ZOVUVIDE {

namespace {
// The conversions written with a full zero-masking mask (the same
// instructions): the unmasked intrinsics' undefined pass-through trips
// -Wmaybe-uninitialized in g++ 12.
constexpr __mmask16 kAll = 0xFFFF;
inline __m512 normalised(__m128i bytes, __m512 mean, __m512 scale) {
    const __m512 v = _mm512_maskz_cvtepi32_ps(kAll, _mm512_maskz_cvtepu8_epi32(kAll, bytes));
    return _mm512_mul_ps(_mm512_sub_ps(v, mean), scale);
}
}  // namespace

// (x - mean) * scale, subtraction first, every one of the count elements.
void normalize_u8_avx512(const uint8_t* src, float* dst, uint64_t count, float mean, float scale) {
    const __m512 vmean = _mm512_set1_ps(mean);
    const __m512 vscale = _mm512_set1_ps(scale);
    uint64_t i = 0;
    auto bytes16 = [&](uint64_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)); };
    for (; i + 64 <= count; i += 64) {
        const __m128i b0 = bytes16(i), b1 = bytes16(i + 16), b2 = bytes16(i + 32), b3 = bytes16(i + 48);
        _mm512_storeu_ps(dst + i, normalised(b0, vmean, vscale));
        _mm512_storeu_ps(dst + i + 16, normalised(b1, vmean, vscale));
        _mm512_storeu_ps(dst + i + 32, normalised(b2, vmean, vscale));
        _mm512_storeu_ps(dst + i + 48, normalised(b3, vmean, vscale));
    }
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(dst + i, normalised(bytes16(i), vmean, vscale));
    if (i < count) {
        const __mmask16 m = __mmask16((1u << (count - i)) - 1u);
        _mm512_mask_storeu_ps(dst + i, m, normalised(_mm_maskz_loadu_epi8(m, src + i), vmean, vscale));
    }
}

}  // namespace TAVRO_ZOVUVIDE
