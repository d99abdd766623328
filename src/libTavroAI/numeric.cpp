// Element conversions. The array forms pick their vector path per call from
// the effective CPU record; the scalar forms are exact and also convert the
// tails the vector paths leave.
#include "libTavroAI/numeric.h"

#include <emmintrin.h>

#include <cstring>

#include "cpu/cpu_info.h"

namespace TAVRO_ZOVUVIDE {

// F16C paths (numeric_f16c.cpp): convert the first count8 elements, a multiple
// of 8. Reached only when cpu_has_f16c() holds.
void half_to_float_f16c(const uint16_t* src, float* dst, uint64_t count8);
void float_to_half_f16c(const float* src, uint16_t* dst, uint64_t count8);
// 8-lane input normalisation (numeric_avx2_fma.cpp, numeric_avx.cpp): the
// first count16 elements, a multiple of 16, with the same arithmetic as the
// SSE loop below. Reached only when cpu_has_avx2_fma() / cpu_has_avx() hold.
void normalize_u8_avx2(const uint8_t* src, float* dst, uint64_t count16, float mean, float scale);
void normalize_u8_avx(const uint8_t* src, float* dst, uint64_t count16, float mean, float scale);
void normalize_u8_avx512(const uint8_t* src, float* dst, uint64_t count, float mean, float scale);

namespace {
uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
// The 256-bit conversion instructions need the AVX register state as well.
bool use_f16c() { return cpu_has_f16c() && cpu_has_avx(); }
}  // namespace

float half_to_float_value(uint16_t h) {
    const uint32_t e = (h & 0x7C00u) >> 10;
    const uint32_t m = h & 0x3FFu;
    const bool negative = (h & 0x8000u) != 0;
    if (e == 31) {
        if (m != 0) return bits_float(0x7FC00000u);  // quiet NaN; sign and payload dropped
        return bits_float(negative ? 0xFF800000u : 0x7F800000u);
    }
    if (e == 0) {
        const float v = float(m) * 5.9604645e-08f;  // m * 2^-24, exact
        return negative ? -v : v;
    }
    return bits_float((negative ? 0x80000000u : 0u) | ((e - 15 + 127) << 23) | (m << 13));
}

void half_to_float_array(const uint16_t* src, float* dst, uint64_t count) {
    uint64_t i = 0;
    if (use_f16c()) {
        i = count / 8 * 8;
        half_to_float_f16c(src, dst, i);
    }
    for (; i < count; ++i) dst[i] = half_to_float_value(src[i]);
}

uint16_t float_to_half_value(float x) {
    const uint32_t bits = float_bits(x);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t a = bits & 0x7FFFFFFFu;
    if (a > 0x7F800000u) return 0x7FFF;                       // NaN
    if (a == 0x7F800000u) return uint16_t(sign | 0x7C00u);    // infinity
    if (a > 0x477FE000u) return uint16_t(sign | 0x7C00u);     // above 65504: infinity, as the hardware path
    if (a < 0x38800000u) {                                    // below 2^-14: half subnormal, truncated
        const uint32_t shift = 126u - (a >> 23);
        if (shift >= 32) return uint16_t(sign);
        return uint16_t(sign | (((a & 0x7FFFFFu) | 0x800000u) >> shift));
    }
    return uint16_t(((a - (112u << 23)) >> 13) | sign);      // re-biased, mantissa truncated
}

void float_to_half_array(const float* src, uint16_t* dst, uint64_t count) {
    uint64_t i = 0;
    if (use_f16c()) {
        i = count / 8 * 8;
        float_to_half_f16c(src, dst, i);
    }
    for (; i < count; ++i) dst[i] = float_to_half_value(src[i]);
}

void normalize_u8(const uint8_t* src, float* dst, uint64_t count, float mean, float scale) {
    // (x - mean) * scale in single precision, subtraction first, on every path.
    const __m128 vmean = _mm_set1_ps(mean);
    const __m128 vscale = _mm_set1_ps(scale);
    const __m128i zero = _mm_setzero_si128();
    uint64_t i = 0;
    // AVX-512: every element, 16 lanes per vector, the tail under a mask.
    if (cpu_has_avx512()) {
        normalize_u8_avx512(src, dst, count, mean, scale);
        return;
    }
    // 16 bytes per step: two groups of 8 lanes where the processor has AVX
    // (widened with AVX2 when present), else four groups of 4 lanes.
    if (cpu_has_avx2_fma()) {
        i = count / 16 * 16;
        normalize_u8_avx2(src, dst, i, mean, scale);
    } else if (cpu_has_avx()) {
        i = count / 16 * 16;
        normalize_u8_avx(src, dst, i, mean, scale);
    }
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i lo16 = _mm_unpacklo_epi8(bytes, zero);
        const __m128i hi16 = _mm_unpackhi_epi8(bytes, zero);
        const __m128i q0 = _mm_unpacklo_epi16(lo16, zero);
        const __m128i q1 = _mm_unpackhi_epi16(lo16, zero);
        const __m128i q2 = _mm_unpacklo_epi16(hi16, zero);
        const __m128i q3 = _mm_unpackhi_epi16(hi16, zero);
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(q0), vmean), vscale));
        _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(q1), vmean), vscale));
        _mm_storeu_ps(dst + i + 8, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(q2), vmean), vscale));
        _mm_storeu_ps(dst + i + 12, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(q3), vmean), vscale));
    }
    // Groups of 4.
    for (; i + 4 <= count; i += 4) {
        int32_t four;
        std::memcpy(&four, src + i, sizeof four);
        const __m128i bytes = _mm_cvtsi32_si128(four);
        const __m128i q = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(q), vmean), vscale));
    }
    // Tail.
    for (; i < count; ++i) {
        const float centred = float(src[i]) - mean;
        dst[i] = centred * scale;
    }
}

}  // namespace TAVRO_ZOVUVIDE
