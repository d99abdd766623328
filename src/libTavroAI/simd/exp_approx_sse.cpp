// Array entry points of the 4-lane approximations (see simd/exp_approx.h).
#include "libTavroAI/simd/exp_approx.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void exp_approx4_array(const float* x, float* y, size_t n) { approx_over_array<VecSse4, exp_approx4>(x, y, n); }
void sigmoid_approx4_array(const float* x, float* y, size_t n) { approx_over_array<VecSse4, sigmoid_approx4>(x, y, n); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
