// Vector exponential e^a and the reciprocal-estimate sigmoid, for kernel
// bodies compiled for an instruction set. Include only from *_<isa>.cpp files;
// every function is static so each file gets its own copy for its own flags.
//
// Two range reductions:
//   floor form (exp_approx4, exp_approx8): t = floor(a * log2(e) + 0.5),
//     r = a - t * ln2_hi - t * ln2_lo with a split ln 2 constant, and the
//     polynomial in separate multiplies and adds;
//   nearest form (exp_approx8_fma): t = round-to-nearest-even(a * log2(e)),
//     r = fma(t, -ln 2, a), and a Horner chain of fused multiply-adds.
// Both scale by 2^t built in the exponent field, after clamping a to
// +-88.3762589. The constants are written as bit patterns: they are part of
// the result, not approximations of a mathematical value.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "libTavroAI/simd/vec_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace exp_bits {
constexpr uint32_t kUpperClamp = 0x42B0C0A5;  //  88.3762589
constexpr uint32_t kLowerClamp = 0xC2B0C0A5;  // -88.3762589
constexpr uint32_t kLog2e = 0x3FB8AA3B;       //  1.44269502
constexpr uint32_t kHalf = 0x3F000000;        //  0.5
constexpr uint32_t kOne = 0x3F800000;         //  1.0
constexpr uint32_t kLn2Hi = 0x3F318000;       //  0.693359375 (few bits: t * hi is exact)
constexpr uint32_t kLn2Lo = 0xB95E8083;       // -2.12194442e-4
constexpr uint32_t kMinusLn2 = 0xBF317218;    // -0.693147182
constexpr uint32_t kP0 = 0x39506967;          //  1.98756912e-4
constexpr uint32_t kP1 = 0x3AB743CE;          //  1.39819994e-3
constexpr uint32_t kP2 = 0x3C088908;          //  8.33345205e-3
constexpr uint32_t kP3 = 0x3D2AA9C1;          //  4.16657962e-2
constexpr uint32_t kP4 = 0x3E2AAAAA;          //  0.166666657
constexpr int32_t kExponentBias = 127;
}  // namespace exp_bits

static inline __m128 exp_const4(uint32_t bits) { return _mm_castsi128_ps(_mm_set1_epi32(int32_t(bits))); }

// 4 lanes, SSE2, floor form.
static inline __m128 exp_approx4(__m128 a) {
    using namespace exp_bits;
    const __m128 one = exp_const4(kOne);
    a = _mm_min_ps(a, exp_const4(kUpperClamp));
    a = _mm_max_ps(a, exp_const4(kLowerClamp));
    __m128 f = _mm_mul_ps(a, exp_const4(kLog2e));
    f = _mm_add_ps(f, exp_const4(kHalf));
    // floor(f): truncate, then step down where truncation went up (f < 0).
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(f));
    t = _mm_sub_ps(t, _mm_and_ps(_mm_cmplt_ps(f, t), one));
    __m128 r = _mm_sub_ps(a, _mm_mul_ps(t, exp_const4(kLn2Hi)));
    r = _mm_sub_ps(r, _mm_mul_ps(t, exp_const4(kLn2Lo)));
    const __m128i k = _mm_cvttps_epi32(t);
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(kExponentBias)), 23));
    const __m128 z = _mm_mul_ps(r, r);
    __m128 y = _mm_add_ps(_mm_mul_ps(exp_const4(kP0), r), exp_const4(kP1));
    y = _mm_add_ps(_mm_mul_ps(y, r), exp_const4(kP2));
    y = _mm_add_ps(_mm_mul_ps(y, r), exp_const4(kP3));
    y = _mm_add_ps(_mm_mul_ps(y, r), exp_const4(kP4));
    y = _mm_add_ps(_mm_mul_ps(y, r), exp_const4(kHalf));
    y = _mm_mul_ps(y, z);
    y = _mm_add_ps(y, r);
    y = _mm_add_ps(y, one);
    return _mm_mul_ps(y, scale);
}

// sigmoid(x) = rcp(e^(0 - x) + 1), no Newton step; swish multiplies by x.
static inline __m128 sigmoid_approx4(__m128 x) {
    const __m128 e = exp_approx4(_mm_sub_ps(_mm_setzero_ps(), x));
    return _mm_rcp_ps(_mm_add_ps(e, exp_const4(exp_bits::kOne)));
}

#if defined(__AVX__)
static inline __m256 exp_const8(uint32_t bits) { return _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(bits))); }

