// Depthwise, any window and stride, AVX2 + FMA: 8 channels per block, and 16 as two 8-float halves.
#include "libTavroAI/simd/depthwise_conv_kernels.h"
#include "libTavroAI/simd/depthwise_conv_body_x86.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void depthwise_conv_general_x8_avx2(const ConvKernelArgs& a) { depthwise_general<Block<VecAvxFma8, 1>>(a); }
void depthwise_conv_general_x16_avx2(const ConvKernelArgs& a) { depthwise_general<Block<VecAvxFma8, 2>>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
