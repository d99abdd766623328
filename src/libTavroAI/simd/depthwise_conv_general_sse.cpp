// Depthwise, any window and stride, SSE (multiply, then add): 4 channels per block, and 8 as two
// 4-float halves.
#include "libTavroAI/simd/depthwise_conv_kernels.h"
#include "libTavroAI/simd/depthwise_conv_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void depthwise_conv_general_x4_sse(const ConvKernelArgs& a) { depthwise_general<Block<VecSse4, 1>>(a); }
void depthwise_conv_general_x8_sse(const ConvKernelArgs& a) { depthwise_general<Block<VecSse4, 2>>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
