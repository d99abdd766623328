// Array entry points of the 8-lane approximations (see simd/exp_approx.h).
#include "libTavroAI/simd/exp_approx.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void exp_approx8_fma_array(const float* x, float* y, size_t n) { approx_over_array<VecAvxFma8, exp_approx8_fma>(x, y, n); }
void sigmoid_approx8_fma_array(const float* x, float* y, size_t n) { approx_over_array<VecAvxFma8, sigmoid_approx8_fma>(x, y, n); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
