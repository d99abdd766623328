// x86 sigmoid / swish, AVX2 + FMA: two 8-vectors per step, then one more
// 8-vector when 8 or more elements remain, with the fused approximation and
// the reciprocal estimate; the last N mod 8 elements exact.
#include "libTavroAI/simd/activation_kernels.h"
#include "libTavroAI/simd/activation_scalar.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

void sigmoid_swish_avx2(const ActivationArgs& a) {
    const bool swish = a.kind == 7;
    const float* x = a.src;
    float* y = a.dst;
    int64_t i = 0;
    for (; i + 16 <= a.count; i += 16) {
        const __m256 v0 = _mm256_loadu_ps(x + i), v1 = _mm256_loadu_ps(x + i + 8);
        const __m256 s0 = simd::sigmoid_approx8_fma(v0), s1 = simd::sigmoid_approx8_fma(v1);
        _mm256_storeu_ps(y + i, swish ? _mm256_mul_ps(s0, v0) : s0);
        _mm256_storeu_ps(y + i + 8, swish ? _mm256_mul_ps(s1, v1) : s1);
    }
    if (i + 8 <= a.count) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 s = simd::sigmoid_approx8_fma(v);
        _mm256_storeu_ps(y + i, swish ? _mm256_mul_ps(s, v) : s);
        i += 8;
    }
    simd::activation_scalar(a, i);
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
