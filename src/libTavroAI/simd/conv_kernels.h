// Convolution kernel bodies, each compiled for its instruction set
// (simd/conv_<family>_<isa>.cpp). The layer members in simd/conv.cpp run the
// prologue and hand the plain operands over; weights arrive in the layout the
// member asked for (NHWC_M4 for 4-channel blocks, NHWC_M8 for 8, NHWC_M16 for
// 16, NHWC for the single-output kernels) and the bias padded to whole blocks.
#pragma once

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

// 1 x 1, both strides 1, no padding: output pixel k reads input pixel k.
void conv_pointwise4_sse(const ConvKernelArgs& a);
void conv_pointwise8_sse(const ConvKernelArgs& a);
void conv_pointwise8_avx2(const ConvKernelArgs& a);
void conv_pointwise16_avx2(const ConvKernelArgs& a);

// Both dilations 1, any kernel, stride and padding.
void conv_direct4_sse(const ConvKernelArgs& a);
void conv_direct8_sse(const ConvKernelArgs& a);
void conv_direct8_avx2(const ConvKernelArgs& a);
void conv_direct16_avx2(const ConvKernelArgs& a);

// Any dilation.
void conv_dilated4_sse(const ConvKernelArgs& a);
void conv_dilated8_sse(const ConvKernelArgs& a);
void conv_dilated8_avx2(const ConvKernelArgs& a);
void conv_dilated16_avx2(const ConvKernelArgs& a);

// One output channel, both dilations 1; weights as one NHWC filter.
void conv_single_output_sse(const ConvKernelArgs& a);
void conv_single_output_avx2(const ConvKernelArgs& a);

// 3 x 3, both strides 2, one column of left padding, out_w >= 4, on 3 or 1
// input channels, float or 8-bit input. `rows` holds 4 * in_w * in_c zeroed
// floats (a zero row and three rows of normalised 8-bit input).
void conv_first_layer3x3_s2_sse(const ConvKernelArgs& a, float* rows);
void conv_first_layer3x3_s2_c1_sse(const ConvKernelArgs& a, float* rows);
void conv_first_layer3x3_s2_avx2(const ConvKernelArgs& a, float* rows);
void conv_first_layer3x3_s2_c1_avx2(const ConvKernelArgs& a, float* rows);

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
