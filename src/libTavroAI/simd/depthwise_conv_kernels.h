// Kernel bodies of the portable-SIMD depthwise and grouped convolution.
//
// Each body computes the whole output of one layer from the operands the
// prologue fetched (weights in the blocked layout of its block width B:
// NHWC_M4, NHWC_M8 or NHWC_M16; bias padded to whole blocks; the claimed
// activation). The layer member checks the shapes before calling:
//   depthwise bodies: in_c == out_c, out_c a multiple of B, dilation 1
//                     (3x3s1 bodies: 3 x 3 kernel, both strides 1);
//   grouped bodies:   in_c and out_c multiples of group, out_c / group a
//                     multiple of B.
// Defined in simd/depthwise_conv_<variant>_<isa>.cpp.
#pragma once

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {
namespace simd {

// 3 x 3 stride 1, depthwise.
void depthwise_conv_3x3s1_x4_sse(const ConvKernelArgs& a);
void depthwise_conv_3x3s1_x8_sse(const ConvKernelArgs& a);
void depthwise_conv_3x3s1_x8_avx2(const ConvKernelArgs& a);
void depthwise_conv_3x3s1_x16_avx2(const ConvKernelArgs& a);

// Any window, depthwise.
void depthwise_conv_general_x4_sse(const ConvKernelArgs& a);
void depthwise_conv_general_x8_sse(const ConvKernelArgs& a);
void depthwise_conv_general_x8_avx2(const ConvKernelArgs& a);
void depthwise_conv_general_x16_avx2(const ConvKernelArgs& a);

// Grouped (group != out_c), any window, with dilation.
void depthwise_conv_grouped_x4_sse(const ConvKernelArgs& a);
void depthwise_conv_grouped_x8_sse(const ConvKernelArgs& a);
void depthwise_conv_grouped_x8_avx2(const ConvKernelArgs& a);
void depthwise_conv_grouped_x16_avx2(const ConvKernelArgs& a);

}  // namespace simd
}  // namespace TAVRO_ZOVUVIDE
