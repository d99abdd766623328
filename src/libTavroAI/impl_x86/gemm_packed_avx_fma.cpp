// Packed float row-vector kernel, AVX + FMA. Each block of 16 inputs is loaded
// once for four outputs; each output's 16 packed weights are read
// sequentially. Lanes are reduced as ((l0 + l1) + (l2 + l3)) + ((l4 + l5) +
// (l6 + l7)) and the bias is added last.
#include <immintrin.h>

#include "libTavroAI/impl_x86/gemm_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

namespace {

inline float reduce(__m256 v) {
    float l[8];
    _mm256_storeu_ps(l, v);
    return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
}

}  // namespace

void gemm_packed4x16_avx_fma(const float* a, const float* packed, const float* bias, int32_t k, int32_t n,
                             float* out) {
    const int32_t blocks = k / 16;
    const int32_t groups = n / 4;
    const float* p = packed;
    // Groups of four outputs.
    for (int32_t g = 0; g < groups; ++g) {
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
        __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
        for (int32_t j = 0; j < blocks; ++j, p += 64) {
            const __m256 a0 = _mm256_loadu_ps(a + 16 * j);
            const __m256 a1 = _mm256_loadu_ps(a + 16 * j + 8);
            acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 0), a0, acc0);
            acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 8), a1, acc0);
            acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 16), a0, acc1);
            acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 24), a1, acc1);
            acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 32), a0, acc2);
            acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 40), a1, acc2);
            acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 48), a0, acc3);
            acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 56), a1, acc3);
        }
        const __m256 acc[4] = {acc0, acc1, acc2, acc3};
        for (int q = 0; q < 4; ++q) {
            const float s = reduce(acc[q]);
            out[4 * g + q] = bias != nullptr ? bias[4 * g + q] + s : s;
        }
    }
    // Remaining columns, one accumulator each.
    for (int32_t col = groups * 4; col < n; ++col) {
        __m256 acc = _mm256_setzero_ps();
        for (int32_t j = 0; j < blocks; ++j, p += 16) {
            acc = _mm256_fmadd_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(a + 16 * j), acc);
            acc = _mm256_fmadd_ps(_mm256_loadu_ps(p + 8), _mm256_loadu_ps(a + 16 * j + 8), acc);
        }
        const float s = reduce(acc);
        out[col] = bias != nullptr ? bias[col] + s : s;
    }
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
