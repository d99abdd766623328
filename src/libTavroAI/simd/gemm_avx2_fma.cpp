// Fully connected routines on 8-float vectors with fused multiply-adds in the
// vector lanes; the scalar parts multiply, then add.
#include <immintrin.h>

#include "libTavroAI/simd/gemm_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void gemm_dot_rows_avx2(const GemmArgs& a) {
    const int32_t k = a.k;
    // Largest multiple of 8 not above k: k = 19 gives 16, leaving elements 16 to 18 to dot_tail.
    // For k below 8 it is 0 and the lanes stay zero.
    const int32_t full = k / 8 * 8;
    for (int32_t i = 0; i < a.count; ++i) {
        const float* row = a.mat + int64_t(i) * k;
        __m256 acc = _mm256_setzero_ps();
        for (int32_t e = 0; e < full; e += 8)
            acc = _mm256_fmadd_ps(_mm256_loadu_ps(row + e), _mm256_loadu_ps(a.vec + e), acc);
        // The bias seeds the scalar sum once; putting it in acc would add it to every lane.
        const float x = dot_tail(row, a.vec, full, k, a.bias != nullptr ? a.bias[i] : 0.f);
        float l[8];
        _mm256_storeu_ps(l, acc);
        a.out[i] = lanes_then_tail(l, x);
    }
}

void gemm_column_avx2(const GemmArgs& a) {
    const int32_t n = a.count;
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        // Starting from the bias adds it before the products, the same order column_tail uses.
        __m256 acc0 = a.bias != nullptr ? _mm256_loadu_ps(a.bias + j) : _mm256_setzero_ps();
        __m256 acc1 = a.bias != nullptr ? _mm256_loadu_ps(a.bias + j + 8) : _mm256_setzero_ps();
        for (int32_t e = 0; e < a.k; ++e) {
            const __m256 v = _mm256_set1_ps(a.vec[e]);
            const float* b = a.mat + int64_t(e) * n + j;
            acc0 = _mm256_fmadd_ps(v, _mm256_loadu_ps(b), acc0);
            acc1 = _mm256_fmadd_ps(v, _mm256_loadu_ps(b + 8), acc1);
        }
        _mm256_storeu_ps(a.out + j, acc0);
        _mm256_storeu_ps(a.out + j + 8, acc1);
    }
    // With n = 37 the blocks cover outputs 0 to 31 and this fills 32 to 36.
    column_tail(a, j);
}

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
