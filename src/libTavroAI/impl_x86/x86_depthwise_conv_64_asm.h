// The hand-scheduled 3 x 3 depthwise kernels (compiled for AVX + FMA in
// x86_depthwise_conv_64_asm.cpp). Channels in blocks of 16 held in two 8-float
// registers; weights NHWC_M16 ([C/16][3][3][16]); input and output NHWC with
// out_c == in_c; bias padded (zeros without bias). Only ReLU is fused.
#pragma once

#include "libTavroAI/core/kernel_prologue.h"

namespace TAVRO_ZOVUVIDE {
namespace x86 {

// Interior four output columns per step (stride 1: six input pixels per
// kernel row, stride 2: nine), the unclipped columns left over in steps of
// 1 to 3 columns; the shared depthwise loop nest on 16-channel blocks.
bool x86_depthwise_conv_64_asm_4col(const ConvKernelArgs& a);
// Interior five output columns per step; stride 1 only.
bool x86_depthwise_conv_64_asm_5col(const ConvKernelArgs& a);

// AVX-512 (impl_x86/depthwise_3x3_avx512.cpp): any channel count (the row
// takes those that are no 16 k + 8), 16 channels
// per register with the last block masked; weights NHWC_M16 without overlap
// (the last block zero beyond out_c); stride_w 1 or 2; fuses ReLU, clipped
// ReLU and leaky ReLU.
bool depthwise3x3_avx512(const ConvKernelArgs& a);

}  // namespace x86
}  // namespace TAVRO_ZOVUVIDE
