// Array entry points of the 4-lane approximations (see simd/exp_approx.h).
#include <cstring>

#include "libTavroAI/simd/exp_approx.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

template <__m128 (*F)(__m128)>
void over_array(const float* x, float* y, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, F(_mm_loadu_ps(x + i)));
    if (i < n) {
        float in[4] = {}, out[4];
        std::memcpy(in, x + i, (n - i) * sizeof(float));
        _mm_storeu_ps(out, F(_mm_loadu_ps(in)));
        std::memcpy(y + i, out, (n - i) * sizeof(float));
    }
}

}  // namespace

void exp_approx4_array(const float* x, float* y, size_t n) { over_array<exp_approx4>(x, y, n); }
void sigmoid_approx4_array(const float* x, float* y, size_t n) { over_array<sigmoid_approx4>(x, y, n); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
