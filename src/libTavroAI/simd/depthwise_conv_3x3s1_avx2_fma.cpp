// Depthwise 3 x 3 stride 1, AVX2 + FMA: 8 channels per block, and 16 as two 8-float halves.
#include "libTavroAI/simd/depthwise_conv_kernels.h"
#include "libTavroAI/simd/depthwise_conv_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void depthwise_conv_3x3s1_x8_avx2(const ConvKernelArgs& a) { depthwise_3x3s1<Block<VecAvxFma8, 1>>(a); }
void depthwise_conv_3x3s1_x16_avx2(const ConvKernelArgs& a) { depthwise_3x3s1<Block<VecAvxFma8, 2>>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
