// Pointwise convolution kernels, SSE: 4 pixels x 4 or 8 channels per register block.
#include "libTavroAI/simd/conv_pointwise_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_pointwise4_sse(const ConvKernelArgs& a) { pointwise_body<VecSse4, 1>(a); }
void conv_pointwise8_sse(const ConvKernelArgs& a) { pointwise_body<VecSse4, 2>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
