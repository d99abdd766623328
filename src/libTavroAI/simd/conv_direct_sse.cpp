// Direct convolution kernels (dilation 1), SSE: 4 pixels x 4 or 8 channels per register block.
#include "libTavroAI/simd/conv_direct_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_direct4_sse(const ConvKernelArgs& a) { direct_body<VecSse4, 1, false>(a); }
void conv_direct8_sse(const ConvKernelArgs& a) { direct_body<VecSse4, 2, false>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
