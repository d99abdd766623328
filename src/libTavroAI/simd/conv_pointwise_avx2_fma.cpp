// Pointwise convolution kernels, AVX2 + FMA: 4 pixels x 8 or 16 channels per register block.
#include "libTavroAI/simd/conv_pointwise_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_pointwise8_avx2(const ConvKernelArgs& a) { pointwise_body<VecAvxFma8, 1>(a); }
void conv_pointwise16_avx2(const ConvKernelArgs& a) { pointwise_body<VecAvxFma8, 2>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
