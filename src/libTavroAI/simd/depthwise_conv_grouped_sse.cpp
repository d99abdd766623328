// Grouped convolution with dilation, SSE (multiply, then add): blocks of 4 output channels of a group,
// and 8 as two 4-float halves.
#include "libTavroAI/simd/depthwise_conv_kernels.h"
#include "libTavroAI/simd/depthwise_conv_grouped_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void depthwise_conv_grouped_x4_sse(const ConvKernelArgs& a) { grouped_conv<Block<VecSse4, 1>>(a); }
void depthwise_conv_grouped_x8_sse(const ConvKernelArgs& a) { grouped_conv<Block<VecSse4, 2>>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
