// 8-lane activation kernel (AVX2 + FMA): fused multiply-adds, and the fused
// exponential approximation for sigmoid and swish.
#include "libTavroAI/simd/activation_body_x86.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void activation8_avx2(const ActivationArgs& a) { activation_body<VecAvxFma8, sigmoid_approx8_fma>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
