// Single-output-channel convolution kernel, SSE: 4-lane partial sums per pixel.
#include "libTavroAI/simd/conv_single_output_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_single_output_sse(const ConvKernelArgs& a) { single_output_body<VecSse4>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
