// Depthwise 3 x 3 stride 1, AVX2 + FMA: 8 channels per block, and 16 as two 8-float halves.
#include "libTavroAI/simd/depthwise_conv_kernels.h"
#include "libTavroAI/simd/depthwise_conv_loops.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void depthwise_conv_3x3s1_x8_avx2(const ConvKernelArgs& a) { depthwise_3x3s1<Avx2X8>(a); }
void depthwise_conv_3x3s1_x16_avx2(const ConvKernelArgs& a) { depthwise_3x3s1<Avx2X16>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
