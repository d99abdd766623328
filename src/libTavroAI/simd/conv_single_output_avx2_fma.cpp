// Single-output-channel convolution kernel, AVX2 + FMA: 8-lane partial sums per pixel.
#include "libTavroAI/simd/conv_single_output_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_single_output_avx2(const ConvKernelArgs& a) { single_output_body<VecAvxFma8>(a); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
