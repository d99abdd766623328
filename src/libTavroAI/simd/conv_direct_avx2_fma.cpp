// Direct convolution kernels (dilation 1), AVX2 + FMA: 4 pixels x 8 or 16 channels per register block.
#include "libTavroAI/simd/conv_direct_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_direct8_avx2(const ConvKernelArgs& a) { direct_body<VecAvxFma8, 1, false>(a); }
void conv_direct16_avx2(const ConvKernelArgs& a) { direct_body<VecAvxFma8, 2, false>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
