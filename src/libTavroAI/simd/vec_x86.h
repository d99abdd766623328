// The float vector operations of one register width, for kernel bodies
// written once as templates over the width. Include only from *_<isa>.cpp
// files (and the body headers they include): everything here is static.
//   Vec4: 4 floats, SSE.   Vec8: 8 floats, AVX (compiled only with -mavx).
#pragma once

#include <immintrin.h>

namespace TAVRO_ZOVUVIDE {
namespace simd {
namespace {

struct Vec4 {
    using type = __m128;
    static constexpr int kLanes = 4;
    static type load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, type v) { _mm_storeu_ps(p, v); }
    static type add(type a, type b) { return _mm_add_ps(a, b); }
    static type mul(type a, type b) { return _mm_mul_ps(a, b); }
    // a > b ? a : b, the second operand when either is NaN.
    static type max(type a, type b) { return _mm_max_ps(a, b); }
    static type set1(float x) { return _mm_set1_ps(x); }
    static type zero() { return _mm_setzero_ps(); }
};

#if defined(__AVX__)
struct Vec8 {
    using type = __m256;
    static constexpr int kLanes = 8;
    static type load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, type v) { _mm256_storeu_ps(p, v); }
    static type add(type a, type b) { return _mm256_add_ps(a, b); }
    static type mul(type a, type b) { return _mm256_mul_ps(a, b); }
    static type max(type a, type b) { return _mm256_max_ps(a, b); }
    static type set1(float x) { return _mm256_set1_ps(x); }
    static type zero() { return _mm256_setzero_ps(); }
};
#endif

}  // namespace
}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
