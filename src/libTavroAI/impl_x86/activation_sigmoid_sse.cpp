// x86 sigmoid / swish, SSE: blocks of 4 with the floor-form approximation and
// the reciprocal estimate; the last N mod 4 elements exact.
#include "libTavroAI/simd/activation_kernels.h"
#include "libTavroAI/simd/activation_scalar.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

void sigmoid_swish_sse(const ActivationArgs& a) {
    const bool swish = a.kind == 7;
    int64_t i = 0;
    for (; i + 4 <= a.count; i += 4) {
        const __m128 v = _mm_loadu_ps(a.src + i);
        const __m128 s = simd::sigmoid_approx4(v);
        _mm_storeu_ps(a.dst + i, swish ? _mm_mul_ps(s, v) : s);
    }
    simd::activation_scalar(a, i);
}

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
