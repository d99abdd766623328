// Dilated convolution kernels, AVX2 + FMA: 4 pixels x 8 or 16 channels per register block.
#include "libTavroAI/simd/conv_direct_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_dilated8_avx2(const ConvKernelArgs& a) { direct_body<VecAvxFma8, 1, true>(a); }
void conv_dilated16_avx2(const ConvKernelArgs& a) { direct_body<VecAvxFma8, 2, true>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
