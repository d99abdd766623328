// Grouped convolution with dilation, AVX2 + FMA: blocks of 8 output channels of a group, and 16 as two
// 8-float halves.
#include "libTavroAI/simd/depthwise_conv_kernels.h"
#include "libTavroAI/simd/depthwise_conv_loops.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void depthwise_conv_grouped_x8_avx2(const ConvKernelArgs& a) { grouped_conv<Avx2X8>(a); }
void depthwise_conv_grouped_x16_avx2(const ConvKernelArgs& a) { grouped_conv<Avx2X16>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
