// First-layer 3 x 3 stride-2 kernels on 3 or 1 input channels, AVX2 + FMA: 4 columns x 8 channels.
#include "libTavroAI/simd/conv_first_layer_body_x86.h"
#include "libTavroAI/simd/conv_kernels.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

void conv_first_layer3x3_s2_avx2(const ConvKernelArgs& a, float* rows) { first_layer_body<VecAvxFma8, 3>(a, rows); }
void conv_first_layer3x3_s2_c1_avx2(const ConvKernelArgs& a, float* rows) { first_layer_body<VecAvxFma8, 1>(a, rows); }

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
