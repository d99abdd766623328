// Fully connected routines on 4-float vectors, multiply then add.
#include <immintrin.h>

#include "libTavroAI/simd/gemm_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void gemm_dot_rows_sse(const GemmArgs& a) {
    const int32_t k = a.k;
    const int32_t full = k / 8 * 8;
    for (int32_t i = 0; i < a.count; ++i) {
        const float* row = a.mat + int64_t(i) * k;
        // Two registers stand in for one 8-lane accumulator, so lanes_then_tail sums them in the
        // same lane order as in the AVX2 routine.
        __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();  // elements 8j .. 8j+3, 8j+4 .. 8j+7
        for (int32_t e = 0; e < full; e += 8) {
            lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(row + e), _mm_loadu_ps(a.vec + e)));
            hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(row + e + 4), _mm_loadu_ps(a.vec + e + 4)));
        }
        // Takes the fewer than 8 elements left over: for k = 13, full is 8 and elements 8 to 12
        // are added to the bias here.
        const float x = dot_tail(row, a.vec, full, k, a.bias != nullptr ? a.bias[i] : 0.f);
        float l[8];
        _mm_storeu_ps(l, lo);
        _mm_storeu_ps(l + 4, hi);
        a.out[i] = lanes_then_tail(l, x);
    }
}

void gemm_column_sse(const GemmArgs& a) {
    const int32_t n = a.count;
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        __m128 acc[4];
        // acc[q] holds outputs j + 4q to j + 4q + 3, so four registers make up the block of 16.
        for (int q = 0; q < 4; ++q) acc[q] = a.bias != nullptr ? _mm_loadu_ps(a.bias + j + 4 * q) : _mm_setzero_ps();
        for (int32_t e = 0; e < a.k; ++e) {
            const __m128 v = _mm_set1_ps(a.vec[e]);
            // Row e of the matrix is n floats long; widening e first keeps the offset from
            // overflowing 32 bits.
            const float* b = a.mat + int64_t(e) * n + j;
            for (int q = 0; q < 4; ++q) acc[q] = _mm_add_ps(acc[q], _mm_mul_ps(v, _mm_loadu_ps(b + 4 * q)));
        }
        for (int q = 0; q < 4; ++q) _mm_storeu_ps(a.out + j + 4 * q, acc[q]);
    }
    column_tail(a, j);
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
