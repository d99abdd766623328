// Grouped convolution with dilation, AVX2 + FMA: blocks of 8 output channels of a group, and 16 as two
// 8-float halves.
#include "libTavroAI/simd/depthwise_conv_kernels.h"
#include "libTavroAI/simd/depthwise_conv_grouped_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void depthwise_conv_grouped_x8_avx2(const ConvKernelArgs& a) { grouped_conv<Block<VecAvxFma8, 1>>(a); }
void depthwise_conv_grouped_x16_avx2(const ConvKernelArgs& a) { grouped_conv<Block<VecAvxFma8, 2>>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
