// 4-lane activation kernel (SSE): multiply, then add.
#include "libTavroAI/simd/activation_body_x86.h"
#include "libTavroAI/simd/exp_approx_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void activation4_sse(const ActivationArgs& a) { activation_body<VecSse4, sigmoid_approx4>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
