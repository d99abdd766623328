// Dilated convolution kernels, SSE: 4 pixels x 4 or 8 channels per register block.
#include "libTavroAI/simd/conv_direct_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_dilated4_sse(const ConvKernelArgs& a) { direct_body<VecSse4, 1, true>(a); }
void conv_dilated8_sse(const ConvKernelArgs& a) { direct_body<VecSse4, 2, true>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
