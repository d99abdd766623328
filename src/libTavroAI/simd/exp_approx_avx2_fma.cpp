// Array entry points of the 8-lane approximations (see simd/exp_approx.h).
#include <cstring>

#include "libTavroAI/simd/exp_approx.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

namespace {

template <__m256 (*F)(__m256)>
void over_array(const float* x, float* y, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, F(_mm256_loadu_ps(x + i)));
    if (i < n) {
        float in[8] = {}, out[8];
        std::memcpy(in, x + i, (n - i) * sizeof(float));
        _mm256_storeu_ps(out, F(_mm256_loadu_ps(in)));
        std::memcpy(y + i, out, (n - i) * sizeof(float));
    }
}

}  // namespace

void exp_approx8_fma_array(const float* x, float* y, size_t n) { over_array<exp_approx8_fma>(x, y, n); }
void sigmoid_approx8_fma_array(const float* x, float* y, size_t n) { over_array<sigmoid_approx8_fma>(x, y, n); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
