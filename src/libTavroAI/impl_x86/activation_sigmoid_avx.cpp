// x86 sigmoid / swish, AVX without AVX2: blocks of 8 with the floor-form
// approximation and the reciprocal estimate; the last N mod 8 elements exact.
#include "libTavroAI/simd/activation_kernels.h"
#include "libTavroAI/simd/activation_scalar.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

void sigmoid_swish_avx(const ActivationArgs& a) {
    const bool swish = a.kind == 7;
    int64_t i = 0;
    for (; i + 8 <= a.count; i += 8) {
        const __m256 v = _mm256_loadu_ps(a.src + i);
        const __m256 s = simd::sigmoid_approx8(v);
        _mm256_storeu_ps(a.dst + i, swish ? _mm256_mul_ps(s, v) : s);
    }
    simd::activation_scalar(a, i);
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