// 8 lanes, AVX without AVX2 (the integer steps run on the two halves), floor
// form.
static inline __m256 exp_approx8(__m256 a) {
    using namespace exp_bits;
    const __m256 one = exp_const8(kOne);
    a = _mm256_min_ps(a, exp_const8(kUpperClamp));
    a = _mm256_max_ps(a, exp_const8(kLowerClamp));
    __m256 f = _mm256_mul_ps(a, exp_const8(kLog2e));
    f = _mm256_add_ps(f, exp_const8(kHalf));
    __m256 t = _mm256_round_ps(f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // The floor form's correction; after a downward rounding it never fires.
    t = _mm256_sub_ps(t, _mm256_and_ps(_mm256_cmp_ps(t, f, _CMP_GT_OQ), one));
    __m256 r = _mm256_sub_ps(a, _mm256_mul_ps(t, exp_const8(kLn2Hi)));
    r = _mm256_sub_ps(r, _mm256_mul_ps(t, exp_const8(kLn2Lo)));
    const __m256i k = _mm256_cvttps_epi32(t);
    const __m128i bias = _mm_set1_epi32(kExponentBias);
    const __m128i lo = _mm_slli_epi32(_mm_add_epi32(_mm256_castsi256_si128(k), bias), 23);
    const __m128i hi = _mm_slli_epi32(_mm_add_epi32(_mm256_extractf128_si256(k, 1), bias), 23);
    const __m256 scale = _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
    const __m256 z = _mm256_mul_ps(r, r);
    __m256 y = _mm256_add_ps(_mm256_mul_ps(exp_const8(kP0), r), exp_const8(kP1));
    y = _mm256_add_ps(_mm256_mul_ps(y, r), exp_const8(kP2));
    y = _mm256_add_ps(_mm256_mul_ps(y, r), exp_const8(kP3));
    y = _mm256_add_ps(_mm256_mul_ps(y, r), exp_const8(kP4));
    y = _mm256_add_ps(_mm256_mul_ps(y, r), exp_const8(kHalf));
    y = _mm256_mul_ps(y, z);
    y = _mm256_add_ps(y, r);
    y = _mm256_add_ps(y, one);
    return _mm256_mul_ps(y, scale);
}

static inline __m256 sigmoid_approx8(__m256 x) {
    const __m256 e = exp_approx8(_mm256_sub_ps(_mm256_setzero_ps(), x));
    return _mm256_rcp_ps(_mm256_add_ps(e, exp_const8(exp_bits::kOne)));
}
#endif

#if defined(__AVX2__) && defined(__FMA__)
// 8 lanes, AVX2 + FMA, nearest form.
static inline __m256 exp_approx8_fma(__m256 a) {
    using namespace exp_bits;
    const __m256 one = exp_const8(kOne);
    a = _mm256_min_ps(a, exp_const8(kUpperClamp));
    a = _mm256_max_ps(a, exp_const8(kLowerClamp));
    const __m256 t =
        _mm256_round_ps(_mm256_mul_ps(a, exp_const8(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 r = _mm256_fmadd_ps(t, exp_const8(kMinusLn2), a);
    const __m256i k = _mm256_cvttps_epi32(t);
    const __m256 scale =
        _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(k, _mm256_set1_epi32(kExponentBias)), 23));
    __m256 y = _mm256_fmadd_ps(r, exp_const8(kP0), exp_const8(kP1));
    y = _mm256_fmadd_ps(y, r, exp_const8(kP2));
    y = _mm256_fmadd_ps(y, r, exp_const8(kP3));
    y = _mm256_fmadd_ps(y, r, exp_const8(kP4));
    y = _mm256_fmadd_ps(y, r, exp_const8(kHalf));
    y = _mm256_fmadd_ps(y, r, one);
    y = _mm256_fmadd_ps(y, r, one);
    return _mm256_mul_ps(y, scale);
}

static inline __m256 sigmoid_approx8_fma(__m256 x) {
    const __m256 e = exp_approx8_fma(_mm256_sub_ps(_mm256_setzero_ps(), x));
    return _mm256_rcp_ps(_mm256_add_ps(e, exp_const8(exp_bits::kOne)));
}
#endif

// F over n floats; a tail shorter than a vector runs as one partial vector
// (its missing lanes zero), so every element sees the vector routine.
template <class V, typename V::type (*F)(typename V::type)>
static void approx_over_array(const float* x, float* y, size_t n) {
    size_t i = 0;
    for (; i + V::kLanes <= n; i += V::kLanes) V::store(y + i, F(V::load(x + i)));
    if (i < n) V::store_partial(y + i, F(V::load_partial(x + i, int(n - i))), int(n - i));
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
